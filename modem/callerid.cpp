/*
 * Reads one line of modem output and works out what it says of the caller's number and name.
 * callerReportOnLine() tries each known shape in turn: a message written as hex digits, a reason
 * for a missing field, then the labelled number and name lines. Text from either route ends in
 * numberField() or nameField(), which tell a value from a reason letter. Throughout, nullopt means
 * that the line says nothing of the field, while a missing CallerField is itself a report that
 * merge() will keep. Nothing is stored between lines.
 */
#include "modem/callerid.h"

#include "core/limits.h"
#include "core/text.h"

namespace lineko {

namespace {

// Gives text.size() when only blanks are left, so the result must be checked before it is used as
// an index.
qsizetype skipBlanks(QStringView text, qsizetype i) {
    while (i < text.size() && isBlank(text[i])) ++i;
    return i;
}

// What follows a label: blanks, at most one "=" or ":", blanks again.
QString valueAfter(QStringView line, qsizetype labelEnd) {
    // After "NMBR", the rest " = 5551234" has its "=" at 1 and its value from 3, giving "5551234".
    // A second "=" would stay in the value.
    const QString rest = withoutControls(line.sliced(labelEnd));
    qsizetype i = skipBlanks(rest, 0);
    if (i < rest.size() && (rest[i] == QLatin1Char('=') || rest[i] == QLatin1Char(':'))) ++i;
    i = skipBlanks(rest, i);
    return rest.sliced(i);
}

// "P" and "O" alone are the exchange's reasons, in every report shape.
std::optional<CallerAbsence> absenceLetter(QStringView value) {
    const QStringView v = QStringView(value).trimmed();
    if (v == u"P") return CallerAbsence::Private;
    if (v == u"O") return CallerAbsence::Unavailable;
    return std::nullopt;
}

// The reason letters are looked for in what is kept, so that a "P" followed by
// blanks and a cut-off rest is read as the reason, never shown as a number.
std::optional<CallerField> numberField(const QString& value) {
    const QString number = value.left(kNumberLength);
    if (const auto why = absenceLetter(number)) return CallerField::missing(*why);
    if (number.isEmpty()) return std::nullopt;
    return CallerField::of(number);
}

// A name that is only "P" or "O" can't be told from a reason and is taken as one.
std::optional<CallerField> nameField(const QString& value) {
    const QString name = clipBlanks(QStringView(value).left(kMaxCallerName));
    if (const auto why = absenceLetter(name)) return CallerField::missing(*why);
    if (name.isEmpty()) return std::nullopt;
    return CallerField::of(name);
}

// The label's end when the line starts with it (after blanks), else -1.
qsizetype labelAtStart(QStringView line, QStringView label) {
    // The end counts the leading blanks, so it is an index into the line as passed: "  NAME" gives
    // 2 + 4 = 6.
    const qsizetype start = skipBlanks(line, 0);
    if (!line.sliced(start).startsWith(label)) return -1;
    return start + label.size();
}

// Message bytes as text: printable ASCII and Latin-1 letters, controls dropped.
QString messageText(QByteArrayView bytes) {
    return withoutControls(QString::fromLatin1(bytes.data(), bytes.size()));
}

std::optional<CallerLine> sdmf(QByteArrayView payload) {
    // Eight digits of month, day, hour and minute, then the number.
    if (payload.size() < 8) return std::nullopt;
    CallerLine line;
    line.number = numberField(messageText(payload.sliced(8)));
    // A message that holds only the date still counts as a report, so merge() marks the number as
    // reported.
    if (!line.number) line.number = CallerField::missing(CallerAbsence::NotSent);
    return line;
}

std::optional<CallerLine> mdmf(QByteArrayView payload) {
    CallerLine line;
    std::optional<CallerField> number, numberReason, name, nameReason;
    qsizetype i = 0;
    while (i < payload.size()) {
        // A field needs its type and length bytes, and then as many bytes as it claims. One that
        // runs past the payload rejects the whole message, including fields already read.
        if (i + 2 > payload.size()) return std::nullopt;
        const auto type = quint8(payload[i]);
        // Through quint8 because char may be signed: a length of 200 would otherwise turn
        // negative.
        const auto length = qsizetype(quint8(payload[i + 1]));
        if (i + 2 + length > payload.size()) return std::nullopt;
        const QByteArrayView value = payload.sliced(i + 2, length);
        const QString text = messageText(value);
        switch (type) {
            case 0x02:
                number = numberField(text);
                break;
            case 0x04:
                // Text other than the two reason letters still gives a reason, NotSent, rather
                // than nullopt.
                numberReason =
                    CallerField::missing(absenceLetter(text).value_or(CallerAbsence::NotSent));
                break;
            case 0x07:
                name = nameField(text);
                break;
            case 0x08:
                nameReason =
                    CallerField::missing(absenceLetter(text).value_or(CallerAbsence::NotSent));
                break;
            // Other types are stepped over by their length, so they don't hide the fields after
            // them.
            default:
                break;
        }
        i += 2 + length;
    }
    // A number given wins over a reason for none; so for the name.
    line.number = number ? number : numberReason;
    line.name = name ? name : nameReason;
    return line;
}

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    return -1;
}

}  // namespace

