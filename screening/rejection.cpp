/*
 * Recognises the modem's answers in its lines and steps a call rejection from off hook, through a
 * pause, to hanging up. lineAnswer turns one line into an answer; take and timerFired move the
 * state from OffHook through HangingUp to Done, or straight to Done on a failure. Nothing here
 * reads a clock or waits: the caller passes the time in, and deadlineMs_ holds the end of
 * whichever wait is running.
 */
#include "screening/rejection.h"

#include <QString>
#include <utility>

namespace lineko::screening {

namespace {

const QByteArray kAth1 = QByteArrayLiteral("ATH1\r");
const QByteArray kAta = QByteArrayLiteral("ATA\r");
const QByteArray kAth0 = QByteArrayLiteral("ATH0\r");

bool isBlankOrLineEnd(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

QStringView trimmedLine(QStringView line) {
    while (!line.isEmpty() && isBlankOrLineEnd(line.front())) line = line.mid(1);
    while (!line.isEmpty() && isBlankOrLineEnd(line.back())) line.chop(1);
    return line;
}

}  // namespace

std::optional<LineAnswer> lineAnswer(QStringView line) {
    const QStringView text = trimmedLine(line);
    if (text.isEmpty()) return std::nullopt;

    // Numeric results (ATV0): a number of at most three digits.
    bool allDigits = text.size() <= 3;
    for (QChar c : text) allDigits = allDigits && c >= u'0' && c <= u'9';
    if (allDigits) {
        // Three digits at most, so toInt cannot overflow; leading zeros pass, "003" being read as
        // 3.
        const int code = text.toInt();
        if (code == 0) return LineAnswer::Ok;
        if (code == 2) return std::nullopt;
        if (code == 3) return LineAnswer::NoCarrier;
        if (code == 4) return LineAnswer::Error;
        return LineAnswer::OtherResult;
    }

    // Results in words, as modems send them, in capitals.
    if (text == u"OK") return LineAnswer::Ok;
    if (text == u"ERROR") return LineAnswer::Error;
    if (text == u"NO CARRIER") return LineAnswer::NoCarrier;
    if (text == u"CONNECT" || text.startsWith(u"CONNECT ") || text == u"NO ANSWER" ||
        text == u"NO DIALTONE" || text == u"BUSY")
        return LineAnswer::OtherResult;

    // The echo of a command: modems give back what they were sent, blanks and
    // letter case as typed.
    QString command;
    for (QChar c : text) {
        // Only spaces go, so "at h1" is known as ATH1.
        if (c != u' ') command += c.toUpper();
    }
    if (command == u"ATH1" || command == u"ATA" || command == u"ATH0") return LineAnswer::Echo;
    return std::nullopt;
}

RejectionSequence::RejectionSequence(Write write, OffHookMode mode, qint64 pauseMs)
    : write_(std::move(write)), mode_(mode), pauseMs_(pauseMs) {}

// On false the sequence is already Done, so a caller must return at once: setting a state after
// that would bring it back to life.
bool RejectionSequence::send(const QByteArray& command) {
    if (!write_(command)) {
        finish(Outcome::WriteFailed);
        return false;
    }
    report_.sent.append(command);
    return true;
}

void RejectionSequence::finish(Outcome outcome) {
    report_.outcome = outcome;
    state_ = State::Done;
}

void RejectionSequence::offHookWithAta(qint64 nowMs) {
    if (!send(kAta)) return;
    // Set only after the write has succeeded; take reads it to tell which command an ERROR
    // answers.
    report_.answeredWithAta = true;
    state_ = State::OffHook;
    // The pause counts from this write, not from start: with a pause of 2000, ATH1 sent at 1000
    // and refused at 1300, ATH0 is due at 3300.
    deadlineMs_ = nowMs + pauseMs_;
}

void RejectionSequence::start(qint64 nowMs) {
    if (state_ != State::Idle) return;
    if (mode_ == OffHookMode::Ata) {
        offHookWithAta(nowMs);
        return;
    }
    if (!send(kAth1)) return;
    state_ = State::OffHook;
    deadlineMs_ = nowMs + pauseMs_;
}

bool RejectionSequence::take(LineAnswer answer, qint64 nowMs) {
    switch (state_) {
        case State::Idle:
        case State::Done:
            return false;
        case State::OffHook:
            if (answer == LineAnswer::Error) {
                if (report_.answeredWithAta)
                    finish(Outcome::Refused);
                else
                    offHookWithAta(nowMs);
            }
            return true;
        case State::HangingUp:
            // A broken-off ATA ends with NO CARRIER before ATH0 is answered.
            if (answer == LineAnswer::Ok || answer == LineAnswer::Error) finish(Outcome::CutOff);
            return true;
    }
    return false;
}

void RejectionSequence::timerFired(qint64 nowMs) {
    if (!running() || nowMs < deadlineMs_) return;
    if (state_ == State::OffHook) {
        if (!send(kAth0)) return;
        state_ = State::HangingUp;
        deadlineMs_ = nowMs + kHangUpAnswerMs;
    } else {
        // No answer came in time; ATH0 was written, so this counts as cut off too.
        finish(Outcome::CutOff);
    }
}

std::optional<qint64> RejectionSequence::deadline() const {
    if (!running()) return std::nullopt;
    return deadlineMs_;
}

}  // namespace lineko::screening
