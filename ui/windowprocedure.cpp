/*
 * Runs a window in its own event loop and turns Qt events into calls on a pair of handlers, whose
 * return codes steer what happens next. Input arrives two ways: eventFilter() sees what Qt sends
 * to the window and its watched children, while event() receives what post() and postAccepted()
 * have queued. Window-wide events from both end in windowEvent(), clicks and queued acceptances in
 * acceptedControl(). The closing paths share closingWindow_, so an accepted close is not put to
 * the handler twice. setWindow() must come before openWindow(), which uses window_ unchecked.
 */
#include "ui/windowprocedure.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWindowStateChangeEvent>

namespace lineko {

namespace {

class ProgramEvent : public QEvent {
public:
    ProgramEvent(WindowEvent event, int control)
        : QEvent(programEventType(event)), event_(event), control_(control) {}
    WindowEvent programEvent() const { return event_; }
    int control() const { return control_; }

private:
    WindowEvent event_;
    int control_;
};

// Enter on the keypad and on the main keyboard are one key to the program.
int normalisedKey(int key) { return key == Qt::Key_Enter ? Qt::Key_Return : key; }

bool isProgramEvent(QEvent::Type type) {
    // event() casts to ProgramEvent on the strength of this list, so a type listed here must only
    // ever be sent as a ProgramEvent. A new WindowEvent value has to be added here too, or its
    // posted events fall through to QObject::event().
    static const QEvent::Type kTypes[] = {
        programEventType(WindowEvent::Close),         programEventType(WindowEvent::CloseDown),
        programEventType(WindowEvent::BeforeRestore), programEventType(WindowEvent::AfterRestore),
        programEventType(WindowEvent::Restore),       programEventType(WindowEvent::Iconized),
        programEventType(WindowEvent::AlertedKey),    programEventType(WindowEvent::Timer),
    };
    for (QEvent::Type t : kTypes)
        if (t == type) return true;
    return false;
}

// A posted acceptance of a control: the number travels in the control field.
constexpr int kAcceptedCode = 1;

}  // namespace

// QEvent::User is 1000, so Close (513) travels as type 1513. Codes must stay distinct from
// kAcceptedCode, which takes 1001.
QEvent::Type programEventType(WindowEvent event) {
    return static_cast<QEvent::Type>(QEvent::User + static_cast<int>(event));
}

WindowProcedure::WindowProcedure(QObject* parent) : QObject(parent) {}

WindowProcedure::~WindowProcedure() = default;

quint8 WindowProcedure::run() {
    // A quit() issued before exec() has no effect, so a window closed during initialise() is
    // caught by testing closingWindow_; otherwise the loop would start with nothing left to end
    // it.
    if (initialise() == 0 && window_ && !closingWindow_) loop_.exec();
    closing();
    return response_ != 0 ? response_ : 2;
}

quint8 WindowProcedure::initialise() {
    initialised_ = true;
    return 0;
}

quint8 WindowProcedure::closing() {
    // An override sees kSkip when the base initialise() never ran or closing has already been
    // done, and can then leave out its own cleanup.
    if (!initialised_ || closed_) return kSkip;
    closed_ = true;
    return 0;
}

int WindowProcedure::acceptedControl(int) { return kLetRun; }

int WindowProcedure::windowEvent(WindowEvent, int) { return kLetRun; }

void WindowProcedure::post(WindowEvent event, int control) {
    QCoreApplication::postEvent(this, new ProgramEvent(event, control));
}

void WindowProcedure::postAccepted(int control) {
    QCoreApplication::postEvent(
        this, new QEvent(static_cast<QEvent::Type>(QEvent::User + kAcceptedCode)));
    pendingAccepted_.append(control);
}

void WindowProcedure::setWindow(QWidget* window) {
    window_ = window;
    watch(window);
}

void WindowProcedure::watch(QWidget* widget) {
    widget->installEventFilter(this);
    // Only children that exist now are covered; a widget created later needs registerControl() to
    // be filtered.
    for (QWidget* child : widget->findChildren<QWidget*>()) child->installEventFilter(this);
}

void WindowProcedure::registerControl(int number, QWidget* widget) {
    controls_.append({number, widget});
    // Installing the same filter again just moves it, so a widget already reached by watch() still
    // gets each event once.
    widget->installEventFilter(this);
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        connect(button, &QAbstractButton::clicked, this, [this, number] {
            if (acceptedControl(number) == kEndLoop) loop_.quit();
        });
    }
}

// Gives 0 when no registered control encloses the widget, so 0 should not be used as a control
// number.
int WindowProcedure::controlNumber(const QWidget* widget) const {
    // A control's inner widgets (a list's line edit, say) count as the control.
    for (const QWidget* w = widget; w != nullptr && w != window_; w = w->parentWidget())
        for (const auto& [number, control] : controls_)
            if (control == w) return number;
    return 0;
}

QWidget* WindowProcedure::control(int number) const {
    for (const auto& [n, control] : controls_)
        if (n == number) return control;
    return nullptr;
}

