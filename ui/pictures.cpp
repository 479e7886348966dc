#include "ui/pictures.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be called from outside any namespace.
static void registerResources() { Q_INIT_RESOURCE(resources); }

namespace lineko {

void initPictures() {
    static const bool done = (registerResources(), true);
    Q_UNUSED(done);
}

}  // namespace lineko
