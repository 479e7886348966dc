#pragma once

#include <QString>

#include "modem/callerdata.h"

namespace lineko::history {

// What the program added to a call of its own: the name the address book gave
// its number, and whether the call was cut off.
struct CallMarks {
    QString bookName;
    bool blocked = false;  // "Bloqueada" in the history's "Acción"

    friend bool operator==(const CallMarks& a, const CallMarks& b) {
        return a.bookName == b.bookName && a.blocked == b.blocked;
    }
    friend bool operator!=(const CallMarks& a, const CallMarks& b) { return !(a == b); }
};

// The call's name as the history shows it: the address book's first, the
// exchange's beside it when it says something else.
inline QString shownName(const CallerData& caller, const CallMarks& marks) {
    const QString& exchange = caller.name.text;
    if (marks.bookName.isEmpty()) return exchange;
    if (exchange.isEmpty() || exchange == marks.bookName) return marks.bookName;
    return marks.bookName + QStringLiteral(" (") + exchange + QLatin1Char(')');
}

// What the history keeps of a caller: the number or why there is none, and the
// name; why a name is missing is not kept (see HistoryStore). Two callers alike
// in that are the same caller to the history.
inline bool keptAlike(const CallerData& a, const CallerData& b) {
    return a.number.text == b.number.text && a.whyNoNumber() == b.whyNoNumber() &&
           a.name.text == b.name.text;
}

// The words the history shows in the number's place: the number itself, or why
// there is none. A call with no report at all had its number not sent.
inline QString numberOrReason(const CallerData& caller) {
    if (caller.number.isPresent()) return caller.number.text;
    switch (caller.whyNoNumber().value_or(CallerAbsence::NotSent)) {
        case CallerAbsence::Private:
            return QStringLiteral("Privado");
        case CallerAbsence::Unavailable:
            return QStringLiteral("NO Disponible");
        case CallerAbsence::NotSent:
            break;
    }
    return QStringLiteral("NO Enviado");
}

}  // namespace lineko::history
