#pragma once

#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>

#include "ui/iconobandeja.h"

namespace lineko {

// The desktop's notification area, through Qt's tray icon.
class SystemTrayArea : public QObject, public TrayArea {
    Q_OBJECT
public:
    // `available` tells whether the desktop has a notification area now; asked
    // at every add.
    explicit SystemTrayArea(
        std::function<bool()> available = &QSystemTrayIcon::isSystemTrayAvailable,
        QObject* parent = nullptr);
    ~SystemTrayArea() override;

    bool add(const QIcon& icon, const QString& tip) override;
    bool remove() override;

    // Routes the icon's double click and menu to the tray code.
    void attach(IconoBandeja& trayIcon);

    // What a click on the icon does: a double click restores the window, the
    // context click (the right button) opens the menu; anything else nothing.
    void activate(QSystemTrayIcon::ActivationReason reason);

    QSystemTrayIcon* icon() const { return icon_; }

private:
    std::function<bool()> available_;
    QSystemTrayIcon* icon_ = nullptr;
    QPointer<IconoBandeja> trayIcon_;
};

}  // namespace lineko
