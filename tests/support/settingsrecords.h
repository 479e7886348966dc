#pragma once

// The line settings records the tests build, in one place. Free of GoogleTest,
// so that the fuzz checks use them too.

#include <QString>
#include <QtGlobal>

#include "core/globalsettings.h"

namespace lineko::testing {

inline GlobalSettings lineSettings(const char* port, const char* speed, const char* parity,
                                   quint8 dataBits, const char* stopBits, quint8 dialMode = 2,
                                   const char* prefix = "") {
    GlobalSettings glo;
    glo.PUERTOMODEM = QString::fromUtf8(port);
    glo.VELOCIDADMODEM = QString::fromUtf8(speed);
    glo.PARIDADMODEM = QString::fromUtf8(parity);
    glo.BITDATOSMODEM = dataBits;
    glo.BITPARADAMODEM = QString::fromUtf8(stopBits);
    glo.TIPOMARCADO = dialMode;
    glo.NOCOMMUTADOR = QString::fromUtf8(prefix);
    return glo;
}

// The settings most users have: Com1 at 9600 baud, 8N1, tone, no prefix.
inline GlobalSettings typicalSettings() { return lineSettings("Com1", "9600", "N", 8, "1"); }

// Something no file and no window gives, so that a field a load forgets shows.
inline GlobalSettings junkSettings() {
    return lineSettings("XXXX", "XXXXXX", "X", 99, "XXX", 99, "XX");
}

}  // namespace lineko::testing
