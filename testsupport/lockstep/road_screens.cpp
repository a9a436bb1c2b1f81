// The screens outside a level: the data the intro, game-select and other
// screens read, and the stretches that enter them from the boot.
#include "testsupport/lockstep/road.h"

namespace qel_lockstep {

void place_screen_data(Cartridge&) {}

std::vector<Road> screen_stretches(Program, const Road&) { return {}; }

}  // namespace qel_lockstep
