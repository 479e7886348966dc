#pragma once

// Lets GoogleTest print Qt values and the program's fixed-width texts readably
// in failure messages: printable ASCII as it is, everything else as \xNN (\r
// and \n as themselves, escaped), so a control character or a trailing blank
// is never lost in the output.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <ostream>
#include <string>

#include "app/runtime/fixedtext.h"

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
template <int N>
void PrintTo(const FixedText<N>& text, std::ostream* os) {
    *os << lineko::testing::escaped(text.text());
}
}  // namespace lineko
