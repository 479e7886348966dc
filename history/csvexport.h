#pragma once

// The history as CSV (RFC 4180): UTF-8 with a byte order mark, so that
// spreadsheets read "Número" right; CRLF line ends, a header line, fields quoted
// where they hold a quote, a comma or a line end. The number and the name are
// the caller's to choose: a field a spreadsheet would take for a formula (one
// starting with =, +, -, @, a tab or a carriage return) is quoted with a single
// quote in front, so that it is shown as the text it is.

#include <QByteArray>
#include <QList>

#include "history/historystore.h"

namespace lineko::history {

inline constexpr char kCsvByteOrderMark[] = "\xEF\xBB\xBF";

// The byte order mark and the header line.
QByteArray csvHeader();
// One call's line.
QByteArray csvRow(const StoredCall& call);
// The header and every call's line, in the order given.
QByteArray historyCsv(const QList<StoredCall>& calls);

}  // namespace lineko::history
