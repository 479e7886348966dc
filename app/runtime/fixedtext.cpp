#include "app/runtime/fixedtext.h"

#include <algorithm>

namespace lineko {

namespace {
bool blankChar(QChar c) { return c == QLatin1Char(' '); }

// Where the text ends once its trailing blanks are gone. The logs are long and
// mostly blank: a plain scan over the characters, not one indexed call each.
qsizetype clippedEnd(QStringView text, qsizetype begin = 0) {
    const char16_t* data = text.utf16();
    qsizetype end = text.size();
    while (end > begin && data[end - 1] == u' ') --end;
    return end;
}
}  // namespace

QStringView blanksTrimmed(QStringView text) {
    const char16_t* data = text.utf16();
    qsizetype begin = 0;
    while (begin < text.size() && data[begin] == u' ') ++begin;
    const qsizetype end = clippedEnd(text, begin);
    return text.sliced(begin, end - begin);
}

QString trimBlanks(QStringView text) { return blanksTrimmed(text).toString(); }

QString clipBlanks(QStringView text) { return text.left(clippedEnd(text)).toString(); }

qsizetype clippedLength(QStringView text) { return clippedEnd(text); }

QString fitToWidth(QStringView text, int width) {
    if (width <= 0) return {};
    if (text.size() >= width) return text.left(width).toString();
    // One allocation: the blanks first, then the text over them.
    QString out(width, QLatin1Char(' '));
    std::copy(text.begin(), text.end(), out.begin());
    return out;
}

bool sameText(QStringView a, QStringView b) {
    return a.left(clippedEnd(a)) == b.left(clippedEnd(b));
}

bool isBlank(QStringView text) {
    for (QChar c : text)
        if (!blankChar(c)) return false;
    return true;
}

}  // namespace lineko
