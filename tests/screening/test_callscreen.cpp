// The screening of the line's calls without a line: which reports start a
// rejection and which never do, a write that fails, the names the book gives,
// and the book read again in a new region.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "screening/callscreen.h"
#include "tests/support/qtprinters.h"

namespace {

using lineko::CallerAbsence;
using lineko::CallerData;
using namespace lineko::screening;

// Runs a CallScreen on a made-up line: the fixture's functions record what is written and answer
// from plain flags. A test fills the book, reports a call with numberCame() and plays the modem by
// passing its answers to takeLine(), while signal spies count how the rejection goes. The spies
// must exist before the report, because a rejection can start inside numberCame() itself. Later
// steps need the event loop, so the tests wait for them.
struct Fixture {
    explicit Fixture(ScreeningSettings settings = {}) {
        CallScreen::Line line;
        // The functions capture the fixture and read its flags when called, so a test may change a
        // flag at any time, but the fixture must not be moved.
        line.write = [this](const QByteArray& command) {
            // A refused write is not recorded, so the list holds only commands the line accepted.
            if (failWrites) return false;
            written << command;
            return true;
        };
        line.ourCallGoingOn = [this] { return ours; };
        line.canHangUp = [this] { return canHangUp; };
        // Overrides whatever pause the test passed in, to stay well within the waits of two and
        // three seconds.
        settings.pauseSeconds = 1;
        screen = std::make_unique<CallScreen>(std::move(line), settings);
    }
    QList<QByteArray> written;
    bool failWrites = false;
    bool ours = false;
    bool canHangUp = true;
    // Declared last and so destroyed first, while the flags and the list its functions use still
    // exist.
    std::unique_ptr<CallScreen> screen;
};

ScreeningSettings inRegion(const char* region) {
    ScreeningSettings s;
    s.region = QString::fromLatin1(region);
    return s;
}

TEST(CallScreen, StartsARejectionOnlyForWhatTheBookOrASwitchBlocks) {
    const QList<AgendaEntry> book{{"955550123", "Publicidad", EntryAction::Block},
                                  {"8475550001", "Ana", EntryAction::Allow}};
    const struct {
        const char* what;
        CallerData caller;
        bool blockPrivate;
        bool ours;
        bool withBook;
        bool rejected;
    } cases[] = {
        {"a blocked entry", CallerData::ofNumber("+34955550123"), false, false, true, true},
        {"an allowed entry", CallerData::ofNumber("8475550001"), false, false, true, false},
        {"an unknown number", CallerData::ofNumber("5550199"), false, false, true, false},
        {"during a call of ours", CallerData::ofNumber("955550123"), false, true, true, false},
        {"withheld, switch off", CallerData::withoutNumber(CallerAbsence::Private), false, false,
         true, false},
        {"withheld, switch on, no book", CallerData::withoutNumber(CallerAbsence::Private), true,
         false, false, true},
        {"no report at all", CallerData(), true, false, true, false},
        {"no book, no switch", CallerData::ofNumber("955550123"), false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScreeningSettings settings = inRegion("ES");
        settings.switches.blockPrivate = c.blockPrivate;
        // A new screen for each case, so a rejection still running from one cannot hold up the
        // next.
        Fixture f(settings);
        if (c.withBook) f.screen->setEntries(book);
        f.ours = c.ours;
        QSignalSpy started(f.screen.get(), &CallScreen::rejectionStarted);
        f.screen->numberCame(c.caller);
        EXPECT_EQ(started.count(), c.rejected ? 1 : 0);
        // Right after the report only the off-hook command is out; ATH0 comes after the pause,
        // which this test does not wait for.
        EXPECT_EQ(f.written, c.rejected ? QList<QByteArray>{"ATH1\r"} : QList<QByteArray>{});
        EXPECT_EQ(f.screen->rejecting(), c.rejected);
    }
}

TEST(CallScreen, ACallerCutOffIsToldOnceAndTheLineIsHandedBack) {
    Fixture f(inRegion("ES"));
    f.screen->setEntries({{"955550123", "", EntryAction::Block}});
    QSignalSpy blocked(f.screen.get(), &CallScreen::callBlocked);
    QSignalSpy failed(f.screen.get(), &CallScreen::rejectionFailed);
    QSignalSpy ended(f.screen.get(), &CallScreen::rejectionEnded);
    f.screen->numberCame(CallerData::ofNumber("955550123"));
    // takeLine() returns true for a line that belongs to the rejection: first the echo of the
    // command, then "0", the modem's numeric OK.
    EXPECT_TRUE(f.screen->takeLine(u"ATH1"));
    EXPECT_TRUE(f.screen->takeLine(u"0"));
    EXPECT_FALSE(f.screen->takeLine(u"2")) << "a ring is never the rejection's";
    // A second report while it runs starts nothing more.
    f.screen->numberCame(CallerData::ofNumber("955550123"));
    // Exactly two commands also shows that the second report wrote nothing; another ATH1 would
    // make the list differ.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.written.size() == 2; }, 3000));
    EXPECT_EQ(f.written, (QList<QByteArray>{"ATH1\r", "ATH0\r"}));
    EXPECT_TRUE(f.screen->takeLine(u"0"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() == 1; }, 3000));
    ASSERT_EQ(blocked.count(), 1);
    EXPECT_EQ(blocked.at(0).at(0).value<CallerData>(), CallerData::ofNumber("955550123"));
    EXPECT_EQ(failed.count(), 0);
    EXPECT_FALSE(f.screen->rejecting());
    EXPECT_FALSE(f.screen->takeLine(u"0")) << "once done, nothing is the rejection's";
}

TEST(CallScreen, AFirstWriteThatFailsStartsNothingAndBlocksNothing) {
    Fixture f(inRegion("ES"));
    f.screen->setEntries({{"955550123", "", EntryAction::Block}});
    f.failWrites = true;
    QSignalSpy started(f.screen.get(), &CallScreen::rejectionStarted);
    QSignalSpy blocked(f.screen.get(), &CallScreen::callBlocked);
    QSignalSpy failed(f.screen.get(), &CallScreen::rejectionFailed);
    QSignalSpy ended(f.screen.get(), &CallScreen::rejectionEnded);
    f.screen->numberCame(CallerData::ofNumber("955550123"));
    // The end is signalled even though no start was, so a listener cannot count on the two coming
    // in pairs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() == 1; }, 2000));
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(blocked.count(), 0);
    EXPECT_EQ(failed.count(), 0) << "nothing began, so nothing is undone";
    // ERROR to ATA: begun, and not blocked.
    f.failWrites = false;
    // Replaces all the settings, the fixture's short pause included, so region and pause are set
    // again beside the new mode.
    f.screen->setSettings([] {
        ScreeningSettings s = inRegion("ES");
        s.mode = OffHookMode::Ata;
        s.pauseSeconds = 1;
        return s;
    }());
    f.screen->numberCame(CallerData::ofNumber("955550123"));
    // The list holds ATA alone because the failed ATH1 was never recorded.
    EXPECT_EQ(f.written, QList<QByteArray>{"ATA\r"});
    EXPECT_TRUE(f.screen->takeLine(u"4"));
    // The spies keep counting from the first report: this is the second end, but the first
    // failure, since only this time had a command gone out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() == 2; }, 2000));
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(blocked.count(), 0);
}

TEST(CallScreen, OnALineThatCannotHangUpABlockedCallIsMarkedAndNothingIsWritten) {
    Fixture f(inRegion("ES"));
    f.screen->setEntries({{"955550123", "", EntryAction::Block}});
    f.canHangUp = false;
    QSignalSpy started(f.screen.get(), &CallScreen::rejectionStarted);
    QSignalSpy blocked(f.screen.get(), &CallScreen::callBlocked);
    QSignalSpy failed(f.screen.get(), &CallScreen::rejectionFailed);
    QSignalSpy ended(f.screen.get(), &CallScreen::rejectionEnded);
    f.screen->numberCame(CallerData::ofNumber("955550123"));
    // Nothing is awaited in this test: with no command to send, start, block and end have all been
    // signalled by the time numberCame() returns.
    EXPECT_EQ(f.written, QList<QByteArray>{});
    ASSERT_EQ(started.count(), 1);
    // The signal's second argument is the status text, worded as decideCall() gives it for a
    // blocked entry.
    EXPECT_EQ(started.at(0).at(1).toString(),
              QStringLiteral("Llamada Bloqueada del Número: 955550123"));
    EXPECT_EQ(blocked.count(), 1);
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_FALSE(f.screen->rejecting());
    EXPECT_FALSE(f.screen->takeLine(u"0")) << "no rejection runs to take the line's answers";
    // An allowed number is left alone there too.
    f.screen->numberCame(CallerData::ofNumber("5550199"));
    EXPECT_EQ(started.count(), 1);
}

TEST(CallScreen, NamesComeFromTheBookInItsRegion) {
    Fixture f(inRegion("GB"));
    EXPECT_EQ(f.screen->bookName(CallerData::ofNumber("+441632960123")), QString());
    f.screen->setEntries({{"01632 960123", "  Tía Ana ", EntryAction::Allow},
                          {"955550123", "", EntryAction::Allow}});
    // The blanks around the stored name are gone, and the national spelling in the book answers
    // for the international one.
    EXPECT_EQ(f.screen->bookName(CallerData::ofNumber("+441632960123")), "Tía Ana");
    EXPECT_EQ(f.screen->bookName(CallerData::ofNumber("955550123")), QString());
    EXPECT_EQ(f.screen->bookName(CallerData::withoutNumber(CallerAbsence::Private)), QString());
    // In Spain the British number is a short local one, and meets only itself.
    f.screen->setSettings(inRegion("ES"));
    EXPECT_EQ(f.screen->book().rules().region(), "ES");
    EXPECT_EQ(f.screen->bookName(CallerData::ofNumber("+441632960123")), QString());
    EXPECT_EQ(f.screen->bookName(CallerData::ofNumber("01632 960123")), "Tía Ana");
    // A change of region reads the same entries anew, so the book does not have to be set again.
    EXPECT_EQ(f.screen->book().size(), 2);
}

}  // namespace
