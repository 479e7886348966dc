#pragma once

#include "core/globalsettings.h"

namespace lineko {

// The line settings of the running program; lives for the whole run.
extern GlobalSettings GLO;

}  // namespace lineko
