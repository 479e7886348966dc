#include "qtserialline.h"
