// The game program's main road in lock-step beside the interpreter: its
// stretches run at once, each in processes of its own, and the road is
// reported as one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "testsupport/lockstep/entry_log.h"

#include "testsupport/lockstep/lockstep.h"
#include "testsupport/lockstep/road.h"

namespace {

TEST(GameLockstep, MainRoad) {
  std::vector<qel_lockstep::Road> roads = qel_lockstep::main_road(qel_lockstep::Program::Game);
  // A debugging aid: QEL1_LOCKSTEP_ONLY=name runs that stretch alone.
  if (const char* only = std::getenv("QEL1_LOCKSTEP_ONLY")) {
    std::erase_if(roads, [only](const qel_lockstep::Road& r) { return r.name != only; });
    if (roads.empty()) GTEST_SKIP() << "no stretch " << only;
  }
  const std::vector<qel_lockstep::Outcome> stretches = qel_lockstep::run_lockstep_all(roads);
  const qel_lockstep::Outcome road = qel_lockstep::combined(stretches);
  std::printf("%s\n", qel_lockstep::summary_line(road).c_str());
  // A debugging aid: QEL1_LOCKSTEP_UNENTERED=file lists the records no
  // stretch entered natively, one "$BB:HHHH NAME" a line.
  if (const char* path = std::getenv("QEL1_LOCKSTEP_UNENTERED")) {
    if (FILE* f = std::fopen(path, "w")) {
      for (size_t r = 0; r < road.entered.size() && r < road.record_addresses.size(); ++r)
        if (!road.entered[r])
          std::fprintf(f, "$%02X:%04X %s\n", road.record_addresses[r] >> 16, road.record_addresses[r] & 0xFFFF,
                       qel_lockstep::routine_name(road.record_addresses[r]));
      std::fclose(f);
    }
  }
  for (const qel_lockstep::Outcome& s : stretches) EXPECT_TRUE(s.completed) << s.report;
  if (std::getenv("QEL1_LOCKSTEP_ONLY") == nullptr) {
    EXPECT_GE(road.frames, 3000u);
  }
}

}  // namespace
