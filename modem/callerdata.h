#pragma once

// Who called: what the modem's caller report told of one call, gathered over
// all its lines. The modem line builds it; the call history and the screening
// take it as it is. Header-only, so that they need not link the modem line.

#include <QString>
#include <optional>

namespace lineko {

// Why the exchange gave no number (or no name) for a call. The call history
// keeps these values in its file.
enum class CallerAbsence {
    NotSent = 1,      // nothing came at all
    Private = 2,      // "P": the caller withheld it
    Unavailable = 3,  // "O": out of area, or the exchange does not know it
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

// What the modem reported about one call: the number (or why there is none)
// and the name (or why there is none). Both start as NotSent.
struct CallerData {
    CallerField number = CallerField::missing(CallerAbsence::NotSent);
    CallerField name = CallerField::missing(CallerAbsence::NotSent);
    // A number or a reason for having none has come: the ring notice "Número NO
    // Enviado!" no longer applies to this call.
    bool numberReported = false;

    // A caller whose report gave `number` (an empty one: no number came), and
    // `name` if any.
    static CallerData ofNumber(const QString& number, const QString& name = {}) {
        CallerData caller;
        if (!number.isEmpty()) caller.merge({CallerField::of(number), std::nullopt});
        if (!name.isEmpty()) caller.name = CallerField::of(name);
        return caller;
    }
    // A caller whose report said why there is no number.
    static CallerData withoutNumber(CallerAbsence why, const QString& name = {}) {
        CallerData caller = ofNumber(QString(), name);
        caller.merge({CallerField::missing(why), std::nullopt});
        return caller;
    }

    // Adds what the line says that is not known yet. A field once known (the
    // number, the name, or why either is missing) keeps its value for the call:
    // a later line never wipes or changes it.
    void merge(const CallerLine& line) {
        if (line.number && !numberReported) {
            number = *line.number;
            numberReported = true;
        }
        if (line.name && !nameKnown()) name = *line.name;
    }
    bool nameKnown() const { return name.isPresent() || name.absence != CallerAbsence::NotSent; }
    void clear() { *this = CallerData(); }

    // Why the call has no number, as its report said; nullopt when a number came
    // or nothing was said of it.
    std::optional<CallerAbsence> whyNoNumber() const {
        if (number.isPresent() || !numberReported) return std::nullopt;
        return number.absence;
    }

    friend bool operator==(const CallerData& a, const CallerData& b) {
        return a.number == b.number && a.name == b.name && a.numberReported == b.numberReported;
    }
    friend bool operator!=(const CallerData& a, const CallerData& b) { return !(a == b); }
};

}  // namespace lineko
