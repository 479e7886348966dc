#include "ui/terminal.h"

#include <QApplication>
#include <QWindow>
#include <memory>
#include <utility>

#include "core/limits.h"
#include "core/text.h"
#include "modem/callbacknumber.h"
#include "modem/callframing.h"
#include "settings/glo.h"
#include "settings/linesettings.h"
#include "ui/errorbox.h"
#include "ui/steps.h"
#include "ui/taskbarentry.h"
#include "ui/widgetplacement.h"
#include "ui/windowkeys.h"

namespace lineko {

Terminal::Terminal(SerialLine& port, TrayArea& tray, std::function<void(QWidget*)> runConfiguracion,
                   QObject* parent)
    : QObject(parent), port_(port), tray_(tray), runConfiguracion_(std::move(runConfiguracion)) {
    // The window definition is loaded before the procedure runs; it shows when opened.
    windial_ = std::make_unique<Windial>();
    trayIcon_ = std::make_unique<IconoBandeja>(tray_, windial_.get());
    connect(trayIcon_.get(), &IconoBandeja::restoreRequested, this, &Terminal::requestRestore);
    connect(trayIcon_.get(), &IconoBandeja::closeRequested, this, &Terminal::closeWindow);
    connect(trayIcon_.get(), &IconoBandeja::menuOpened, this, &Terminal::holdLine);
    connect(trayIcon_.get(), &IconoBandeja::menuClosed, this, &Terminal::releaseLine);
    connect(&port_, &SerialLine::burstReady, this, &Terminal::takeFromLine);
    connect(&port_, &SerialLine::portGone, this, &Terminal::onPortGone);
    connect(&port_, &SerialLine::portBack, this, &Terminal::onPortBack);
    callEndTimer_.setSingleShot(true);
    callEndTimer_.setInterval(int(CallFraming::kRingGapMs));
    connect(&callEndTimer_, &QTimer::timeout, this, &Terminal::dropAbove);
    setUpTimer_.setSingleShot(true);
    connect(&setUpTimer_, &QTimer::timeout, this, [this] {
        if (!closing_) setUpTimerRanOut(d_, port_, *this);
    });

    connect(windial_->dialButton(), &QAbstractButton::clicked, this, &Terminal::dialPressed);
    connect(windial_->hangUpButton(), &QAbstractButton::clicked, this, &Terminal::hangUpPressed);
    connect(windial_->configButton(), &QAbstractButton::clicked, this,
            &Terminal::configuracionPressed);
    connect(windial_->exitButton(), &QAbstractButton::clicked, this, &Terminal::exitPressed);
    connect(windial_->numberEntry(), &QLineEdit::textChanged, this,
            [this](const QString& text) { d_.NOTELEFONO = text.left(kNumberLength); });

    // The window's own events. Iconified, it goes to the tray: queued, not at
    // once, as showMinimized() makes the window visible again once the change
    // has been delivered, which would undo a hide.
    connect(windial_.get(), &Windial::iconified, this, &Terminal::toTray, Qt::QueuedConnection);
    // Every way out ends here, the window's close box too. The placement is
    // stored once the window has gone, as it was when it went.
    connect(windial_.get(), &Windial::closing, this, [this] {
        if (closing_) return;
        closing_ = true;
        QMetaObject::invokeMethod(this, &Terminal::finish, Qt::QueuedConnection);
    });
    // Esc sends the window to the tray; the drain of keys typed ahead of an
    // Enter holds the line, as it delivers other events too.
    connect(windial_.get(), &Windial::escapePressed, this, [this] {
        if (opened_) windial_->showMinimized();
    });
    keys_ = new WindowKeys(windial_.get(), [this](bool on) { on ? holdLine() : releaseLine(); });
    connect(windial_.get(), &Windial::enterPressed, keys_, &WindowKeys::handleEnter);
}

Terminal::~Terminal() { activeWatch_.reset(); }

void Terminal::followCallsOf(const Clock& clock) {
    if (!d_.clock) d_.clock = &clock;
    callEndsTold_ = true;
}

void Terminal::callBack(const QString& number) {
    if (!isOpen() || closing_ || !windial_->dialButton()->isEnabled()) return;
    // The number came from a caller: only its dial digits go to the modem.
    const std::optional<QString> dial = callBackNumber(number);
    if (!dial) return;
    windial_->numberEntry()->setText(*dial);
    d_.NOTELEFONO = *dial;
    dialPressed();
}

void Terminal::restoreAsked(RestoreCause cause) {
    if (trayIcon_->ENBANDEJA == 1)
        trayIcon_->RestaurarVentana(cause);
    else
        requestRestore(cause);
}

void Terminal::ringHeard() { emit lineRang(); }

void Terminal::callerReported(const CallerData& caller) { emit lineReportedCaller(caller); }

void Terminal::callerNumberCame(const CallerData& caller) { emit lineNumberCame(caller); }

bool Terminal::ourCallGoingOn() const {
    // A feed's dial button is always disabled: nothing is ever dialled there.
    if (feed_) return false;
    return !held_.dialEnabled.value_or(windial_->dialButton()->isEnabled());
}

bool Terminal::writeToLine(const QByteArray& command) {
    if (!isOpen() || closing_ || d_.PUERTO < 0) return false;
    return port_.WritePort(d_.PUERTO, command) >= 0;
}

void Terminal::showStatus(const QString& text) {
    setStatusLine(d_, text);
    redisplay();
}

void Terminal::lineTakenBack() {
    if (isOpen() && !closing_) linesTakenEnd(d_, port_, *this);
}

void Terminal::sendBackAfterRing() {
    if (closing_) return;
    // Not yet carried out: it need not be.
    if (held_.restoreForRing) {
        held_.restoreForRing = false;
        return;
    }
    if (restorePending_ && *restorePending_ == RestoreCause::Ring) {
        restorePending_.reset();
        return;
    }
    if (!std::exchange(ringBroughtBack_, false)) return;
    dropAbove();
    // As Esc does: to the tray, or the task bar without one.
    windial_->showMinimized();
}

// ---- The window ----

void Terminal::open() {
    if (opened_) return;
    // Settings and line come first, so that any error box shows before the window.
    LeerConfiguracion();
    if (feed_) {
        d_.PUERTO = -1;
        setDialEnabled(false);
        windial_->hangUpButton()->setEnabled(false);
    } else {
        setUpLine(d_, GLO, port_, *this);
    }

    redisplay();
    windial_->show();
    windial_->activateWindow();
    // The focus starts in the number entry, which its prompt stands before.
    windial_->numberEntry()->setFocus(Qt::OtherFocusReason);
    opened_ = true;
    trayIcon_->PrepararIcono();
    fetchPlacement(windial_.get(), kProcedureName);
    // What came during the set-up, if anything did.
    queueTakeFromLine();
}

void Terminal::closeWindow() {
    QMetaObject::invokeMethod(
        this, [this] { windial_->close(); }, Qt::QueuedConnection);
}

void Terminal::closeDown() {
    // A box or a menu waiting for the user goes first, so nothing holds the close.
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    closeWindow();
}

void Terminal::requestRestore(RestoreCause cause) {
    // At once: a ring costs the read and the map. Behind a box, a menu or the
    // configuration window it waits for them; the user's own restore, asked
    // meanwhile, is the one carried out then.
    if (!lineHeld())
        restore(cause);
    else if (!restorePending_ || !restoreIsUsers(*restorePending_))
        restorePending_ = cause;
}

void Terminal::holdLine() { ++holds_; }

void Terminal::releaseLine() {
    if (holds_ == 0 || --holds_ > 0) return;
    if (restorePending_) {
        const RestoreCause cause = *restorePending_;
        restorePending_.reset();
        restore(cause);
    }
    // What the line asked for meanwhile follows once the event loop is back, when
    // the box or menu that held it has gone.
    QMetaObject::invokeMethod(this, &Terminal::showHeldReactions, Qt::QueuedConnection);
    queueTakeFromLine();
}

void Terminal::showHeldReactions() {
    // Held again meanwhile: the next release brings them.
    if (lineHeld() || closing_) return;
    const HeldReactions held = std::exchange(held_, {});
    if (held.restoreForRing) restoreForRing();
    if (held.dialEnabled) setDialEnabled(*held.dialEnabled);
    if (held.hangUpEnabled) enableHangUp();
    if (held.selectNumberEntry) selectNumberEntry();
    if (held.redisplay) redisplay();
}

void Terminal::queueTakeFromLine() {
    if (takeQueued_) return;
    takeQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            takeQueued_ = false;
            takeFromLine();
        },
        Qt::QueuedConnection);
}

