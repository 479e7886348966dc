#include "history/csvexport.h"

#include <QStringList>

namespace lineko::history {

namespace {

QByteArray field(const QString& text) {
    QByteArray bytes = text.toUtf8();
    if (!bytes.contains('"') && !bytes.contains(',') && !bytes.contains('\r') &&
        !bytes.contains('\n'))
        return bytes;
    bytes.replace("\"", "\"\"");
    return '"' + bytes + '"';
}

QByteArray line(const QStringList& fields) {
    QByteArray out;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        out += field(fields[i]);
    }
    return out + "\r\n";
}

}  // namespace

QByteArray historyCsv(const QList<StoredCall>& calls) {
    QByteArray out =
        line({QStringLiteral("Fecha"), QStringLiteral("Hora"), QStringLiteral("Número"),
              QStringLiteral("Nombre"), QStringLiteral("Timbres")});
    for (const StoredCall& call : calls) {
        out += line({call.start.toString(QStringLiteral("yyyy-MM-dd")),
                     call.start.toString(QStringLiteral("HH:mm:ss")), numberOrReason(call.caller),
                     call.caller.name, QString::number(call.rings)});
    }
    return out;
}

}  // namespace lineko::history
