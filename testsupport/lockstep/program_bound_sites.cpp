/*
 * Builds one list of bound sites for the running console's program, starting from the game's table
 * and merging in the variant's when that is loaded, then hands it to the interpreter hook.
 */
#include "testsupport/lockstep/program_bound_sites.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "host/tassa.h"
#include "testsupport/bound_sites.h"

namespace qel_lockstep {

namespace {

// The empty last element keeps the array valid when the include adds nothing; readers stop at end
// minus one.
const qel_test::BoundSite kGameSites[] = {
#include "game/all_bound_sites.inc"
    qel_test::BoundSite{},
};
const qel_test::BoundSite kVariantSites[] = {
#include "variant/all_bound_sites.inc"
    qel_test::BoundSite{},
};

// Keeps just the entry address of each listed routine, to match against a site's entry.
#define QEL_ROUTINE(name, address, m0x0, m0x1, m1x0, m1x1) address,
constexpr uint32_t kVariantRoutines[] = {
#include "variant/all_routines.inc"
    0xFFFFFFFFu,
};
#undef QEL_ROUTINE

}  // namespace

void follow_program_bound_sites() {
  std::vector<qel_test::BoundSite> sites(std::begin(kGameSites), std::end(kGameSites) - 1);
  if (Qel1TassaIsVariant() != 0) {
    // The variant's routines replace the game's of the same entry, sites and all.
    std::erase_if(sites, [](const qel_test::BoundSite& s) {
      return std::find(std::begin(kVariantRoutines), std::end(kVariantRoutines), s.entry) != std::end(kVariantRoutines);
    });
    // Added after the erase, which would otherwise drop these sites too wherever their entry is a
    // variant routine.
    sites.insert(sites.end(), std::begin(kVariantSites), std::end(kVariantSites) - 1);
  }
  qel_test::follow_bound_sites(sites);
}

}  // namespace qel_lockstep
