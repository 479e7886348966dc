#pragma once

#include <QString>

namespace lineko {

// LINEKO_TRACE=path makes the windows append one line for each step the
// benchmark times: microseconds on the steady clock, the step, its text. When
// the variable is not set, nothing is written.
void trace(const char* step, const QString& text = {});

}  // namespace lineko
