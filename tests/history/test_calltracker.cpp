// Where calls begin and end, from rings and caller reports with their times.

#include <gtest/gtest.h>

#include <vector>

#include "history/calllog.h"
#include "history/calltracker.h"
#include "tests/support/faketime.h"
#include "tests/support/qtprinters.h"

namespace {

using namespace lineko::history;
using lineko::CallerAbsence;
using lineko::CallerData;

const QDateTime kBase(QDate(2024, 3, 9), QTime(20, 38, 0));
constexpr double kHour = 3600;

struct Event {
    double at;  // seconds after the start, on the monotonic clock
    bool ring;  // a ring, else a report of `caller`
    CallerData caller = {};
    double wallShift = 0;  // how far the wall clock has been set off, in seconds
};
Event ringAt(double at, double wallShift = 0) { return {at, true, {}, wallShift}; }
Event reportAt(double at, CallerData caller, double wallShift = 0) {
    return {at, false, caller, wallShift};
}

struct Expected {
    double start;  // seconds after kBase on the wall clock
    CallerData caller;
    bool reported;
    int rings;
};

qint64 ms(double seconds) { return qint64(seconds * 1000); }

// Feeds the events, then lets a minute pass; gives every call that ended.
std::vector<Call> run(const std::vector<Event>& events) {
    CallTracker tracker;
    std::vector<Call> ended;
    auto keep = [&](const CallChanges& changes) {
        for (const CallChange& c : changes)
            if (c.kind == CallChange::Ended) ended.push_back(c.call);
    };
    double last = 0;
    for (const Event& e : events) {
        const QDateTime wall = kBase.addMSecs(ms(e.at + e.wallShift));
        keep(e.ring ? tracker.ring(ms(e.at), wall) : tracker.report(e.caller, ms(e.at)));
        last = e.at;
    }
    keep(tracker.advance(ms(last + 60)));
    return ended;
}

struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<Expected> calls;
};

void expectCalls(const Case& c) {
    SCOPED_TRACE(c.name);
    const std::vector<Call> calls = run(c.events);
    ASSERT_EQ(calls.size(), c.calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].serial, int(i) + 1);
        EXPECT_EQ(calls[i].firstRing, kBase.addMSecs(ms(c.calls[i].start)));
        EXPECT_EQ(calls[i].caller, c.calls[i].caller);
        EXPECT_EQ(calls[i].reported, c.calls[i].reported);
        EXPECT_EQ(calls[i].rings, c.calls[i].rings);
    }
}

const CallerData ana = CallerData::ofNumber("8475550001", "ANA, GÓMEZ");
const CallerData hidden = CallerData::withoutNumber(CallerAbsence::Private);
const CallerData bob = CallerData::ofNumber("5550123");

TEST(CallTracker, CallsFromRingsAndReports) {
    const Case cases[] = {
        {"report between the first and second ring",
         {ringAt(0), reportAt(1.5, ana), ringAt(5)},
         {{0, ana, true, 2}}},
        {"report just ahead of the first ring",
         {reportAt(0, ana), ringAt(0.4), ringAt(5.4)},
         {{0.4, ana, true, 2}}},
        {"report in the same burst as the ring, before it",
         {reportAt(2, hidden), ringAt(2)},
         {{2, hidden, true, 1}}},
        {"a report with no ring after it is no call", {reportAt(0, ana)}, {}},
        {"a report long before the ring belongs to no call",
         {reportAt(0, ana), ringAt(20)},
         {{20, {}, false, 1}}},
        {"one call with five rings",
         {ringAt(0), reportAt(1, bob), ringAt(5), ringAt(10), ringAt(15.5), ringAt(21)},
         {{0, bob, true, 5}}},
        {"two calls 9 s apart",
         {ringAt(0), reportAt(1, ana), ringAt(5), ringAt(14), reportAt(15, bob)},
         {{0, ana, true, 2}, {14, bob, true, 1}}},
        {"rings 7.9 s apart are one call", {ringAt(0), ringAt(7.9)}, {{0, {}, false, 2}}},
        {"rings exactly 8 s apart are two calls",
         {ringAt(0), ringAt(8)},
         {{0, {}, false, 1}, {8, {}, false, 1}}},
        {"a call with no report", {ringAt(0), ringAt(5), ringAt(10)}, {{0, {}, false, 3}}},
        {"a report repeated at every ring is kept once, the newest wins",
         {ringAt(0), reportAt(1, bob), ringAt(5), reportAt(6, bob), reportAt(7, ana)},
         {{0, ana, true, 2}}},
        {"a report after the call ended waits for the next call",
         {ringAt(0), reportAt(9, bob), ringAt(10)},
         {{0, {}, false, 1}, {10, bob, true, 1}}},
    };
    for (const Case& c : cases) expectCalls(c);
}

