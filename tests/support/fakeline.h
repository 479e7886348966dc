#pragma once

// The scriptable stand-ins for the line's two seams, shared by every test that
// needs one: the serial line and the line's view (the window as the line sees it).

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <string>
#include <vector>

#include "modem/modemline.h"
#include "modem/serialline.h"

namespace lineko::testing {

// Plays the serial layer: records what it is asked and answers from a script.
// push() hands a burst over the way the real line does, announcing it with
// burstReady() from the event loop; queue() only puts it in line, for tests that
// read themselves.
class FakeSerialLine : public SerialLine {
public:
    struct Write {
        qint32 handle;
        QByteArray bytes;
    };
    struct Read {
        qint32 handle;
        int capacity;
    };

    qint32 openResult = 0;  // what NewPort gives; negative: the port does not open
    bool writesFail = false;
    // Results of the next writes; once used up, a good handle succeeds and a
    // negative one fails, as the real layer does.
    std::deque<qint32> writeResults;
    QList<QByteArray> chunks;  // handed out one per read

    QStringList opened;         // settings texts handed to NewPort
    std::vector<Write> writes;  // every write, as asked
    QList<QByteArray> written;  // what the successful writes sent
    std::vector<Read> reads;
    std::vector<qint32> closed;  // handles handed to ClosePort

    void queue(const QByteArray& bytes) { chunks << bytes; }
    void push(const QByteArray& bytes) {
        chunks << bytes;
        QMetaObject::invokeMethod(this, &SerialLine::burstReady, Qt::QueuedConnection);
    }
    int closeCalls() const { return int(closed.size()); }

    qint32 NewPort(const QString& settings) override {
        opened << settings;
        return openResult;
    }
    qint32 WritePort(qint32 handle, QByteArrayView bytes) override {
        writes.push_back({handle, bytes.toByteArray()});
        qint32 result = handle < 0 || writesFail ? -1 : qint32(bytes.size());
        if (!writeResults.empty()) {
            result = writeResults.front();
            writeResults.pop_front();
        }
        if (result >= 0) written << bytes.toByteArray();
        return result;
    }
    QByteArray ReadPort(qint32 handle, int capacity) override {
        reads.push_back({handle, capacity});
        if (handle < 0 || chunks.isEmpty() || capacity <= 0) return {};
        QByteArray& front = chunks.front();
        if (front.size() <= capacity) return chunks.takeFirst();
        const QByteArray piece = front.left(capacity);
        front.remove(0, capacity);
        return piece;
    }
    void ClosePort(qint32 handle) override { closed.push_back(handle); }
};

// Records what the modem line asks of its window, one entry per call.
class FakeLineView : public LineView {
public:
    std::vector<std::string> calls;
    // What the set-up asked of its timer, in order (SetUpSequence::kNoTimer: stop).
    std::vector<int> setUpTimers;
    void startSetUpTimer(int ms) override { setUpTimers.push_back(ms); }
    void showErrorBox(const QString& text) override {
        calls.push_back("box:" + text.toStdString());
    }
    void selectNumberEntry() override { calls.push_back("select"); }
    void setDialEnabled(bool enabled) override {
        calls.push_back(enabled ? "dial:on" : "dial:off");
    }
    void enableHangUp() override { calls.push_back("hangup"); }
    void restoreForRing() override { calls.push_back("ring"); }
    void redisplay() override { calls.push_back("redisplay"); }
};

}  // namespace lineko::testing
