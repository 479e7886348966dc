#pragma once

#include <QWidget>

#include "settings/inimanager.h"

namespace lineko {

// A top-level window as the placement code sees it.
class WidgetPlacement : public PlacementWindow {
public:
    explicit WidgetPlacement(QWidget* window) : w_(window) {}

    bool isMaximized() const override { return w_->isMaximized(); }
    bool isMinimized() const override { return w_->isMinimized(); }
    bool isResizable() const override { return w_->minimumSize() != w_->maximumSize(); }
    // The inside of the window, not its frame: the frame is known only once the
    // window manager has framed the window, so a frame position stored at one
    // close and applied at the next opening would creep by the title bar's height.
    qint32 x() const override { return w_->geometry().x(); }
    qint32 y() const override { return w_->geometry().y(); }
    qint32 width() const override { return w_->width(); }
    qint32 height() const override { return w_->height(); }
    // A position that was not taken keeps the window where it is.
    void setX(qint32 x) override {
        if (x != kNotTaken) w_->setGeometry(QRect(QPoint(x, w_->geometry().y()), w_->size()));
    }
    void setY(qint32 y) override {
        if (y != kNotTaken) w_->setGeometry(QRect(QPoint(w_->geometry().x(), y), w_->size()));
    }
    void setWidth(qint32 width) override {
        if (width != kNotTaken && isResizable()) w_->resize(width, w_->height());
    }
    void setHeight(qint32 height) override {
        if (height != kNotTaken && isResizable()) w_->resize(w_->width(), height);
    }
    void setMaximized(bool on) override {
        if (on)
            w_->showMaximized();
        else if (w_->isMaximized())
            w_->showNormal();
    }
    void setMinimized(bool on) override {
        if (on) w_->showMinimized();
    }

private:
    QWidget* w_;
};

// Every window keeps its placement in the settings file under its own section.
inline void fetchPlacement(QWidget* window, const QString& section) {
    WidgetPlacement placement(window);
    iniManager().fetchPlacement(section, placement);
}
inline void storePlacement(QWidget* window, const QString& section) {
    WidgetPlacement placement(window);
    iniManager().updatePlacement(section, placement);
}

}  // namespace lineko
