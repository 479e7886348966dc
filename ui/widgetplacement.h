#pragma once

#include <QEvent>
#include <QTimer>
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

inline void storePlacement(QWidget* window, const QString& section) {
    WidgetPlacement placement(window);
    iniManager().updatePlacement(section, placement);
}

// Keeps an open window's placement in the settings file as it changes: written
// once the window has stood still for kSettleMs after a move, a resize or a
// change of state, so that a program that never gets to close its windows (a
// display gone, a session that ends without asking, a kill) loses nothing the
// user set. A window that is minimised or hidden (in the tray) is not written:
// the file keeps where it last stood on the screen, which the next start can
// use. Closing a window still stores its placement as it is then.
class PlacementKeeper : public QObject {
public:
    static constexpr int kSettleMs = 500;
    static inline const QString kObjectName = QStringLiteral("lineko-placement-keeper");

    PlacementKeeper(QWidget* window, const QString& section)
        : QObject(window), window_(window), section_(section) {
        setObjectName(kObjectName);
        settle_.setSingleShot(true);
        settle_.setInterval(kSettleMs);
        connect(&settle_, &QTimer::timeout, this, [this] {
            if (window_->isVisible() && !window_->isMinimized()) storePlacement(window_, section_);
        });
        window_->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_) {
            switch (event->type()) {
                case QEvent::Move:
                case QEvent::Resize:
                case QEvent::WindowStateChange:
                case QEvent::Show:
                    settle_.start();
                    break;
                default:
                    break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* window_;
    QString section_;
    QTimer settle_;
};

// Every window keeps its placement in the settings file under its own section:
// fetched as it opens, kept from then on as it changes (PlacementKeeper).
inline void fetchPlacement(QWidget* window, const QString& section) {
    WidgetPlacement placement(window);
    iniManager().fetchPlacement(section, placement);
    if (!window->findChild<QObject*>(PlacementKeeper::kObjectName, Qt::FindDirectChildrenOnly))
        new PlacementKeeper(window, section);
}

}  // namespace lineko
