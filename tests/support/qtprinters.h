#pragma once

// Lets GoogleTest print Qt values and the line settings readably in failure
// messages: printable ASCII as it is, everything else as \xNN (\r
// and \n as themselves, escaped), so a control character or a trailing blank
// is never lost in the output.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <ostream>
#include <string>

#include "core/globalsettings.h"
#include "modem/callerdata.h"

namespace lineko::testing {

inline std::string escaped(const QString& text) {
    std::string out = "\"";
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\r') {
            out += "\\r";
        } else if (u == '\n') {
            out += "\\n";
        } else if (u >= 0x20 && u < 0x7F && u != '"' && u != '\\') {
            out += char(u);
        } else {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\x%02X", unsigned(u));
            out += buf;
        }
    }
    return out + "\"";
}

}  // namespace lineko::testing

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << lineko::testing::escaped(s); }
inline void PrintTo(const QByteArray& b, std::ostream* os) {
    *os << lineko::testing::escaped(QString::fromLatin1(b));
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '{';
    for (qsizetype i = 0; i < l.size(); ++i) {
        if (i) *os << ", ";
        PrintTo(l[i], os);
    }
    *os << '}';
}
QT_END_NAMESPACE

namespace lineko {
inline void PrintTo(const CallerField& f, std::ostream* os) {
    if (f.isPresent())
        *os << lineko::testing::escaped(f.text);
    else
        *os << (f.absence == CallerAbsence::Private       ? "<private>"
                : f.absence == CallerAbsence::Unavailable ? "<unavailable>"
                                                          : "<not sent>");
}
inline void PrintTo(const CallerData& c, std::ostream* os) {
    *os << '{';
    PrintTo(c.number, os);
    *os << (c.numberReported ? ", reported, " : ", ");
    PrintTo(c.name, os);
    *os << '}';
}
inline void PrintTo(const GlobalSettings& g, std::ostream* os) {
    using testing::escaped;
    *os << '{' << escaped(g.PUERTOMODEM) << ", " << escaped(g.VELOCIDADMODEM) << ", "
        << escaped(g.PARIDADMODEM) << ", " << int(g.BITDATOSMODEM) << ", "
        << escaped(g.BITPARADAMODEM) << ", " << int(g.TIPOMARCADO) << ", "
        << escaped(g.NOCOMMUTADOR) << '}';
}
}  // namespace lineko
