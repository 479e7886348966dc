#pragma once

#include <QString>

namespace lineko::history {

// Why a call came without a number. `None` means no reason was given: either a
// number came, or no report came at all.
enum class NoNumberReason { None = 0, NotSent = 1, Private = 2, Unavailable = 3 };

// What the modem's caller report told about one call.
struct CallerData {
    QString number;  // empty when there is none
    NoNumberReason reason = NoNumberReason::None;
    QString name;  // empty when none came

    friend bool operator==(const CallerData& a, const CallerData& b) {
        return a.number == b.number && a.reason == b.reason && a.name == b.name;
    }
    friend bool operator!=(const CallerData& a, const CallerData& b) { return !(a == b); }
};

// The words the history shows in the number's place: the number itself, or why
// there is none. A call with no report at all had its number not sent.
inline QString numberOrReason(const CallerData& caller) {
    if (!caller.number.isEmpty()) return caller.number;
    switch (caller.reason) {
        case NoNumberReason::Private:
            return QStringLiteral("Privado");
        case NoNumberReason::Unavailable:
            return QStringLiteral("NO Disponible");
        case NoNumberReason::None:
        case NoNumberReason::NotSent:
            break;
    }
    return QStringLiteral("NO Enviado");
}

}  // namespace lineko::history
