/*
 * Builds the call history as CSV bytes: field() quotes a value where needed, line() joins values
 * into a row, and historyCsv() puts the rows after the header.
 */
#include "history/csvexport.h"

#include <QStringList>

#include "history/keptcaller.h"

namespace lineko::history {

namespace {

// What spreadsheets take for the start of a formula (OWASP, "CSV Injection").
bool startsFormula(const QByteArray& bytes) {
    // front() must not be called on an empty array.
    if (bytes.isEmpty()) return false;
    switch (bytes.front()) {
        case '=':
        case '+':
        case '-':
        case '@':
        case '\t':
        case '\r':
            return true;
        default:
            return false;
    }
}

QByteArray field(const QString& text) {
    QByteArray bytes = text.toUtf8();
    const bool formula = startsFormula(bytes);
    if (!formula && !bytes.contains('"') && !bytes.contains(',') && !bytes.contains('\r') &&
        !bytes.contains('\n'))
        return bytes;
    // Inner quotes are doubled before the outer pair is added, so that pair stays single: a"b
    // becomes "a""b".
    bytes.replace("\"", "\"\"");
    // A value such as =1+2 becomes "'=1+2", quoted even without a comma.
    return '"' + (formula ? '\'' + bytes : bytes) + '"';
}

QByteArray line(const QStringList& fields) {
    QByteArray out;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        // An empty field still gets its comma, so later columns keep their place.
        if (i) out += ',';
        out += field(fields[i]);
    }
    return out + "\r\n";
}

}  // namespace

QByteArray csvHeader() {
    return kCsvByteOrderMark +
           line({QStringLiteral("Fecha"), QStringLiteral("Hora"), QStringLiteral("Número"),
                 QStringLiteral("Nombre"), QStringLiteral("Timbres")});
}

QByteArray csvRow(const StoredCall& call) {
    // The order must match the columns in csvHeader().
    return line({call.start.toString(QStringLiteral("yyyy-MM-dd")),
                 call.start.toString(QStringLiteral("HH:mm:ss")), numberOrReason(call.caller),
                 shownName(call.caller, call.marks), QString::number(call.rings)});
}

QByteArray historyCsv(const QList<StoredCall>& calls) {
    QByteArray out = csvHeader();
    for (const StoredCall& call : calls) out += csvRow(call);
    return out;
}

}  // namespace lineko::history
