/*
 * Settles, before Qt starts, whether the program runs on X and whether that display can be
 * reached. prepareDisplay takes one snapshot of the environment, planDisplay turns it into two
 * flags without changing anything, and prepareDisplay then acts on them: the platform variable
 * first, the trial connection second. It must run before the application object exists, since Qt
 * chooses its platform there.
 */
#include "app/display.h"

#include <QList>
#include <cstdio>

#if defined(LINEKO_HAVE_XCB)
#include <xcb/xcb.h>
#endif

namespace lineko {

namespace {

bool isSet(const QByteArray& value) { return !value.isEmpty(); }

QByteArray environmentValue(const char* name) {
    return qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray();
}

bool xDisplayOpens(const QByteArray& display) {
#if defined(LINEKO_HAVE_XCB)
    // xcb_connect returns an object even when it fails, so the error is asked for separately and
    // the object is released either way.
    xcb_connection_t* connection =
        xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    const bool opened = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return opened;
#else
    Q_UNUSED(display);
    return true;
#endif
}

}  // namespace

DisplayPlan planDisplay(const DisplayEnvironment& environment) {
    DisplayPlan plan;
    if (isSet(environment.qpaPlatform)) {
        // The user's choice, which may list fallbacks: "xcb;offscreen".
        plan.checkX = environment.qpaPlatform.split(';').first().trimmed() == "xcb";
        return plan;
    }
    // With WAYLAND_DISPLAY "wayland-0" and DISPLAY ":0" both flags end up true; without DISPLAY
    // both stay false and Qt chooses by itself.
    const bool waylandSession =
        isSet(environment.waylandDisplay) || environment.sessionType == "wayland";
    if (!waylandSession) {
        // Qt's own default on X11 desktops, and with no display at all.
        plan.checkX = true;
        return plan;
    }
    // A Wayland client cannot bring its own window to the front; XWayland can.
    plan.useXcb = isSet(environment.display);
    plan.checkX = plan.useXcb;
    return plan;
}

QByteArray cannotOpenDisplayLine(const QByteArray& display) {
    if (display.isEmpty())
        return QByteArrayLiteral("lineko: cannot open the display: DISPLAY is not set");
    return "lineko: cannot open the display \"" + display + '"';
}

bool prepareDisplay() {
    const DisplayEnvironment environment{
        environmentValue("QT_QPA_PLATFORM"),
        environmentValue("WAYLAND_DISPLAY"),
        environmentValue("DISPLAY"),
        environmentValue("XDG_SESSION_TYPE"),
    };
    const DisplayPlan plan = planDisplay(environment);
    if (plan.useXcb) qputenv("QT_QPA_PLATFORM", "xcb");
    if (plan.checkX && !xDisplayOpens(environment.display)) {
        std::fprintf(stderr, "%s\n", cannotOpenDisplayLine(environment.display).constData());
        return false;
    }
    return true;
}

}  // namespace lineko
