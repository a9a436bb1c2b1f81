// Stand-in for the state-file walk over the devices until save states exist.
#include "runtime/dma.h"
#include "runtime/vexa.h"

void vexa_saveload(VexaSystem* vexa, SaveLoadStream*) {
  if (vexa != nullptr && vexa->cpu != nullptr) vexa->cpu->e = 0;
}
