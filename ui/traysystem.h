#pragma once

#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <memory>

#include "iconobandeja.h"

namespace lineko {

// The desktop's notification area, through Qt's tray icon.
class SystemTrayArea : public QObject, public TrayArea {
    Q_OBJECT
public:
    explicit SystemTrayArea(QObject* parent = nullptr);
    ~SystemTrayArea() override;

    bool add(const QIcon& icon, const QString& tip) override;
    bool remove() override;

    // Routes the icon's double click and menu to the tray code.
    void attach(IconoBandeja& bandeja);

private:
    std::unique_ptr<QSystemTrayIcon> icon_;
    QPointer<IconoBandeja> bandeja_;
};

}  // namespace lineko
