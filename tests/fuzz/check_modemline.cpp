#include <QList>
#include <cstdio>
#include <deque>

#include "modem/modemline.h"
#include "tests/fuzz/fuzzchecks.h"

namespace lineko::fuzz {

namespace {

// The serial layer as SerialLine promises it: a chunk at a time, at most the
// buffer's capacity per read, the rest of a longer chunk at the next read.
class ScriptedLine : public SerialLine {
public:
    std::deque<QByteArray> chunks;

    qint32 NewPort(const QString&) override { return 0; }
    qint32 WritePort(qint32 handle, int capacity, const QByteArray& buffer, int count) override {
        if (handle < 0 || count < 0 || count > capacity || count > buffer.size()) return -1;
        return count;
    }
    QByteArray ReadPort(qint32 handle, int capacity) override {
        if (handle < 0 || chunks.empty() || capacity <= 0) return {};
        QByteArray& front = chunks.front();
        if (front.isEmpty()) {
            chunks.pop_front();
            return {};
        }
        QByteArray chunk = front.left(capacity);
        front.remove(0, chunk.size());
        if (front.isEmpty()) chunks.pop_front();
        return chunk;
    }
    void ClosePort(qint32) override {}
};

class CountingView : public LineView {
public:
    int boxes = 0;
    int rings = 0;
    int redisplays = 0;
    void showErrorBox(const QString&) override { ++boxes; }
    void selectNumberEntry() override {}
    void setDialEnabled(bool) override {}
    void enableHangUp() override {}
    void restoreForRing() override { ++rings; }
    void redisplay() override { ++redisplays; }
};

const QString kDialled = QStringLiteral("5550123");

bool isControl(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

std::string shown(const QString& text) {
    std::string out;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7F) {
            out += char(u);
        } else {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\x%02X", unsigned(u));
            out += buf;
        }
    }
    return '"' + out + '"';
}

// The status line holds one of the program's texts, or the caller's number
// behind its text: a number that starts with something other than a blank and
// holds no control character, and only while a number counts as received.
std::string checkStatusLine(const TerminalData& d) {
    const QString mensaje = d.MENSAJE.clipped();
    static const QString fixed[] = {QString(),          texts::kNoConnection,
                                    texts::kNoDialTone, texts::kLineBusy,
                                    texts::kWaiting,    texts::kDialing + kDialled};
    for (const QString& t : fixed)
        if (mensaje == t) return {};
    if (mensaje == texts::kNumberPrivate || mensaje == texts::kNumberUnavailable) {
        if (d.NUMERORECIBIDO != 1) return "a withheld number does not count as received";
        return {};
    }
    if (mensaje == texts::kNumberNotSent) {
        if (d.NUMERORECIBIDO != 0) return "says no number was sent while one was received";
        return {};
    }
    const QString& numero = d.NUMEROENTRANTE.text();
    if (d.MENSAJE.text() != fitToWidth(texts::kCallFromNumber + numero, 50))
        return "status line is no program text: " + shown(d.MENSAJE.text());
    for (QChar c : numero)
        if (isControl(c)) return "control character in the number: " + shown(numero);
    if (numero.front() == QLatin1Char(' ')) return "number starts blank: " + shown(numero);
    if (d.NUMERORECIBIDO != 1)
        return "a number is shown but the flag is " + std::to_string(d.NUMERORECIBIDO);
    return {};
}

std::string checkFixedWidths(const TerminalData& d) {
    if (d.MENSAJE.text().size() != 50) return "MENSAJE is not 50 characters";
    if (d.RESPUESTA.text().size() != 1024) return "RESPUESTA is not 1024 characters";
    if (d.NUMEROENTRANTE.text().size() != 12) return "NUMEROENTRANTE is not 12 characters";
    return {};
}

// One poll: a read that brings nothing changes nothing; one that brings
// something redisplays once, restores the window at most once and only adds to
// the log.
std::string poll(TerminalData& d, ScriptedLine& port, CountingView& view) {
    // Shared copies, not new strings: the texts are only compared afterwards.
    const QString mensajeBefore = d.MENSAJE.text();
    const QString logBefore = d.RESPUESTA.text();
    const qsizetype heldLength = d.RESPUESTA.used().size();
    const int redisplaysBefore = view.redisplays;
    const int ringsBefore = view.rings;
    const int boxesBefore = view.boxes;
    pollLine(d, port, view);
    const int redisplays = view.redisplays - redisplaysBefore;
    const int rings = view.rings - ringsBefore;
    if (d.LEIDOS <= 0) {
        if (redisplays != 0 || rings != 0) return "a read of nothing reached the window";
        if (d.MENSAJE.text() != mensajeBefore) return "a read of nothing changed MENSAJE";
        if (d.RESPUESTA.text() != logBefore) return "a read of nothing changed the log";
        return {};
    }
    if (redisplays != 1) return "redisplayed " + std::to_string(redisplays) + " times in one poll";
    if (rings > 1) return "restored the window " + std::to_string(rings) + " times in one poll";
    if (view.boxes != boxesBefore) return "a poll showed an error box";
    const QStringView held = QStringView(logBefore).left(heldLength);
    if (!d.RESPUESTA.text().startsWith(held))
        return "the log lost what it held: " + shown(held.left(80).toString());
    return {};
}

QList<QByteArray> splitChunks(QByteArrayView input) {
    QList<QByteArray> out;
    const QByteArrayView sep(kChunkSeparator);
    qsizetype start = 0;
    for (;;) {
        const qsizetype at = input.indexOf(sep, start);
        if (at < 0) break;
        out << input.sliced(start, at - start).toByteArray();
        start = at + sep.size();
    }
    out << input.sliced(start).toByteArray();
    return out;
}

}  // namespace

std::string checkModemLine(QByteArrayView input) {
    // Each input starts from the same data; copies share the blank texts until
    // they are written, so a run allocates only for what it changes.
    static const TerminalData fresh;
    static const GlobalSettings glo = [] {
        GlobalSettings g;
        g.TIPOMARCADO = 2;
        return g;
    }();
    static ScriptedLine port;
    port.chunks.clear();
    TerminalData d = fresh;
    CountingView view;

    for (const QByteArray& chunk : splitChunks(input)) {
        std::string failure;
        if (chunk == "~D") {
            d.NOTELEFONO = kDialled;
            dial(d, glo, port, view);
        } else if (chunk == "~H") {
            hangUp(d, port, view);
        } else {
            port.chunks.push_back(chunk);
            // A chunk longer than the buffer takes several polls; each is checked.
            do {
                failure = poll(d, port, view);
                if (failure.empty()) failure = checkFixedWidths(d);
                if (failure.empty()) failure = checkStatusLine(d);
                if (!failure.empty()) return failure;
            } while (!port.chunks.empty());
        }
        if (failure.empty()) failure = checkFixedWidths(d);
        if (failure.empty()) failure = checkStatusLine(d);
        if (!failure.empty()) return failure;
        if (view.boxes != 0) return "an error box on a port that takes every write";
    }
    return {};
}

}  // namespace lineko::fuzz
