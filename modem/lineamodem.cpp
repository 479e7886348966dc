#include "lineamodem.h"
