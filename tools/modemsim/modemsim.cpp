#include "modemsim.h"
