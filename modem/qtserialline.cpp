#include "modem/qtserialline.h"

#include <QFileInfo>
#include <QMetaObject>
#include <algorithm>
#include <limits>

#ifdef Q_OS_UNIX
#include <poll.h>
#endif

namespace lineko {

qint64 quietMsFor(const PortSettings& settings, qint64 floorMs) {
    if (settings.baudRate <= 0) return floorMs;
    // In tenths of a bit, for the one and a half stop bits.
    const qint64 stopTenths = settings.stopBits == QSerialPort::TwoStop          ? 20
                              : settings.stopBits == QSerialPort::OneAndHalfStop ? 15
                                                                                 : 10;
    const qint64 parity = settings.parity == QSerialPort::NoParity ? 0 : 1;
    const qint64 characterTenths = 10 * (1 + qint64(settings.dataBits) + parity) + stopTenths;
    // Three characters, in whole milliseconds rounded up: 3 * tenths / 10 * 1000 / baud.
    const qint64 threeCharactersMs =
        (300 * characterTenths + settings.baudRate - 1) / settings.baudRate;
    return std::max(threeCharactersMs, floorMs);
}

QtSerialLine::QtSerialLine(PortsEntry portsEntry, QObject* parent)
    : QtSerialLine(std::move(portsEntry), systemClock(), BurstFramer::kDefaultQuietMs, parent) {}

QtSerialLine::QtSerialLine(PortsEntry portsEntry, const Clock& clock, qint64 quietMs,
                           QObject* parent)
    : SerialLine(parent),
      portsEntry_(std::move(portsEntry)),
      quietFloorMs_(quietMs),
      framer_(clock, quietMs) {
    connect(&port_, &QSerialPort::readyRead, this, &QtSerialLine::takeFromPort);
    connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialLine::onErrorOccurred);
    quietTimer_.setSingleShot(true);
    // A little past the quiet time, so that the line is surely quiet by the clock.
    quietTimer_.setInterval(int(framer_.quietMs()) + 1);
    quietTimer_.setTimerType(Qt::PreciseTimer);
    connect(&quietTimer_, &QTimer::timeout, this, &QtSerialLine::announce);
    retryTimer_.setInterval(kRetryMs);
    // Coarse: a second more or less does not matter, and the system may bundle
    // the wake-up with others.
    retryTimer_.setTimerType(Qt::VeryCoarseTimer);
    connect(&retryTimer_, &QTimer::timeout, this, &QtSerialLine::retryDevice);
}

QtSerialLine::~QtSerialLine() {
    // Closing releases the device and its lock file.
    port_.close();
}

qint32 QtSerialLine::NewPort(const QString& settings) {
    ClosePort(handle_);
    retryTimer_.stop();
    retrySettings_.reset();
    devicePath_.clear();
    lastError_.clear();

    const auto parsed = parsePortSettings(settings);
    if (!parsed) {
        lastError_ = QStringLiteral("unreadable port settings: \"%1\"").arg(settings);
        return -1;
    }
    const auto device = resolveDevice(parsed->portName, portsEntry_);
    if (!device) {
        lastError_ = QStringLiteral("not a port name: \"%1\"").arg(parsed->portName);
        return -1;
    }
    devicePath_ = *device;
    // Kept for opening the same device again should it go away.
    retrySettings_ = parsed;
    retryText_ = settings;
    const qint32 handle = openDevice(*parsed, settings);
    if (handle >= 0) return handle;
    // Only a device that is not there is waited for: one that is there and will
    // not open is held by another program, or forbidden to us.
    if (QFileInfo::exists(devicePath_))
        retrySettings_.reset();
    else
        awaitDevice();
    return handle;
}

qint32 QtSerialLine::openDevice(const PortSettings& parsed, const QString& settings) {
    port_.setPortName(devicePath_);
    if (!port_.open(QIODevice::ReadWrite)) {
        lastError_ = port_.errorString();
        return -1;
    }
    // Set on the open device, each setting tells whether the device took it (set
    // before open(), a refusal goes unnoticed).
    if (!port_.setBaudRate(parsed.baudRate) || !port_.setDataBits(parsed.dataBits) ||
        !port_.setParity(parsed.parity) || !port_.setStopBits(parsed.stopBits) ||
        !port_.setFlowControl(QSerialPort::NoFlowControl)) {
        lastError_ = QStringLiteral("the port does not take \"%1\": %2")
                         .arg(settings.trimmed(), port_.errorString());
        port_.close();
        return -1;
    }
    port_.clearError();
    lastError_.clear();
    // A slow line's characters come further apart than a fast line's packets.
    framer_.setQuietMs(quietMsFor(parsed, quietFloorMs_));
    quietTimer_.setInterval(int(framer_.quietMs()) + 1);

    gone_ = false;
    handle_ = nextHandle_;
    nextHandle_ = nextHandle_ == std::numeric_limits<qint32>::max() ? 0 : nextHandle_ + 1;
    return handle_;
}

