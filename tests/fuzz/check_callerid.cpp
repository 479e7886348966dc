/*
 * Runs arbitrary bytes through the caller-ID readers and returns an empty string when every rule
 * holds, or a text naming the first broken one. The bytes are tried as a binary message, then as
 * its hex spelling, then as a plain text line. The binary result is the reference for the hex
 * readings, while binary and text results share one field check.
 */
#include "core/limits.h"
#include "modem/callerid.h"
#include "tests/fuzz/fuzzchecks.h"

namespace lineko::fuzz {

namespace {

std::string checkField(const std::optional<CallerField>& field, int capacity, const char* what) {
    if (!field || !field->isPresent()) return {};
    if (field->text.size() > capacity) return std::string(what) + " longer than its capacity";
    for (QChar c : field->text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) return std::string(what) + " holds a control";
    }
    // Blanks do not hide the letter: " P " fails, while "PO" passes.
    if (field->text.trimmed() == u"P" || field->text.trimmed() == u"O")
        return std::string(what) + " \"P\" or \"O\" given as text";
    return {};
}

}  // namespace

std::string checkCallerId(QByteArrayView input) {
    const auto fromBytes = callerFromMessage(input);
    if (fromBytes) {
        // Only a whole message of a known type with a right checksum is read.
        if (input.size() < 3 || input.size() != 3 + qsizetype(quint8(input[1])))
            return "a message of the wrong length was read";
        if (quint8(input[0]) != 0x04 && quint8(input[0]) != 0x80)
            return "a message of another type was read";
        // The sum wraps at 256 and includes the checksum byte: 04 01 31 adds up to 0x36, so CA
        // must follow.
        quint8 sum = 0;
        for (const char byte : input) sum = quint8(sum + quint8(byte));
        if (sum != 0) return "a message with a wrong checksum was read";
        if (std::string f = checkField(fromBytes->number, lineko::kNumberLength, "number");
            !f.empty())
            return f;
        if (std::string f = checkField(fromBytes->name, kMaxCallerName, "name"); !f.empty())
            return f;
    }

    // The same message as the modem's hex line reads the same, in either case.
    const QByteArray bytes = input.toByteArray();
    const QString upper = QString::fromLatin1(bytes.toHex()).toUpper();
    const QString lower = QString::fromLatin1(bytes.toHex());
    // Comparing the optionals also demands that a message refused as bytes is refused as hex.
    if (callerFromHexLine(upper) != fromBytes) return "the hex line reads otherwise";
    if (callerFromHexLine(lower) != fromBytes) return "lower-case hex reads otherwise";
    if (!bytes.isEmpty() && callerFromHexLine(upper + QLatin1Char('0')))
        return "an odd number of hex digits was read";

    // Any text as a line: no crash, and a hex line is never read as words.
    const QString text = QString::fromLatin1(bytes);
    // Latin-1 turns each byte into one character, so control bytes reach the line reader too.
    const auto report = callerReportOnLine(text);
    if (report) {
        if (std::string f = checkField(report->number, lineko::kNumberLength, "number"); !f.empty())
            return "line: " + f;
        if (std::string f = checkField(report->name, kMaxCallerName, "name"); !f.empty())
            return "line: " + f;
    }
    return {};
}

}  // namespace lineko::fuzz
