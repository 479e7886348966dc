#include "burstframer.h"
