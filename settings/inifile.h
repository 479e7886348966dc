#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <memory>
#include <optional>

namespace lineko {

// One change to a key of a section: a value to set, or std::nullopt to remove the key.
struct IniChange {
    QString key;
    std::optional<QString> value;
};

// The settings file's format, on bytes. Nothing here touches a file.
//
// The text is parsed as SimpleIni reads it: "key=value" lines, blanks around the
// "=" and at both ends of the value ignored, ";" and "#" start comments, no
// quoting, no escapes, no continuation lines; a key given twice reads as its last
// value. Section and key names compare without regard to case (ASCII letters).
// An edit changes only the bytes of the lines it concerns, so every other section,
// key, comment and their order stay as they were, and so do lines the parser
// cannot make sense of and anything after a NUL byte (where the parser stops).
// Values are UTF-8 in the text; a value that is not valid UTF-8 reads as Latin-1.

// The values of several keys of one section; defaultValue where the section or
// the key is missing, or the name is one the format cannot hold.
QStringList readIniKeys(const QByteArray& text, QStringView section, const QStringList& keys,
                        const QString& defaultValue = {});
QString readIniValue(const QByteArray& text, QStringView section, QStringView key,
                     const QString& defaultValue = {});

// The text after an edit, and whether every change could be made.
struct IniEdit {
    QByteArray text;
    bool allMade = true;
};

// Makes the changes to one section in the order given, creating the section as
// needed. A change that cannot be stored (a name the format cannot hold, a value
// with a line break or NUL) is left out, the others are made, and allMade is false.
IniEdit applyIniChanges(const QByteArray& text, QStringView section,
                        const QList<IniChange>& changes);

// One parse of a text, for several reads and edits of the same bytes: what
// readIniKeys and applyIniChanges give, without parsing the text again for each.
class IniText {
public:
    explicit IniText(QByteArray text);
    ~IniText();
    IniText(const IniText&) = delete;
    IniText& operator=(const IniText&) = delete;

    const QByteArray& bytes() const { return text_; }

    // As readIniKeys and applyIniChanges on bytes().
    QStringList readKeys(QStringView section, const QStringList& keys,
                         const QString& defaultValue = {}) const;
    IniEdit apply(QStringView section, const QList<IniChange>& changes) const;

    class Parsed;

private:
    QByteArray text_;
    std::unique_ptr<const Parsed> parsed_;
};

// The settings-file access: the format above on one file on disk.
//
// Every call reads the file as it is on disk at that moment. A write replaces the
// file atomically (a temporary file renamed over it), so the file on disk is
// always either the old or the new one. A write that cannot be made leaves the
// old file and returns false.
//
// A path that is not a regular file (a folder, say), a file we may not read and
// one larger than 16 MiB read as missing and are never written over: writes to
// them fail, so nothing of what is there is lost.
class IniFile {
public:
    explicit IniFile(QString path);

    const QString& path() const { return path_; }

    // The key's value, or defaultValue when the file, the section or the key is missing.
    QString read(QStringView section, QStringView key, const QString& defaultValue = {}) const;
    // Several keys of one section from one reading of the file, each as read() gives it.
    QStringList readKeys(QStringView section, const QStringList& keys,
                         const QString& defaultValue = {}) const;

    // Sets a key, creating the file and the section as needed.
    bool write(QStringView section, QStringView key, const QString& value) const;
    // Removes a key; removing a key that is not there succeeds.
    bool remove(QStringView section, QStringView key) const;
    // Several changes to one section in one atomic replacement, in the order given.
    // A change that cannot be stored (a name the format cannot hold, a value with a
    // line break or NUL) is left out, the others are made, and the result is false.
    bool apply(QStringView section, const QList<IniChange>& changes) const;

private:
    QString path_;
};

}  // namespace lineko
