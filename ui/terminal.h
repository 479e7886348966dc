#pragma once

#include <QTimer>
#include <functional>
#include <memory>

#include "ui/iconobandeja.h"
#include "modem/modemline.h"
#include "modem/serialline.h"
#include "ui/windial.h"
#include "ui/windowprocedure.h"

namespace lineko {

class QtSerialLine;

// The main window procedure: opens the line and the dialer window, and runs
// them until the user leaves the program.
class Terminal : public WindowProcedure, public LineView {
    Q_OBJECT
public:
    static constexpr int kPollMilliseconds = 50;
    static inline const QString kProcedureName = QStringLiteral("Terminal");

    // `configuracion` opens the port configuration window and returns when it closes.
    Terminal(SerialLine& port, TrayArea& tray, std::function<void(QWidget*)> configuracion = {},
             QObject* parent = nullptr);
    ~Terminal() override;

    TerminalData& datos() { return d_; }
    Windial* ventana() const { return windial_.get(); }
    IconoBandeja& bandeja() { return *bandeja_; }
    // Whether the poll is due to run: over a quiet line it sleeps.
    bool pollRunning() const { return pollTimer_.isActive(); }

    // LineView
    void showErrorBox(const QString& text) override;
    void selectNumberEntry() override;
    void setDialEnabled(bool enabled) override;
    void enableHangUp() override;
    void restoreForRing() override;
    void redisplay() override;

protected:
    quint8 initialise() override;
    quint8 closing() override;
    int acceptedControl(int control) override;
    int windowEvent(WindowEvent event, int key) override;

private:
    void poll();
    void restore();
    // Over a QtSerialLine the poll timer runs only while the line holds bytes:
    // their arrival starts it and a poll that leaves none stops it, so that a
    // quiet line costs no wake-ups. Any other line is polled all the time.
    void wakePoll();

    SerialLine& port_;
    TrayArea& tray_;
    std::function<void(QWidget*)> configuracion_;
    TerminalData d_;
    std::unique_ptr<Windial> windial_;
    std::unique_ptr<IconoBandeja> bandeja_;
    QTimer pollTimer_;
    QtSerialLine* wakingLine_ = nullptr;
    bool pollEnabled_ = false;
    bool inConfiguracion_ = false;
};

}  // namespace lineko
