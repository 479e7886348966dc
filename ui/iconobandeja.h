#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <memory>

#include "core/clock.h"
#include "ui/restorerules.h"
#include "ui/windial.h"

class QMenu;

namespace lineko {

// The notification area as the tray code sees it: one icon, added and removed.
class TrayArea {
public:
    virtual ~TrayArea() = default;
    // Shows the icon; false when it could not be shown (no tray on this desktop,
    // or the icon is already there).
    virtual bool add(const QIcon& icon, const QString& tip) = 0;
    // Takes the icon away; false when there was none to take.
    virtual bool remove() = 0;
};

// The main window's life in the notification area between calls. The window's
// owner acts on the requests this sends: the restore and the close. The icon
// stays until the window is back on screen, so that a desk that does not show
// it leaves the user the icon to reach it by.
class IconoBandeja : public QObject {
    Q_OBJECT
public:
    static inline const QString kTip = QStringLiteral("Doble Click para Restaurar...");
    // The tip where one click restores (StatusNotifierItem trays have no double click).
    static inline const QString kSingleClickTip = QStringLiteral("Click para Restaurar...");
    static inline const QString kIconName = QStringLiteral(":/telefono06.ico");
    // Items split by "|", "-" a separator; the items are numbered from 1.
    static inline const QString kMenuText = QStringLiteral("&Restore|-|&Close");
    static constexpr int kChoiceRestore = 1;
    static constexpr int kChoiceClose = 2;

    IconoBandeja(TrayArea& area, Windial* window, QObject* parent = nullptr);
    ~IconoBandeja() override;

    quint8 ENBANDEJA = 0;  // 1 while the icon is in the notification area

    void PrepararIcono();
    void MostrarIcono();
    // Does nothing while no icon is shown.
    void RestaurarVentana(RestoreCause cause = RestoreCause::Menu);
    void CerrarDesdeIcono();
    // Opens the icon's menu at the mouse pointer, waits for the choice and acts on it.
    void MenuIcono();
    // A ring: the steps of RestaurarVentana whether or not the icon is shown.
    void restoreForRing();
    // The window went back to the tray while its icon was still waiting to
    // leave: the icon stays, and the window is out of sight again.
    void keepInTray();
    // A restore has asked the window back and the icon waits for it to show.
    bool iconLeaving() const { return leaving_; }

    // The two halves of MenuIcono: the menu built from kMenuText (each item's
    // data is its choice number), and what a choice does (0: none was made).
    std::unique_ptr<QMenu> buildMenu() const;
    void actOnMenuChoice(int choice);

    // The icon and tip the next add hands to the notification area.
    const QIcon& icon() const { return icon_; }
    const QString& tip() const { return tip_; }

signals:
    // The window is to come back; the icon leaves once it is on screen.
    void restoreRequested(lineko::RestoreCause cause);
    // The window is to close, as from its exit button but leaving the port open.
    void closeRequested();
    // The icon's menu is open and waits for a choice, then has closed.
    void menuOpened();
    void menuClosed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restore(RestoreCause cause);
    // Takes the icon away once the rules allow it; otherwise waits for the
    // window's exposure or the end of the hold.
    void leaveWhenShown();
    bool windowOnScreen() const;
    void hideWindow();

    TrayArea& area_;
    QPointer<QWidget> window_;
    QIcon icon_;
    QString tip_;
    QPointer<QMenu> openMenu_;
    // The icon's departure after a restore: not before holdUntilMs_ on clock_.
    bool leaving_ = false;
    const Clock& clock_ = systemClock();
    qint64 holdUntilMs_ = 0;
    QTimer holdTimer_;
    QPointer<QWindow> watchedHandle_;
};

}  // namespace lineko
