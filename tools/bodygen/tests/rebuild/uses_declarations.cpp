// Names the bodies of both listings and reads both routine lists, as a
// dispatch table does.
#include "lists/lists_first.bodies.h"
#include "lists/lists_second.bodies.h"

#define QEL_ROUTINE(name, address, m0x0, m0x1, m1x0, m1x1) RecompBody{name##_M0X0},
const RecompBody kBodies[] = {
#include "lists/lists_first.routines.inc"
#include "lists/lists_second.routines.inc"
};
#undef QEL_ROUTINE
