#include "remote/ncidlines.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace lineko::remote {

namespace {

const QByteArray kEnd = QByteArrayLiteral("\r\n");

QByteArray line(const QString& text) { return text.toUtf8() + kEnd; }

bool isControl(char16_t u) {
    return u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F) || u == 0x2028 || u == 0x2029;
}

// The text cut to `max` UTF-16 units without splitting a surrogate pair.
QString cut(const QString& text, int max) {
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

QByteArray callLine(const char* type, const CallEvent& event) {
    const QDateTime at = eventTime(event);
    return line(QLatin1String(type) + QStringLiteral(": *DATE*") +
                at.toString(QStringLiteral("MMddyyyy")) + QStringLiteral("*TIME*") +
                at.toString(QStringLiteral("HHmm")) + QStringLiteral("*LINE*-*NMBR*") +
                numberValue(event) + QStringLiteral("*MESG*NONE*NAME*") + nameValue(event) +
                QLatin1Char('*'));
}

QString decode(QByteArrayView bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) text = QString::fromLatin1(bytes.data(), bytes.size());
    return text;
}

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
            const int rings = event.type == CallEvent::Type::Ended ? 0 : qMax(1, event.rings);
            return line(QStringLiteral("CIDINFO: *LINE*-*RING*") + QString::number(rings) +
                        QStringLiteral("*TIME*") +
                        eventTime(event).toString(QStringLiteral("HH:mm:ss")) + QLatin1Char('*'));
        }
        case CallEvent::Type::CallerId:
            return callLine("CID", event);
        case CallEvent::Type::Blocked:
            return callLine("HUP", event);
    }
    return {};
}

QByteArray ncidLogLine(const CallEvent& call) {
    return callLine(call.type == CallEvent::Type::Blocked ? "HUPLOG" : "CIDLOG", call);
}

QString ncidFieldValue(const QString& text, int maxLength) {
    QString value = text;
    for (QChar& c : value)
        if (c == u'*' || isControl(c.unicode())) c = u' ';
    value = cut(value.trimmed(), maxLength);
    return value.trimmed();
}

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

    if (parsed.text.contains(u'*')) {
        const QStringList tokens = parsed.text.split(u'*');
        for (qsizetype i = 1; i + 1 < tokens.size(); i += 2) {
            const QString label = tokens.at(i).trimmed();
            if (!label.isEmpty()) parsed.fields.append({label, tokens.at(i + 1)});
        }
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
    const QString number = ncidFieldValue(line.field(u"NMBR"), kNcidMaxNumber);
    if (number.compare(QLatin1String("PRIVATE"), Qt::CaseInsensitive) == 0 ||
        number.compare(QLatin1String("ANONYMOUS"), Qt::CaseInsensitive) == 0) {
        call.reason = CallEvent::Reason::Private;
    } else if (number.compare(QLatin1String("OUT-OF-AREA"), Qt::CaseInsensitive) == 0) {
        call.reason = CallEvent::Reason::Unavailable;
    } else if (!isAbsentWord(number, {"NO-NUMBER", "NONUMBER"})) {
        call.number = number;
    }
    const QString name = ncidFieldValue(line.field(u"NAME"), kNcidMaxName);
    if (!isAbsentWord(name, {"NO NAME", "NONAME"})) call.name = name;
    call.time = ncidDateTime(line.field(u"DATE").trimmed(), line.field(u"TIME").trimmed());
    return call;
}

std::optional<int> ncidRingCount(const NcidLine& line) {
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
    if (month > 12 && day <= 12) std::swap(month, day);
    const QDate d(year, month, day);

    QTime t;
    if (time.size() == 4 && isDigits(time)) {
        t = QTime(QStringView(time).left(2).toInt(), QStringView(time).mid(2).toInt());
    } else if ((time.size() == 5 || time.size() == 8) && time.at(2) == u':' &&
               isDigits(QStringView(time).left(2)) && isDigits(QStringView(time).mid(3, 2)) &&
               (time.size() == 5 || (time.at(5) == u':' && isDigits(QStringView(time).mid(6))))) {
        t = QTime(QStringView(time).left(2).toInt(), QStringView(time).mid(3, 2).toInt(),
                  time.size() == 8 ? QStringView(time).mid(6).toInt() : 0);
    }
    if (!d.isValid() || !t.isValid()) return {};
    return QDateTime(d, t);
}

QByteArray ncidHelloIdentLine(const QString& clientVersion) {
    return (QStringLiteral("HELLO: IDENT: client Lineko ") + ncidFieldValue(clientVersion))
               .toUtf8() +
           '\n';
}
QByteArray ncidHelloNoLogLine() { return QByteArrayLiteral("HELLO: CMD: no_log\n"); }
QByteArray ncidKeepAliveLine() { return QByteArrayLiteral("\n"); }

NcidClientLine parseNcidClientLine(QByteArrayView bytes) {
    NcidClientLine parsed;
    const QString text = decode(bytes).trimmed();
    if (text.isEmpty()) {
        parsed.kind = NcidClientLine::Kind::Blank;
        return parsed;
    }
    static const QRegularExpression hello(QStringLiteral(R"(^HELLO:\s*(IDENT|CMD):\s*(.*)$)"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = hello.match(text);
    if (!m.hasMatch()) return parsed;
    parsed.kind = m.captured(1).compare(QLatin1String("IDENT"), Qt::CaseInsensitive) == 0
                      ? NcidClientLine::Kind::HelloIdent
                      : NcidClientLine::Kind::HelloCommand;
    parsed.value = m.captured(2).trimmed();
    return parsed;
}

QList<QByteArray> NcidLineFramer::feed(QByteArrayView bytes) {
    QList<QByteArray> lines;
    qsizetype i = 0;
    const qsizetype n = bytes.size();
    while (i < n) {
        if (afterCr_) {
            afterCr_ = false;
            if (bytes[i] == '\n') {
                ++i;
                continue;
            }
        }
        // The run up to the next line end.
        qsizetype end = i;
        while (end < n && bytes[end] != '\r' && bytes[end] != '\n') ++end;
        if (!overlong_) {
            if (partial_.size() + (end - i) > kNcidMaxLine) {
                overlong_ = true;
                partial_.clear();
            } else {
                partial_.append(bytes.data() + i, end - i);
            }
        }
        if (end == n) break;
        if (!overlong_) lines.append(partial_);
        partial_.clear();
        overlong_ = false;
        afterCr_ = bytes[end] == '\r';
        i = end + 1;
    }
    return lines;
}

void NcidLineFramer::reset() {
    partial_.clear();
    overlong_ = false;
    afterCr_ = false;
}

}  // namespace lineko::remote
