#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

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
    // Takes the icon away as remove() does, and calls `whenGone` once the icon
    // is off the screen, or at once when there was none. Where the rest of the
    // removal takes its time, `whenGone` runs before it.
    virtual bool removeThen(const std::function<void()>& whenGone) {
        const bool removed = remove();
        whenGone();
        return removed;
    }
};

// The main window's life in the notification area between calls. The window's
// owner acts on the requests this sends: the restore, asked once the icon is
// gone, and the close.
class IconoBandeja : public QObject {
    Q_OBJECT
public:
    static inline const QString kTip = QStringLiteral("Doble Click para Restaurar...");
    static inline const QString kIconName = QStringLiteral(":/telefono06.ico");
    // Items split by "|", "-" a separator; the items are numbered from 1.
    static inline const QString kMenuText = QStringLiteral("&Restore|-|&Close");
    static constexpr int kChoiceRestore = 1;
    static constexpr int kChoiceClose = 2;

    IconoBandeja(TrayArea& area, QWidget* window, QObject* parent = nullptr);
    ~IconoBandeja() override;

    quint8 ENBANDEJA = 0;  // 1 while the icon is in the notification area

    void PrepararIcono();
    void MostrarIcono();
    void RestaurarVentana();
    void CerrarDesdeIcono();
    // Opens the icon's menu at the mouse pointer, waits for the choice and acts on it.
    void MenuIcono();
    // A ring: the steps of RestaurarVentana whether or not the icon is shown.
    void restoreForRing();

    // The two halves of MenuIcono: the menu built from kMenuText (each item's
    // data is its choice number), and what a choice does (0: none was made).
    std::unique_ptr<QMenu> buildMenu() const;
    void actOnMenuChoice(int choice);

    // The icon and tip the next add hands to the notification area.
    const QIcon& icon() const { return icon_; }
    const QString& tip() const { return tip_; }

signals:
    // The window is to come back; the icon has left already.
    void restoreRequested();
    // The window is to close, as from its exit button but leaving the port open.
    void closeRequested();
    // The icon's menu is open and waits for a choice, then has closed.
    void menuOpened();
    void menuClosed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Puts the window back on the task bar if it was kept off it in the tray.
    void backOnTaskBar();

    TrayArea& area_;
    QPointer<QWidget> window_;
    QIcon icon_;
    QString tip_;
    QPointer<QMenu> openMenu_;
    bool offTaskBar_ = false;  // iconified and off the task bar while in the tray
};

}  // namespace lineko
