#include "configuracion_window.h"

namespace lineko {

void Configuracion(QWidget*) {}

}  // namespace lineko
