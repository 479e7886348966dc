#pragma once

// The history as CSV (RFC 4180): UTF-8, CRLF line ends, a header line, fields
// quoted where they hold a quote, a comma or a line end.

#include <QByteArray>
#include <QList>

#include "history/historystore.h"

namespace lineko::history {

QByteArray historyCsv(const QList<StoredCall>& calls);

}  // namespace lineko::history
