/*
 * Feeds arbitrary bytes through the line framer, the line parser and the feed reader, and returns
 * the first broken rule as text, or an empty string when all hold. The lines framed from the whole
 * input drive everything after the split comparison. One reader takes them in order, since its log
 * builds up across lines and is counted at the end. Each event it yields has its fields checked,
 * then is written out as a line and parsed back.
 */
#include <QDateTime>

#include "remote/ncidfeedreader.h"
#include "remote/ncidlines.h"
#include "tests/fuzz/fuzzchecks.h"

namespace lineko::fuzz {

namespace {

using remote::CallEvent;

std::string checkValue(const QString& value, int max, const char* what) {
    if (value.size() > max) return std::string(what) + " longer than the protocol allows";
    // An empty value passes, but one made only of blanks fails, since trimming changes it.
    if (value != value.trimmed()) return std::string(what) + " with blanks at an end";
    for (QChar c : value) {
        const char16_t u = c.unicode();
        if (u == '*') return std::string(what) + " holds a field separator";
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F))
            return std::string(what) + " holds a control character";
    }
    return {};
}

// A call event as it would go out again and come back: the same caller.
std::string checkRoundTrip(const CallEvent& e) {
    const QByteArray line = remote::ncidLiveLine(e);
    if (!line.endsWith("\r\n")) return "a written line without CRLF";
    // The CRLF check above guarantees the two bytes cut here, so a line end found in the rest
    // would split one event into two lines.
    const QByteArray body = line.chopped(2);
    if (body.contains('\r') || body.contains('\n')) return "a line end inside a written line";
    if (e.type == CallEvent::Type::Ring) {
        if (remote::ncidRingCount(remote::parseNcidLine(body)) != e.rings)
            return "a ring reads back with another count";
        return {};
    }
    // An ended call is checked only for its line form; nothing is read back from it.
    if (e.type == CallEvent::Type::Ended) return {};
    const auto back = remote::ncidCall(remote::parseNcidLine(body));
    if (!back) return "a written call line does not read as a call";
    if (back->type != e.type) return "a call reads back as another kind";
    if (back->number != e.number || back->name != e.name || back->reason != e.reason)
        return "a caller reads back otherwise";
    return {};
}

}  // namespace

std::string checkNcidLines(QByteArrayView input) {
    // Whole, and in three reads split where the input's own bytes say: the
    // same lines (a split inside CRLF or a line included).
    remote::NcidLineFramer whole;
    const QList<QByteArray> lines = whole.feed(input);
    if (!input.isEmpty()) {
        // Both remainders keep 0 <= first <= second <= size, so the slices below stay in range and
        // a piece may be empty. For "AB\n", 65 % 4 gives first = 1 and 10 % 3 adds 1, so the reads
        // are "A", "B" and "\n". Empty input has no first or last byte to take, hence the guard.
        const qsizetype first = quint8(input[0]) % (input.size() + 1);
        const qsizetype second = first + quint8(input.back()) % (input.size() - first + 1);
        remote::NcidLineFramer pieces;
        QList<QByteArray> pieced = pieces.feed(input.first(first));
        pieced += pieces.feed(input.sliced(first, second - first));
        pieced += pieces.feed(input.sliced(second));
        if (pieced != lines) return "the lines depend on how the bytes were split";
    }

    remote::NcidFeedReader reader;
    // In UTC: the reader's arithmetic on it then needs no time zone rules.
    const QDateTime at(QDate(2024, 6, 1), QTime(14, 5, 9), Qt::UTC);
    int logged = 0;
    for (const QByteArray& line : lines) {
        if (line.size() > remote::kNcidMaxLine) return "an overlong line was kept";
        if (line.contains('\r') || line.contains('\n')) return "a line holds a line end";

        const remote::NcidLine parsed = remote::parseNcidLine(line);
        const remote::NcidFeedReader::Result result = reader.line(parsed, at);
        const bool isLog = parsed.kind == remote::NcidLine::Kind::CidLog ||
                           parsed.kind == remote::NcidLine::Kind::HupLog;
        // Log lines may yield no events; they are counted to bound what takeLog returns after the
        // loop.
        if (isLog && !result.events.isEmpty()) return "the start-up log was replayed as a call";
        if (isLog) ++logged;
        for (const CallEvent& e : result.events) {
            if (!e.fromFeed) return "an event not marked as from the feed";
            if (e.time != at) return "an event without the time it came";
            if (e.type != CallEvent::Type::Ended && e.rings < 1) return "a call without a ring";
            if (std::string f = checkValue(e.number, remote::kNcidMaxNumber, "number"); !f.empty())
                return f;
            if (std::string f = checkValue(e.name, remote::kNcidMaxName, "name"); !f.empty())
                return f;
            // The reverse is allowed: an empty number may come without a reason.
            if (!e.number.isEmpty() && e.reason != CallEvent::Reason::None)
                return "a number with a reason for having none";
            if (std::string f = checkRoundTrip(e); !f.empty()) return f;
        }

        // The same bytes as a client's line to a server.
        const remote::NcidClientLine client = remote::parseNcidClientLine(line);
        if (client.value.contains(u'\r') || client.value.contains(u'\n'))
            return "a HELLO value holds a line end";
    }
    // An upper bound only: a log line the reader does not keep is no failure.
    if (reader.takeLog().size() > logged) return "the log holds more calls than it was sent";
    return {};
}

}  // namespace lineko::fuzz
