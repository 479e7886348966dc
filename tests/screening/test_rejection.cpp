// The commands that cut a blocked caller off: which go out and when, with a fake
// clock, what the line's answers are to them, and the same on the event loop.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <utility>
#include <vector>

#include "screening/rejection.h"
#include "screening/rejectiondriver.h"
#include "tests/support/qtprinters.h"

using namespace lineko::screening;
using Outcome = RejectionSequence::Outcome;

namespace {

// Sorts modem lines into answers, replays those answers against the rejection sequence, then
// repeats the main paths through the driver on real timers. The sequence is told the time by
// start, take and timerFired, and deadline says when timerFired is next due, so the table can
// place an answer at an exact millisecond. Line records what the sequence writes and runUntil
// plays the timer; both work on Line::now, which stamps each write. The driver has no such inputs:
// it is fed raw lines through takeLine and reports its end through the finished signal.
TEST(LineAnswer, ResultsEchoesAndWhatIsNotTheRejections) {
    struct Case {
        const char* line;
        // Empty when the line is not the rejection's and must be handed on to the rest of the
        // program.
        std::optional<LineAnswer> answer;
    };
    // A result matches as a whole line once blanks and the CR are gone, in digits or in words: "4"
    // and "ERROR" are the same answer, "10" is not read as "1", and "OKAY" is nothing. CONNECT is
    // looser and may carry text after it. The echoes are those of the commands a rejection can
    // send, so "ATH0" is one and plain "ATH" is not.
    const Case cases[] = {
        {"0", LineAnswer::Ok},
        {" 0\r", LineAnswer::Ok},
        {"OK", LineAnswer::Ok},
        {"4", LineAnswer::Error},
        {"ERROR", LineAnswer::Error},
        {"3", LineAnswer::NoCarrier},
        {"NO CARRIER", LineAnswer::NoCarrier},
        {"1", LineAnswer::OtherResult},
        {"10", LineAnswer::OtherResult},
        {"CONNECT", LineAnswer::OtherResult},
        {"CONNECT 33600/ARQ", LineAnswer::OtherResult},
        {"8", LineAnswer::OtherResult},
        {"NO ANSWER", LineAnswer::OtherResult},
        {"BUSY", LineAnswer::OtherResult},
        {"ATH1", LineAnswer::Echo},
        {"ath1", LineAnswer::Echo},
        {"AT H1", LineAnswer::Echo},
        {"ATA", LineAnswer::Echo},
        {"ATH0", LineAnswer::Echo},
        // A ring and the caller's report go on to the line; so does the echo of
        // the program's own hang-up.
        {"2", std::nullopt},
        {"RING", std::nullopt},
        {"NMBR = 5550123", std::nullopt},
        {"5550123", std::nullopt},
        {"ATH", std::nullopt},
        {"ATDT5550123", std::nullopt},
        {"OKAY", std::nullopt},
        {"", std::nullopt},
        {"\r\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(lineAnswer(QString::fromLatin1(c.line)), c.answer);
    }
}

// The modem's side for the table: every write with its time, and one write that
// fails if the case says so.
struct Line {
    // Moved by runUntil before it fires the timer, so a write made inside timerFired carries the
    // deadline's time.
    qint64 now = 0;
    // Counted from 0; -1 matches no attempt, so nothing fails.
    int failingWrite = -1;
    std::vector<std::pair<qint64, QByteArray>> writes;
    // Counts failed attempts too, unlike writes.size().
    int attempts = 0;

    // The returned function holds this Line by address, so the Line must stay in place and outlive
    // the sequence using it. The tests declare it first for that reason.
    RejectionSequence::Write write() {
        return [this](const QByteArray& command) {
            // A failed write leaves no entry in writes: with failingWrite 1, ATH1 is recorded and
            // the second command is not.
            if (attempts++ == failingWrite) return false;
            writes.emplace_back(now, command);
            return true;
        };
    }
};

// The timer as the line's owner runs it: fired at every deadline up to `until`.
void runUntil(RejectionSequence& sequence, Line& line, qint64 until) {
    // The deadline is asked for again after each firing, because firing may set a new one: the
    // pause's end writes ATH0 and starts the wait for its answer.
    while (const std::optional<qint64> due = sequence.deadline()) {
        // A deadline equal to `until` is still fired, so the timer goes before an answer that
        // arrives in the same millisecond.
        if (*due > until) break;
        line.now = *due;
        sequence.timerFired(line.now);
    }
    // Moves on to the answer's own time when no deadline fell there, and never turns the clock
    // back.
    line.now = std::max(line.now, until);
}

TEST(RejectionSequence, TheCommandsTheirTimesAndTheOutcome) {
    constexpr qint64 kPause = 2000;
    struct Answer {
        // Milliseconds on the same clock as start(0); the answers are listed in rising order.
        qint64 at;
        LineAnswer answer;
    };
    struct Case {
        const char* what;
        OffHookMode mode;
        std::vector<Answer> answers;
        int failingWrite;
        std::vector<std::pair<qint64, QByteArray>> writes;
        Outcome outcome;
        // True once ATA has been written, even if the line then refuses it; false when writing ATA
        // itself failed.
        bool answeredWithAta;
        qint64 endsAt;
    };
    using A = LineAnswer;
    // The pause runs from the command that takes the line off hook, not from its OK: ATH1 at 0
    // gives ATH0 at 2000 although OK came at 10. After an ERROR at 10 it starts afresh with ATA,
    // so ATH0 goes at 2010. What ERROR means depends on the step: to ATH1 it brings ATA, to ATA it
    // ends as Refused, and to ATH0 it still ends as CutOff, since the call was already taken.
    const Case cases[] = {
        {"ATH1, OK, the pause, ATH0, OK",
         OffHookMode::Ath1,
         {{5, A::Echo}, {10, A::Ok}, {2005, A::Echo}, {2010, A::Ok}},
         -1,
         {{0, "ATH1\r"}, {2000, "ATH0\r"}},
         Outcome::CutOff,
         false,
         2010},
        {"ATH0 never answered: done all the same",
         OffHookMode::Ath1,
         {{10, A::Ok}},
         -1,
         {{0, "ATH1\r"}, {2000, "ATH0\r"}},
         Outcome::CutOff,
         false,
         2000 + RejectionSequence::kHangUpAnswerMs},
        {"ERROR to ATH1: ATA, the pause from then, ATH0; NO CARRIER is not ATH0's answer",
         OffHookMode::Ath1,
         {{10, A::Error}, {15, A::Echo}, {2015, A::NoCarrier}, {2020, A::Ok}},
         -1,
         {{0, "ATH1\r"}, {10, "ATA\r"}, {2010, "ATH0\r"}},
         Outcome::CutOff,
         true,
         2020},
        {"Mode=ATA: ATA straight away, a CONNECT swallowed",
         OffHookMode::Ata,
         {{900, A::OtherResult}, {2003, A::Error}},
         -1,
         {{0, "ATA\r"}, {2000, "ATH0\r"}},
         Outcome::CutOff,
         true,
         2003},
        {"Mode=ATA, ERROR to ATA: never off hook",
         OffHookMode::Ata,
         {{10, A::Error}},
         -1,
         {{0, "ATA\r"}},
         Outcome::Refused,
         true,
         10},
        {"ERROR to ATH1 and to ATA",
         OffHookMode::Ath1,
         {{10, A::Error}, {20, A::Error}},
         -1,
         {{0, "ATH1\r"}, {10, "ATA\r"}},
         Outcome::Refused,
         true,
         20},
        {"ATH1 cannot be written: nothing more",
         OffHookMode::Ath1,
         {},
         0,
         {},
         Outcome::WriteFailed,
         false,
         0},
        {"ATA cannot be written after ERROR",
         OffHookMode::Ath1,
         {{10, A::Error}},
         1,
         {{0, "ATH1\r"}},
         Outcome::WriteFailed,
         false,
         10},
        {"ATH0 cannot be written",
         OffHookMode::Ath1,
         {{10, A::Ok}},
         1,
         {{0, "ATH1\r"}},
         Outcome::WriteFailed,
         false,
         2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Line line;
        line.failingWrite = c.failingWrite;
        RejectionSequence sequence(line.write(), c.mode, kPause);
        sequence.start(0);
        // A first write that fails ends the sequence inside start, before any answer is played; -1
        // means still going.
        qint64 endedAt = sequence.finished() ? 0 : -1;
        for (const Answer& a : c.answers) {
            runUntil(sequence, line, a.at);
            // The end is looked for twice per answer: here for one the timer brought, and below
            // for one the answer itself brought.
            if (endedAt < 0 && sequence.finished()) endedAt = line.now;
            // Read before take, because the answer that finishes the sequence still belongs to it.
            const bool wasRunning = sequence.running();
            // While it runs every answer is the sequence's; after, none is.
            EXPECT_EQ(sequence.take(a.answer, line.now), wasRunning) << "at " << a.at;
            if (endedAt < 0 && sequence.finished()) endedAt = line.now;
        }
        // With the answers used up, the deadlines left are fired one by one until none is set.
        // This is how the unanswered ATH0 ends, at 2000 + kHangUpAnswerMs.
        while (const std::optional<qint64> due = sequence.deadline())
            runUntil(sequence, line, *due);
        if (endedAt < 0) endedAt = line.now;

        ASSERT_TRUE(sequence.finished());
        EXPECT_EQ(line.writes, c.writes);
        EXPECT_EQ(sequence.report().outcome, c.outcome);
        EXPECT_EQ(sequence.report().answeredWithAta, c.answeredWithAta);
        EXPECT_EQ(endedAt, c.endsAt);
        QList<QByteArray> sent;
        for (const auto& w : c.writes) sent.append(w.second);
        // The report lists the commands that were written, so one whose write failed is absent.
        EXPECT_EQ(sequence.report().sent, sent);
        // Finished: a late answer goes to the line, nothing more is written.
        EXPECT_FALSE(sequence.take(LineAnswer::Ok, line.now + 1));
        // Far beyond the deadlines used in the table, so a timer event left over from the run
        // would show as an extra write.
        sequence.timerFired(line.now + 100000);
        EXPECT_EQ(line.writes.size(), c.writes.size());
    }
}

TEST(RejectionSequence, AnEarlyTimerOrASecondStartWritesNothing) {
    Line line;
    RejectionSequence sequence(line.write(), OffHookMode::Ath1, 2000);
    // Before start there is nothing to wait for, so the owner has no timer to set.
    EXPECT_EQ(sequence.deadline(), std::nullopt);
    sequence.start(100);
    // The second start neither writes ATH1 again nor moves the pause: the deadline stays 100 +
    // 2000 = 2100, not 2150.
    sequence.start(150);
    EXPECT_EQ(sequence.deadline(), 2100);
    // One millisecond early: the sequence checks the time it is given rather than trusting that
    // the timer fired when due.
    sequence.timerFired(2099);
    ASSERT_EQ(line.writes.size(), 1u);
    sequence.timerFired(2100);
    ASSERT_EQ(line.writes.size(), 2u);
    EXPECT_EQ(line.writes[1].second, QByteArray("ATH0\r"));
    EXPECT_EQ(sequence.deadline(), 2100 + RejectionSequence::kHangUpAnswerMs);
}

TEST(RejectionDriver, OnTheEventLoopTheFallbackPausesAndSwallowsItsAnswers) {
    constexpr qint64 kPauseMs = 60;
    QElapsedTimer clock;
    clock.start();
    std::vector<std::pair<qint64, QByteArray>> writes;
    RejectionDriver driver(
        [&](const QByteArray& command) {
            writes.emplace_back(clock.elapsed(), command);
            return true;
        },
        OffHookMode::Ath1, kPauseMs);
    // The spy has to be connected before start, since a failing first write emits finished from
    // inside it.
    QSignalSpy finished(&driver, &RejectionDriver::finished);
    driver.start();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_TRUE(driver.takeLine(u"ATH1"));
    // ERROR brings ATA within this very call, so the write is there without the event loop having
    // run.
    EXPECT_TRUE(driver.takeLine(u"4"));
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].second, QByteArray("ATA\r"));
    // A ring is the line's, even now.
    EXPECT_FALSE(driver.takeLine(u"2"));
    QTRY_COMPARE_WITH_TIMEOUT(writes.size(), 3u, 5000);
    EXPECT_EQ(writes[2].second, QByteArray("ATH0\r"));
    // Measured from ATA, not from the ATH1 that was refused.
    EXPECT_GE(writes[2].first - writes[1].first, kPauseMs);
    // NO CARRIER after ATH0 is swallowed but does not finish; the OK that follows does, and emits
    // finished before takeLine returns.
    EXPECT_TRUE(driver.takeLine(u"3"));
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(driver.takeLine(u"0"));
    ASSERT_EQ(finished.count(), 1);
    const auto report = finished.at(0).at(0).value<RejectionSequence::Report>();
    EXPECT_EQ(report.outcome, Outcome::CutOff);
    EXPECT_TRUE(report.answeredWithAta);
    EXPECT_FALSE(driver.running());
    EXPECT_FALSE(driver.takeLine(u"0"));
    // Gives a pause timer left running time to show itself as a second signal or a fourth write.
    QTest::qWait(int(kPauseMs) * 2);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(writes.size(), 3u);
}

TEST(RejectionDriver, AFailedFirstWriteFinishesAtOnceAndNothingFollows) {
    // Counts the tries, since a refused write leaves nothing else to look at.
    int attempts = 0;
    RejectionDriver driver(
        [&](const QByteArray&) {
            ++attempts;
            return false;
        },
        OffHookMode::Ath1, 10);
    QSignalSpy finished(&driver, &RejectionDriver::finished);
    driver.start();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).value<RejectionSequence::Report>().outcome,
              Outcome::WriteFailed);
    QTest::qWait(50);
    EXPECT_EQ(attempts, 1);
    EXPECT_FALSE(driver.takeLine(u"0"));
}

}  // namespace
