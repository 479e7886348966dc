#pragma once

#include <QString>
#include <QtGlobal>

namespace lineko {

// The seven line settings: the serial port's, the dial mode and the prefix. A
// plain record: the settings file loads and saves it (settings/linesettings.h),
// the configuration window edits it, the modem line reads it. The program's own
// one is GLO (settings/glo.h).
//
// Each text holds at most its width and no trailing blanks; what sets one from
// outside (the settings file, the configuration window) cuts it so. The file
// stores each blank-padded to its width.
struct GlobalSettings {
    static constexpr int kPortWidth = 4;
    static constexpr int kSpeedWidth = 6;
    static constexpr int kParityWidth = 1;
    static constexpr int kStopBitsWidth = 3;
    static constexpr int kPrefixWidth = 2;

    QString PUERTOMODEM;       // port name, Com1 ... Com9
    QString VELOCIDADMODEM;    // speed digits
    QString PARIDADMODEM;      // P, I, N, M or E
    quint8 BITDATOSMODEM = 0;  // data bits
    QString BITPARADAMODEM;    // "1", "1,5" or "2"
    quint8 TIPOMARCADO = 0;    // 1 pulse, 2 tone
    QString NOCOMMUTADOR;      // outside-line prefix; empty when none

    friend bool operator==(const GlobalSettings& a, const GlobalSettings& b) {
        return a.PUERTOMODEM == b.PUERTOMODEM && a.VELOCIDADMODEM == b.VELOCIDADMODEM &&
               a.PARIDADMODEM == b.PARIDADMODEM && a.BITDATOSMODEM == b.BITDATOSMODEM &&
               a.BITPARADAMODEM == b.BITPARADAMODEM && a.TIPOMARCADO == b.TIPOMARCADO &&
               a.NOCOMMUTADOR == b.NOCOMMUTADOR;
    }
    friend bool operator!=(const GlobalSettings& a, const GlobalSettings& b) { return !(a == b); }
};

}  // namespace lineko
