#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace lineko::testing {

// Closes a menu left open, so that a test that fails cannot wait for ever.
class MenuGuard {
public:
    MenuGuard() {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                fired_ = true;
                popup->close();
            }
        });
        timer_.start(5000);
    }
    bool fired() const { return fired_; }

private:
    QTimer timer_;
    bool fired_ = false;
};

}  // namespace lineko::testing
