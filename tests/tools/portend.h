#pragma once

// The program's end of the simulated line: the pty slave opened with plain POSIX
// calls, so the tests see exactly the bytes a serial port would.

#include <errno.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtTest/QTest>
#include <ostream>

// Bytes in failure messages, with the line ends visible.
inline std::string escaped(const QByteArray& bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (u >= 0x20 && u < 0x7f && c != '\\') {
            out += c;
        } else {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[u >> 4];
            out += digits[u & 15];
        }
    }
    return out;
}

// A literal's bytes, NULs included.
template <size_t N>
QByteArray bytesOf(const char (&literal)[N]) {
    return QByteArray(literal, N - 1);
}

inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << '"' << escaped(bytes) << '"';
}

class PortEnd {
public:
    static constexpr int kTimeoutMs = 10000;

    explicit PortEnd(const QString& path) {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) return;
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    ~PortEnd() { close(); }
    PortEnd(const PortEnd&) = delete;
    PortEnd& operator=(const PortEnd&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    bool send(const QByteArray& bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.constData() + done, bytes.size() - done);
            if (n > 0) {
                done += n;
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                QTest::qWait(1);
            } else {
                return false;
            }
        }
        return true;
    }

    // The next `count` bytes, waiting for them while the event loop runs (the
    // simulator lives on it); fewer only when they do not come in time.
    QByteArray take(qsizetype count, int timeoutMs = kTimeoutMs) {
        // A short result is the caller's to see; the comparison shows it.
        (void)QTest::qWaitFor(
            [&] {
                pump();
                return buffer_.size() >= count;
            },
            timeoutMs);
        const QByteArray head = buffer_.left(count);
        buffer_.remove(0, head.size());
        return head;
    }

    // Whatever has arrived so far, after letting the event loop run a little.
    QByteArray drain(int settleMs = 100) {
        QTest::qWait(settleMs);
        pump();
        QByteArray all = buffer_;
        buffer_.clear();
        return all;
    }

private:
    void pump() {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n > 0) {
                buffer_.append(chunk, int(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return;
            }
        }
    }

    int fd_ = -1;
    QByteArray buffer_;
};
