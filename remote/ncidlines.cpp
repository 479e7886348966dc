/*
 * Translates between call events and the text lines of the protocol, for both the server's and the
 * client's side. Outgoing values pass through ncidFieldValue(), which keeps the "*" separators and
 * line ends unambiguous. Incoming bytes go through NcidLineFramer, which holds unfinished lines
 * between pieces; parseNcidLine() or parseNcidClientLine() then sorts a line by kind, and
 * ncidCall() and ncidRingCount() read the meaning out of its fields. Apart from the framer,
 * nothing here keeps state from one line to the next.
 */
#include "remote/ncidlines.h"

#include <QRegularExpression>
#include <cstring>

namespace lineko::remote {

namespace {

const QByteArray kEnd = QByteArrayLiteral("\r\n");

QByteArray line(const QString& text) { return text.toUtf8() + kEnd; }

// Covers the C0 and C1 controls, DEL and the Unicode line and paragraph separators, so a caller's
// name cannot break the line it is written into.
bool isControl(char16_t u) {
    return u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F) || u == 0x2028 || u == 0x2029;
}

// The text cut to `max` UTF-16 units without splitting a surrogate pair.
QString cut(const QString& text, int max) {
    // A max of 0 or less means no limit. If the cut would fall right after a high surrogate, one
    // unit less is kept: with max 5 and a pair at units 4 and 5 (from 0), the result has 4 units.
    if (max <= 0 || text.size() <= max) return text;
    int n = max;
    if (text.at(n - 1).isHighSurrogate()) --n;
    return text.left(n);
}

QString numberValue(const CallEvent& event) {
    const QString number = ncidFieldValue(event.number, kNcidMaxNumber);
    if (!number.isEmpty()) return number;
    switch (event.reason) {
        case CallEvent::Reason::Private:
            return QStringLiteral("PRIVATE");
        case CallEvent::Reason::Unavailable:
            return QStringLiteral("OUT-OF-AREA");
        case CallEvent::Reason::None:
            break;
    }
    return QStringLiteral("NO-NUMBER");
}

QString nameValue(const CallEvent& event) {
    const QString name = ncidFieldValue(event.name, kNcidMaxName);
    return name.isEmpty() ? QStringLiteral("NO NAME") : name;
}

QDateTime eventTime(const CallEvent& event) {
    return event.time.isValid() ? event.time : QDateTime::currentDateTime();
}

// Digits with leading zeros, as the protocol writes dates and times.
void appendDigits(QByteArray& out, int value, int width) {
    // Width must not exceed the 8 bytes here, and value must not be negative. Digits are filled
    // from the right, so 7 in width 2 gives "07", while 123 in width 2 would lose its top digit
    // and give "23".
    char digits[8];
    for (int i = width - 1; i >= 0; --i, value /= 10) digits[i] = char('0' + value % 10);
    out.append(digits, width);
}

QByteArray callLine(const char* type, const CallEvent& event) {
    // Taken once, so that date and time come from the same moment even when the event has no time
    // and the clock is asked.
    const QDateTime at = eventTime(event);
    const QDate date = at.date();
    const QTime time = at.time();
    QByteArray out;
    out.reserve(160);
    out += type;
    out += ": *DATE*";
    appendDigits(out, date.month(), 2);
    appendDigits(out, date.day(), 2);
    // Held to 0 to 9999, because appendDigits() would drop a fifth digit and turn a minus sign
    // into wrong characters. 5 March 2024 is written as 03052024.
    appendDigits(out, qBound(0, date.year(), 9999), 4);
    out += "*TIME*";
    appendDigits(out, time.hour(), 2);
    appendDigits(out, time.minute(), 2);
    out += "*LINE*-*NMBR*";
    out += numberValue(event).toUtf8();
    out += "*MESG*NONE*NAME*";
    out += nameValue(event).toUtf8();
    out += "*\r\n";
    return out;
}

QString decode(QByteArrayView bytes) {
    // UTF-8 when it is: every byte that is not is read as U+FFFD, and a U+FFFD
    // that the bytes do not spell out themselves gives that away.
    QString text = QString::fromUtf8(bytes);
    const QChar replacement(QChar::ReplacementCharacter);
    // A lone byte E9 decodes to one U+FFFD while the bytes spell out none; 1 > 0, so the whole
    // line is read again as Latin-1 and shows "é". A line that really contains U+FFFD has equal
    // counts and stays UTF-8.
    if (text.contains(replacement) &&
        text.count(replacement) > bytes.toByteArray().count("\xEF\xBF\xBD"))
        text = QString::fromLatin1(bytes.data(), bytes.size());
    return text;
}

// Only ASCII digits count, not those of other scripts, and an empty text is not a number.
bool isDigits(QStringView text) {
    for (QChar c : text)
        if (c < u'0' || c > u'9') return false;
    return !text.isEmpty();
}

// A word the protocol writes in place of an absent number or name.
bool isAbsentWord(const QString& value, std::initializer_list<const char*> words) {
    if (value.isEmpty() || value == u"-") return true;
    for (const char* word : words)
        if (value.compare(QLatin1String(word), Qt::CaseInsensitive) == 0) return true;
    return false;
}

}  // namespace

