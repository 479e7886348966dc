#pragma once

#include <QString>

#include "modem/callerid.h"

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

// What the history keeps of the caller data the modem line has merged from its
// report: the number, or why there is none, and the name. A report that spoke
// only of the name gave no reason for a missing number; why a name is missing is
// not kept.
inline CallerData callerFromReport(const lineko::CallerData& report) {
    CallerData caller;
    if (report.number.isPresent()) {
        caller.number = report.number.text;
    } else if (report.numberReported) {
        switch (report.number.absence) {
            case CallerAbsence::NotSent:
                caller.reason = NoNumberReason::NotSent;
                break;
            case CallerAbsence::Private:
                caller.reason = NoNumberReason::Private;
                break;
            case CallerAbsence::Unavailable:
                caller.reason = NoNumberReason::Unavailable;
                break;
        }
    }
    caller.name = report.name.text;
    return caller;
}

}  // namespace lineko::history
