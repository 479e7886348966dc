#pragma once

#include <QSerialPort>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <functional>
#include <optional>

#include "modem/modemprobe.h"

namespace lineko {

// What a settings text such as "Com1:9600,n,8,1" asks of the port.
struct PortSettings {
    QString portName;  // as written, for example "Com1"
    qint32 baudRate = 0;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;

    friend bool operator==(const PortSettings& a, const PortSettings& b) {
        return a.portName == b.portName && a.baudRate == b.baudRate && a.parity == b.parity &&
               a.dataBits == b.dataBits && a.stopBits == b.stopBits;
    }
};

// Reads "NAME:SPEED,PARITY,DATABITS,STOPBITS". The stop bits are everything after
// the third comma ("1", "1,5" or "2"). Parity letters: p even, i odd, n none,
// m mark, e space, in either case. Data bits 5 to 8; the speed a positive
// decimal number. Blanks around the whole text are ignored, blanks inside it are
// not (carriage returns are no blanks). Anything else gives nullopt.
std::optional<PortSettings> parsePortSettings(QStringView text);

// The value of key "Com1".."Com9" in the section "Ports" of the settings file,
// or an empty text when there is none.
using PortsEntry = std::function<QString(const QString& key)>;

// The device a port name stands for. Only Com1..Com9 (any case) are port names:
// the "Ports" entry for it when there is one, else /dev/ttyS0../dev/ttyS8
// (COM1..COM9 on Windows). Any other name gives nullopt, so a settings text can
// never name a device path of its own.
std::optional<QString> resolveDevice(QStringView portName, const PortsEntry& portsEntry);

// Whether the device a port stands for is there to be opened.
enum class DevicePresence {
    NoDevice,       // the name is no port name: nothing to open
    InUse,          // the program's own line has it open
    Missing,        // nothing at its path
    HeldElsewhere,  // another program holds it (DeviceHolders)
    Present,        // there, and nobody holds it
};

struct PortDevice {
    QString path;  // as resolveDevice() gives it; empty for NoDevice
    DevicePresence presence = DevicePresence::NoDevice;
};

// The device a port name stands for and whether it is there. `portInUse` is
// the device the program's line has open, if any: the same file under any of
// its names is in use, not held by another program.
PortDevice deviceForPort(QStringView portName, const PortsEntry& portsEntry,
                         const QString& portInUse, const DeviceUseSources& sources);

}  // namespace lineko
