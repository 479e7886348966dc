#include "ui/windowkeys.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace lineko {

namespace {

// Enter on the keypad and on the main keyboard are one key to the program.
int normalisedKey(int key) { return key == Qt::Key_Enter ? Qt::Key_Return : key; }

QAbstractButton* buttonOf(QWidget* widget, const QWidget* window) {
    for (QWidget* w = widget; w != nullptr && w != window; w = w->parentWidget())
        if (auto* button = qobject_cast<QAbstractButton*>(w)) return button;
    return nullptr;
}

}  // namespace

QWidget* shownCompletionList(QWidget* widget) {
    auto* entry = qobject_cast<QLineEdit*>(widget);
    QCompleter* completer = entry ? entry->completer() : nullptr;
    if (!completer || !completer->popup() || !completer->popup()->isVisible()) return nullptr;
    return completer->popup();
}

WindowKeys::WindowKeys(QWidget* window, std::function<void(bool)> hold)
    : QObject(window), window_(window), hold_(std::move(hold)) {}

void WindowKeys::takeEnterFromControls() {
    if (fromControls_ || !window_) return;
    fromControls_ = true;
    window_->installEventFilter(this);
    for (QWidget* child : window_->findChildren<QWidget*>()) child->installEventFilter(this);
}

void WindowKeys::handleEnter() {
    QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr || focused->window() != window_) return;
    if (QAbstractButton* button = buttonOf(focused, window_)) {
        // Pressed once this key has been handled, as a click would press it.
        QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
        return;
    }
    dropWaitingKeystrokes();
    const bool textBox =
        qobject_cast<QPlainTextEdit*>(focused) || qobject_cast<QTextEdit*>(focused);
    const int key = textBox ? Qt::Key_Return : Qt::Key_Tab;
    const Qt::KeyboardModifiers modifiers = textBox ? Qt::ShiftModifier : Qt::NoModifier;
    QCoreApplication::postEvent(focused, new QKeyEvent(QEvent::KeyPress, key, modifiers));
    QCoreApplication::postEvent(focused, new QKeyEvent(QEvent::KeyRelease, key, modifiers));
}

void WindowKeys::dropWaitingKeystrokes() {
    // Whatever input is already queued is delivered now, and the keystrokes among
    // it for this window are dropped on their way; nothing that arrives later is
    // touched.
    if (dropping_) return;
    dropping_ = true;
    qApp->installEventFilter(this);
    if (hold_) hold_(true);
    // Keys queued by Qt itself first, then those of the window system.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::KeyPress);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::KeyRelease);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (hold_) hold_(false);
    qApp->removeEventFilter(this);
    dropping_ = false;
}

bool WindowKeys::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || window_ == nullptr || widget->window() != window_) return false;
    if (dropping_) return true;
    if (!fromControls_) return false;

    auto* key = static_cast<QKeyEvent*>(event);
    if (normalisedKey(key->key()) != Qt::Key_Return || key->modifiers() & ~Qt::KeypadModifier)
        return false;
    // The list normally has the keys itself; one that reaches the entry all the
    // same is handed to it, so that the list closes or picks either way.
    if (QWidget* list = shownCompletionList(widget)) {
        if (type == QEvent::KeyPress) {
            QKeyEvent copy(QEvent::KeyPress, key->key(), key->modifiers(), key->text());
            QCoreApplication::sendEvent(list, &copy);
        }
        return true;
    }
    // The key does what the program says instead of any default action.
    if (type == QEvent::KeyPress) handleEnter();
    return true;
}

}  // namespace lineko
