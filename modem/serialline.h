#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace lineko {

// The four calls of the serial-port layer. The program keeps one handle; a
// negative handle means the port did not open, and every call with it fails
// without other effect.
class SerialLine {
public:
    virtual ~SerialLine() = default;

    // Opens the port that the settings text names (for example "Com1:9600,n,8,1").
    // Returns a handle of 0 or more, or a negative value when the text cannot be
    // understood, the port cannot do what it names or the device does not open.
    virtual qint32 NewPort(const QString& settings) = 0;

    // Sends the first `count` bytes of `buffer` (whose capacity is `capacity`).
    // Negative on failure, 0 or more on success.
    virtual qint32 WritePort(qint32 handle, int capacity, const QByteArray& buffer, int count) = 0;

    // Returns at once. When a whole burst from the modem is waiting, puts it at the
    // start of `buffer`, fills the rest of the `capacity` bytes with blanks and
    // returns its length; otherwise returns 0 (or less) and leaves `buffer` alone.
    virtual qint32 ReadPort(qint32 handle, int capacity, QByteArray& buffer, int flags) = 0;

    virtual void ClosePort(qint32 handle) = 0;
};

}  // namespace lineko
