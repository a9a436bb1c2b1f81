// The game program's main road in lock-step beside the interpreter: its
// stretches run at once, each in processes of its own, and the road is
// reported as one. Debugging aids: QEL1_LOCKSTEP_ONLY=regex runs the
// stretches whose names match, QEL1_LOCKSTEP_ENTERED=file writes every record
// with 1 when the road entered it natively.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

#include "testsupport/lockstep/entry_log.h"
#include "testsupport/lockstep/lockstep.h"
#include "testsupport/lockstep/road.h"

namespace {

TEST(GameLockstep, MainRoad) {
  std::vector<qel_lockstep::Road> roads = qel_lockstep::main_road(qel_lockstep::Program::Game);
  // A debugging aid: QEL1_LOCKSTEP_ONLY=regex runs the stretches whose
  // names it matches.
  if (const char* only = std::getenv("QEL1_LOCKSTEP_ONLY")) {
    const std::regex keep(only);
    std::erase_if(roads, [&](const qel_lockstep::Road& r) { return !std::regex_search(r.name, keep); });
    if (roads.empty()) GTEST_SKIP() << "no stretch matches " << only;
  }
  const std::vector<qel_lockstep::Outcome> stretches = qel_lockstep::run_lockstep_all(roads);
  const qel_lockstep::Outcome road = qel_lockstep::combined(stretches);
  std::printf("%s\n", qel_lockstep::summary_line(road).c_str());
  // A debugging aid: QEL1_LOCKSTEP_ENTERED=file lists every record, one
  // "BBHHHH ENTERED NAME" a line (ENTERED 1 when a stretch entered it
  // natively).
  if (const char* path = std::getenv("QEL1_LOCKSTEP_ENTERED")) {
    if (FILE* f = std::fopen(path, "w")) {
      for (size_t k = 0; k < road.record_addresses.size(); ++k)
        std::fprintf(f, "%06X %d %s\n", road.record_addresses[k], k < road.entered.size() ? road.entered[k] : 0,
                     qel_lockstep::routine_name(road.record_addresses[k]));
      std::fclose(f);
    }
  }
  for (size_t i = 0; i < stretches.size(); ++i)
    EXPECT_TRUE(stretches[i].completed) << roads[i].name << ": " << stretches[i].report << stretches[i].failure;
  if (std::getenv("QEL1_LOCKSTEP_ONLY") == nullptr) {
    EXPECT_GE(road.frames, 3000u);
  }
}

}  // namespace
