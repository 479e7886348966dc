#include "iconobandeja.h"

#include "pictures.h"

namespace lineko {

IconoBandeja::IconoBandeja(TrayArea& area, QWidget* window, std::function<void(WindowEvent)> post,
                           QObject* parent)
    : QObject(parent), area_(area), window_(window), post_(std::move(post)) {}

void IconoBandeja::PrepararIcono() {
    // Loaded anew before every add, so an icon theme or tray host that changed
    // meanwhile gets a fresh picture.
    initPictures();
    icon_ = QIcon(kIconName);
    tip_ = kTip;
}

void IconoBandeja::MostrarIcono() {
    if (!area_.add(icon_, tip_)) return;
    if (window_) window_->hide();
    ENBANDEJA = 1;
}

void IconoBandeja::RestaurarVentana() {
    if (ENBANDEJA == 0) return;
    restoreForRing();
}

void IconoBandeja::restoreForRing() {
    post_(WindowEvent::BeforeRestore);
    post_(WindowEvent::Restore);
    // The icon leaves now; the window comes back when the restore is handled.
    if (area_.remove()) ENBANDEJA = 0;
    post_(WindowEvent::AfterRestore);
}

void IconoBandeja::CerrarDesdeIcono() {
    if (ENBANDEJA == 1 && area_.remove()) ENBANDEJA = 0;
    post_(WindowEvent::Close);
}

}  // namespace lineko
