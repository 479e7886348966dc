#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

#include "modem/callerdata.h"

namespace lineko {

namespace texts {
inline const QString kNumberPrivate = QStringLiteral("Llamada Entrante... Número Privado!");
inline const QString kNumberUnavailable =
    QStringLiteral("Llamada Entrante... Número NO Disponible!");
}  // namespace texts

// The status line for a call whose number is withheld or unavailable; nullopt
// for NotSent, which keeps the line's own "Número NO Enviado!" notice.
std::optional<QString> statusTextForAbsence(CallerAbsence why);

// The longest name kept; MDMF names have at most 15 characters, formatted
// reports seldom more than 30.
inline constexpr int kMaxCallerName = 64;

// The report shapes, one function each. Each takes one line of what the modem
// sent, without its line ends. Control characters never reach the result.

// "NMBR = 5550123", "NMBR=5550123", "DDN_NMBR = ...": what follows the first
// "NMBR", past blanks, one "=" or ":" and blanks again, cut to kNumberLength
// (core/limits.h). A number that is only "P" or "O" is the reason there is none.
// nullopt when the line holds no "NMBR" or nothing follows it.
std::optional<CallerField> numberFromNmbrLine(QStringView line);

// "CALLER NUMBER: 5550123" and "CALLER'S NUMBER: 5550123" (the label at the start
// of the line, after blanks), cut as above.
std::optional<CallerField> numberFromCallerNumberLine(QStringView line);

// "REASON FOR NO CALLER NUMBER: P" (or O) and "REASON FOR NO CALLER NAME: O":
// the line speaks of the field it names. Any other letter reads as NotSent.
std::optional<CallerLine> reasonForNoCallerLine(QStringView line);

// "NAME = JUAN PEREZ", "NAME=JUAN PEREZ", "CALLER NAME: JUAN PEREZ" (the label at
// the start of the line): the name with trailing blanks cut, up to 64
// characters; "P" or "O" alone is the reason there is none.
std::optional<CallerField> nameFromNameLine(QStringView line);

// A line that is nothing but hex digits (an even number of them, blanks around
// allowed) holding one whole SDMF (type 04) or MDMF (type 80) message whose
// checksum is right. SDMF gives its number; MDMF its parameters 02 (number),
// 04 (reason for no number), 07 (name) and 08 (reason for no name); other
// parameters are skipped. A wrong checksum, a cut message, a parameter running
// past the message's end or bytes behind it give nullopt.
std::optional<CallerLine> callerFromHexLine(QStringView line);
// The same over the message's bytes.
std::optional<CallerLine> callerFromMessage(QByteArrayView message);

// Every shape above, tried in the order: hex message, reasons, CALLER NUMBER,
// name, NMBR. nullopt when the line is no caller report.
std::optional<CallerLine> callerReportOnLine(QStringView line);

}  // namespace lineko
