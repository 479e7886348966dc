#pragma once

// A small memory file system of its own, mounted over a folder while it lives,
// to fill up on purpose. Mounting needs root or CAP_SYS_ADMIN: test mounted()
// and skip where it is refused.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace lineko::testing {

class SmallDisk {
public:
    SmallDisk(const QString& folder, const char* size) : folder_(folder) {
        const QByteArray options = QByteArray("size=") + size;
        mounted_ = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0,
                           options.constData()) == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

    // Fills the disk with a file of its own, then gives `pages` pages back.
    void fill(int pages) {
        QFile filler(fillerPath());
        ASSERT_TRUE(
            filler.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered));
        const QByteArray page(4096, 'f');
        while (filler.write(page) == page.size()) {
        }
        filler.close();
        ASSERT_TRUE(filler.resize(std::max<qint64>(0, (filler.size() / 4096 - pages) * 4096)));
    }
    void empty() { QFile::remove(fillerPath()); }

private:
    QString fillerPath() const { return QDir(folder_).filePath(QStringLiteral("filler")); }

    QString folder_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace lineko::testing
