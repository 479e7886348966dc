#include "ui/traysystem.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

namespace lineko {

SystemTrayArea::SystemTrayArea(std::function<bool()> available,
                               std::function<TrayKind()> detectKind, QObject* parent)
    : QObject(parent), available_(std::move(available)), detectKind_(std::move(detectKind)) {}

SystemTrayArea::~SystemTrayArea() {
    // Qt's icon goes before the menu it may still point to.
    delete icon_;
}

bool SystemTrayArea::add(const QIcon& icon, const QString& tip) {
    // Qt decides its kind of tray once, when it is first asked for one; the
    // question below is that moment, so the kind is decided just before it.
    if (!kind_) kind_ = detectKind_ ? detectKind_() : detectTrayKind();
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
        exportMenu();
    }
    icon_->setIcon(icon);
    icon_->setToolTip(*kind_ == TrayKind::StatusNotifier ? IconoBandeja::kSingleClickTip : tip);
    icon_->show();
    // The host showing the icon now is the one to follow; one met earlier may
    // have gone and been replaced since.
    hostWatcher_ = std::make_unique<TrayHostWatcher>(*kind_);
    connect(hostWatcher_.get(), &TrayHostWatcher::hostGone, this, &SystemTrayArea::hostGone);
    return true;
}

bool SystemTrayArea::remove() {
    if (icon_ == nullptr || !icon_->isVisible()) return false;
    icon_->hide();
    return true;
}

void SystemTrayArea::attach(IconoBandeja& trayIcon) { trayIcon_ = &trayIcon; }

void SystemTrayArea::exportMenu() {
    // A StatusNotifierItem host draws the menu itself, from the one Qt exports
    // over the bus. An XEmbed tray only passes the click on, and the tray code
    // opens its own menu and waits for the choice.
    if (*kind_ != TrayKind::StatusNotifier || !trayIcon_) return;
    menu_ = trayIcon_->buildMenu();
    for (QAction* action : menu_->actions()) {
        if (action->isSeparator()) continue;
        // Queued, as the clicks: the choice arrives inside Qt's handling of the
        // host's call, and may take the icon and its menu off the bus.
        connect(
            action, &QAction::triggered, this,
            [this, choice = action->data().toInt()] {
                if (trayIcon_) trayIcon_->actOnMenuChoice(choice);
            },
            Qt::QueuedConnection);
    }
    icon_->setContextMenu(menu_.get());
}

void SystemTrayArea::activate(QSystemTrayIcon::ActivationReason reason) {
    if (!trayIcon_ || !kind_) return;
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            // A single left click: the gesture StatusNotifierItem trays have in
            // place of the double click, which they never send.
            if (*kind_ == TrayKind::StatusNotifier)
                trayIcon_->RestaurarVentana(RestoreCause::IconClick);
            break;
        case QSystemTrayIcon::DoubleClick:
            if (*kind_ == TrayKind::XEmbed) trayIcon_->RestaurarVentana(RestoreCause::IconClick);
            break;
        case QSystemTrayIcon::Context:
            trayIcon_->MenuIcono();
            break;
        default:
            // The middle button: nothing.
            break;
    }
}

void SystemTrayArea::hostGone() {
    // With its host gone the icon is shown nowhere: a window in the tray would be
    // out of reach, so it comes back. On screen, nothing changes; the next trip
    // to the tray asks the desktop again.
    if (trayIcon_) trayIcon_->RestaurarVentana(RestoreCause::HostGone);
}

}  // namespace lineko
