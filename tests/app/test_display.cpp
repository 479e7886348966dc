/*
 * Runs planDisplay() over a table of made-up environments and compares its two answers: whether to
 * switch to xcb, and whether the X display has to be checked. The environments are plain values,
 * so no row needs a real display. The last test covers the line told when the display cannot be
 * opened.
 */
#include <gtest/gtest.h>

#include "app/display.h"

namespace {

using lineko::DisplayEnvironment;
using lineko::planDisplay;

// The environment's values stand in the order QT_QPA_PLATFORM, Wayland display, DISPLAY, session
// type.
struct PlanCase {
    const char* what;
    DisplayEnvironment environment;
    // True in the rows where the user chose no platform, something says Wayland and DISPLAY is not
    // empty.
    bool useXcb;
    // True where X will be used, by xcb's being forced, chosen first by the user, or left as the
    // default outside Wayland.
    bool checkX;
};

// A null QByteArray is a variable that is not set; an empty one is set to "".
const QByteArray unset;

TEST(Display, PlanFollowsTheSessionAndTheUsersChoice) {
    const PlanCase cases[] = {
        {"an X11 session", {unset, unset, ":0", "x11"}, false, true},
        {"nothing set at all: X, which is then told missing",
         {unset, unset, unset, unset},
         false,
         true},
        {"Wayland with XWayland", {unset, "wayland-0", ":0", "wayland"}, true, true},
        {"Wayland without the session type", {unset, "wayland-0", ":1", unset}, true, true},
        {"the session type alone says Wayland", {unset, unset, ":0", "wayland"}, true, true},
        {"Wayland with no X at all is left to Qt",
         {unset, "wayland-0", unset, "wayland"},
         false,
         false},
        {"an empty DISPLAY is no X", {unset, "wayland-0", "", "wayland"}, false, false},
        {"the user's xcb is checked", {"xcb", "wayland-0", ":0", "wayland"}, false, true},
        {"the user's wayland is kept", {"wayland", "wayland-0", ":0", "wayland"}, false, false},
        {"the user's offscreen needs no display", {"offscreen", unset, unset, unset}, false, false},
        {"fallbacks: the first one counts", {"xcb;offscreen", unset, ":0", unset}, false, true},
        {"fallbacks led by another platform", {"wayland;xcb", "w", ":0", unset}, false, false},
        {"an empty QT_QPA_PLATFORM is no choice", {"", "wayland-0", ":0", unset}, true, true},
    };
    for (const PlanCase& c : cases) {
        const auto plan = planDisplay(c.environment);
        EXPECT_EQ(plan.useXcb, c.useXcb) << c.what;
        EXPECT_EQ(plan.checkX, c.checkX) << c.what;
    }
}

TEST(Display, TheLineNamesTheDisplay) {
    EXPECT_EQ(lineko::cannotOpenDisplayLine(":42"),
              QByteArray("lineko: cannot open the display \":42\""));
    // A null name changes the wording instead of giving empty quotes.
    EXPECT_EQ(lineko::cannotOpenDisplayLine(QByteArray()),
              QByteArray("lineko: cannot open the display: DISPLAY is not set"));
}

}  // namespace
