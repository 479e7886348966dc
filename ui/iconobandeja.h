#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "windowprocedure.h"

namespace lineko {

// The notification area as the tray code sees it: one icon, added and removed.
class TrayArea {
public:
    virtual ~TrayArea() = default;
    // Shows the icon; false when it could not be shown (no tray on this desktop).
    virtual bool add(const QIcon& icon, const QString& tip) = 0;
    // Takes the icon away; false when there was none to take.
    virtual bool remove() = 0;
};

// The main window's life in the notification area between calls.
class IconoBandeja : public QObject {
    Q_OBJECT
public:
    static inline const QString kTip = QStringLiteral("Doble Click para Restaurar...");
    static inline const QString kIconName = QStringLiteral(":/telefono06.ico");

    // `post` queues one of the program's events for the main window.
    IconoBandeja(TrayArea& area, QWidget* window, std::function<void(WindowEvent)> post,
                 QObject* parent = nullptr);

    quint8 ENBANDEJA = 0;  // 1 while the icon is in the notification area

    void PrepararIcono();
    void MostrarIcono();
    void RestaurarVentana();
    void CerrarDesdeIcono();
    // A ring: the steps of RestaurarVentana whether or not the icon is shown.
    void restoreForRing();

private:
    TrayArea& area_;
    QPointer<QWidget> window_;
    std::function<void(WindowEvent)> post_;
    QIcon icon_;
    QString tip_;
};

}  // namespace lineko
