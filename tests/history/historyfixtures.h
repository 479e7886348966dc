#pragma once

// Helpers of the history tests: a raw SQLite connection beside the store's, a
// long history made in one statement, a lock held by a second process, and a
// file or folder made unwritable, even for root.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace lineko::testing {

// Another connection to the same file, as a second process would hold it.
class RawDatabase {
public:
    explicit RawDatabase(const QString& path)
        : name_(QStringLiteral("raw-%1").arg(quintptr(this))) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
        db.open();
    }
    ~RawDatabase() {
        { QSqlDatabase::database(name_).close(); }
        QSqlDatabase::removeDatabase(name_);
    }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    // The first column of the first row, or an invalid QVariant on an error.
    QVariant value(const QString& sql) {
        QSqlQuery q(QSqlDatabase::database(name_));
        if (!q.exec(sql) || !q.next()) return {};
        return q.value(0);
    }
    bool exec(const QString& sql) {
        QSqlQuery q(QSqlDatabase::database(name_));
        return q.exec(sql);
    }
    bool intact() { return value(QStringLiteral("PRAGMA integrity_check")).toString() == "ok"; }

private:
    QString name_;
};

// Adds `count` calls to the history at `path` in one statement: call i (from 1)
// rang at `first` plus i minutes, from number 555<i> with name LLAMANTE <i>, and
// rang 1 + i % 5 times. The file must have been opened by a store once.
inline bool fillHistory(const QString& path, int count, const QDateTime& first) {
    RawDatabase raw(path);
    return raw.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                                   " WHERE i < %1) INSERT INTO calls (start_ms, utc_offset, number,"
                                   " reason, name, rings) SELECT %2 + i * 60000, %3, '555' || i, 0,"
                                   " 'LLAMANTE ' || i, 1 + i % 5 FROM n")
                        .arg(count)
                        .arg(first.toMSecsSinceEpoch())
                        .arg(first.offsetFromUtc()));
}

// A write transaction on the history at `path`, held by another process
// (python3's sqlite3) from construction until release() or the end.
class LockingProcess {
public:
    explicit LockingProcess(const QString& path) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("python3"),
                       {QStringLiteral("-c"),
                        QStringLiteral("import sqlite3, sys\n"
                                       "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                       "c.execute('BEGIN IMMEDIATE')\n"
                                       "print('locked', flush=True)\n"
                                       "sys.stdin.read()\n"
                                       "c.execute('ROLLBACK')\n"),
                        path});
        locked_ = process_.waitForReadyRead(10000) && process_.readLine().trimmed() == "locked";
    }
    ~LockingProcess() { release(); }
    LockingProcess(const LockingProcess&) = delete;
    LockingProcess& operator=(const LockingProcess&) = delete;

    bool locked() const { return locked_; }
    void release() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000)) process_.kill();
        process_.waitForFinished();
        locked_ = false;
    }

private:
    QProcess process_;
    bool locked_ = false;
};

// Makes a file or a folder unwritable while it lives: immutable where the file
// system and our capabilities allow (that stops root too), else without write bits.
class Unwritable {
public:
    explicit Unwritable(const QString& path) : path_(path) {
#ifdef Q_OS_LINUX
        immutable_ = setImmutable(true);
#endif
        if (!immutable_) {
            old_ = QFile::permissions(path_);
            QFile::setPermissions(path_,
                                  old_ & ~(QFileDevice::WriteOwner | QFileDevice::WriteUser |
                                           QFileDevice::WriteGroup | QFileDevice::WriteOther));
        }
    }
    ~Unwritable() {
#ifdef Q_OS_LINUX
        if (immutable_) {
            setImmutable(false);
            return;
        }
#endif
        QFile::setPermissions(path_, old_);
    }
    Unwritable(const Unwritable&) = delete;
    Unwritable& operator=(const Unwritable&) = delete;

private:
#ifdef Q_OS_LINUX
    bool setImmutable(bool on) {
        const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }
#endif
    QString path_;
    bool immutable_ = false;
    QFileDevice::Permissions old_;
};

}  // namespace lineko::testing
