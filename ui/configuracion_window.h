#pragma once

#include <QWidget>

#include "ui/ventanaconfiguracion.h"
#include "ui/windowprocedure.h"

namespace lineko {

// Opens the port configuration window over `parent` and returns when it closes.
// The settings are loaded from the file first; only "Guardar" saves them, but
// the running settings keep every edit however the window is closed.
void Configuracion(QWidget* parent);

// The window procedure behind Configuracion().
class ConfiguracionProcedure : public WindowProcedure {
    Q_OBJECT
public:
    static inline const QString kProcedureName = QStringLiteral("Configuracion");

    explicit ConfiguracionProcedure(VentanaConfiguracion& ventana, QObject* parent = nullptr);

protected:
    quint8 initialise() override;
    quint8 closing() override;
    int acceptedControl(int control) override;
    int windowEvent(WindowEvent event, int key) override;

private:
    VentanaConfiguracion& ventana_;
};

}  // namespace lineko
