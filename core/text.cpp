/*
 * Trims, cuts, pads and compares text, with only the space counting as a blank. The trims that
 * return views find the bounds, and their QString twins copy the result; a view is good only as
 * long as the text under it.
 */
#include "core/text.h"

#include <algorithm>

namespace lineko {

namespace {

// The logs are long: a plain scan over the characters, not one indexed call each.
qsizetype clippedEnd(QStringView text, qsizetype begin = 0) {
    const char16_t* data = text.utf16();
    qsizetype end = text.size();
    while (end > begin && data[end - 1] == u' ') --end;
    return end;
}

}  // namespace

QString withoutControls(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (!isControl(c)) out += c;
    return out;
}

QString controlsToBlanks(QStringView text) {
    QString out = text.toString();
    for (QChar& c : out)
        if (isControl(c)) c = QLatin1Char(' ');
    return out;
}

QStringView blanksTrimmed(QStringView text) {
    const char16_t* data = text.utf16();
    qsizetype begin = 0;
    while (begin < text.size() && data[begin] == u' ') ++begin;
    // Passing begin keeps the end from falling below it: for three spaces both are 3 and the slice
    // is empty.
    const qsizetype end = clippedEnd(text, begin);
    return text.sliced(begin, end - begin);
}

QString trimBlanks(QStringView text) { return blanksTrimmed(text).toString(); }

QStringView blanksClipped(QStringView text) { return text.left(clippedEnd(text)); }

QString clipBlanks(QStringView text) { return blanksClipped(text).toString(); }

QString fitToWidth(QStringView text, int width) {
    // A width of 0 or less gives an empty text; "abc" becomes "ab" at width 2 and gains two blanks
    // at width 5.
    if (width <= 0) return {};
    if (text.size() >= width) return text.left(width).toString();
    // One allocation: the blanks first, then the text over them.
    QString out(width, QLatin1Char(' '));
    std::copy(text.begin(), text.end(), out.begin());
    return out;
}

bool sameText(QStringView a, QStringView b) { return blanksClipped(a) == blanksClipped(b); }

}  // namespace lineko
