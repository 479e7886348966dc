#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QtGlobal>

#include "modem/burstframer.h"
#include "modem/portsettings.h"
#include "modem/serialline.h"

namespace lineko {

// The "Ports" entries of "Lineko.INI" in the current directory, read afresh at each call.
PortsEntry settingsFilePortsEntry();

// The serial line over QSerialPort. One port at a time: each NewPort that
// succeeds gives a new handle (0, 1, ...) and closes the port opened before, so a
// stale handle never reaches a newer port.
//
// What arrives is taken from the port as it comes (readyRead) and at each
// ReadPort, and handed over in whole bursts (see BurstFramer). A port that goes
// away while open (a modem pulled out, the other side of a pty closed) is closed
// at once; what had arrived can still be read, then reads give 0 and writes fail.
class QtSerialLine : public QObject, public SerialLine {
    Q_OBJECT

public:
    // Stands back this long after an asynchronous write for the bytes to leave,
    // so that the window is never held up for long.
    static constexpr int kWriteWaitMs = 100;

    explicit QtSerialLine(PortsEntry portsEntry = settingsFilePortsEntry(),
                          QObject* parent = nullptr);
    // For tests: another clock and quiet time for the burst framing. The clock
    // must outlive the line.
    QtSerialLine(PortsEntry portsEntry, const Clock& clock, qint64 quietMs,
                 QObject* parent = nullptr);
    ~QtSerialLine() override;

    qint32 NewPort(const QString& settings) override;
    qint32 WritePort(qint32 handle, int capacity, const QByteArray& buffer, int count) override;
    qint32 ReadPort(qint32 handle, int capacity, QByteArray& buffer, int flags) override;
    void ClosePort(qint32 handle) override;

    // Whether the device behind the handle is open (false once closed or gone).
    bool isOpen(qint32 handle) const;
    // Received bytes not yet read, in finished chunks or not.
    qsizetype pendingBytes() const { return framer_.pendingBytes(); }
    // The device path of the last NewPort, and why it failed when it did.
    QString devicePath() const { return devicePath_; }
    QString lastError() const { return lastError_; }

signals:
    // Bytes have arrived and wait in the line. Emitted at every arrival, from the
    // event loop or from a call that waits on the port, so that a reader may
    // sleep while the line is quiet and poll only once this has come.
    void bytesWaiting();

private:
    void takeFromPort();
    void onErrorOccurred(QSerialPort::SerialPortError error);
    bool isCurrent(qint32 handle) const { return handle >= 0 && handle == handle_; }

    PortsEntry portsEntry_;
    SteadyClock ownClock_;
    BurstFramer framer_;
    QSerialPort port_;
    qint32 handle_ = -1;
    qint32 nextHandle_ = 0;
    bool gone_ = false;
    QString devicePath_;
    QString lastError_;
};

}  // namespace lineko
