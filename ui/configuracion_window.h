#pragma once

#include <QWidget>

namespace lineko {

// Opens the port configuration window over `parent` and returns when it closes.
void Configuracion(QWidget* parent);

}  // namespace lineko