void Terminal::takeFromLine() {
    // Read when the bytes come, held or not: the time a ring comes is what frames
    // it into its call.
    if (!isOpen() || closing_) return;
    // One read per turn of the event loop: a flood from the line never keeps the
    // window from the user's input.
    if (pollLine(d_, port_, *this)) queueTakeFromLine();
}

void Terminal::onPortGone() {
    if (closing_) return;
    modemGone(d_, *this);
}

void Terminal::onPortBack(qint32 handle) {
    if (closing_) return;
    modemBack(d_, handle, port_, *this);
}

void Terminal::feedRang() {
    if (isOpen() && !closing_) feedRing(d_, *this);
}

void Terminal::feedReportedCaller(const CallerData& caller) {
    if (isOpen() && !closing_) feedCaller(d_, caller, *this);
}

void Terminal::feedGone() {
    if (isOpen() && !closing_) modemGone(d_, *this);
}

void Terminal::feedBack() {
    if (isOpen() && !closing_) lineko::feedBack(d_, *this);
}

void Terminal::finish() {
    if (closed_) return;
    emit aboutToClose();
    if (opened_) storePlacement(windial_.get(), kProcedureName);
    closed_ = true;
    emit closed();
}

void Terminal::toTray() {
    if (closing_) return;
    // Sent back while its icon still waits to leave: the icon is the one shown.
    if (trayIcon_->ENBANDEJA != 0) {
        trayIcon_->keepInTray();
        return;
    }
    trayIcon_->PrepararIcono();
    trayIcon_->MostrarIcono();
    if (trayIcon_->ENBANDEJA == 1) step("tray");
}

