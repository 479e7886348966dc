#pragma once

#include <QStringView>
#include <optional>

namespace lineko {

// A modem that has lost its settings answers in words (ATV1). These read one
// whole line of what it sent; carriage returns, line feeds and blanks around
// the words do not count. Words are matched as modems send them, in capitals.

// The numeric result that a word result stands for, for the four the line acts
// on: "RING" 2, "NO CARRIER" 3, "NO DIALTONE" 6, "BUSY" 7. nullopt for any
// other line.
std::optional<int> numericForWordResult(QStringView line);

// Whether the line is exactly one verbose result code: OK, CONNECT (alone or
// followed by a blank and its speed, "CONNECT 33600/ARQ"), RING, NO CARRIER,
// ERROR, NO DIALTONE, BUSY or NO ANSWER. Echoed commands and caller-report
// lines are not results.
bool isVerboseResultCode(QStringView line);

}  // namespace lineko
