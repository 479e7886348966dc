#pragma once

#include <QtGlobal>

#include "app/runtime/fixedtext.h"

namespace lineko {

// The line settings of the running program, loaded from and saved to "IDConfig".
struct GlobalSettings {
    FixedText<4> PUERTOMODEM;     // port name, Com1 ... Com9
    FixedText<6> VELOCIDADMODEM;  // speed digits
    FixedText<1> PARIDADMODEM;    // P, I, N, M or E
    quint8 BITDATOSMODEM = 0;     // data bits
    FixedText<3> BITPARADAMODEM;  // "1", "1,5" or "2"
    quint8 TIPOMARCADO = 0;       // 1 pulse, 2 tone
    FixedText<2> NOCOMMUTADOR;    // outside-line prefix; blanks when none
};

// The one record of the program; lives for the whole run.
extern GlobalSettings GLO;

}  // namespace lineko