void Terminal::restore(RestoreCause cause) {
    if (closing_) return;
    QWidget* w = windial_.get();
    const bool users = restoreIsUsers(cause);
    // Unasked, the window must not take the keys the user is typing into another
    // program: it is shown where the user looks, without the focus. (Qt reads
    // the widget's attribute only when it makes the window; its window system
    // window takes the wish as a property.)
    w->setAttribute(Qt::WA_ShowWithoutActivating, !users);
    if (QWindow* native = w->windowHandle())
        native->setProperty("_q_showWithoutActivating", !users);
    if (!users && w->isVisible() && w->isMinimized()) {
        // Iconified on the task bar (no tray): a deiconify is the user's wish to
        // some window managers (openbox activates the window), a new map is not.
        w->hide();
        if (QWindow* native = w->windowHandle()) {
            native->destroy();
            native->setWindowStates(Qt::WindowNoState);
            native->create();
            native->setProperty("_q_showWithoutActivating", true);
        }
    }
    // A ring's return may be undone (sendBackAfterRing()); any other keeps the
    // window where the user wants it.
    if (cause == RestoreCause::Ring) {
        if (!w->isVisible() || w->isMinimized()) ringBroughtBack_ = true;
    } else {
        ringBroughtBack_ = false;
    }
    if (!users) prepareShowWithoutFocus(w);
    // Asked at every ring, before the map: a window made anew since the last one
    // has lost the state, and one mapped with it comes up above the others at once.
    if (cause == RestoreCause::Ring) setKeptAbove(w, true);
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->showNormal();
    w->setAttribute(Qt::WA_ShowWithoutActivating, false);
    if (QWindow* native = w->windowHandle()) native->setProperty("_q_showWithoutActivating", false);
    if (cause == RestoreCause::Ring) keepAboveForTheCall();
    if (users) {
        w->raise();
        if (!activateForUser(w)) w->activateWindow();
    }
    step("shown");
}