QByteArray ncidGreetingLine(const QString& serverVersion) {
    return line(QStringLiteral("200 Server: Lineko ") + ncidFieldValue(serverVersion));
}
QByteArray ncidApiLine() { return QByteArrayLiteral("210 API: 1.5 Feature Set 1\r\n"); }
QByteArray ncidLogStartLine() { return QByteArrayLiteral("254 Start of call log\r\n"); }
QByteArray ncidLogEndLine() { return QByteArrayLiteral("250 End of call log\r\n"); }
QByteArray ncidLogNotSentLine() { return QByteArrayLiteral("251 Call log not sent\r\n"); }
QByteArray ncidLogEmptyLine() { return QByteArrayLiteral("252 Call log empty\r\n"); }
QByteArray ncidStartupEndLine() { return QByteArrayLiteral("300 End of connection startup\r\n"); }

QByteArray ncidLiveLine(const CallEvent& event) {
    switch (event.type) {
        case CallEvent::Type::Ring:
        case CallEvent::Type::Ended: {
            // A ring is written as at least 1, because a reader takes a count of 0 as the end of
            // the ringing.
            const int rings = event.type == CallEvent::Type::Ended ? 0 : qMax(1, event.rings);
            const QTime time = eventTime(event).time();
            QByteArray out = "CIDINFO: *LINE*-*RING*" + QByteArray::number(rings) + "*TIME*";
            appendDigits(out, time.hour(), 2);
            out += ':';
            appendDigits(out, time.minute(), 2);
            out += ':';
            appendDigits(out, time.second(), 2);
            out += "*\r\n";
            return out;
        }
        case CallEvent::Type::CallerId:
            return callLine("CID", event);
        case CallEvent::Type::Blocked:
            return callLine("HUP", event);
    }
    return {};
}

QByteArray ncidLogLine(const CallEvent& call) {
    // Everything but a blocked call is logged as CIDLOG, whatever its type.
    return callLine(call.type == CallEvent::Type::Blocked ? "HUPLOG" : "CIDLOG", call);
}

QString ncidFieldValue(const QString& text, int maxLength) {
    QString value = text;
    // Each unwanted character becomes one blank rather than vanishing, so the words around it stay
    // apart.
    for (QChar& c : value)
        if (c == u'*' || isControl(c.unicode())) c = u' ';
    value = cut(value.trimmed(), maxLength);
    // Trimmed again because the cut can end on a blank: "ab cd" cut to 3 is "ab ", which becomes
    // "ab".
    return value.trimmed();
}

// The first of several equal labels wins. An absent label and an empty value both give an empty
// string; hasField() tells them apart.
QString NcidLine::field(QStringView label) const {
    for (const auto& pair : fields)
        if (pair.first == label) return pair.second;
    return {};
}

bool NcidLine::hasField(QStringView label) const {
    for (const auto& pair : fields)
        if (pair.first == label) return true;
    return false;
}

