// Stand-in for the Rastor's IRQ flag, which the scheduler polls, until the
// Rastor is emulated: no state exists, so no IRQ is ever raised.
#include "coprocessors/coprocessors.h"

bool rastor_irq_pending(RastorState*) { return false; }
