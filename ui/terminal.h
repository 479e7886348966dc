#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "core/clock.h"
#include "modem/modemline.h"
#include "modem/serialline.h"
#include "ui/iconobandeja.h"
#include "ui/windial.h"

namespace lineko {

class ActiveWindowWatch;
class WindowKeys;

// The main window procedure: opens the line and the dialer window, and runs
// them until the user leaves the program. What the line brings is acted on as
// the line announces it (SerialLine::burstReady), one read per turn of the
// event loop, even while the line is held: only the window's part waits then.
// The calls it hears of go out as signals (lineRang, lineReportedCaller) to
// whoever follows them: the call history (ui/terminalhistory.h).
class Terminal : public QObject, public LineView {
    Q_OBJECT
public:
    static inline const QString kProcedureName = QStringLiteral("Terminal");

    // `runConfiguracion` opens the port configuration window and returns when it closes.
    Terminal(SerialLine& port, TrayArea& tray, std::function<void(QWidget*)> runConfiguracion = {},
             QObject* parent = nullptr);
    ~Terminal() override;

    // The set-up: settings, then the line (any error box shows before the
    // window), then the window with the focus in the number entry.
    void open();
    bool isOpen() const { return opened_ && !closed_; }
    // The window has closed and its placement is stored.
    bool isClosed() const { return closed_; }

    TerminalData& data() { return d_; }
    // The user's own set-up command ("[Modem] Init"), sent after the line's own
    // at every set-up. Before open().
    void setModemInit(const QString& command) { d_.modemInit = command; }
    Windial* window() const { return windial_.get(); }
    IconoBandeja& trayIcon() { return *trayIcon_; }

    // The calls as someone else frames them (the call history): the line goes
    // by `clock` unless it was given one of its own, and the end of the call,
    // which callEnded() then tells, lets the window kept above since the ring go
    // back among the others; otherwise the window tells the end by the same rule
    // on a timer of its own. Before open(); the clock must outlive the window.
    void followCallsOf(const Clock& clock);
    // Puts `number` into the number entry and dials it as the dial button does;
    // nothing while the dial button is disabled or the number does not fit.
    void callBack(const QString& number);
    // A restore the user asked for from outside the tray (a notification's
    // click): the icon's own restore while it is shown, else the window's.
    void restoreAsked(RestoreCause cause);

    // The line is a call feed from another desk (an "ncid://" port entry), not
    // a modem: before open(). No set-up goes out and no box shows for it; the
    // dial and hang-up buttons stay disabled, so nothing is called back. Its
    // calls come through the feed functions, as the modem's would through the
    // port; feedGone() and feedBack() as the modem's going and coming back.
    void useFeed() { feed_ = true; }
    bool onFeed() const { return feed_; }
    void feedRang();
    void feedReportedCaller(const lineko::CallerData& caller);
    void feedGone();
    void feedBack();
    // For the screening of calls (ui/terminalscreening.h).
    // A call of ours is going on: the dial button is disabled, or is to be once
    // the line is no longer held.
    bool ourCallGoingOn() const;
    // Writes a command to the modem, even while the line is held; false when
    // it could not be written. Nothing is shown either way.
    bool writeToLine(const QByteArray& command);
    // The status line says `text`.
    void showStatus(const QString& text);
    // A ring brought the window back for a call that is gone: it goes back
    // where it was (the tray, the task bar), and a restore that waits for the
    // line's release is dropped. Nothing when the window was already shown.
    void sendBackAfterRing();
    // Whoever took the line's answers (TerminalData::lineTaker) is done: a
    // modem that answered in words meanwhile is set up again.
    void lineTakenBack();

    // The ways out. closeWindow() is the exit button's and the tray menu's close
    // (queued, as a press is handled); closeDown() the end of the session or a
    // signal: it closes any box or menu that is open, then the window.
    void closeWindow();
    void closeDown();

    // Brings the window back once the event loop is free and the line not held.
    // A ring's return shows the window above the others without taking the
    // keyboard; the user's own (the tray, a notification) makes it active.
    void requestRestore(lineko::RestoreCause cause = RestoreCause::Notification);
    // Kept above the other windows since a ring, until its call ends or the user
    // activates another program's window.
    bool keptAbove() const { return keptAbove_; }
    // The call in progress has ended (see followCallsOf()).
    void callEnded();

    // While the line is held (a box, a menu or the configuration window is open)
    // what it brings is still read and framed into calls as it comes, so that the
    // history and the notification have each call with its own time; but the
    // window does nothing it asks (no restore, no redisplay, no button or focus
    // change) until the last release, which then does it. Holds nest.
    void holdLine();
    void releaseLine();
    bool lineHeld() const { return holds_ > 0; }

    // LineView
    void showErrorBox(const QString& text) override;
    void selectNumberEntry() override;
    void setDialEnabled(bool enabled) override;
    void enableHangUp() override;
    void restoreForRing() override;
    void redisplay() override;
    void startSetUpTimer(int ms) override;
    void ringHeard() override;
    void callerReported(const CallerData& caller) override;
    void callerNumberCame(const CallerData& caller) override;

signals:
    // The line rang, once per read that holds a ring; the line reported the
    // caller, everything known of that call's caller so far (LineView).
    void lineRang();
    void lineReportedCaller(const lineko::CallerData& caller);
    // The call's number, or why there is none, has just become known (once a call).
    void lineNumberCame(const lineko::CallerData& caller);
    // The dial button was enabled or disabled: what may be called back follows it.
    void dialEnabledChanged(bool enabled);
    // The window has closed; its placement is about to be stored, then it is.
    void aboutToClose();
    void closed();

private:
    // The modem going away and coming back (SerialLine::portGone, portBack).
    void onPortGone();
    void onPortBack(qint32 handle);

    void takeFromLine();
    void queueTakeFromLine();
    void showHeldReactions();
    void toTray();
    void restore(RestoreCause cause);
    void keepAboveForTheCall();
    void onActiveWindowChanged(quint32 window);
    void dropAbove();
    void finish();

    void dialPressed();
    void hangUpPressed();
    void configuracionPressed();
    void exitPressed();

    SerialLine& port_;
    TrayArea& tray_;
    std::function<void(QWidget*)> runConfiguracion_;
    TerminalData d_;
    // The modem's set-up waiting for its answers, or for its limit (single shot).
    QTimer setUpTimer_;
    std::unique_ptr<Windial> windial_;
    std::unique_ptr<IconoBandeja> trayIcon_;
    WindowKeys* keys_ = nullptr;
    int holds_ = 0;
    bool opened_ = false;
    bool closing_ = false;
    bool closed_ = false;
    bool takeQueued_ = false;
    bool feed_ = false;
    // What the line asked of the window while it was held.
    struct HeldReactions {
        bool restoreForRing = false;
        std::optional<bool> dialEnabled;
        bool hangUpEnabled = false;
        bool selectNumberEntry = false;
        bool redisplay = false;
    };
    HeldReactions held_;
    std::optional<RestoreCause> restorePending_;
    // Above the others since a ring (see keptAbove()).
    bool keptAbove_ = false;
    // The last ring brought the window back from the tray or the task bar.
    bool ringBroughtBack_ = false;
    quint32 lastActive_ = 0;
    std::unique_ptr<ActiveWindowWatch> activeWatch_;
    // The call's end where nobody else frames the calls (see followCallsOf()).
    bool callEndsTold_ = false;
    QTimer callEndTimer_;
};

}  // namespace lineko