NcidLine parseNcidLine(QByteArrayView bytes) {
    NcidLine parsed;
    const QString text = decode(bytes).trimmed();

    // "210 API 1.5 ...": a three-digit code and the text after it.
    if (text.size() >= 3 && isDigits(QStringView(text).left(3)) &&
        (text.size() == 3 || text.at(3) == u' ')) {
        // The character after the code must be a blank or nothing, so "2100 x" does not count as
        // code 210. A code the table lacks keeps its type and text, and its kind stays at the
        // default.
        parsed.type = text.left(3);
        parsed.text = text.mid(3).trimmed();
        static const std::pair<const char*, NcidLine::Kind> codes[] = {
            {"200", NcidLine::Kind::Server},   {"210", NcidLine::Kind::Api},
            {"250", NcidLine::Kind::LogEnd},   {"251", NcidLine::Kind::LogNotSent},
            {"252", NcidLine::Kind::LogEmpty}, {"253", NcidLine::Kind::NoLog},
            {"254", NcidLine::Kind::LogStart}, {"300", NcidLine::Kind::StartupEnd},
        };
        for (const auto& [code, kind] : codes)
            if (parsed.type == QLatin1String(code)) parsed.kind = kind;
        if (parsed.kind == NcidLine::Kind::Api) {
            // "API: 1.5 Feature Set 1" gives "1.5". The version must end at a blank or the end of
            // the text: "1.5x" leaves api empty, though the line is still of kind Api.
            static const QRegularExpression api(
                QStringLiteral(R"(^API:?\s*([0-9]+(?:\.[0-9]+)*)(?:\s|$))"),
                QRegularExpression::CaseInsensitiveOption);
            const QRegularExpressionMatch m = api.match(parsed.text);
            if (m.hasMatch()) parsed.api = m.captured(1);
        }
        return parsed;
    }

    // "CID: *DATE*...": a type of capitals before the colon, then the pairs.
    const qsizetype colon = text.indexOf(u':');
    // Without a type before a colon, the result goes back with type, text and fields all empty; a
    // type with a lower-case letter or a blank in it ends the same way below.
    if (colon <= 0) return parsed;
    const QStringView type = QStringView(text).left(colon);
    for (QChar c : type)
        if (!((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+')) return parsed;
    parsed.type = type.toString();
    parsed.text = text.mid(colon + 1).trimmed();
    static const std::pair<const char*, NcidLine::Kind> types[] = {
        {"CID", NcidLine::Kind::Cid},         {"CIDLOG", NcidLine::Kind::CidLog},
        {"HUP", NcidLine::Kind::Hup},         {"HUPLOG", NcidLine::Kind::HupLog},
        {"CIDINFO", NcidLine::Kind::CidInfo},
    };
    for (const auto& [name, kind] : types)
        if (parsed.type == QLatin1String(name)) parsed.kind = kind;

    // "*LABEL*value*LABEL*value*": what comes before the first "*" is no pair.
    QStringView label;
    // Odd tokens are labels and even ones from 2 on are values. "*LINE*-*RING*2*" splits into "",
    // LINE, "-", RING, "2", "", giving the pairs LINE "-" and RING "2"; the last empty token is a
    // label without a value. Empty tokens must stay in the count, or an empty value would shift
    // every pair after it. A pair with an empty label is dropped.
    int index = 0;
    if (parsed.text.contains(u'*')) parsed.fields.reserve(8);
    for (const QStringView token : QStringView(parsed.text).tokenize(u'*')) {
        if (index > 0 && index % 2 == 0 && !label.isEmpty())
            parsed.fields.append({label.toString(), token.toString()});
        else if (index % 2 == 1)
            label = token.trimmed();
        ++index;
    }
    return parsed;
}

std::optional<CallEvent> ncidCall(const NcidLine& line) {
    CallEvent call;
    switch (line.kind) {
        case NcidLine::Kind::Cid:
        case NcidLine::Kind::CidLog:
            call.type = CallEvent::Type::CallerId;
            break;
        case NcidLine::Kind::Hup:
        case NcidLine::Kind::HupLog:
            call.type = CallEvent::Type::Blocked;
            break;
        default:
            return std::nullopt;
    }
    // Cleaned and cut like an outgoing value, so what a remote server sends obeys the same limits.
    const QString number = ncidFieldValue(line.field(u"NMBR"), kNcidMaxNumber);
    if (number.compare(QLatin1String("PRIVATE"), Qt::CaseInsensitive) == 0 ||
        number.compare(QLatin1String("ANONYMOUS"), Qt::CaseInsensitive) == 0) {
        call.reason = CallEvent::Reason::Private;
    } else if (number.compare(QLatin1String("OUT-OF-AREA"), Qt::CaseInsensitive) == 0) {
        // The words for a withheld or unavailable number set the reason and leave call.number
        // empty, so they never pass for a number. "-", NO-NUMBER and the like leave both unset.
        call.reason = CallEvent::Reason::Unavailable;
    } else if (!isAbsentWord(number, {"NO-NUMBER", "NONUMBER"})) {
        call.number = number;
    }
    const QString name = ncidFieldValue(line.field(u"NAME"), kNcidMaxName);
    if (!isAbsentWord(name, {"NO NAME", "NONAME"})) call.name = name;
    // A date or time that cannot be read leaves the time invalid but does not reject the call.
    call.time = ncidDateTime(line.field(u"DATE").trimmed(), line.field(u"TIME").trimmed());
    return call;
}

std::optional<int> ncidRingCount(const NcidLine& line) {
    // No value means the line says nothing about rings, which differs from a count of 0. Text that
    // is no integer, or one too large for int, also gives no value; negative counts pass through.
    if (line.kind != NcidLine::Kind::CidInfo || !line.hasField(u"RING")) return std::nullopt;
    bool ok = false;
    const int count = line.field(u"RING").trimmed().toInt(&ok);
    if (!ok) return std::nullopt;
    return count;
}

QDateTime ncidDateTime(const QString& date, const QString& time) {
    if (date.size() != 8 || !isDigits(date)) return {};
    int month = QStringView(date).left(2).toInt();
    int day = QStringView(date).mid(2, 2).toInt();
    const int year = QStringView(date).mid(4).toInt();
    // The date is month first, but a month above 12 shows day-first order: 25122024 becomes 25
    // December. 05062024 fits both orders and stays 6 May; 13132024 fits neither and is invalid.
    if (month > 12 && day <= 12) std::swap(month, day);
    const QDate d(year, month, day);

    QTime t;
    // Accepts "1407", "14:07" and "14:07:30"; seconds are 0 when not given. The length is tested
    // before the characters at 2 and 5 are looked at, which keeps those indexes in range.
    if (time.size() == 4 && isDigits(time)) {
        t = QTime(QStringView(time).left(2).toInt(), QStringView(time).mid(2).toInt());
    } else if ((time.size() == 5 || time.size() == 8) && time.at(2) == u':' &&
               isDigits(QStringView(time).left(2)) && isDigits(QStringView(time).mid(3, 2)) &&
               (time.size() == 5 || (time.at(5) == u':' && isDigits(QStringView(time).mid(6))))) {
        t = QTime(QStringView(time).left(2).toInt(), QStringView(time).mid(3, 2).toInt(),
                  time.size() == 8 ? QStringView(time).mid(6).toInt() : 0);
    }
    // Half a result is no result: a good date with a bad time gives an invalid value. A valid pair
    // is taken as local time.
    if (!d.isValid() || !t.isValid()) return {};
    return QDateTime(d, t);
}

QByteArray ncidHelloIdentLine(const QString& clientVersion) {
    // Client lines end in a bare LF, server lines in CR LF; the framer takes either.
    return (QStringLiteral("HELLO: IDENT: client Lineko ") + ncidFieldValue(clientVersion))
               .toUtf8() +
           '\n';
}
QByteArray ncidHelloNoLogLine() { return QByteArrayLiteral("HELLO: CMD: no_log\n"); }
QByteArray ncidKeepAliveLine() { return QByteArrayLiteral("\n"); }

NcidClientLine parseNcidClientLine(QByteArrayView bytes) {
    NcidClientLine parsed;
    const QString text = decode(bytes).trimmed();
    // The keep-alive line arrives here as an empty line once the framer has removed its end.
    if (text.isEmpty()) {
        parsed.kind = NcidClientLine::Kind::Blank;
        return parsed;
    }
    // "HELLO: IDENT: ..." or "HELLO: CMD: ...", blanks after each colon optional.
    const auto word = [&](QStringView rest, QLatin1String w) -> std::optional<QStringView> {
        // Matches in any letter case, and the colon is part of the word: "hello:CMD:no_log" yields
        // "no_log". The views returned point into text, so the values are copied out with
        // toString() before it goes.
        if (!rest.startsWith(w, Qt::CaseInsensitive)) return std::nullopt;
        return rest.mid(w.size()).trimmed();
    };
    const auto hello = word(text, QLatin1String("HELLO:"));
    if (!hello) return parsed;
    if (const auto ident = word(*hello, QLatin1String("IDENT:"))) {
        parsed.kind = NcidClientLine::Kind::HelloIdent;
        parsed.value = ident->toString();
    } else if (const auto command = word(*hello, QLatin1String("CMD:"))) {
        parsed.kind = NcidClientLine::Kind::HelloCommand;
        parsed.value = command->toString();
    }
    return parsed;
}

// Returns the lines completed by this piece, without their ends. CR, LF and CR LF each end one
// line, and an unfinished rest waits in partial_ for the next call.
QList<QByteArray> NcidLineFramer::feed(QByteArrayView bytes) {
    QList<QByteArray> lines;
    const char* const data = bytes.data();
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    // Where the next CR and LF are (n: none); memchr finds them without a byte
    // loop of our own, and each is looked for again only once passed.
    const auto find = [&](char c, qsizetype from) {
        const void* at = from < n ? std::memchr(data + from, c, size_t(n - from)) : nullptr;
        return at ? qsizetype(static_cast<const char*>(at) - data) : n;
    };
    qsizetype nextCr = find('\r', 0);
    qsizetype nextLf = find('\n', 0);
    while (i < n) {
        if (afterCr_) {
            afterCr_ = false;
            // The LF of a CR LF pair is skipped, even when it comes in the next piece: "ab\r" then
            // "\ncd\n" gives "ab" and "cd", with no empty line between. nextLf must move past it,
            // or end would fall before i.
            if (data[i] == '\n') {
                nextLf = find('\n', i + 1);
                ++i;
                continue;
            }
        }
        const qsizetype end = qMin(nextCr, nextLf);
        if (end < n && partial_.isEmpty() && !overlong_ && end - i <= kNcidMaxLine) {
            // A whole line in this piece: no detour through the partial line.
            lines.append(QByteArray(data + i, end - i));
        } else {
            // A line longer than kNcidMaxLine is dropped whole, not cut: what was gathered is
            // cleared and further bytes are ignored up to its end. This bounds partial_ when a
            // sender never ends its line.
            if (!overlong_) {
                if (partial_.size() + (end - i) > kNcidMaxLine) {
                    overlong_ = true;
                    partial_.clear();
                } else {
                    partial_.append(data + i, end - i);
                }
            }
            // No line end in this piece: partial_ and overlong_ stay as they are for the next one.
            if (end == n) break;
            if (!overlong_) lines.append(partial_);
            partial_.clear();
        }
        // The overlong line ends here, so the next one starts afresh.
        overlong_ = false;
        afterCr_ = data[end] == '\r';
        // Only the mark just used is searched for again; the other still lies ahead of i. So a
        // piece with no CR at all is scanned for it once, not once per line.
        if (end == nextCr)
            nextCr = find('\r', end + 1);
        else
            nextLf = find('\n', end + 1);
        i = end + 1;
    }
    return lines;
}

// Needed between connections: a half line would be joined to the first line of the next one, and a
// pending CR would swallow a leading LF.
void NcidLineFramer::reset() {
    partial_.clear();
    overlong_ = false;
    afterCr_ = false;
}

}  // namespace lineko::remote
