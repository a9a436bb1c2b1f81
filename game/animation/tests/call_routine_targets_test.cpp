// The call-routine opcode's known targets: 197 script routines, by the
// family that owns them. A target outside the list still runs (interpreted
// from the image), so only the list shows which ones are known: its size,
// the two callback ranges and the named routines of other banks. The
// steering hook's long callee ($BE:D699) is no script routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "game/animation/animation_call_routine.image.h"

namespace {

TEST(CallRoutineTargets, TheKnownScriptRoutinesByFamily) {
  const qel_test::ListingTargets& list = qel_listing::animation_call_routine.targets("script_routines");
  const std::vector<uint32_t> targets(list.addresses, list.addresses + list.count);
  EXPECT_EQ(targets.size(), 197u);
  EXPECT_EQ(std::set<uint32_t>(targets.begin(), targets.end()).size(), targets.size()) << "a target listed twice";

  const auto in = [&](uint32_t first, uint32_t last) {
    return std::count_if(targets.begin(), targets.end(), [&](uint32_t a) { return a >= first && a <= last; });
  };
  EXPECT_EQ(in(0xBE88FA, 0xBEC346), 110) << "player and animal-buddy callbacks";
  EXPECT_EQ(in(0xBEC85D, 0xBEEF15), 78) << "enemy and object callbacks";
  for (const uint32_t ends : {0xBE88FAu, 0xBEC346u, 0xBEC85Du, 0xBEEF15u}) {
    EXPECT_NE(std::find(targets.begin(), targets.end(), ends), targets.end()) << std::hex << ends;
  }
  // The enemy and level-object routines, the lives routines, the actor
  // releases and the engine's own routine: exactly these outside the ranges.
  const std::set<uint32_t> named = {0xB6DA53, 0xB6DA8D, 0xB6DAC8, 0xB6A856, 0xB6A868,
                                    0xBDF44B, 0xBDF476, 0xBDF488, 0xBE8513};
  std::set<uint32_t> others;
  for (const uint32_t a : targets) {
    if ((a < 0xBE88FA || a > 0xBEC346) && (a < 0xBEC85D || a > 0xBEEF15)) others.insert(a);
  }
  EXPECT_EQ(others, named);
  // The steering hook and the facing step it calls at its end are reached by
  // the hook or that long call, not by a script's call entry.
  for (const uint32_t not_a_target : {0xBED652u, 0xBED699u}) {
    EXPECT_EQ(std::find(targets.begin(), targets.end(), not_a_target), targets.end()) << std::hex << not_a_target;
  }
}

}  // namespace
