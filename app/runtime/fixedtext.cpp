#include "app/runtime/fixedtext.h"

namespace lineko {

namespace {
bool blankChar(QChar c) { return c == QLatin1Char(' '); }
}  // namespace

QString trimBlanks(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blankChar(text[begin])) ++begin;
    while (end > begin && blankChar(text[end - 1])) --end;
    return text.mid(begin, end - begin).toString();
}

QString clipBlanks(QStringView text) {
    qsizetype end = text.size();
    while (end > 0 && blankChar(text[end - 1])) --end;
    return text.left(end).toString();
}

QString fitToWidth(QStringView text, int width) {
    if (width <= 0) return {};
    if (text.size() >= width) return text.left(width).toString();
    QString out = text.toString();
    out.append(QString(width - text.size(), QLatin1Char(' ')));
    return out;
}

bool sameText(QStringView a, QStringView b) {
    qsizetype ea = a.size();
    while (ea > 0 && blankChar(a[ea - 1])) --ea;
    qsizetype eb = b.size();
    while (eb > 0 && blankChar(b[eb - 1])) --eb;
    return a.left(ea) == b.left(eb);
}

bool isBlank(QStringView text) {
    for (QChar c : text)
        if (!blankChar(c)) return false;
    return true;
}

}  // namespace lineko
