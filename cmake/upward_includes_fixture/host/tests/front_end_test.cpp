// Tests may join layers: not named.
#include "macos/frontend_reset.h"
