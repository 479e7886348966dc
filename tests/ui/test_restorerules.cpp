// The rules of the window's return from the tray, as tables: which returns are
// the user's, how long the icon must stay after each, when it may leave, and
// when a window kept above after a ring drops back among the others.
#include <gtest/gtest.h>

#include "ui/restorerules.h"

namespace {

using lineko::RestoreCause;

TEST(RestoreRules, OnlyTheUsersOwnGesturesTakeTheKeyboardAndOnlyAClickHoldsTheIcon) {
    const struct {
        RestoreCause cause;
        bool users;
        qint64 holdAt400;  // with a double-click interval of 400 ms
    } cases[] = {
        {RestoreCause::Ring, false, 0},        {RestoreCause::HostGone, false, 0},
        {RestoreCause::IconClick, true, 400},  {RestoreCause::Menu, true, 0},
        {RestoreCause::Notification, true, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lineko::restoreIsUsers(c.cause), c.users) << int(c.cause);
        EXPECT_EQ(lineko::iconHoldMs(c.cause, 400), c.holdAt400) << int(c.cause);
    }
    // A desk that reports no interval holds nothing.
    EXPECT_EQ(lineko::iconHoldMs(RestoreCause::IconClick, 0), 0);
    EXPECT_EQ(lineko::iconHoldMs(RestoreCause::IconClick, -1), 0);
}

TEST(RestoreRules, TheIconLeavesOnlyWithTheWindowOnScreenAndTheHoldOver) {
    const struct {
        const char* what;
        bool onScreen;
        qint64 now, holdUntil;
        bool leaves;
    } cases[] = {
        {"shown, nothing holds it", true, 1000, 1000, true},
        {"shown, hold over long ago", true, 5000, 1400, true},
        {"shown, still within the double click", true, 1399, 1400, false},
        {"the desk has not shown the window", false, 5000, 1000, false},
        {"not shown and still held", false, 1000, 1400, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lineko::iconMayLeave(c.onScreen, c.now, c.holdUntil), c.leaves) << c.what;
}

TEST(RestoreRules, KeptAboveUntilTheUserActivatesAnotherProgramsWindow) {
    const quint32 terminal = 0x600001, mail = 0x700001, lineko = 0x400005;
    const struct {
        const char* what;
        quint32 before, now;
        bool nowIsOurs;
        bool drops;
    } cases[] = {
        {"the window manager names the same window again", terminal, terminal, false, false},
        {"the user clicks another program", terminal, mail, false, true},
        {"the user clicks the ringing window", terminal, lineko, true, false},
        {"and then back into the terminal", lineko, terminal, false, true},
        {"no active window for a moment", terminal, 0, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lineko::userActivatedAnother(c.before, c.now, c.nowIsOurs), c.drops) << c.what;
}

}  // namespace
