#pragma once

// The moments of the windows that the benchmark times: a ring acted on, the
// window shown or sent to the tray, the status line changed, the history
// window's button pressed and its rows painted, and so on. Each window says
// when it reaches one, by name and with its text; what hears them is the
// program's to choose (app/trace.h writes them down). Nothing hears them by
// default.

#include <QString>
#include <functional>

namespace lineko {

using StepListener = std::function<void(const char* step, const QString& text)>;

// The one listener from now on; an empty one: none.
void setStepListener(StepListener listener);
void step(const char* name, const QString& text = {});

}  // namespace lineko
