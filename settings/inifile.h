#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace lineko {

// One change to a key of a section: a value to set, or std::nullopt to remove the key.
struct IniChange {
    QString key;
    std::optional<QString> value;
};

// The settings-file access: reads and writes one INI file on disk.
//
// Every call works on the file as it is on disk at that moment. Section and key
// names compare without regard to case. A write keeps every other section, key,
// comment and their order as they were, and replaces the file atomically (a
// temporary file renamed over it), so the file on disk is always either the old
// or the new one. A write that cannot be made leaves the old file and returns false.
class IniFile {
public:
    explicit IniFile(QString path);

    const QString& path() const { return path_; }

    // The key's value, or defaultValue when the file, the section or the key is missing.
    QString read(QStringView section, QStringView key, const QString& defaultValue = {}) const;

    // Sets a key, creating the file and the section as needed.
    bool write(QStringView section, QStringView key, const QString& value) const;
    // Removes a key; removing a key that is not there succeeds.
    bool remove(QStringView section, QStringView key) const;
    // Several changes to one section in one atomic replacement, in the order given.
    bool apply(QStringView section, const QList<IniChange>& changes) const;

private:
    QString path_;
};

}  // namespace lineko
