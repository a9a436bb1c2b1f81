// Other folders' tests may join layers: not named.
#include "host/tassa.h"
