#pragma once

// The program's rules for characters and blanks, shared by every layer that
// reads text from outside (the modem's reports, the settings file, the entry).

#include <QChar>
#include <QString>
#include <QStringView>

namespace lineko {

// A blank is a space only: carriage returns, line feeds and tabs are kept by
// every trim.
constexpr bool isBlank(QChar c) { return c.unicode() == u' '; }

// C0 and C1 control characters and DEL. None of them belongs in a number, a
// name or a command: in a dial string a carriage return would end the command
// early and let a second one through.
constexpr bool isControl(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

QString withoutControls(QStringView text);   // control characters dropped
QString controlsToBlanks(QStringView text);  // each control character a blank

QString trimBlanks(QStringView text);         // leading and trailing blanks removed
QStringView blanksTrimmed(QStringView text);  // the same, as a view into the text
QString clipBlanks(QStringView text);         // trailing blanks removed
QStringView blanksClipped(QStringView text);  // the same, as a view into the text
// Cut to `width` keeping the left, or padded with blanks to it.
QString fitToWidth(QStringView text, int width);
// Equal when trailing blanks are ignored.
bool sameText(QStringView a, QStringView b);

}  // namespace lineko
