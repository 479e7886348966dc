#include <QList>
#include <cstdio>
#include <deque>

#include "core/limits.h"
#include "core/text.h"
#include "history/calltracker.h"
#include "history/keptcaller.h"
#include "modem/modemline.h"
#include "tests/fuzz/fuzzchecks.h"
#include "tests/support/faketime.h"

namespace lineko::fuzz {

namespace {

// The serial layer as SerialLine promises it: a chunk at a time, at most the
// buffer's capacity per read, the rest of a longer chunk at the next read.
class ScriptedLine : public SerialLine {
public:
    std::deque<QByteArray> chunks;

    qint32 NewPort(const QString&) override { return 0; }
    qint32 WritePort(qint32 handle, QByteArrayView bytes) override {
        return handle < 0 ? -1 : qint32(bytes.size());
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

// The time as the fuzz input moves it ("~T", "~t").
using ManualClock = testing::FakeTime;

// Counts what the window is asked, and hands the rings and the caller to the
// call history's tracker, as the main window does.
class CountingView : public LineView {
public:
    CountingView(history::CallTracker& tracker, const ManualClock& clock)
        : tracker_(tracker), clock_(clock) {}
    int boxes = 0;
    int rings = 0;
    int redisplays = 0;
    int callEvents = 0;  // rings and caller reports the history was told of
    void showErrorBox(const QString&) override { ++boxes; }
    void selectNumberEntry() override {}
    void setDialEnabled(bool) override {}
    void enableHangUp() override {}
    void restoreForRing() override { ++rings; }
    void redisplay() override { ++redisplays; }
    void ringHeard() override {
        ++callEvents;
        tracker_.ring(clock_.steady, QDateTime());
    }
    void callerReported(const CallerData& caller) override {
        ++callEvents;
        tracker_.report(caller, clock_.steady);
    }

private:
    history::CallTracker& tracker_;
    const ManualClock& clock_;
};

const QString kDialled = QStringLiteral("5550123");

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
    const QString& status = d.MENSAJE;
    static const QString fixed[] = {QString(),          texts::kNoConnection,
                                    texts::kNoDialTone, texts::kLineBusy,
                                    texts::kWaiting,    texts::kDialing + kDialled};
    for (const QString& t : fixed)
        if (status == t) return {};
    if (status == texts::kNumberPrivate || status == texts::kNumberUnavailable) {
        if (d.NUMERORECIBIDO != 1) return "a withheld number does not count as received";
        return {};
    }
    if (status == texts::kNumberNotSent) {
        if (d.NUMERORECIBIDO != 0) return "says no number was sent while one was received";
        return {};
    }
    const QString& number = d.NUMEROENTRANTE;
    if (status != texts::kCallFromNumber + number)
        return "status line is no program text: " + shown(status);
    for (QChar c : number)
        if (isControl(c)) return "control character in the number: " + shown(number);
    if (number.isEmpty() || number.front() == QLatin1Char(' '))
        return "number empty or starting blank: " + shown(number);
    if (d.NUMERORECIBIDO != 1)
        return "a number is shown but the flag is " + std::to_string(d.NUMERORECIBIDO);
    return {};
}

// The caller the status line names is the call's caller, as the line has
// gathered it, and the history holds that caller for the call in progress: a
// report that came over several reads is kept whole in both.
std::string checkCaller(const TerminalData& d, const history::CallTracker& tracker) {
    if (d.NUMERORECIBIDO == 1) {
        const CallerField& number = d.caller.number;
        if (d.MENSAJE.startsWith(texts::kCallFromNumber)) {
            if (!number.isPresent() || !sameText(d.NUMEROENTRANTE, number.text))
                return "the status line shows " + shown(d.NUMEROENTRANTE) +
                       " but the call's number is " + shown(number.text);
        } else if (d.MENSAJE == texts::kNumberPrivate || d.MENSAJE == texts::kNumberUnavailable) {
            const CallerAbsence why = d.MENSAJE == texts::kNumberPrivate
                                          ? CallerAbsence::Private
                                          : CallerAbsence::Unavailable;
            if (number.isPresent() || number.absence != why)
                return "the status line's reason is not the call's: " + shown(number.text);
        }
    }
    if (tracker.current().has_value() != d.calls.inCall())
        return "the line and the history disagree on whether a call is in progress";
    if (tracker.current() && !history::keptAlike(tracker.current()->caller, d.caller))
        return "the history's caller is not the line's: " +
               shown(tracker.current()->caller.number.text) + " " +
               shown(tracker.current()->caller.name.text) + " against " +
               shown(d.caller.number.text) + " " + shown(d.caller.name.text);
    return {};
}

// Within one call, what was known of its caller stays known and unchanged.
std::string checkGathering(const CallerData& before, int callBefore, const CallerData& after,
                           int callAfter) {
    if (callBefore == 0 || callBefore != callAfter) return {};
    if (before.numberReported && (!after.numberReported || after.number != before.number))
        return "the call's number changed from " + shown(before.number.text) + " to " +
               shown(after.number.text);
    if (before.nameKnown() && after.name != before.name)
        return "the call's name changed from " + shown(before.name.text) + " to " +
               shown(after.name.text);
    return {};
}

// Each text within its limit, and without the trailing blanks the window would
// show.
std::string checkLimits(const TerminalData& d) {
    if (d.MENSAJE.size() > TerminalData::kStatusLength) return "MENSAJE is over 50 characters";
    if (d.RESPUESTA.size() > TerminalData::kLogLength) return "RESPUESTA is over 1024 characters";
    if (d.NUMEROENTRANTE.size() > kNumberLength) return "NUMEROENTRANTE is over 12 characters";
    for (const QString* text : {&d.MENSAJE, &d.RESPUESTA, &d.NUMEROENTRANTE})
        if (text->endsWith(QLatin1Char(' '))) return "a text ends in a blank: " + shown(*text);
    return {};
}

// One poll: a read that brings nothing changes nothing; one that brings
// something redisplays once, restores the window at most once and only adds to
// the log.
std::string poll(TerminalData& d, ScriptedLine& port, CountingView& view) {
    // Shared copies, not new strings: the texts are only compared afterwards.
    const QString statusBefore = d.MENSAJE;
    const QString logBefore = d.RESPUESTA;
    const int redisplaysBefore = view.redisplays;
    const int ringsBefore = view.rings;
    const int boxesBefore = view.boxes;
    pollLine(d, port, view);
    const int redisplays = view.redisplays - redisplaysBefore;
    const int rings = view.rings - ringsBefore;
    if (d.LEIDOS <= 0) {
        if (redisplays != 0 || rings != 0) return "a read of nothing reached the window";
        if (d.MENSAJE != statusBefore) return "a read of nothing changed MENSAJE";
        if (d.RESPUESTA != logBefore) return "a read of nothing changed the log";
        return {};
    }
    if (redisplays != 1) return "redisplayed " + std::to_string(redisplays) + " times in one poll";
    if (rings > 1) return "restored the window " + std::to_string(rings) + " times in one poll";
    if (view.boxes != boxesBefore) return "a poll showed an error box";
    if (!d.RESPUESTA.startsWith(logBefore))
        return "the log lost what it held: " + shown(logBefore.left(80));
    return {};
}

// A chunk as a modem that sends a packet a line hands it over: one read per
// line, each with its line end.
void pushLineByLine(std::deque<QByteArray>& reads, const QByteArray& chunk) {
    qsizetype start = 0;
    for (qsizetype i = 0; i < chunk.size(); ++i) {
        const char c = chunk[i];
        const bool end = c == '\r' || c == '\n';
        const bool endGoesOn =
            i + 1 < chunk.size() && (chunk[i + 1] == '\r' || chunk[i + 1] == '\n');
        if (end && !endGoesOn) {
            reads.push_back(chunk.sliced(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (start < chunk.size()) reads.push_back(chunk.sliced(start));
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
    // Each input starts from the same data, so a run allocates only for what it
    // changes.
    static const TerminalData fresh;
    static const GlobalSettings glo = [] {
        GlobalSettings g;
        g.TIPOMARCADO = 2;
        return g;
    }();
    static ScriptedLine port;
    port.chunks.clear();
    ManualClock clock;
    history::CallTracker tracker;
    TerminalData d = fresh;
    d.clock = &clock;
    CountingView view(tracker, clock);
    bool lineByLine = false;
    const auto callSerial = [&] { return tracker.current() ? tracker.current()->serial : 0; };

    for (const QByteArray& chunk : splitChunks(input)) {
        std::string failure;
        if (chunk == "~D") {
            d.NOTELEFONO = kDialled;
            dial(d, glo, port, view);
        } else if (chunk == "~H") {
            hangUp(d, port, view);
        } else if (chunk == "~T") {
            clock.steady += CallFraming::kRingGapMs;  // long enough for a call to end
        } else if (chunk == "~t") {
            clock.steady += 1000;
        } else if (chunk == "~L") {
            lineByLine = true;  // from here on, a read per line
        } else {
            if (lineByLine)
                pushLineByLine(port.chunks, chunk);
            else
                port.chunks.push_back(chunk);
            // A chunk longer than the buffer takes several polls; each is checked.
            do {
                const CallerData callerBefore = d.caller;
                const int callBefore = callSerial();
                const int eventsBefore = view.callEvents;
                failure = poll(d, port, view);
                if (failure.empty()) failure = checkLimits(d);
                if (failure.empty()) failure = checkStatusLine(d);
                // The caller and the calls change only with a ring or a report.
                if (failure.empty() && view.callEvents != eventsBefore) {
                    failure = checkCaller(d, tracker);
                    if (failure.empty())
                        failure = checkGathering(callerBefore, callBefore, d.caller, callSerial());
                }
                if (!failure.empty()) return failure;
            } while (!port.chunks.empty());
        }
        if (failure.empty()) failure = checkLimits(d);
        if (failure.empty()) failure = checkStatusLine(d);
        if (failure.empty()) failure = checkCaller(d, tracker);
        if (!failure.empty()) return failure;
        if (view.boxes != 0) return "an error box on a port that takes every write";
    }
    return {};
}

}  // namespace lineko::fuzz
