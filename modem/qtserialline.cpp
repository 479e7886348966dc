#include "modem/qtserialline.h"

#include <QMetaObject>
#include <limits>

#include "settings/configuracion.h"
#include "settings/inifile.h"

namespace lineko {

PortsEntry settingsFilePortsEntry() {
    return [](const QString& key) { return IniFile(settingsFilePath()).read(u"Ports", key); };
}

QtSerialLine::QtSerialLine(PortsEntry portsEntry, QObject* parent)
    : QtSerialLine(std::move(portsEntry), ownClock_, BurstFramer::kDefaultQuietMs, parent) {}

QtSerialLine::QtSerialLine(PortsEntry portsEntry, const Clock& clock, qint64 quietMs,
                           QObject* parent)
    : QObject(parent), portsEntry_(std::move(portsEntry)), framer_(clock, quietMs) {
    connect(&port_, &QSerialPort::readyRead, this, &QtSerialLine::takeFromPort);
    connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialLine::onErrorOccurred);
}

QtSerialLine::~QtSerialLine() {
    // Closing releases the device and its lock file.
    port_.close();
}

qint32 QtSerialLine::NewPort(const QString& settings) {
    ClosePort(handle_);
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

    port_.setPortName(*device);
    if (!port_.open(QIODevice::ReadWrite)) {
        lastError_ = port_.errorString();
        return -1;
    }
    // Set on the open device, each setting tells whether the device took it (set
    // before open(), a refusal goes unnoticed).
    if (!port_.setBaudRate(parsed->baudRate) || !port_.setDataBits(parsed->dataBits) ||
        !port_.setParity(parsed->parity) || !port_.setStopBits(parsed->stopBits) ||
        !port_.setFlowControl(QSerialPort::NoFlowControl)) {
        lastError_ = QStringLiteral("the port does not take \"%1\": %2")
                         .arg(settings.trimmed(), port_.errorString());
        port_.close();
        return -1;
    }
    port_.clearError();

    gone_ = false;
    handle_ = nextHandle_;
    nextHandle_ = nextHandle_ == std::numeric_limits<qint32>::max() ? 0 : nextHandle_ + 1;
    return handle_;
}

qint32 QtSerialLine::WritePort(qint32 handle, int capacity, const QByteArray& buffer, int count) {
    if (!isOpen(handle)) return -1;
    if (count < 0 || count > capacity || count > buffer.size()) return -1;
    if (count == 0) return 0;

    port_.clearError();
    if (port_.write(buffer.constData(), count) != count) return -1;
    // The bytes go to the device from the event loop in any case; waiting a
    // little here tells most write failures right away. A time-out is no failure.
    port_.waitForBytesWritten(kWriteWaitMs);
    const auto error = port_.error();
    if (gone_ || error == QSerialPort::WriteError || error == QSerialPort::ResourceError) {
        return -1;
    }
    port_.clearError();
    return count;
}

qint32 QtSerialLine::ReadPort(qint32 handle, int capacity, QByteArray& buffer, int flags) {
    Q_UNUSED(flags);
    if (!isCurrent(handle)) return -1;

    if (isOpen(handle)) {
        takeFromPort();
        // Without an event loop nothing moves from the device into QSerialPort;
        // a wait of 0 takes whatever the device holds (through readyRead).
        port_.waitForReadyRead(0);
        if (port_.isOpen() && port_.error() == QSerialPort::TimeoutError) port_.clearError();
        takeFromPort();
    }

    if (capacity <= 0) return 0;
    const QByteArray chunk = framer_.take(capacity);
    if (chunk.isEmpty()) return 0;
    buffer = chunk + QByteArray(capacity - chunk.size(), ' ');
    return static_cast<qint32>(chunk.size());
}

void QtSerialLine::ClosePort(qint32 handle) {
    if (!isCurrent(handle)) return;
    port_.close();
    framer_.clear();
    handle_ = -1;
    gone_ = false;
}

bool QtSerialLine::isOpen(qint32 handle) const {
    return isCurrent(handle) && !gone_ && port_.isOpen();
}

void QtSerialLine::takeFromPort() {
    if (!port_.isOpen()) return;
    const QByteArray bytes = port_.readAll();
    if (bytes.isEmpty()) return;
    framer_.feed(bytes);
    emit bytesWaiting();
}

void QtSerialLine::onErrorOccurred(QSerialPort::SerialPortError error) {
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError) return;
    if (handle_ < 0 || gone_) return;

    // The device is gone. Its descriptor stays readable for ever, so the port must
    // be closed or the notifier spins; but not from inside QSerialPort's own
    // notification, which is still on the stack.
    takeFromPort();
    gone_ = true;
    QMetaObject::invokeMethod(
        this,
        [this, handle = handle_] {
            if (handle == handle_ && gone_) port_.close();
        },
        Qt::QueuedConnection);
}

}  // namespace lineko
