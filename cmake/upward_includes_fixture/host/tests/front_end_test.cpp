// The game integration's tests keep off the front-end too: named.
#include "macos/frontend_reset.h"
