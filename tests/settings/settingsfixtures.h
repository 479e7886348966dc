#pragma once

// Helpers shared by the settings tests: a fresh folder per test that is also the
// current directory, whole-file reads and writes, and a folder nobody may write to.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QString>
#include <QTemporaryDir>

#include "tests/support/tempfolder.h"

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace lineko::testing {

inline QByteArray readBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray("<cannot read>");
    return f.readAll();
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    ASSERT_EQ(f.write(bytes), bytes.size());
}

inline QByteArray fixture(const char* name) {
    QFile f(QStringLiteral(LINEKO_TEST_DATA_DIR "/settings/") + QLatin1String(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

// True when `after` is `before` with one block of bytes inserted somewhere, that
// is, nothing of `before` was lost or changed.
inline bool isOneInsertion(const QByteArray& before, const QByteArray& after) {
    if (after.size() < before.size()) return false;
    qsizetype prefix = 0;
    while (prefix < before.size() && before[prefix] == after[prefix]) ++prefix;
    qsizetype suffix = 0;
    while (suffix < before.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    return prefix + suffix == before.size();
}

// Makes a folder refuse new files for as long as it lives. Permission bits do
// not stop root, so on Linux the folder is first made immutable (which stops
// root too, where the file system and our capabilities allow it); otherwise its
// write bits are taken away. protects() tells whether creating a file there
// really fails now.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder) : folder_(folder) {
#ifdef Q_OS_LINUX
        const int fd = ::open(QFile::encodeName(folder_).constData(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0) {
            int flags = 0;
            if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                const int immutable = flags | FS_IMMUTABLE_FL;
                immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &immutable) == 0;
            }
            ::close(fd);
        }
#endif
        if (!immutable_) {
            oldPermissions_ = QFile::permissions(folder_);
            QFile::setPermissions(folder_, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                               QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                               QFileDevice::ReadOther | QFileDevice::ExeOther);
        }
        QFile probe(QDir(folder_).filePath(QStringLiteral("probe.tmp")));
        protects_ = !probe.open(QIODevice::WriteOnly);
        if (!protects_) {
            probe.close();
            probe.remove();
        }
    }
    ~ReadOnlyFolder() {
#ifdef Q_OS_LINUX
        if (immutable_) {
            const int fd = ::open(QFile::encodeName(folder_).constData(), O_RDONLY | O_DIRECTORY);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) ::close(fd);
            return;
        }
#endif
        QFile::setPermissions(folder_, oldPermissions_);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool protects() const { return protects_; }

private:
    QString folder_;
    bool immutable_ = false;
    bool protects_ = false;
    QFileDevice::Permissions oldPermissions_;
};

}  // namespace lineko::testing