void WindowProcedure::openWindow(int focusControl) {
    window_->show();
    window_->activateWindow();
    if (QWidget* c = control(focusControl)) c->setFocus(Qt::OtherFocusReason);
    opened_ = true;
}

void WindowProcedure::handleEnter() {
    QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr || focused->window() != window_) return;
    const int number = controlNumber(focused);
    // An unregistered widget has number 0, finds no control and is treated as a plain field below.
    if (auto* button = qobject_cast<QAbstractButton*>(control(number))) {
        Q_UNUSED(button);
        postAccepted(number);
        return;
    }
    // Must precede the posting below, or the Tab or Return made here would be dropped along with
    // the typed-ahead keys.
    dropWaitingKeystrokes();
    const bool textBox =
        qobject_cast<QPlainTextEdit*>(focused) || qobject_cast<QTextEdit*>(focused);
    const int key = textBox ? Qt::Key_Return : Qt::Key_Tab;
    // Shift also keeps the posted Return from matching an alerted Return in eventFilter(), which
    // would raise the alert again instead of reaching the text box.
    const Qt::KeyboardModifiers modifiers = textBox ? Qt::ShiftModifier : Qt::NoModifier;
    QCoreApplication::postEvent(focused, new QKeyEvent(QEvent::KeyPress, key, modifiers));
    QCoreApplication::postEvent(focused, new QKeyEvent(QEvent::KeyRelease, key, modifiers));
}

void WindowProcedure::dropWaitingKeystrokes() {
    // Whatever input is already queued is delivered now and the key filter drops
    // the keystrokes among it; nothing that arrives later is touched.
    if (dropping_) return;
    // While this is set, eventFilter() swallows key events for the window; the check above stops a
    // handler run by processEvents() from starting a second drop.
    dropping_ = true;
    // Keys queued by Qt itself first (a nested loop would not deliver them while
    // the current posted event is being handled), then those of the window system.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::KeyPress);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::KeyRelease);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    dropping_ = false;
}

int WindowProcedure::dispatchWindowEvent(WindowEvent event, int key) {
    const int result = windowEvent(event, key);
    if (result == kEndLoop) loop_.quit();
    if ((event == WindowEvent::Close || event == WindowEvent::CloseDown) && result == kLetRun)
        closeWindow();
    return result;
}

void WindowProcedure::closeWindow() {
    if (closingWindow_) return;
    // Set before close(), which sends the close event at once: eventFilter() then lets it pass
    // without asking windowEvent() again.
    closingWindow_ = true;
    if (window_) window_->close();
    loop_.quit();
}

bool WindowProcedure::event(QEvent* event) {
    if (event->type() == static_cast<QEvent::Type>(QEvent::User + kAcceptedCode)) {
        if (!pendingAccepted_.isEmpty()) {
            // Numbers are taken in the order they were posted, one for each event.
            const int number = pendingAccepted_.takeFirst();
            // click() emits clicked, and the connection made in registerControl() calls
            // acceptedControl(); calling it here as well would handle one press twice.
            if (auto* button = qobject_cast<QAbstractButton*>(control(number)))
                button->click();
            else if (acceptedControl(number) == kEndLoop)
                loop_.quit();
        }
        return true;
    }
    if (isProgramEvent(event->type())) {
        auto* e = static_cast<ProgramEvent*>(event);
        dispatchWindowEvent(e->programEvent(), 0);
        return true;
    }
    return QObject::event(event);
}

bool WindowProcedure::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || window_ == nullptr || widget->window() != window_)
        return QObject::eventFilter(watched, event);

    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride: {
            if (dropping_) return true;
            auto* key = static_cast<QKeyEvent*>(event);
            const int k = normalisedKey(key->key());
            // Keypad Enter matches an alerted Key_Return, so the list must hold Key_Return, not
            // Key_Enter. With Ctrl, Shift or Alt held the key is not an alert and goes on as
            // usual.
            if (!alertedKeys_.contains(k) || key->modifiers() & ~Qt::KeypadModifier) break;
            // An alerted key produces the alert instead of any default action.
            if (event->type() == QEvent::KeyPress) dispatchWindowEvent(WindowEvent::AlertedKey, k);
            return true;
        }
        case QEvent::WindowStateChange: {
            if (widget != window_) break;
            auto* change = static_cast<QWindowStateChangeEvent*>(event);
            const bool wasMinimized = change->oldState() & Qt::WindowMinimized;
            // Posted, not handled here: showMinimized() makes the window visible
            // again once this change has been delivered, which would undo a hide.
            if (window_->isMinimized() && !wasMinimized) post(WindowEvent::Iconized);
            break;
        }
        case QEvent::Close: {
            if (widget != window_ || closingWindow_) break;
            // The close box: a close like any other, which the handler may refuse.
            if (windowEvent(WindowEvent::Close, 0) != kLetRun) {
                event->ignore();
                return true;
            }
            closingWindow_ = true;
            loop_.quit();
            break;
        }
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace lineko
