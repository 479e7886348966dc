#include "settings/glo.h"

namespace lineko {

GlobalSettings GLO;

}  // namespace lineko
