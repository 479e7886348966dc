#include "core/numbers.h"

#include <limits>

#include "core/text.h"

namespace lineko {

namespace {

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Accumulates digits as a negative number so that the 64-bit minimum fits too.
// Returns false on overflow.
bool accumulate(qint64& negative, QChar digit) {
    const qint64 d = digit.unicode() - '0';
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    if (negative < kMin / 10) return false;
    negative *= 10;
    if (negative < kMin + d) return false;
    negative -= d;
    return true;
}

qint64 fromNegative(qint64 negative, bool minus, bool* ok) {
    if (minus) return negative;
    if (negative == std::numeric_limits<qint64>::min()) {
        *ok = false;
        return 0;
    }
    return -negative;
}

}  // namespace

qint64 textToNumber(QStringView text) {
    const QString t = trimBlanks(text);
    if (t.isEmpty()) return 0;

    // Plain decimal number with an optional sign.
    qsizetype i = 0;
    bool minus = false;
    if (t[0] == QLatin1Char('+') || t[0] == QLatin1Char('-')) {
        minus = t[0] == QLatin1Char('-');
        i = 1;
    }
    bool plain = i < t.size();
    for (qsizetype k = i; k < t.size() && plain; ++k) plain = isDigit(t[k]);

    qint64 negative = 0;
    bool ok = true;
    if (plain) {
        for (qsizetype k = i; k < t.size(); ++k)
            if (!accumulate(negative, t[k])) return 0;
        const qint64 value = fromNegative(negative, minus, &ok);
        return ok ? value : 0;
    }

    // Anything else: the decimal digits it holds, in order.
    for (QChar c : t)
        if (isDigit(c) && !accumulate(negative, c)) return 0;
    const qint64 value = fromNegative(negative, false, &ok);
    return ok ? value : 0;
}

}  // namespace lineko
