#include "ui/terminal.h"

#include <QFile>
#include <chrono>
#include <memory>

#include "settings/configuracion.h"
#include "ui/errorbox.h"
#include "settings/glo.h"
#include "settings/inimanager.h"
#include "modem/qtserialline.h"
#include "app/runtime/responsecode.h"
#include "ui/widgetplacement.h"

namespace lineko {

namespace {

// LINEKO_TRACE=path makes the window append one line for each step the
// benchmark times: microseconds on the steady clock, the step, its text.
void trace(const char* step, const QString& text = {}) {
    static const std::unique_ptr<QFile> file = []() -> std::unique_ptr<QFile> {
        const QString path = qEnvironmentVariable("LINEKO_TRACE");
        if (path.isEmpty()) return nullptr;
        auto f = std::make_unique<QFile>(path);
        if (!f->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return nullptr;
        return f;
    }();
    if (!file) return;
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    file->write(QByteArray::number(qint64(now.count())) + ' ' + step + ' ' + text.toUtf8() + '\n');
}

}  // namespace

Terminal::Terminal(SerialLine& port, TrayArea& tray, std::function<void(QWidget*)> configuracion,
                   QObject* parent)
    : WindowProcedure(parent), port_(port), tray_(tray), configuracion_(std::move(configuracion)) {
    // The window definition is loaded before the procedure runs; it shows when opened.
    windial_ = std::make_unique<Windial>();
    bandeja_ =
        std::make_unique<IconoBandeja>(tray_, windial_.get(), [this](WindowEvent e) { post(e); });
    pollTimer_.setInterval(kPollMilliseconds);
    connect(&pollTimer_, &QTimer::timeout, this,
            [this] { dispatchWindowEvent(WindowEvent::Timer); });
    wakingLine_ = dynamic_cast<QtSerialLine*>(&port_);
    if (wakingLine_ != nullptr)
        connect(wakingLine_, &QtSerialLine::bytesWaiting, this, &Terminal::wakePoll);
}

Terminal::~Terminal() = default;

quint8 Terminal::initialise() {
    // Settings and line come first, so that any error box shows before the window.
    LeerConfiguracion();
    setUpLine(d_, GLO, port_, *this);

    const quint8 base = WindowProcedure::initialise();
    if (base != 0) return base;
    procedureCodes().request = 0;
    procedureCodes().response = 0;

    setWindow(windial_.get());
    for (int n = 1; n <= Windial::kControlCount; ++n) registerControl(n, windial_->control(n));
    connect(windial_->numberEntry(), &QLineEdit::textChanged, this,
            [this](const QString& text) { d_.NOTELEFONO = text; });
    setAlertedKeys({Qt::Key_Escape});
    redisplay();
    // The prompt passes the focus on to the entry that follows it.
    openWindow(Windial::NOTELEFONO);
    addAlertedKey(Qt::Key_Return);
    bandeja_->PrepararIcono();
    WidgetPlacement placement(windial_.get());
    iniManager().fetchPlacement(kProcedureName, placement);
    // The first poll takes what came during the set-up, if anything did.
    pollEnabled_ = true;
    pollTimer_.start();
    return 0;
}

quint8 Terminal::closing() {
    pollEnabled_ = false;
    pollTimer_.stop();
    const quint8 base = WindowProcedure::closing();
    if (base != 0) return base;
    if (opened()) {
        WidgetPlacement placement(windial_.get());
        iniManager().updatePlacement(kProcedureName, placement);
    }
    return 0;
}

int Terminal::acceptedControl(int control) {
    const int result = WindowProcedure::acceptedControl(control);
    switch (control) {
        case Windial::MARCAR:
            dial(d_, GLO, port_, *this);
            redisplay();
            break;
        case Windial::COLGAR:
            hangUp(d_, port_, *this);
            redisplay();
            break;
        case Windial::CONFIGURACION:
            // The main window handles nothing while the configuration window is
            // open; what the modem sends meanwhile waits in the serial layer.
            if (configuracion_) {
                pollEnabled_ = false;
                pollTimer_.stop();
                inConfiguracion_ = true;
                configuracion_(windial_.get());
                inConfiguracion_ = false;
                pollEnabled_ = true;
                pollTimer_.start();
            }
            redisplay();
            break;
        case Windial::SALIR:
            closeLine(d_, port_);
            post(WindowEvent::Close);
            break;
        default:
            break;
    }
    return result;
}

int Terminal::windowEvent(WindowEvent event, int key) {
    const int result = WindowProcedure::windowEvent(event, key);
    switch (event) {
        case WindowEvent::AlertedKey:
            if (key == Qt::Key_Escape) windial_->showMinimized();
            if (key == Qt::Key_Return) handleEnter();
            break;
        case WindowEvent::Timer:
            poll();
            break;
        case WindowEvent::Iconized:
            if (bandeja_->ENBANDEJA == 0) {
                bandeja_->PrepararIcono();
                bandeja_->MostrarIcono();
                if (bandeja_->ENBANDEJA == 1) trace("tray");
            }
            break;
        case WindowEvent::Restore:
            restore();
            break;
        default:
            break;
    }
    return result;
}

void Terminal::poll() {
    // Not while a drain of typed-ahead keys runs inside the Enter handling, nor
    // while the configuration window has the program's attention.
    if (droppingKeystrokes() || inConfiguracion_) return;
    pollLine(d_, port_, *this);
    if (wakingLine_ != nullptr && wakingLine_->pendingBytes() == 0) pollTimer_.stop();
}

void Terminal::wakePoll() {
    if (pollEnabled_ && !pollTimer_.isActive()) pollTimer_.start();
}

void Terminal::restore() {
    QWidget* w = windial_.get();
    w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    w->showNormal();
    w->raise();
    w->activateWindow();
    trace("shown");
}

void Terminal::showErrorBox(const QString& text) {
    QWidget* parent = opened() ? windial_.get() : nullptr;
    lineko::showErrorBox(parent, text);
}

void Terminal::selectNumberEntry() { windial_->numberEntry()->setFocus(Qt::OtherFocusReason); }

void Terminal::setDialEnabled(bool enabled) { windial_->dialButton()->setEnabled(enabled); }

void Terminal::enableHangUp() { windial_->hangUpButton()->setEnabled(true); }

void Terminal::restoreForRing() {
    trace("ring");
    bandeja_->restoreForRing();
}

void Terminal::redisplay() {
    QLineEdit* entry = windial_->numberEntry();
    if (!sameText(entry->text(), d_.NOTELEFONO.text())) entry->setText(d_.NOTELEFONO.clipped());
    const QString status = d_.MENSAJE.clipped();
    if (windial_->statusLine()->text() != status) {
        windial_->statusLine()->setText(status);
        trace("status", status);
    }
    windial_->log()->setPlainText(d_.RESPUESTA.clipped());
}

}  // namespace lineko
