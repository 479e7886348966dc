#include "screening/decision.h"

namespace lineko::screening {

ScreeningDecision decideCall(const CallReport& report, bool ourCallGoingOn, const Agenda& book,
                             const BlockSwitches& switches) {
    ScreeningDecision decision;
    decision.exchangeName = report.name;
    decision.name = report.name;

    switch (report.kind) {
        case ReportedNumber::Number:
            decision.match = book.match(report.number);
            if (decision.match) {
                const AgendaEntry& entry = book.entries().at(decision.match->index);
                if (!entry.name.trimmed().isEmpty()) decision.name = entry.name;
                if (entry.action == EntryAction::Block) {
                    decision.reason = RejectReason::BlockedEntry;
                    decision.statusText = texts::kBlockedNumber + report.number;
                }
            }
            break;
        case ReportedNumber::Private:
            if (switches.blockPrivate) {
                decision.reason = RejectReason::Private;
                decision.statusText = texts::kBlockedPrivate;
            }
            break;
        case ReportedNumber::Unavailable:
            if (switches.blockUnavailable) {
                decision.reason = RejectReason::Unavailable;
                decision.statusText = texts::kBlockedUnavailable;
            }
            break;
        case ReportedNumber::NotSent:
            break;
    }

    if (ourCallGoingOn) {
        decision.reason = RejectReason::None;
        decision.statusText.clear();
    }
    decision.reject = decision.reason != RejectReason::None;
    return decision;
}

}  // namespace lineko::screening
