/*
 * Strips blanks and line ends from one modem line, then compares what is left, whole and
 * case-sensitively, with fixed words, giving either a number or a yes or no.
 */
#include "modem/wordresults.h"

namespace lineko {

namespace {

QStringView core(QStringView line) {
    qsizetype start = 0;
    qsizetype end = line.size();
    const auto outer = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
    };
    while (start < end && outer(line[start])) ++start;
    while (end > start && outer(line[end - 1])) --end;
    // On a line of nothing but blanks start meets end, giving an empty view that matches no code.
    // The view points into the caller's text and must not outlive it.
    return line.sliced(start, end - start);
}

}  // namespace

std::optional<int> numericForWordResult(QStringView line) {
    const QStringView word = core(line);
    if (word == u"RING") return 2;
    if (word == u"NO CARRIER") return 3;
    if (word == u"NO DIALTONE") return 6;
    if (word == u"BUSY") return 7;
    return std::nullopt;
}

bool isVerboseResultCode(QStringView line) {
    const QStringView word = core(line);
    for (const QStringView code :
         {QStringView(u"OK"), QStringView(u"RING"), QStringView(u"NO CARRIER"),
          QStringView(u"ERROR"), QStringView(u"NO DIALTONE"), QStringView(u"BUSY"),
          QStringView(u"NO ANSWER"), QStringView(u"CONNECT")}) {
        if (word == code) return true;
    }
    // "CONNECT 9600", "CONNECT 33600/ARQ": the speed and protocol after a blank.
    return word.startsWith(u"CONNECT ") && word.size() > 8;
}

}  // namespace lineko
