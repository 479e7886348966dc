#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>
#include <QtGlobal>
#include <optional>

#include "modem/burstframer.h"
#include "modem/portsettings.h"
#include "modem/serialline.h"

namespace lineko {

// The quiet time that ends a chunk on a port with these settings: at least three
// character times on the wire (start, data, parity and stop bits), so that the
// gaps between the characters of one line never cut it (a character takes 33 ms
// at 300 baud, 91 ms at 110), and never less than `floorMs`.
qint64 quietMsFor(const PortSettings& settings, qint64 floorMs = BurstFramer::kDefaultQuietMs);

// The serial line over QSerialPort. One port at a time: each NewPort that
// succeeds gives a new handle (0, 1, ...) and closes the port opened before, so a
// stale handle never reaches a newer port.
//
// What arrives is taken from the port as it comes (readyRead), and handed over line by line (see
// BurstFramer): burstReady() follows at once when whole lines came, and after the quiet time when a
// line is left unfinished. A port that goes away while open (a modem pulled out, the other side of
// a pty closed) is closed at once; what had arrived can still be read, then reads give nothing and
// writes fail.
//
// A device that is absent (its path does not exist when the port is opened,
// or it vanishes while open) is looked for again about once a second, quietly,
// until it is back: then it is opened with the same settings and portBack()
// says under which handle. A device that is there but will not open (held by
// another program, no permission) is not tried again. ClosePort() ends the
// waiting.
//
// `portsEntry` is the "Ports" lookup of the settings file, handed in by the
// start-up code.
class QtSerialLine : public SerialLine {
    Q_OBJECT

public:
    explicit QtSerialLine(PortsEntry portsEntry, QObject* parent = nullptr);
    // For tests: another clock and least quiet time for the burst framing (a
    // slow port's own is longer, see quietMsFor()). The clock must outlive the
    // line.
    QtSerialLine(PortsEntry portsEntry, const Clock& clock, qint64 quietMs,
                 QObject* parent = nullptr);
    ~QtSerialLine() override;

    qint32 NewPort(const QString& settings) override;
    qint32 WritePort(qint32 handle, QByteArrayView bytes) override;
    QByteArray ReadPort(qint32 handle, int capacity) override;
    void ClosePort(qint32 handle) override;

    // Whether the device behind the handle is open (false once closed or gone).
    bool isOpen(qint32 handle) const;
    // Whether the line has its device open now.
    bool hasOpenDevice() const { return isOpen(handle_); }
    // Received bytes not yet read, in finished chunks or not.
    qsizetype pendingBytes() const { return framer_.pendingBytes(); }
    // The device path of the last NewPort, and why it failed when it did.
    QString devicePath() const { return devicePath_; }
    QString lastError() const { return lastError_; }
    // Whether the line is waiting for an absent device to come back.
    bool awaitingDevice() const { return retryTimer_.isActive(); }
    static constexpr int kRetryMs = 1000;

private:
    // Opens the device with the parsed settings; the new handle, or -1.
    qint32 openDevice(const PortSettings& settings, const QString& text);
    void awaitDevice();
    void retryDevice();
    void takeFromPort();
    // Says burstReady() when something is ready, or arms the quiet timer for an
    // unfinished last line. Not from inside ReadPort: its caller takes what is
    // there anyway.
    void announce();
    void onErrorOccurred(QSerialPort::SerialPortError error);
    // Whether the device behind the open port has hung up or failed for good.
    bool deviceHungUp() const;
    bool isCurrent(qint32 handle) const { return handle >= 0 && handle == handle_; }

    PortsEntry portsEntry_;
    qint64 quietFloorMs_;
    BurstFramer framer_;
    QSerialPort port_;
    QTimer quietTimer_;
    QTimer retryTimer_;  // runs only while an absent device is awaited
    std::optional<PortSettings> retrySettings_;
    QString retryText_;
    bool reading_ = false;
    bool announceQueued_ = false;
    qint32 handle_ = -1;
    qint32 nextHandle_ = 0;
    bool gone_ = false;
    QString devicePath_;
    QString lastError_;
};

}  // namespace lineko
