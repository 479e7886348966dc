#pragma once

// Another process holding a device open, as a getty or a terminal program
// would, and the signs such programs leave. POSIX only.

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <algorithm>
#include <cstring>

namespace lineko::testing {

// One utmp record, as getty and login write them.
inline QByteArray utmpRecord(short type, pid_t pid, const char* line) {
    utmpx u;
    std::memset(&u, 0, sizeof u);
    u.ut_type = type;
    u.ut_pid = pid;
    std::memcpy(u.ut_line, line, std::min(std::strlen(line), sizeof u.ut_line));
    return QByteArray(reinterpret_cast<const char*>(&u), sizeof u);
}

// The pid of a process that has ended and been reaped: what a stale lock names.
inline pid_t deadPid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// A child that opens the path and keeps it open until the object goes away.
class HeldOpen {
public:
    explicit HeldOpen(const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        int ready[2], release[2];
        if (::pipe(ready) != 0) return;
        if (::pipe(release) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls here: the parent may have threads.
            ::close(ready[0]);
            ::close(release[1]);
            // Holds nothing of the parent's: its ptys must stay the parent's alone.
            for (int fd = 3; fd < 4096; ++fd)
                if (fd != ready[1] && fd != release[0]) ::close(fd);
            const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY);
            const char ok = fd >= 0 ? 'y' : 'n';
            [[maybe_unused]] const ssize_t w = ::write(ready[1], &ok, 1);
            char c;
            [[maybe_unused]] const ssize_t r = ::read(release[0], &c, 1);  // until released
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char ok = 'n';
        if (pid_ > 0 && ::read(ready[0], &ok, 1) == 1) holding_ = ok == 'y';
        ::close(ready[0]);
    }
    ~HeldOpen() {
        if (release_ >= 0) ::close(release_);
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

    // The child has the path open.
    bool holding() const { return holding_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool holding_ = false;
};

}  // namespace lineko::testing
