/*
 * Opens a pseudo-terminal and lets a test act as the modem on its master side. The master is
 * non-blocking, so writing and reading wait with poll() and treat EAGAIN as a normal answer. A
 * failed set-up leaves master_ at -1, which the other methods check before they use it.
 */
#include "tests/support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <cerrno>
#include <cstring>

namespace lineko::test {

PtyPair::PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    const char* name = nullptr;
    // The slave cannot be opened until it is granted and unlocked. ptsname() returns a static
    // buffer, so the name is copied before another call can overwrite it.
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        (name = ::ptsname(master_)) == nullptr) {
        // Taken before closeMaster(), whose own system calls could change errno.
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        closeMaster();
        return;
    }
    slavePath_ = QString::fromLocal8Bit(name);
    if (linkFolder_.isValid()) {
        // Named after the pty: the serial layer's lock file takes the link's name,
        // which must differ from that of another test's pty.
        const QString link =
            linkFolder_.filePath(QStringLiteral("pty-") + slavePath_.section(QLatin1Char('/'), -1));
        if (QFile::link(slavePath_, link)) devicePath_ = link;
    }

    termios t{};
    if (::tcgetattr(master_, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(master_, TCSANOW, &t);
    }
}

PtyPair::~PtyPair() { closeMaster(); }

bool PtyPair::write(QByteArrayView bytes) {
    if (master_ < 0) return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            // A write may take only part of the bytes; the next round goes on from there.
            done += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

QByteArray PtyPair::read(int timeoutMs) {
    QByteArray out;
    if (master_ < 0) return out;
    pollfd p{master_, POLLIN, 0};
    // A hang-up without data also ends here, with an empty result.
    if (::poll(&p, 1, timeoutMs) <= 0 || !(p.revents & POLLIN)) return out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;  // EAGAIN: all taken; EIO: no slave open
        out.append(buf, n);
    }
    return out;
}

QByteArray PtyPair::readExactly(qsizetype count, int timeoutMs) {
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (out.size() < count) {
        // Each read gets only the time still left, so several short bursts together stay within
        // timeoutMs.
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0) break;
        const QByteArray got = read(static_cast<int>(left));
        // With no slave open the master reports a hang-up at once; don't spin on it.
        if (got.isEmpty()) ::usleep(2000);
        // read() takes all there is, so the result can be longer than count.
        out += got;
    }
    return out;
}

// The link goes before the descriptor is closed, so it never points to a pty number already freed.
// Setting master_ to -1 lets the destructor call this again without closing twice.
void PtyPair::closeMaster() {
    if (!devicePath_.isEmpty()) QFile::remove(devicePath_);
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

}  // namespace lineko::test
