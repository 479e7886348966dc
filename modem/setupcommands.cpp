/*
 * Builds the modem's set-up commands and decides when they go out. SetUpSequence does no input or
 * output and reads no clock: each call takes the time and returns a Step with the commands to
 * write and any change to the timer. Its public calls all end in settleTimer(), which derives the
 * timer from the phase and the held-back time. At most one of the two is pending, since start()
 * clears the held-back time and resultCame() sets it only when idle.
 */
#include "modem/setupcommands.h"

#include <algorithm>
#include <limits>

namespace lineko {

namespace {
// The modem's command buffer holds about 40 characters on old modems, far more
// on new ones; the line's command buffer holds 256 with the carriage return.
constexpr qsizetype kMaxUserCommand = 255;
}  // namespace

std::optional<QByteArray> userInitCommand(const QString& userInit) {
    QByteArray text;
    text.reserve(userInit.size());
    for (const QChar c : userInit) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7F) text += char(u);
    }
    text = text.trimmed();
    if (!text.toUpper().startsWith("AT")) text.prepend("AT");
    // "Z" becomes "ATZ" and passes; an empty text has become "AT" by now and is refused here.
    if (text.size() <= 2) return std::nullopt;
    text.truncate(kMaxUserCommand);
    // Trailing blanks after the cut are harmless: the modem skips them.
    return text + '\r';
}

QList<QByteArray> setUpCommands(const QString& userInit) {
    QList<QByteArray> commands{"ATV0\r", "AT #CID=2 S0=255\r", "AT+VCID=1\r"};
    if (const auto own = userInitCommand(userInit)) commands << *own;
    return commands;
}

QList<QByteArray> closingSetUpCommands() {
    return {"ATV0\r", "AT #CID=2 S0=255\r", "AT+VCID=1\r", "ATS0=255\r"};
}

qint64 SetUpLimiter::waitMs(qint64 nowMs) const {
    if (!lastMs_) return 0;
    // With a gap of 10000, a set-up sent at 5000 and another wanted at 12000, the wait is 3000.
    return std::max<qint64>(*lastMs_ + gapMs_ - nowMs, 0);
}

SetUpSequence::Step SetUpSequence::begin(qint64 nowMs, const QString& userInit) {
    Step step;
    start(step, nowMs, userInit);
    return settleTimer(step, nowMs);
}

SetUpSequence::Step SetUpSequence::resultCame(qint64 nowMs, const QString& userInit, bool inWords,
                                              bool ring) {
    Step step;
    // Overdue waits end first, so the result is judged by the phase that holds now.
    catchUp(step, nowMs, userInit);
    if (phase_ != Phase::Idle) {
        if (!ring && --answersDue_ <= 0) answered(step, nowMs);
    } else if (inWords && !heldBackUntil_) {
        // Skipped while a set-up is held back, so further results in words do not postpone it.
        const qint64 wait = limiter_.waitMs(nowMs);
        if (wait == 0)
            start(step, nowMs, userInit);
        else
            heldBackUntil_ = nowMs + wait;
    }
    return settleTimer(step, nowMs);
}

SetUpSequence::Step SetUpSequence::timerRanOut(qint64 nowMs, const QString& userInit) {
    // A single shot: whatever comes next has to be asked for anew.
    timerAt_.reset();
    Step step;
    catchUp(step, nowMs, userInit);
    return settleTimer(step, nowMs);
}

SetUpSequence::Step SetUpSequence::abandon() {
    phase_ = Phase::Idle;
    answersDue_ = 0;
    heldBackUntil_.reset();
    Step step;
    return settleTimer(step, 0);
}

void SetUpSequence::start(Step& step, qint64 nowMs, const QString& userInit) {
    heldBackUntil_.reset();
    limiter_.markSent(nowMs);
    // Only the user's own command can undo what the line's own have set.
    const Phase awaiting =
        userInitCommand(userInit) ? Phase::AwaitingUsersAnswer : Phase::AwaitingOwnAnswers;
    send(step, nowMs, setUpCommands(userInit), awaiting);
}

void SetUpSequence::send(Step& step, qint64 nowMs, const QList<QByteArray>& commands, Phase phase) {
    step.commands += commands;
    phase_ = phase;
    // One final result for each command line.
    answersDue_ = int(commands.size());
    // One deadline for the whole batch; single answers do not extend it.
    waitEndsAt_ = nowMs + kAnswerWaitMs;
}

void SetUpSequence::catchUp(Step& step, qint64 nowMs, const QString& userInit) {
    if (phase_ != Phase::Idle && nowMs >= waitEndsAt_) answered(step, nowMs);
    if (phase_ == Phase::Idle && heldBackUntil_ && nowMs >= *heldBackUntil_)
        start(step, nowMs, userInit);
}

void SetUpSequence::answered(Step& step, qint64 nowMs) {
    if (phase_ == Phase::AwaitingUsersAnswer)
        send(step, nowMs, closingSetUpCommands(), Phase::AwaitingOwnAnswers);
    else
        phase_ = Phase::Idle;
}

SetUpSequence::Step& SetUpSequence::settleTimer(Step& step, qint64 nowMs) {
    std::optional<qint64> wanted;
    if (phase_ != Phase::Idle)
        wanted = waitEndsAt_;
    else if (heldBackUntil_)
        wanted = heldBackUntil_;
    // Only a changed time touches the timer. A time already past gives 0, not a negative interval.
    if (wanted != timerAt_) {
        timerAt_ = wanted;
        step.timerMs =
            wanted ? int(std::clamp<qint64>(*wanted - nowMs, 0, std::numeric_limits<int>::max()))
                   : kNoTimer;
    }
    return step;
}

}  // namespace lineko
