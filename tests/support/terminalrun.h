#pragma once

// Runs the main window as the program does, driven directly by the test: the
// window opens, the script acts on it, and the window is closed afterwards
// unless the script has closed it, so a failed expectation never hangs a test.

#include <gtest/gtest.h>

#include <QTest>
#include <functional>

#include "ui/terminal.h"

namespace lineko::testing {

inline void closeAndWait(Terminal& terminal) {
    if (!terminal.isClosed()) terminal.closeWindow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return terminal.isClosed(); }, 5000));
}

inline void runTerminal(Terminal& terminal, const std::function<void(Windial&)>& script) {
    terminal.open();
    Windial& w = *terminal.window();
    if (w.isVisible()) {
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w, 2000));
    }
    script(w);
    closeAndWait(terminal);
}

}  // namespace lineko::testing
