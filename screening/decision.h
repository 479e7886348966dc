#pragma once

#include <QString>
#include <optional>

#include "modem/callerdata.h"
#include "screening/agenda.h"

namespace lineko::screening {

namespace texts {
inline const QString kBlockPrivate = QStringLiteral("Bloquear Números Privados");
inline const QString kBlockUnavailable = QStringLiteral("Bloquear Números NO Disponibles");
inline const QString kBlockedNumber = QStringLiteral("Llamada Bloqueada del Número: ");
inline const QString kBlockedPrivate = QStringLiteral("Llamada Bloqueada... Número Privado!");
inline const QString kBlockedUnavailable =
    QStringLiteral("Llamada Bloqueada... Número NO Disponible!");
}  // namespace texts

// The two switches of the address book, both off unless the user sets them.
struct BlockSwitches {
    bool blockPrivate = false;      // "Bloquear Números Privados"
    bool blockUnavailable = false;  // "Bloquear Números NO Disponibles"
};

enum class RejectReason {
    None,
    BlockedEntry,  // an entry (exact or pattern) with "Bloquear" matched
    Private,       // withheld, and "Bloquear Números Privados" is on
    Unavailable,   // unavailable, and "Bloquear Números NO Disponibles" is on
};

struct ScreeningDecision {
    bool reject = false;
    RejectReason reason = RejectReason::None;
    // The entry the number found, whatever its action.
    std::optional<Agenda::Match> match;
    // The call's name: the entry's name when it has one, else the exchange's.
    QString name;
    // The exchange's name, kept beside the entry's.
    QString exchangeName;
    // The status line for a rejected call, empty otherwise.
    QString statusText;
};

// Whether a call is rejected, and the name it shows. Pure: the same report,
// state and book always give the same decision.
//  - A call of ours going on (the dial button disabled) rejects nothing: a report
//    that comes then is call waiting, never the call we made.
//  - Without a number, Private or Unavailable (no report, or one whose reason
//    is NotSent) nothing is rejected: no rule on withheld numbers acts on a
//    report that never came.
//  - Private and Unavailable are rejected only by their switch; entries, even
//    "*", never apply to a call without a number.
//  - A number is rejected when the entry it finds (Agenda::match) says
//    "Bloquear"; an entry saying "Permitir" lets it through.
// The name comes from the entry the number finds even when nothing is rejected.
ScreeningDecision decideCall(const CallerData& caller, bool ourCallGoingOn, const Agenda& book,
                             const BlockSwitches& switches);

}  // namespace lineko::screening
