// An upward include the check must name.
#include "host/rom_verify.h"
#include "macos/host_loop.h"
