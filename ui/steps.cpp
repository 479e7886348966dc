/*
 * Hands each named step to the single process-wide listener, if one is set.
 */
#include "ui/steps.h"

#include <utility>

namespace lineko {

namespace {

StepListener& listener() {
    // Built on first use, so even a static initialiser can call in.
    static StepListener theListener;
    return theListener;
}

}  // namespace

void setStepListener(StepListener newListener) { listener() = std::move(newListener); }

void step(const char* name, const QString& text) {
    if (const StepListener& l = listener()) l(name, text);
}

}  // namespace lineko
