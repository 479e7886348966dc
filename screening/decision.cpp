/*
 * Turns a caller report, the book and the switches into one decision. A present number is looked
 * up in the book and a missing one is judged by its reason; a call of ours then cancels any
 * rejection found.
 */
#include "screening/decision.h"

namespace lineko::screening {

ScreeningDecision decideCall(const CallerData& caller, bool ourCallGoingOn, const Agenda& book,
                             const BlockSwitches& switches) {
    ScreeningDecision decision;
    decision.exchangeName = caller.name.text;
    decision.name = caller.name.text;

    if (caller.number.isPresent()) {
        const QString& number = caller.number.text;
        decision.match = book.match(number);
        if (decision.match) {
            const AgendaEntry& entry = book.entries().at(decision.match->index);
            // A blank entry name leaves the exchange's name in place; the trimming is only for
            // this test.
            if (!entry.name.trimmed().isEmpty()) decision.name = entry.name;
            if (entry.action == EntryAction::Block) {
                decision.reason = RejectReason::BlockedEntry;
                decision.statusText = texts::kBlockedNumber + number;
            }
        }
    } else {
        // An absence without a stated reason counts as NotSent, which rejects nothing.
        switch (caller.whyNoNumber().value_or(CallerAbsence::NotSent)) {
            case CallerAbsence::Private:
                if (switches.blockPrivate) {
                    decision.reason = RejectReason::Private;
                    decision.statusText = texts::kBlockedPrivate;
                }
                break;
            case CallerAbsence::Unavailable:
                if (switches.blockUnavailable) {
                    decision.reason = RejectReason::Unavailable;
                    decision.statusText = texts::kBlockedUnavailable;
                }
                break;
            case CallerAbsence::NotSent:
                break;
        }
    }

    // Done last so that the match and the names survive; only the reason and its text are
    // withdrawn.
    if (ourCallGoingOn) {
        decision.reason = RejectReason::None;
        decision.statusText.clear();
    }
    // Derived from the reason, so the two cannot disagree.
    decision.reject = decision.reason != RejectReason::None;
    return decision;
}

}  // namespace lineko::screening
