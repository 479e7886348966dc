#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QTemporaryDir>

namespace lineko::test {

// A pseudo-terminal for tests that play the modem: the program opens the slave
// path as its serial port, the test talks on the master side. The pair starts in
// raw mode, so nothing is echoed or translated even before the port is opened.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // False when the pty could not be made (see error()).
    bool isOpen() const { return master_ >= 0; }
    const QString& error() const { return error_; }

    int masterFd() const { return master_; }
    // For example /dev/pts/3.
    const QString& slavePath() const { return slavePath_; }

    // Sends bytes as the modem would; true when all of them were written.
    bool write(QByteArrayView bytes);
    // What the program sent: everything there now, waiting up to timeoutMs for the
    // first byte.
    QByteArray read(int timeoutMs = 0);
    // Collects until `count` bytes have come or timeoutMs has passed.
    QByteArray readExactly(qsizetype count, int timeoutMs);

    // A link to the slave in a folder of the pair's own, as udev makes one under
    // /dev/serial/by-id: a port that goes away takes it along, so a program
    // that looks for the device again finds nothing, while the freed pty number
    // may already belong to another test's pty.
    const QString& devicePath() const { return devicePath_; }

    // The modem goes away: the device link goes, and the slave side sees a hang-up.
    void closeMaster();

private:
    int master_ = -1;
    QString slavePath_;
    QTemporaryDir linkFolder_;
    QString devicePath_;
    QString error_;
};

}  // namespace lineko::test
