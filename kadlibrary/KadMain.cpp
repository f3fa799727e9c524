#include "KadMain.h"
