#include "screening/callscreen.h"

#include <utility>

namespace lineko::screening {

CallScreen::CallScreen(Line line, const ScreeningSettings& settings, const Clock& clock,
                       QObject* parent)
    : QObject(parent), line_(std::move(line)), settings_(settings), clock_(clock) {}

CallScreen::~CallScreen() = default;

void CallScreen::setSettings(const ScreeningSettings& settings) {
    const bool regionChanged = settings.region != settings_.region;
    settings_ = settings;
    if (regionChanged && book_) setEntries(QList<AgendaEntry>(book_->entries()));
}

void CallScreen::setEntries(const QList<AgendaEntry>& entries) {
    if (entries.isEmpty() && !book_) return;
    auto book = std::make_unique<Agenda>(effectiveRegion(settings_.region));
    for (const AgendaEntry& entry : entries) book->add(entry);
    book_ = std::move(book);
}

const Agenda& CallScreen::book() const {
    if (!book_) book_ = std::make_unique<Agenda>(effectiveRegion(settings_.region));
    return *book_;
}

QString CallScreen::bookName(const CallerData& caller) const {
    if (bookEmpty() || !caller.number.isPresent()) return {};
    const auto match = book_->match(caller.number.text);
    if (!match) return {};
    return book_->entries().at(match->index).name.trimmed();
}

void CallScreen::numberCame(const CallerData& caller) {
    // One rejection at a time: the line is already off hook.
    if (driver_) return;
    const BlockSwitches& switches = settings_.switches;
    if (bookEmpty() && !switches.blockPrivate && !switches.blockUnavailable) return;
    const bool ours = line_.ourCallGoingOn && line_.ourCallGoingOn();
    const ScreeningDecision decision = decideCall(caller, ours, book(), switches);
    if (!decision.reject) return;
    if (line_.canHangUp && !line_.canHangUp()) {
        // Nothing to cut off from here: the call is marked, as a cut-off one is.
        emit rejectionStarted(caller, decision.statusText);
        emit callBlocked(caller);
        emit rejectionEnded();
        return;
    }
    rejected_ = caller;
    driver_ = std::make_unique<RejectionDriver>(line_.write, settings_.mode,
                                                qint64(settings_.pauseSeconds) * 1000, clock_);
    connect(driver_.get(), &RejectionDriver::finished, this, &CallScreen::onFinished,
            Qt::QueuedConnection);
    driver_->start();
    // A first command that could not be written has ended it already.
    if (driver_->running()) emit rejectionStarted(caller, decision.statusText);
}

bool CallScreen::takeLine(QStringView line) { return driver_ && driver_->takeLine(line); }

void CallScreen::onFinished(const RejectionSequence::Report& report) {
    // Queued: the driver is not deleted from inside its own signal.
    // Only commands written are in the report: none, and the line never left
    // the hook.
    const bool started = !report.sent.isEmpty();
    driver_.reset();
    const CallerData caller = std::exchange(rejected_, {});
    if (report.outcome == RejectionSequence::Outcome::CutOff)
        emit callBlocked(caller);
    else if (started)
        emit rejectionFailed(caller);
    emit rejectionEnded();
}

}  // namespace lineko::screening
