#include "traysystem.h"

namespace lineko {

SystemTrayArea::SystemTrayArea(QObject* parent) : QObject(parent) {}

SystemTrayArea::~SystemTrayArea() = default;

bool SystemTrayArea::add(const QIcon& icon, const QString& tip) {
    // Asked anew at every add: a tray host that appears after start is used.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    if (!icon_) {
        icon_ = std::make_unique<QSystemTrayIcon>();
        connect(icon_.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (!bandeja_) return;
                    if (reason == QSystemTrayIcon::DoubleClick) bandeja_->RestaurarVentana();
                });
    }
    icon_->setIcon(icon);
    icon_->setToolTip(tip);
    icon_->show();
    return icon_->isVisible();
}

bool SystemTrayArea::remove() {
    if (!icon_ || !icon_->isVisible()) return false;
    icon_->hide();
    return true;
}

void SystemTrayArea::attach(IconoBandeja& bandeja) { bandeja_ = &bandeja; }

}  // namespace lineko
