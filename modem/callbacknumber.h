#pragma once

// Which reported numbers may be called back, and what is dialled for them. The
// caller chooses what the exchange reports, so nothing of it but dial digits may
// reach a dial command: after a ";" a modem takes the rest of the line as
// further commands ("5;S0=1" would switch auto-answer on).
//
// Header-only: the history uses it without linking the modem line.

#include <QString>
#include <QStringView>
#include <optional>

#include "core/limits.h"

namespace lineko {

// The dial string for calling back a reported number: the number without its
// blanks, '-', '.', '(' and ')', when what is left is ASCII digits, '*' and '#'
// with at most one '+' in front, holds a digit and fits the number entry.
// nullopt otherwise: such a number is not called back (it is shown as it came).
inline std::optional<QString> callBackNumber(QStringView reported) {
    QString dial;
    dial.reserve(reported.size());
    bool hasDigit = false;
    for (const QChar c : reported) {
        const char16_t u = c.unicode();
        if (u == u' ' || u == u'-' || u == u'.' || u == u'(' || u == u')') continue;
        if (u >= u'0' && u <= u'9')
            hasDigit = true;
        else if (u != u'*' && u != u'#' && !(u == u'+' && dial.isEmpty()))
            return std::nullopt;
        dial += c;
    }
    if (!hasDigit || dial.size() > kNumberLength) return std::nullopt;
    return dial;
}

}  // namespace lineko
