#include "ui/traysystem.h"

namespace lineko {

SystemTrayArea::SystemTrayArea(std::function<bool()> available, QObject* parent)
    : QObject(parent), available_(std::move(available)) {}

SystemTrayArea::~SystemTrayArea() = default;

bool SystemTrayArea::add(const QIcon& icon, const QString& tip) {
    // Asked anew at every add: a tray host that appears after start is used.
    if (!available_ || !available_()) return false;
    // One icon only, as the notification area keeps one per window.
    if (icon_ != nullptr && icon_->isVisible()) return false;
    if (icon_ == nullptr) {
        icon_ = new QSystemTrayIcon(this);
        // Queued: acting on a click can take the icon away, and Qt's icon must
        // not be torn down inside its own mouse handling.
        connect(icon_, &QSystemTrayIcon::activated, this, &SystemTrayArea::activate,
                Qt::QueuedConnection);
    }
    icon_->setIcon(icon);
    icon_->setToolTip(tip);
    icon_->show();
    return true;
}

bool SystemTrayArea::remove() {
    if (icon_ == nullptr || !icon_->isVisible()) return false;
    icon_->hide();
    return true;
}

void SystemTrayArea::attach(IconoBandeja& trayIcon) { trayIcon_ = &trayIcon; }

void SystemTrayArea::activate(QSystemTrayIcon::ActivationReason reason) {
    if (!trayIcon_) return;
    switch (reason) {
        case QSystemTrayIcon::DoubleClick:
            trayIcon_->RestaurarVentana();
            break;
        case QSystemTrayIcon::Context:
            trayIcon_->MenuIcono();
            break;
        default:
            // A single left click, the middle button: nothing.
            break;
    }
}

}  // namespace lineko
