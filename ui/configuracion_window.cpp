#include "ui/configuracion_window.h"

#include "settings/configuracion.h"
#include "settings/glo.h"
#include "settings/inimanager.h"
#include "app/runtime/responsecode.h"
#include "ui/widgetplacement.h"

namespace lineko {

void Configuracion(QWidget* parent) {
    VentanaConfiguracion ventana(GLO, parent);
    ConfiguracionProcedure procedure(ventana);
    procedureCodes().response = procedure.run();
}

ConfiguracionProcedure::ConfiguracionProcedure(VentanaConfiguracion& ventana, QObject* parent)
    : WindowProcedure(parent), ventana_(ventana) {}

quint8 ConfiguracionProcedure::initialise() {
    // Every opening starts from the file: unsaved edits of an earlier opening are gone.
    LeerConfiguracion();

    const quint8 base = WindowProcedure::initialise();
    if (base != 0) return base;
    procedureCodes().request = 0;
    procedureCodes().response = 0;

    setWindow(&ventana_);
    for (int n = 1; n <= VentanaConfiguracion::kControlCount; ++n)
        registerControl(n, ventana_.control(n));
    ventana_.redisplay();
    // The stored placement is applied just before the window shows: a window
    // manager frames a window only once it is shown, and a move made before the
    // frame is known puts the inside of the window where its frame belongs, so
    // the window would move by its title bar's height at every opening.
    WidgetPlacement placement(&ventana_);
    iniManager().fetchPlacement(kProcedureName, placement);
    // The port's prompt passes the focus on to the port list.
    openWindow(VentanaConfiguracion::PUERTOMODEM);
    addAlertedKey(Qt::Key_Return);
    // Esc leaves the window as a dialog's Esc does: without saving.
    addAlertedKey(Qt::Key_Escape);
    return 0;
}

quint8 ConfiguracionProcedure::closing() {
    const quint8 base = WindowProcedure::closing();
    if (base != 0) return base;
    if (opened()) {
        WidgetPlacement placement(&ventana_);
        iniManager().updatePlacement(kProcedureName, placement);
    }
    return 0;
}

int ConfiguracionProcedure::acceptedControl(int control) {
    const int result = WindowProcedure::acceptedControl(control);
    if (control == VentanaConfiguracion::GRABA) {
        // A write that fails goes unnoticed: the window closes as after a save.
        GrabarConfiguracion();
        post(WindowEvent::Close);
    }
    return result;
}

int ConfiguracionProcedure::windowEvent(WindowEvent event, int key) {
    const int result = WindowProcedure::windowEvent(event, key);
    if (event == WindowEvent::AlertedKey) {
        if (key == Qt::Key_Return) handleEnter();
        if (key == Qt::Key_Escape) post(WindowEvent::Close);
    }
    return result;
}

}  // namespace lineko
