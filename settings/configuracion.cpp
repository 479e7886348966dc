#include "configuracion.h"
