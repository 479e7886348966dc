// Where calls begin and end, from rings and caller reports with their times.

#include <gtest/gtest.h>

#include <vector>

#include "history/calltracker.h"

namespace {

using namespace lineko::history;

const QDateTime kBase(QDate(2024, 3, 9), QTime(20, 38, 0));

struct Event {
    double at;  // seconds after kBase
    bool ring;  // a ring, else a report of `caller`
    CallerData caller = {};
};
Event ringAt(double at) { return {at, true}; }
Event reportAt(double at, CallerData caller) { return {at, false, caller}; }

struct Expected {
    double start;
    CallerData caller;
    bool reported;
    int rings;
};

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
        const QDateTime at = kBase.addMSecs(qint64(e.at * 1000));
        keep(e.ring ? tracker.ring(at) : tracker.report(e.caller, at));
        last = e.at;
    }
    keep(tracker.advance(kBase.addSecs(qint64(last) + 60)));
    return ended;
}

TEST(CallTracker, CallsFromRingsAndReports) {
    const CallerData ana{"8475550001", NoNumberReason::None, "ANA, GÓMEZ"};
    const CallerData hidden{"", NoNumberReason::Private, ""};
    const CallerData bob{"5550123", NoNumberReason::None, ""};
    const struct {
        const char* name;
        std::vector<Event> events;
        std::vector<Expected> calls;
    } cases[] = {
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Call> calls = run(c.events);
        ASSERT_EQ(calls.size(), c.calls.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(calls[i].serial, int(i) + 1);
            EXPECT_EQ(calls[i].firstRing, kBase.addMSecs(qint64(c.calls[i].start * 1000)));
            EXPECT_EQ(calls[i].caller, c.calls[i].caller);
            EXPECT_EQ(calls[i].reported, c.calls[i].reported);
            EXPECT_EQ(calls[i].rings, c.calls[i].rings);
        }
    }
}

// What the log acts on: the start at the first ring (with a report that came
// ahead of it), the report as news, the end 8 s after the last ring.
TEST(CallTracker, ChangesComeAsTheyHappenAndTheDeadlineFollowsTheLastRing) {
    CallTracker tracker;
    const CallerData ana{"8475550001", NoNumberReason::None, "ANA"};
    EXPECT_FALSE(tracker.deadline());
    EXPECT_TRUE(tracker.ring(kBase).size() == 1);
    EXPECT_EQ(tracker.deadline(), kBase.addSecs(8));
    const CallChanges reported = tracker.report(ana, kBase.addSecs(1));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].kind, CallChange::Reported);
    EXPECT_EQ(reported[0].call.caller, ana);
    const CallChanges rang = tracker.ring(kBase.addSecs(5));
    ASSERT_EQ(rang.size(), 1u);
    EXPECT_EQ(rang[0].kind, CallChange::Rang);
    EXPECT_EQ(tracker.deadline(), kBase.addSecs(13));
    EXPECT_TRUE(tracker.advance(kBase.addMSecs(12999)).empty());
    const CallChanges ended = tracker.advance(kBase.addSecs(13));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].kind, CallChange::Ended);
    EXPECT_EQ(ended[0].call.rings, 2);
    EXPECT_FALSE(tracker.current());
    EXPECT_FALSE(tracker.deadline());

    // A ring long after the end of the last call and with no advance between:
    // the old call ends first, then the new one starts.
    tracker.ring(kBase.addSecs(100));
    const CallChanges next = tracker.ring(kBase.addSecs(200));
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0].kind, CallChange::Ended);
    EXPECT_EQ(next[1].kind, CallChange::Started);
    EXPECT_EQ(next[1].call.serial, 3);
}

}  // namespace

namespace {

// The modem line's merged caller data, as the history keeps it: report lines in,
// what the history records out.
TEST(CallerFromReport, KeepsTheNumberOrItsReasonAndTheName) {
    using lineko::CallerAbsence;
    using lineko::CallerField;
    using lineko::CallerLine;
    struct Case {
        const char* what;
        std::vector<CallerLine> lines;
        CallerData expected;
    } cases[] = {
        {"no report", {}, {}},
        {"number and name",
         {{CallerField::of("8475550001"), std::nullopt}, {std::nullopt, CallerField::of("ANA")}},
         {"8475550001", NoNumberReason::None, "ANA"}},
        {"private",
         {{CallerField::missing(CallerAbsence::Private), std::nullopt}},
         {"", NoNumberReason::Private, ""}},
        {"unavailable, name withheld",
         {{CallerField::missing(CallerAbsence::Unavailable),
           CallerField::missing(CallerAbsence::Private)}},
         {"", NoNumberReason::Unavailable, ""}},
        {"a reason for no number that names none",
         {{CallerField::missing(CallerAbsence::NotSent), std::nullopt}},
         {"", NoNumberReason::NotSent, ""}},
        {"only a name",
         {{std::nullopt, CallerField::of("JUAN")}},
         {"", NoNumberReason::None, "JUAN"}},
    };
    for (const Case& c : cases) {
        lineko::CallerData merged;
        for (const CallerLine& line : c.lines) merged.merge(line);
        EXPECT_EQ(callerFromReport(merged), c.expected) << c.what;
    }
}

}  // namespace