// The wall clock set back or forward (by hand, by a time server, by a clock kept
// in local time at a change of daylight saving time) moves no call: calls are
// framed on the monotonic clock, and the wall clock only dates them.
TEST(CallTracker, AWallClockSetBackOrForwardMovesNoCall) {
    const Case cases[] = {
        {"set back 1 h between two calls: the second is a call of its own",
         {ringAt(0), reportAt(1, ana), ringAt(5), ringAt(60, -kHour), reportAt(61, bob, -kHour)},
         {{0, ana, true, 2}, {60 - kHour, bob, true, 1}}},
        {"set back 1 h, the next call 9 s after the last ring",
         {ringAt(0), reportAt(1, ana), ringAt(9, -kHour)},
         {{0, ana, true, 1}, {9 - kHour, {}, false, 1}}},
        {"set back 1 h during a call: still one call",
         {ringAt(0), reportAt(1, ana), ringAt(5, -kHour), ringAt(10, -kHour)},
         {{0, ana, true, 3}}},
        {"set forward 1 h during a call: still one call",
         {ringAt(0), reportAt(1, ana), ringAt(5, kHour)},
         {{0, ana, true, 2}}},
        {"set forward 1 h between a report and its ring: the report is the call's",
         {reportAt(0, ana), ringAt(0.4, kHour)},
         {{0.4 + kHour, ana, true, 1}}},
    };
    for (const Case& c : cases) expectCalls(c);
}

// What the log acts on: the start at the first ring (with a report that came
// ahead of it), the report as news, the end 8 s after the last ring.
TEST(CallTracker, ChangesComeAsTheyHappenAndTheDeadlineFollowsTheLastRing) {
    CallTracker tracker;
    const CallerData caller = CallerData::ofNumber("8475550001", "ANA");
    EXPECT_FALSE(tracker.deadline());
    EXPECT_TRUE(tracker.ring(0, kBase).size() == 1);
    EXPECT_EQ(tracker.deadline(), 8000);
    const CallChanges reported = tracker.report(caller, 1000);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].kind, CallChange::Reported);
    EXPECT_EQ(reported[0].call.caller, caller);
    const CallChanges rang = tracker.ring(5000, kBase.addSecs(5));
    ASSERT_EQ(rang.size(), 1u);
    EXPECT_EQ(rang[0].kind, CallChange::Rang);
    EXPECT_EQ(tracker.deadline(), 13000);
    EXPECT_TRUE(tracker.advance(12999).empty());
    const CallChanges ended = tracker.advance(13000);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].kind, CallChange::Ended);
    EXPECT_EQ(ended[0].call.rings, 2);
    EXPECT_FALSE(tracker.current());
    EXPECT_FALSE(tracker.deadline());

    // A report waits for its ring until 8 s have passed.
    tracker.report(caller, 50000);
    EXPECT_EQ(tracker.deadline(), 58001);

    // A ring long after the end of the last call and with no advance between:
    // the old call ends first, then the new one starts.
    tracker.ring(100000, kBase.addSecs(100));
    const CallChanges next = tracker.ring(200000, kBase.addSecs(200));
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0].kind, CallChange::Ended);
    EXPECT_EQ(next[1].kind, CallChange::Started);
    EXPECT_EQ(next[1].call.serial, 3);
}

