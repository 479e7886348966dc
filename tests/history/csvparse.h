/*
 * Splits CSV bytes into rows of fields in one pass, with a flag for being inside quotes, and
 * decodes each field from UTF-8 only once it is complete.
 */
#pragma once

// A plain RFC 4180 reader, to check what the export writes by reading it back.

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace lineko::testing {

inline QList<QStringList> parseCsv(const QByteArray& bytes) {
    QList<QStringList> rows;
    QStringList row;
    QByteArray field;
    bool quoted = false;
    bool any = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        any = true;
        if (quoted) {
            // The doubled quote must be tested before the closing one: "a""b" yields a"b.
            if (c == '"' && i + 1 < bytes.size() && bytes[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row << QString::fromUtf8(field);
            field.clear();
        } else if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            row << QString::fromUtf8(field);
            rows << row;
            row.clear();
            field.clear();
            any = false;
            ++i;
        } else {
            field += c;
        }
    }
    // True only when bytes followed the last unquoted CRLF, so a file ending in CRLF gains no
    // empty row and empty input gives no rows.
    if (any) {
        row << QString::fromUtf8(field);
        rows << row;
    }
    return rows;
}

}  // namespace lineko::testing
