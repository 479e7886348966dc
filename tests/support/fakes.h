#pragma once

// The scriptable stand-ins for every seam of the windows: the serial line and
// the line's view (tests/support/fakeline.h), and the notification area.

#include <QIcon>
#include <QString>
#include <QStringList>

#include "tests/support/fakeline.h"
#include "ui/iconobandeja.h"

namespace lineko::testing {

// A notification area whose add and remove can fail, as a desktop's can. Each
// call goes into `log`, which a test may share with other recorders to check
// the order of things.
class FakeTrayArea : public TrayArea {
public:
    FakeTrayArea() : log_(ownLog_) {}
    explicit FakeTrayArea(QStringList& log) : log_(log) {}

    bool available = true;
    bool removeFails = false;
    bool shown = false;
    int icons = 0;  // icons on the desktop right now
    int adds = 0;
    QIcon lastIcon;
    QString lastTip;

    bool add(const QIcon& icon, const QString& tip) override {
        log_ << QStringLiteral("add");
        if (!available || shown) return false;
        shown = true;
        ++icons;
        ++adds;
        lastIcon = icon;
        lastTip = tip;
        return true;
    }
    bool remove() override {
        log_ << QStringLiteral("remove");
        if (!shown || removeFails) return false;
        shown = false;
        --icons;
        return true;
    }
    QStringList& log() { return log_; }

private:
    QStringList ownLog_;
    QStringList& log_;
};

}  // namespace lineko::testing