// The log reads both clocks: the monotonic one frames and ends the calls, the wall
// clock dates them; a wall clock set back neither merges the next call into the
// last nor keeps a call from ending.
TEST(CallLog, FramesOnTheMonotonicClockAndDatesOnTheWallClock) {
    lineko::testing::FakeTime time(kBase);
    CallLog log(nullptr, time);
    std::vector<Call> started, ended;
    QObject::connect(&log, &CallLog::callStarted, [&](const Call& c) { started.push_back(c); });
    QObject::connect(&log, &CallLog::callEnded, [&](const Call& c) { ended.push_back(c); });

    log.ring();
    time.advance(1000);
    log.report(ana);
    time.wall = time.wall.addSecs(-3600);
    time.advance(7000);
    log.checkEnd();
    ASSERT_EQ(ended.size(), 1u) << "the call ends 8 s after its ring, whatever the wall clock";
    EXPECT_EQ(ended[0].caller, ana);

    time.advance(2000);
    log.ring();
    time.advance(1000);
    log.report(bob);
    time.advance(8000);
    log.checkEnd();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].firstRing, kBase);
    EXPECT_EQ(started[1].firstRing, kBase.addSecs(10 - 3600));
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[0].caller, ana) << "the earlier call keeps its caller";
    EXPECT_EQ(ended[1].caller, bob);
}

// The log's own marks: the book's name on every call it tells of, and the
// mark of a call cut off, on the call in progress or, for a report that came
// ahead of its ring, on the call that ring starts; an earlier call never.
TEST(CallLog, NamesEachCallFromTheBookAndMarksTheOneCutOff) {
    lineko::testing::FakeTime time(kBase);
    CallLog log(nullptr, time);
    log.setNamer([](const lineko::CallerData& c) {
        return c.number.text == ana.number.text ? QStringLiteral("Ana (libro)") : QString();
    });
    std::vector<std::pair<std::string, Call>> told;
    const auto keep = [&](const char* what) {
        return [&told, what](const Call& c) { told.emplace_back(what, c); };
    };
    QObject::connect(&log, &CallLog::callReported, keep("reported"));
    QObject::connect(&log, &CallLog::callMarked, keep("marked"));
    QObject::connect(&log, &CallLog::callEnded, keep("ended"));

    EXPECT_FALSE(log.markBlocked(true)) << "no call yet, and no report waiting";
    log.ring();
    log.report(ana);
    EXPECT_TRUE(log.markBlocked(true));
    time.advance(9000);
    log.checkEnd();
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0].first, "reported");
    EXPECT_EQ(told[0].second.marks, (CallMarks{QStringLiteral("Ana (libro)"), false}));
    EXPECT_EQ(told[1].first, "marked");
    EXPECT_EQ(told[1].second.marks, (CallMarks{QStringLiteral("Ana (libro)"), true}));
    EXPECT_EQ(told[2].first, "ended");
    EXPECT_TRUE(told[2].second.marks.blocked);

    // The next call is not marked; then a report ahead of its ring.
    told.clear();
    log.ring();
    log.report(bob);
    time.advance(9000);
    log.checkEnd();
    log.report(bob);
    EXPECT_FALSE(log.markBlocked(true));
    time.advance(500);
    log.ring();
    time.advance(9000);
    log.checkEnd();
    std::vector<bool> ends;
    for (const auto& [what, call] : told)
        if (what == "ended") ends.push_back(call.marks.blocked);
    EXPECT_EQ(ends, (std::vector<bool>{false, true}));
    for (const auto& [what, call] : told) EXPECT_EQ(call.marks.bookName, QString()) << what;
}

}  // namespace
