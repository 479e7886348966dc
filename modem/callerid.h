#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace lineko {

// Why the exchange gave no number (or no name) for a call.
enum class CallerAbsence {
    NotSent,      // nothing came at all
    Private,      // "P": the caller withheld it
    Unavailable,  // "O": out of area, or the exchange does not know it
};

// One field of a caller report: its text, or the reason there is none.
struct CallerField {
    QString text;  // empty when the field is absent
    CallerAbsence absence = CallerAbsence::NotSent;

    static CallerField of(const QString& text) { return {text, CallerAbsence::NotSent}; }
    static CallerField missing(CallerAbsence why) { return {QString(), why}; }
    bool isPresent() const { return !text.isEmpty(); }

    friend bool operator==(const CallerField& a, const CallerField& b) {
        return a.text == b.text && (a.isPresent() || a.absence == b.absence);
    }
    friend bool operator!=(const CallerField& a, const CallerField& b) { return !(a == b); }
};

// What one line of the modem's caller report says. A field the line does not
// speak of stays nullopt.
struct CallerLine {
    std::optional<CallerField> number;
    std::optional<CallerField> name;

    bool saysAnything() const { return number || name; }
    friend bool operator==(const CallerLine& a, const CallerLine& b) {
        return a.number == b.number && a.name == b.name;
    }
    friend bool operator!=(const CallerLine& a, const CallerLine& b) { return !(a == b); }
};

// What the modem reported about the current call: the number (or why there is
// none) and the name (or why there is none). Both start as NotSent.
struct CallerData {
    CallerField number = CallerField::missing(CallerAbsence::NotSent);
    CallerField name = CallerField::missing(CallerAbsence::NotSent);
    // A number or a reason for having none has come: the ring notice "Número NO
    // Enviado!" no longer applies to this call.
    bool numberReported = false;

    // Adds what the line says that is not known yet. A field once known (the
    // number, the name, or why either is missing) keeps its value for the call:
    // a later line never wipes or changes it.
    void merge(const CallerLine& line);
    bool nameKnown() const { return name.isPresent() || name.absence != CallerAbsence::NotSent; }
    void clear() { *this = CallerData(); }

    friend bool operator==(const CallerData& a, const CallerData& b) {
        return a.number == b.number && a.name == b.name && a.numberReported == b.numberReported;
    }
};

namespace texts {
inline const QString kNumberPrivate = QStringLiteral("Llamada Entrante... Número Privado!");
inline const QString kNumberUnavailable =
    QStringLiteral("Llamada Entrante... Número NO Disponible!");
}  // namespace texts

// The status line for a call whose number is withheld or unavailable; nullopt
// for NotSent, which keeps the line's own "Número NO Enviado!" notice.
std::optional<QString> statusTextForAbsence(CallerAbsence why);

// The longest number kept, as the status line shows it.
inline constexpr int kMaxCallerNumber = 12;
// The longest name kept; MDMF names have at most 15 characters, formatted
// reports seldom more than 30.
inline constexpr int kMaxCallerName = 64;

// The report shapes, one function each. Each takes one line of what the modem
// sent, without its line ends. Control characters never reach the result.

// "NMBR = 5550123", "NMBR=5550123", "DDN_NMBR = ...": what follows the first
// "NMBR", past blanks, one "=" or ":" and blanks again, cut to 12. A number that
// is only "P" or "O" is the reason there is none. nullopt when the line holds no
// "NMBR" or nothing follows it.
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
