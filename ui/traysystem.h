#pragma once

#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <optional>

#include "ui/iconobandeja.h"
#include "ui/traykind.h"

class QMenu;

namespace lineko {

// The desktop's notification area, through Qt's tray icon.
class SystemTrayArea : public QObject, public TrayArea {
    Q_OBJECT
public:
    // `available` tells whether the desktop has a notification area now; asked
    // at every add. `detectKind` tells which kind of tray the desktop offers
    // (detectTrayKind() when not given); asked once, at the first add.
    explicit SystemTrayArea(
        std::function<bool()> available = &QSystemTrayIcon::isSystemTrayAvailable,
        std::function<TrayKind()> detectKind = {}, QObject* parent = nullptr);
    ~SystemTrayArea() override;

    bool add(const QIcon& icon, const QString& tip) override;
    bool remove() override;

    // Routes the icon's clicks and menu, and its host going away, to the tray code.
    void attach(IconoBandeja& trayIcon);

    // What a click on the icon does. On a StatusNotifierItem tray its one
    // activation (a left click) restores the window, and the icon's tip says so;
    // on an XEmbed tray the double click does. The context click opens the menu where the host
    // leaves the menu to the program; anything else does nothing.
    void activate(QSystemTrayIcon::ActivationReason reason);

    // The kind of tray in use, decided at the first add; none before it.
    std::optional<TrayKind> kind() const { return kind_; }
    QSystemTrayIcon* icon() const { return icon_; }
    // The watch on the tray host, begun at the last add that showed the icon.
    TrayHostWatcher* hostWatcher() const { return hostWatcher_.get(); }

private:
    void exportMenu();
    void hostGone();

    std::function<bool()> available_;
    std::function<TrayKind()> detectKind_;
    std::optional<TrayKind> kind_;
    QSystemTrayIcon* icon_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<TrayHostWatcher> hostWatcher_;
    QPointer<IconoBandeja> trayIcon_;
};

}  // namespace lineko
