#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QtGlobal>

namespace lineko {

// The four calls of the serial-port layer, and its one signal. The program keeps
// one handle; a negative handle means the port did not open, and every call with
// it fails without other effect.
//
// The line pushes: burstReady() says that ReadPort() has something to give, and
// the reader takes what is there then. Nothing needs to poll a quiet line.
class SerialLine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SerialLine() override = default;

    // Opens the port that the settings text names (for example "Com1:9600,n,8,1").
    // Returns a handle of 0 or more, or a negative value when the text cannot be
    // understood, the port cannot do what it names or the device does not open.
    virtual qint32 NewPort(const QString& settings) = 0;

    // Sends the bytes: how many went out (all of them), or a negative value on
    // failure.
    virtual qint32 WritePort(qint32 handle, QByteArrayView bytes) = 0;

    // Returns at once: the next piece of what the modem sent that is ready, at most
    // `capacity` bytes, or nothing. Empty for a handle that is not open.
    virtual QByteArray ReadPort(qint32 handle, int capacity) = 0;

    virtual void ClosePort(qint32 handle) = 0;

signals:
    // ReadPort() has something to give. Emitted from the event loop, never from
    // inside a call of this interface.
    void burstReady();
    // The device went away while open (a USB modem pulled out); the handle is
    // dead from now on.
    void portGone();
    // The device that was away (gone, or missing when the port was opened) is
    // there again and open under `handle`, with the same settings.
    void portBack(qint32 handle);
};

}  // namespace lineko