void QtSerialLine::awaitDevice() {
    if (retrySettings_ && !retryTimer_.isActive()) retryTimer_.start();
}

void QtSerialLine::retryDevice() {
    // A path that is not there yet costs one look; nothing is opened.
    if (!retrySettings_ || !QFileInfo::exists(devicePath_)) return;
    if (port_.isOpen()) port_.close();
    const qint32 handle = openDevice(*retrySettings_, retryText_);
    // A device just plugged in may be busy for a moment (ModemManager probes
    // new modems): it is tried again at the next tick.
    if (handle < 0) return;
    // What the device sent before it went belongs to the old handle.
    framer_.clear();
    quietTimer_.stop();
    retryTimer_.stop();
    emit portBack(handle);
}

qint32 QtSerialLine::WritePort(qint32 handle, QByteArrayView bytes) {
    if (!isOpen(handle)) return -1;
    // A handle's count is 32 bits; no command comes near that.
    if (bytes.size() > std::numeric_limits<qint32>::max()) return -1;
    const auto count = qint32(bytes.size());
    if (count == 0) return 0;

    port_.clearError();
    if (port_.write(bytes.data(), count) != count) return -1;
    // The bytes go to the device at once as far as it takes them, without
    // waiting, so that a failing device is told right away. (A wait on the port
    // could take a readable-but-empty device for a failed one and stop its
    // notifications.)
    port_.flush();
    const auto error = port_.error();
    if (gone_ || error == QSerialPort::WriteError || error == QSerialPort::ResourceError) {
        return -1;
    }
    port_.clearError();
    return count;
}

QByteArray QtSerialLine::ReadPort(qint32 handle, int capacity) {
    if (!isCurrent(handle)) return {};

    // What QSerialPort holds and has not announced yet. Nothing is waited for:
    // the bytes come in from the event loop (readyRead). A wait on the port here
    // would take a device that calls itself readable but has nothing to give (a
    // pty may) for a failed one, and QSerialPort would stop its notifications.
    if (isOpen(handle)) {
        reading_ = true;
        takeFromPort();
        reading_ = false;
    }
    const QByteArray chunk = framer_.take(capacity);
    // An unfinished line left behind is announced once its quiet time is up.
    if (framer_.hasUnfinishedTail() && !quietTimer_.isActive()) quietTimer_.start();
    return chunk;
}

void QtSerialLine::ClosePort(qint32 handle) {
    // Closing the line is no reason to wait for its device any longer; nor is
    // the close of a handle that never opened (the exit button after a failed
    // start).
    if (handle == handle_ || handle < 0) {
        retryTimer_.stop();
        retrySettings_.reset();
    }
    if (!isCurrent(handle)) return;
    port_.close();
    framer_.clear();
    quietTimer_.stop();
    handle_ = -1;
    gone_ = false;
}

bool QtSerialLine::deviceHungUp() const {
#ifdef Q_OS_UNIX
    pollfd p{};
    p.fd = int(port_.handle());
    p.events = POLLIN;
    if (::poll(&p, 1, 0) < 0) return true;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
    return true;
#endif
}

bool QtSerialLine::isOpen(qint32 handle) const {
    return isCurrent(handle) && !gone_ && port_.isOpen();
}

void QtSerialLine::takeFromPort() {
    if (!port_.isOpen()) return;
    const QByteArray bytes = port_.readAll();
    if (bytes.isEmpty()) return;
    framer_.feed(bytes);
    if (!reading_) announce();
}

void QtSerialLine::announce() {
    // Measured from the last byte: every arrival starts the wait anew.
    if (framer_.hasUnfinishedTail()) quietTimer_.start();
    // The whole lines before an unfinished one need not wait. Said once the
    // event loop is back: a reader that reads at once must not do so inside
    // QSerialPort's own notification, which then stops telling of new bytes.
    if (announceQueued_ || !framer_.hasReadyChunk(std::numeric_limits<qsizetype>::max())) return;
    announceQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            announceQueued_ = false;
            if (framer_.pendingBytes() > 0) emit burstReady();
        },
        Qt::QueuedConnection);
}

void QtSerialLine::onErrorOccurred(QSerialPort::SerialPortError error) {
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError) return;
    if (handle_ < 0 || gone_) return;
    if (error == QSerialPort::ReadError && !deviceHungUp()) {
        // A read that found nothing after all (a pty may call itself readable
        // and then have no byte to give): the device is still there.
        port_.clearError();
        return;
    }

    // The device is gone. Its descriptor stays readable for ever, so the port must
    // be closed or the notifier spins; but not from inside QSerialPort's own
    // notification, which is still on the stack.
    takeFromPort();
    gone_ = true;
    QMetaObject::invokeMethod(
        this,
        [this, handle = handle_] {
            if (handle != handle_ || !gone_) return;
            port_.close();
            emit portGone();
            awaitDevice();
        },
        Qt::QueuedConnection);
}

}  // namespace lineko
