#pragma once

#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QtGlobal>

namespace lineko {

// The window events a procedure's handlers see. The numbers are the program's
// own event codes; posted ones travel as Qt events of type QEvent::User + code.
enum class WindowEvent : int {
    AlertedKey = 15,
    Close = 513,
    CloseDown = 514,
    BeforeRestore = 520,
    AfterRestore = 521,
    Timer = 523,
    Restore = 546,
    Iconized = 564,
};

// What a handler tells the event loop.
inline constexpr int kLetRun = 0;   // let the default handling of the event run
inline constexpr int kEndLoop = 3;  // end the window's event loop
inline constexpr int kSkip = 5;     // skip the default handling

// A window procedure: a window run through four replaceable steps.
//
//   run():  initialise(); if it gave 0, the event loop; then closing() in every
//           case; the result is the response (2 when none was set).
//
// Events of the window as a whole reach windowEvent(); a pressed button reaches
// acceptedControl() with its control number. Every override calls the base
// version first and returns its result, whatever it does itself.
class WindowProcedure : public QObject {
    Q_OBJECT
public:
    explicit WindowProcedure(QObject* parent = nullptr);
    ~WindowProcedure() override;

    quint8 run();

    QWidget* window() const { return window_; }
    bool opened() const { return opened_; }

    // Queues one of the program's events for the window, handled in order.
    void post(WindowEvent event, int control = 0);
    // Queues the acceptance of a control, as a press of it would.
    void postAccepted(int control);

protected:
    virtual quint8 initialise();
    virtual quint8 closing();
    virtual int acceptedControl(int control);
    // key is the Qt key code for AlertedKey, 0 otherwise.
    virtual int windowEvent(WindowEvent event, int key);

    // For the initialisation step: the window this procedure runs, and its
    // alerted keys (Esc, Enter...). Every control registered with a number
    // forwards its presses as accepted-control events.
    void setWindow(QWidget* window);
    void setAlertedKeys(QList<int> keys) { alertedKeys_ = std::move(keys); }
    void addAlertedKey(int key) { alertedKeys_.append(key); }
    void registerControl(int number, QWidget* control);
    int controlNumber(const QWidget* widget) const;
    QWidget* control(int number) const;
    // Marks the window as opened: shows it and gives the focus to `focusControl`.
    void openWindow(int focusControl);

    // Enter moves on like Tab; on a button it presses the button. Keystrokes
    // typed ahead and still waiting are dropped first.
    void handleEnter();
    void dropWaitingKeystrokes();
    bool droppingKeystrokes() const { return dropping_; }

    // Dispatches a window event through the handler and applies its result.
    int dispatchWindowEvent(WindowEvent event, int key = 0);

    void setResponse(quint8 response) { response_ = response; }

    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void closeWindow();
    void watch(QWidget* widget);

    QPointer<QWidget> window_;
    QEventLoop loop_;
    QList<int> alertedKeys_;
    QList<QPair<int, QPointer<QWidget>>> controls_;
    QList<int> pendingAccepted_;
    bool initialised_ = false;
    bool closed_ = false;
    bool opened_ = false;
    bool closingWindow_ = false;
    bool dropping_ = false;
    quint8 response_ = 0;
};

// The Qt event type that carries a posted program event.
QEvent::Type programEventType(WindowEvent event);

}  // namespace lineko
