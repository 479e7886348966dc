#include "inimanager.h"
