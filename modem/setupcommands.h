#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace lineko {

// The user's own command from "[Modem] Init=", made safe to send: only
// printable ASCII stays (a carriage return, a line feed or any other control
// character is dropped, so the text can never end early and let a second
// command through), blanks around it go, "AT" is put in front when the text
// does not start with it (in either case), and it is cut to 255 characters
// before its one carriage return. nullopt when nothing is left, or only "AT".
std::optional<QByteArray> userInitCommand(const QString& userInit);

// What goes out when the line is set up, in order, each ending in "\r":
// "ATV0\r" and "AT #CID=2 S0=255\r" first and byte for byte, then
// "AT+VCID=1\r" (caller ID on IS-101 modems, which answer ERROR to #CID), then
// the user's own command, if any. The same list serves a modem that has lost
// its settings or came back.
QList<QByteArray> setUpCommands(const QString& userInit = QString());

// What goes out once the modem has answered the user's own command (or has
// had a second to): the line's own three again, since that command may reset the
// modem ("Z", "&F"), switch it to words ("V1") or to answering calls ("S0=1");
// then "ATS0=255" on its own, as a modem that refuses "#CID" (the IS-101
// family) drops the rest of that line, "S0=255" with it.
QList<QByteArray> closingSetUpCommands();

// Keeps a modem that seems to have lost its settings from being set up again
// more often than once per gap, so that a modem that keeps answering in words
// cannot make the line loop. A set-up wanted sooner is held back, not dropped.
// The caller hands in the time of a clock that never goes back, in milliseconds.
class SetUpLimiter {
public:
    static constexpr qint64 kDefaultGapMs = 10000;

    explicit SetUpLimiter(qint64 gapMs = kDefaultGapMs) : gapMs_(gapMs) {}

    // How long a set-up wanted at `nowMs` has to wait: 0 when it may go at once.
    qint64 waitMs(qint64 nowMs) const;
    // Every set-up counts from when it went out: at start, after the port came
    // back, or again.
    void markSent(qint64 nowMs) { lastMs_ = nowMs; }

private:
    qint64 gapMs_;
    std::optional<qint64> lastMs_;
};

// One set-up of the modem after another, driven by what the line brings and by
// one single-shot timer. A set-up sends setUpCommands(); with a command of the
// user's own it waits for that command's answer (the fourth result; at most a
// second), then sends closingSetUpCommands(). It is over once the answers to
// those have come (or a second has passed). Whatever results come meanwhile
// answer the set-up: a reset's "OK" in words is no sign that the modem lost its
// settings. Outside a set-up a whole result in words is such a sign, and the
// modem is set up again as soon as the limiter lets it.
//
// Each call says what to send and when the timer is wanted; the timer's running
// out comes back as timerRanOut(). Without the timer the waits end all the
// same at the next line that comes after their time. Times are milliseconds on
// a clock that never goes back.
class SetUpSequence {
public:
    static constexpr qint64 kAnswerWaitMs = 1000;
    static constexpr int kNoTimer = -1;

    struct Step {
        QList<QByteArray> commands;  // to write now, in this order
        // The timer is to run out this many milliseconds from now, replacing
        // any earlier wish; kNoTimer: it is not wanted any more. Unset: as it was.
        std::optional<int> timerMs;
    };

    explicit SetUpSequence(qint64 gapMs = SetUpLimiter::kDefaultGapMs) : limiter_(gapMs) {}

    // A set-up now, whatever the limiter says: at start, or when the modem is
    // back. Anything held back is then done with.
    Step begin(qint64 nowMs, const QString& userInit);
    // A whole result line from the modem: numeric or in words, a ring or not.
    // Rings come when they come and answer nothing.
    Step resultCame(qint64 nowMs, const QString& userInit, bool inWords, bool ring);
    // The timer ran out (perhaps a little early: then it is asked for again).
    Step timerRanOut(qint64 nowMs, const QString& userInit);
    // The modem is gone: nothing waits for it any more.
    Step abandon();

    // A set-up has been sent and its answers are awaited.
    bool underWay() const { return phase_ != Phase::Idle; }
    // A set-up is wanted and waits for the limiter.
    bool heldBack() const { return heldBackUntil_.has_value(); }

private:
    enum class Phase { Idle, AwaitingUsersAnswer, AwaitingOwnAnswers };

    // Sends the set-up from its first command.
    void start(Step& step, qint64 nowMs, const QString& userInit);
    void send(Step& step, qint64 nowMs, const QList<QByteArray>& commands, Phase phase);
    // Ends the waits whose time is up, and sends a set-up whose time has come.
    void catchUp(Step& step, qint64 nowMs, const QString& userInit);
    // The answers awaited have come, or their time is up.
    void answered(Step& step, qint64 nowMs);
    Step& settleTimer(Step& step, qint64 nowMs);

    SetUpLimiter limiter_;
    Phase phase_ = Phase::Idle;
    int answersDue_ = 0;
    qint64 waitEndsAt_ = 0;
    std::optional<qint64> heldBackUntil_;
    std::optional<qint64> timerAt_;  // when the timer was last asked to run out
};

}  // namespace lineko