void Terminal::keepAboveForTheCall() {
    if (!callEndsTold_) callEndTimer_.start();
    if (keptAbove_) return;
    keptAbove_ = true;
    lastActive_ = activeWindow();
    activeWatch_ = std::make_unique<ActiveWindowWatch>();
    connect(activeWatch_.get(), &ActiveWindowWatch::activeWindowChanged, this,
            &Terminal::onActiveWindowChanged);
}

void Terminal::onActiveWindowChanged(quint32 window) {
    // None for a moment is the window manager's, between two windows: what counts
    // is the window named active next.
    if (window == 0) return;
    bool ours = false;
    for (QWidget* top : QApplication::topLevelWidgets())
        ours = ours || (top->internalWinId() != 0 && quint32(top->internalWinId()) == window);
    if (userActivatedAnother(lastActive_, window, ours))
        dropAbove();
    else
        lastActive_ = window;
}

void Terminal::callEnded() {
    ringBroughtBack_ = false;
    dropAbove();
}

void Terminal::dropAbove() {
    callEndTimer_.stop();
    if (!keptAbove_) return;
    keptAbove_ = false;
    activeWatch_.reset();
    setKeptAbove(windial_.get(), false);
}

void Terminal::dialPressed() {
    if (feed_) return;
    dial(d_, GLO, port_, *this);
    redisplay();
}

void Terminal::hangUpPressed() {
    if (feed_) return;
    hangUp(d_, port_, *this);
    redisplay();
}

void Terminal::configuracionPressed() {
    // The line is held while the configuration window is open: what the modem
    // sends meanwhile is read and framed into calls, and the main window shows
    // it once the configuration window has closed.
    if (runConfiguracion_) {
        holdLine();
        runConfiguracion_(windial_.get());
        releaseLine();
    }
    redisplay();
}

void Terminal::exitPressed() {
    closeLine(d_, port_);
    closeWindow();
}

void Terminal::showErrorBox(const QString& text) {
    QWidget* parent = opened_ ? windial_.get() : nullptr;
    holdLine();
    lineko::showErrorBox(parent, text);
    releaseLine();
}

void Terminal::selectNumberEntry() {
    if (lineHeld()) {
        held_.selectNumberEntry = true;
        return;
    }
    windial_->numberEntry()->setFocus(Qt::OtherFocusReason);
}

void Terminal::setDialEnabled(bool enabled) {
    // Nothing is dialled on a feed.
    if (feed_) enabled = false;
    if (lineHeld()) {
        held_.dialEnabled = enabled;
        return;
    }
    windial_->dialButton()->setEnabled(enabled);
    emit dialEnabledChanged(enabled);
}

void Terminal::enableHangUp() {
    if (feed_) return;
    if (lineHeld()) {
        held_.hangUpEnabled = true;
        return;
    }
    windial_->hangUpButton()->setEnabled(true);
}

void Terminal::startSetUpTimer(int ms) {
    if (ms == SetUpSequence::kNoTimer)
        setUpTimer_.stop();
    else
        setUpTimer_.start(ms);
}

void Terminal::restoreForRing() {
    if (lineHeld()) {
        held_.restoreForRing = true;
        return;
    }
    step("ring");
    trayIcon_->restoreForRing();
}

void Terminal::redisplay() {
    if (lineHeld()) {
        held_.redisplay = true;
        return;
    }
    QLineEdit* entry = windial_->numberEntry();
    if (!sameText(entry->text(), d_.NOTELEFONO)) entry->setText(clipBlanks(d_.NOTELEFONO));
    if (windial_->statusLine()->text() != d_.MENSAJE) {
        windial_->statusLine()->setText(d_.MENSAJE);
        step("status", d_.MENSAJE);
    }
    windial_->log()->setPlainText(d_.RESPUESTA);
}

}  // namespace lineko
