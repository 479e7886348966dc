#include "ui/iconobandeja.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QStyleHints>
#include <algorithm>

#include "ui/taskbarentry.h"

namespace lineko {

IconoBandeja::IconoBandeja(TrayArea& area, Windial* window, QObject* parent)
    : QObject(parent), area_(area), window_(window) {
    // The window closing (the session ending, say) while the menu waits for a
    // choice: the menu goes too, so the program is not held open by it.
    if (window)
        connect(window, &Windial::closing, this, [this] {
            if (openMenu_) openMenu_->close();
        });
    holdTimer_.setSingleShot(true);
    connect(&holdTimer_, &QTimer::timeout, this, &IconoBandeja::leaveWhenShown);
}

IconoBandeja::~IconoBandeja() = default;

void IconoBandeja::PrepararIcono() {
    // The icon is set up again before every add, but loaded once: every new QIcon
    // has a cache key of its own, so each trip to the tray would leave one more
    // scaled picture in Qt's pixmap cache.
    if (icon_.isNull()) icon_ = QIcon(kIconName);
    tip_ = kTip;
}

void IconoBandeja::MostrarIcono() {
    if (!area_.add(icon_, tip_)) return;
    hideWindow();
    ENBANDEJA = 1;
}

void IconoBandeja::hideWindow() {
    // Withdrawn, not kept iconified: window managers take the deiconify of a
    // window they keep for the user's own wish to see it (openbox activates it,
    // keyboard and all), while a window mapped anew with a user time of 0 is
    // shown without the focus by all of them. A window mapped anew is also
    // listed anew by every task bar (LXQt's never listed one again that had
    // left it while iconified).
    if (window_) {
        // Hidden, the minimised window leaves the screen and the task bar alike.
        window_->hide();
        // The window system's window is made anew, unmapped and normal: on X11 a
        // window that was iconified and then hidden comes back iconic with some
        // window managers when shown again, straight back into the tray. The
        // widget itself stays minimised, which the placement stored from the tray
        // must say.
        if (QWindow* native = window_->windowHandle()) {
            native->destroy();
            native->setWindowStates(Qt::WindowNoState);
            native->create();
        }
    }
}

void IconoBandeja::RestaurarVentana(RestoreCause cause) {
    if (ENBANDEJA == 0) return;
    restore(cause);
}

void IconoBandeja::restoreForRing() { restore(RestoreCause::Ring); }

void IconoBandeja::restore(RestoreCause cause) {
    if (ENBANDEJA == 1) {
        // A later click while the icon waits holds it the longer.
        const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        const qint64 until = clock_.steadyMs() + iconHoldMs(cause, interval);
        holdUntilMs_ = leaving_ ? std::max(holdUntilMs_, until) : until;
        leaving_ = true;
        // On screen is told by the window system's window, made when first shown.
        if (window_ && window_->windowHandle() && watchedHandle_ != window_->windowHandle()) {
            watchedHandle_ = window_->windowHandle();
            watchedHandle_->installEventFilter(this);
        }
    }
    emit restoreRequested(cause);
    if (leaving_) leaveWhenShown();
}

bool IconoBandeja::windowOnScreen() const {
    return window_ && window_->isVisible() && !window_->isMinimized() && window_->windowHandle() &&
           window_->windowHandle()->isExposed();
}

void IconoBandeja::leaveWhenShown() {
    if (!leaving_) return;
    const qint64 now = clock_.steadyMs();
    if (!iconMayLeave(windowOnScreen(), now, holdUntilMs_)) {
        // The window's exposure calls again; so does the end of the hold.
        if (now < holdUntilMs_) holdTimer_.start(int(holdUntilMs_ - now));
        return;
    }
    leaving_ = false;
    holdTimer_.stop();
    if (ENBANDEJA == 1 && area_.remove()) ENBANDEJA = 0;
}

void IconoBandeja::keepInTray() {
    if (!leaving_) return;
    leaving_ = false;
    holdTimer_.stop();
    hideWindow();
}

void IconoBandeja::CerrarDesdeIcono() {
    leaving_ = false;
    holdTimer_.stop();
    if (ENBANDEJA == 1 && area_.remove()) ENBANDEJA = 0;
    emit closeRequested();
}

std::unique_ptr<QMenu> IconoBandeja::buildMenu() const {
    auto menu = std::make_unique<QMenu>();
    int choice = 0;
    for (const QString& item : kMenuText.split(QLatin1Char('|'))) {
        if (item == QLatin1String("-")) {
            menu->addSeparator();
            continue;
        }
        menu->addAction(item)->setData(++choice);
    }
    return menu;
}

void IconoBandeja::MenuIcono() {
    // A second click on the icon while the menu is open must not stack a second one.
    if (openMenu_) return;
    std::unique_ptr<QMenu> menu = buildMenu();
    openMenu_ = menu.get();
    emit menuOpened();
    QAction* chosen = menu->exec(QCursor::pos());
    const int choice = chosen != nullptr ? chosen->data().toInt() : 0;
    openMenu_ = nullptr;
    emit menuClosed();
    actOnMenuChoice(choice);
}

void IconoBandeja::actOnMenuChoice(int choice) {
    if (choice == kChoiceRestore) RestaurarVentana();
    if (choice == kChoiceClose) CerrarDesdeIcono();
}

bool IconoBandeja::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedHandle_ && event->type() == QEvent::Expose && leaving_)
        // After the window system's own handling, which makes the window exposed.
        QMetaObject::invokeMethod(this, &IconoBandeja::leaveWhenShown, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

}  // namespace lineko
