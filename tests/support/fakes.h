#pragma once

// Small stand-ins for the serial line and the notification area, for tests of
// the windows that must not depend on a device or a desktop.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "ui/iconobandeja.h"
#include "modem/serialline.h"

namespace lineko::testing {

class FakeSerialLine : public SerialLine {
public:
    bool opens = true;
    bool writesFail = false;
    QList<QByteArray> chunks;  // handed out one per read
    QStringList opened;        // settings texts handed to NewPort
    QList<QByteArray> written;
    int closeCalls = 0;
    qint32 closedHandle = -100;

    qint32 NewPort(const QString& settings) override {
        opened << settings;
        return opens ? 0 : -1;
    }
    qint32 WritePort(qint32 handle, int, const QByteArray& buffer, int count) override {
        if (handle < 0 || writesFail) return -1;
        written << buffer.left(count);
        return count;
    }
    qint32 ReadPort(qint32 handle, int capacity, QByteArray& buffer, int) override {
        if (handle < 0 || chunks.isEmpty()) return 0;
        const QByteArray chunk = chunks.takeFirst().left(capacity);
        buffer = chunk + QByteArray(capacity - chunk.size(), ' ');
        return chunk.size();
    }
    void ClosePort(qint32 handle) override {
        ++closeCalls;
        closedHandle = handle;
    }
};

class FakeTrayArea : public TrayArea {
public:
    bool available = true;
    bool shown = false;
    int adds = 0;
    QStringList log;

    bool add(const QIcon&, const QString& tip) override {
        log << QStringLiteral("add");
        if (!available) return false;
        ++adds;
        shown = true;
        lastTip = tip;
        return true;
    }
    bool remove() override {
        log << QStringLiteral("remove");
        if (!shown) return false;
        shown = false;
        return true;
    }
    QString lastTip;
};

}  // namespace lineko::testing
