#pragma once

#include <QByteArray>
#include <QList>
#include <QStringView>
#include <QtGlobal>
#include <functional>
#include <optional>

#include "screening/screeningsettings.h"

namespace lineko::screening {

// What one line from the modem (without its line ends) is to the rejection.
enum class LineAnswer {
    Ok,           // "0" or "OK"
    Error,        // "4" or "ERROR"
    NoCarrier,    // "3" or "NO CARRIER": what a broken-off ATA ends with
    OtherResult,  // any other result but RING ("1" / "CONNECT ...", "8" / "NO ANSWER"...)
    Echo,         // the modem echoing one of the rejection's commands
};
// nullopt for anything else: a ring ("2", "RING"), a caller report, a blank line.
// Those are never the rejection's, and go on to the line as ever.
std::optional<LineAnswer> lineAnswer(QStringView line);

// The commands that cut a caller off, driven by what the line answers and by a
// timer, with the times of a clock that never goes back, in milliseconds (the
// caller's clock; tests hand in a fake one).
//
//   start        "ATH1\r" (Mode=ATA: "ATA\r"); the pause starts
//   ERROR        to ATH1: "ATA\r"; the pause starts again
//   pause over   "ATH0\r"
//   OK / ERROR   to ATH0, or kHangUpAnswerMs without one: done, the caller cut off
//
// Every answer that comes while it runs is the sequence's, and to be swallowed
// rather than shown: the echoes, the OK to ATH1, the NO CARRIER that ends a
// broken-off ATA. An ERROR to ATA means the modem can take the line off hook in
// neither way: done, nothing more sent, the call not blocked. A command that
// cannot be written ends it at once, nothing more sent, the call not blocked:
// the port is gone, and it says nothing of that (the line's own handling of a
// lost port does).
class RejectionSequence {
public:
    using Write = std::function<bool(const QByteArray&)>;

    // How long ATH0's answer is waited for before the sequence ends all the same.
    static constexpr qint64 kHangUpAnswerMs = 2000;

    enum class Outcome {
        CutOff,       // off hook and back: the caller was cut off
        Refused,      // ERROR to ATA: the line never went off hook
        WriteFailed,  // a command could not be written
    };

    struct Report {
        Outcome outcome = Outcome::CutOff;
        bool answeredWithAta = false;  // ATA took the line off hook (Mode=ATA, or ERROR to ATH1)
        QList<QByteArray> sent;        // every command written, in order
    };

    RejectionSequence(Write write, OffHookMode mode, qint64 pauseMs);

    // Writes the first command. Call once.
    void start(qint64 nowMs);
    // One answer from the line; true when it is the sequence's (swallow it). Only
    // while running: once finished nothing is the sequence's.
    bool take(LineAnswer answer, qint64 nowMs);
    // The timer: call at deadline() or later; an earlier call does nothing.
    void timerFired(qint64 nowMs);

    bool running() const { return state_ == State::OffHook || state_ == State::HangingUp; }
    bool finished() const { return state_ == State::Done; }
    // When timerFired is due next; nullopt when it is not running.
    std::optional<qint64> deadline() const;
    // What happened; meaningful once finished().
    const Report& report() const { return report_; }

private:
    enum class State { Idle, OffHook, HangingUp, Done };

    bool send(const QByteArray& command);
    void finish(Outcome outcome);
    void offHookWithAta(qint64 nowMs);

    Write write_;
    OffHookMode mode_;
    qint64 pauseMs_;
    State state_ = State::Idle;
    qint64 deadlineMs_ = 0;
    Report report_;
};

}  // namespace lineko::screening