// NotSent has no status text here and gives nullopt.
std::optional<QString> statusTextForAbsence(CallerAbsence why) {
    switch (why) {
        case CallerAbsence::Private:
            return texts::kNumberPrivate;
        case CallerAbsence::Unavailable:
            return texts::kNumberUnavailable;
        case CallerAbsence::NotSent:
            break;
    }
    return std::nullopt;
}

std::optional<CallerField> numberFromNmbrLine(QStringView line) {
    // Found anywhere in the line, not just at its start, which is why callerReportOnLine() tries
    // this shape last.
    const qsizetype mark = line.indexOf(u"NMBR");
    if (mark < 0) return std::nullopt;
    return numberField(valueAfter(line, mark + 4));
}

std::optional<CallerField> numberFromCallerNumberLine(QStringView line) {
    for (const QStringView label :
         {QStringView(u"CALLER NUMBER"), QStringView(u"CALLER'S NUMBER")}) {
        const qsizetype end = labelAtStart(line, label);
        // The first label that fits settles it: with no value after it the answer is nullopt.
        if (end >= 0) return numberField(valueAfter(line, end));
    }
    return std::nullopt;
}

std::optional<CallerLine> reasonForNoCallerLine(QStringView line) {
    const bool forNumber = labelAtStart(line, u"REASON FOR NO CALLER NUMBER") >= 0;
    const qsizetype end = forNumber ? labelAtStart(line, u"REASON FOR NO CALLER NUMBER")
                                    : labelAtStart(line, u"REASON FOR NO CALLER NAME");
    if (end < 0) return std::nullopt;
    const CallerField field =
        CallerField::missing(absenceLetter(valueAfter(line, end)).value_or(CallerAbsence::NotSent));
    CallerLine result;
    (forNumber ? result.number : result.name) = field;
    return result;
}

std::optional<CallerField> nameFromNameLine(QStringView line) {
    for (const QStringView label : {QStringView(u"NAME"), QStringView(u"CALLER NAME")}) {
        const qsizetype end = labelAtStart(line, label);
        if (end < 0) continue;
        // "NAMEX = ..." is some other label.
        const qsizetype next = skipBlanks(line, end);
        // The label must be followed by a separator or the end of the line, so "NAME JOHN" is not
        // read as a name report.
        if (next < line.size() && line[next] != QLatin1Char('=') && line[next] != QLatin1Char(':'))
            continue;
        return nameField(valueAfter(line, end));
    }
    return std::nullopt;
}

std::optional<CallerLine> callerFromMessage(QByteArrayView message) {
    // Type, length, the payload and a checksum that makes the sum of all bytes 0.
    if (message.size() < 3) return std::nullopt;
    const auto length = qsizetype(quint8(message[1]));
    // The size must match exactly: bytes left over are refused just like missing ones.
    if (message.size() != 3 + length) return std::nullopt;
    quint8 sum = 0;
    // Wraps at 256. For 80 03 02 01 35 45 the sum is 0x100, so 0 is left; the payload 02 01 35 is
    // then a number field of one character, "5".
    for (const char byte : message) sum = quint8(sum + quint8(byte));
    if (sum != 0) return std::nullopt;
    const QByteArrayView payload = message.sliced(2, length);
    switch (quint8(message[0])) {
        case 0x04:
            return sdmf(payload);
        case 0x80:
            return mdmf(payload);
        default:
            return std::nullopt;
    }
}

std::optional<CallerLine> callerFromHexLine(QStringView line) {
    const QStringView digits = line.trimmed();
    // Two digits make a byte, so an odd count can't be a message. The empty check also protects
    // digits[0] below.
    if (digits.isEmpty() || digits.size() % 2 != 0) return std::nullopt;
    if (hexValue(digits[0]) < 0) return std::nullopt;  // most lines: no buffer needed
    QByteArray message;
    message.reserve(digits.size() / 2);
    for (qsizetype i = 0; i < digits.size(); i += 2) {
        const int high = hexValue(digits[i]);
        const int low = hexValue(digits[i + 1]);
        // One character that isn't a hex digit, even a blank between bytes, means the line is no
        // hex message.
        if (high < 0 || low < 0) return std::nullopt;
        message += char(high * 16 + low);
    }
    return callerFromMessage(message);
}

// The first shape that gives a result wins. Only a hex message can report both number and name;
// the labelled lines give one field each, and merge() gathers them over the call.
std::optional<CallerLine> callerReportOnLine(QStringView line) {
    if (auto hex = callerFromHexLine(line)) return hex;
    if (auto reason = reasonForNoCallerLine(line)) return reason;
    if (auto number = numberFromCallerNumberLine(line)) return CallerLine{number, std::nullopt};
    if (auto name = nameFromNameLine(line)) return CallerLine{std::nullopt, name};
    // Names are checked first: "NAME = ANMBRO" is a name, not a number.
    if (labelAtStart(line, u"NAME") >= 0 || labelAtStart(line, u"CALLER NAME") >= 0)
        return std::nullopt;
    if (auto number = numberFromNmbrLine(line)) return CallerLine{number, std::nullopt};
    return std::nullopt;
}

}  // namespace lineko
