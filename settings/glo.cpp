#include "glo.h"

namespace lineko {

Globales GLO;

}  // namespace lineko
