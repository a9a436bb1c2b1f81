// Spawn and flash callbacks: each template goes to the stated spawn entry
// in the stated order, the results are not looked at (a failed first spawn
// does not stop the second), the slot ranges decide which actors appear,
// and the flash countdown is set to 3. Bodies against the interpreter on
// the same image; the stubbed spawn entries take the first free slot of
// their range, so the expected types per slot follow from the stated
// templates and ranges alone.
#include <set>

#include "game/player_callbacks/tests/player_motion_fixture.h"
#include "game/tests/real_spawns.h"

namespace {

using namespace player_motion_fixture;

constexpr uint32_t kFlash = 0xBEA8C0, kUpperGfx = 0xBEA9DD, kLowerGfx = 0xBEAE9D, kTwoUpper = 0xBEAEEF;
constexpr uint16_t kBusy = 0x0055;

struct Row {
  const char* name;
  uint32_t entry;
  std::set<uint16_t> free;  // free slots; every other slot of 2 to 50 is taken
  std::vector<std::pair<uint32_t, uint16_t>> spawns;  // entry called, template, in order
  std::vector<std::pair<uint16_t, uint16_t>> created;  // slot, template
};

const Row kRows[] = {
    {"upper with graphics", kUpperGfx, {4, 34, 50}, {{kSpawnUpperGfx, 0x85D1}}, {{34, 0x85D1}}},
    {"upper with graphics, range full", kUpperGfx, {2, 28}, {{kSpawnUpperGfx, 0x85D1}}, {}},
    {"lower with graphics", kLowerGfx, {28, 30}, {{kSpawnLowerGfx, 0x85ED}}, {{28, 0x85ED}}},
    {"lower with graphics, free slots only above", kLowerGfx, {30, 40, 50}, {{kSpawnLowerGfx, 0x85ED}}, {}},
    {"two upper, both fit", kTwoUpper, {2, 30, 46}, {{kSpawnUpper, 0x868B}, {kSpawnUpper, 0x869F}},
     {{30, 0x868B}, {46, 0x869F}}},
    {"two upper, one free slot goes to the first", kTwoUpper, {2, 4, 42},
     {{kSpawnUpper, 0x868B}, {kSpawnUpper, 0x869F}}, {{42, 0x868B}}},
    {"two upper, none free", kTwoUpper, {2, 28}, {{kSpawnUpper, 0x868B}, {kSpawnUpper, 0x869F}}, {}},
};

void apply(const std::set<uint16_t>& free, uint16_t slot, CpuState& c) {
  for (uint16_t s = 2; s <= 50; s = static_cast<uint16_t>(s + 2)) {
    set16(static_cast<uint16_t>(wram::Sprite_Type + s), free.count(s) ? 0 : kBusy);
  }
  set16(wram::Sprite_NewSlot, 0x00EE);
  set16(wram::Level_FlashCountdown, 0x0007);
  c.x = slot;
}

class SpawnFlashTest : public MotionTest {};

TEST_F(SpawnFlashTest, SpawnTheirTemplatesInTheirRanges) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    const std::set<uint16_t> free = r.free;
    const MachineOutcome o = run(r.entry, [free](CpuState& c) { apply(free, 6, c); });
    std::vector<Call> want;
    for (const auto& [callee, templ] : r.spawns) want.push_back(call(callee, 0, 0, templ));
    std::vector<Call> got = calls(o);
    // A and X at the calls are whatever came before; only the order, the
    // callee and the template in Y are stated.
    for (Call& c : got) c.a = c.x = 0;
    EXPECT_EQ(got, want);
    for (uint16_t s = 2; s <= 50; s = static_cast<uint16_t>(s + 2)) {
      uint16_t expect = free.count(s) ? 0 : kBusy;
      for (const auto& [slot, templ] : r.created) {
        if (slot == s) expect = templ;
      }
      EXPECT_EQ(at(o, wram::Sprite_Type, s), expect) << "slot " << s;
    }
    EXPECT_EQ(at(o, wram::Level_FlashCountdown), 0x0007);
    EXPECT_EQ(o.flag_m, 0);
    EXPECT_EQ(o.flag_x, 0);
    // From the pattern only the spawn entries' results change: the new
    // actors' types and `Sprite_NewSlot`.
    std::vector<qel_test::Cells> results = {qel_test::wram_cells(wram::Sprite_NewSlot)};
    for (const auto& [slot, templ] : r.created) results.push_back(qel_test::field_cells(wram::Sprite_Type, slot));
    expect_declared(r.entry, [free](CpuState& c) { apply(free, 6, c); }, {.results = results});
  }
}

TEST_F(SpawnFlashTest, FlashStartsThreeFramesAnew) {
  for (const uint16_t before : {uint16_t{0}, uint16_t{1}, uint16_t{3}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(before);
    const auto start = [before](CpuState& c) {
      apply({}, 4, c);
      set16(wram::Level_FlashCountdown, before);
    };
    const MachineOutcome o = run(kFlash, start);
    EXPECT_EQ(at(o, wram::Level_FlashCountdown), 0x0003);
    EXPECT_EQ(at(o, wram::Level_FlashCountdown, 2), 0x0000);
    EXPECT_TRUE(calls(o).empty());
    expect_declared(kFlash, start, {.results = {qel_test::wram_cells(wram::Level_FlashCountdown)}});
  }
}

TEST_F(SpawnFlashTest, DeadlineCutsEndAsTheWholeRun) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    const std::set<uint16_t> free = r.free;
    expect_cuts(r.entry, [free](CpuState& c) { apply(free, 6, c); });
  }
  expect_cuts(kFlash, [](CpuState& c) { apply({}, 2, c); });
}

// The same rows with the real spawn entries of bank $B5 (the slot
// allocators, the graphics block claim and the template interpreter) in
// place of the stubs; each template stores its own address as the new
// actor's type. The entries with graphics give the new actor the highest
// free block (14) and leave DP $86 = the slot; a full range leaves the
// blocks free.
const qel_test::RoutineRow kSpawnFlashRoutines[] = {
#include "game/player_callbacks/player_callbacks_spawn_flash.routine_rows.inc"
};

class SpawnFlashWithRealSpawnsTest : public MotionTest {};

TEST_F(SpawnFlashWithRealSpawnsTest, SpawnTheirTemplatesInTheirRanges) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    qel_test::reset_runtime();
    DiffHarness real;
    qel_test::place_listings(real, {&qel_listing::player_callbacks_spawn_flash}, kSpawnFlashRoutines);
    qel_test::place_real_spawns(real);
    for (const uint16_t templ : {0x85D1, 0x85ED, 0x868B, 0x869F}) {
      qel_test::put_spawn_template(real.rom(), templ, {{wram::Sprite_Type, templ}});
    }
    const std::set<uint16_t> free = r.free;
    real.on_start(prepared([free](CpuState& c) {
      qel_test::free_actor_slots();
      apply(free, 6, c);
    }));
    const MachineOutcome o = qel_test::run_both(real, r.entry, {.call_kind = kCallKindJsl});
    for (uint16_t s = 2; s <= 50; s = static_cast<uint16_t>(s + 2)) {
      uint16_t expect = free.count(s) ? 0 : kBusy;
      for (const auto& [slot, templ] : r.created) {
        if (slot == s) expect = templ;
      }
      EXPECT_EQ(at(o, wram::Sprite_Type, s), expect) << "slot " << s;
    }
    const bool graphics = r.entry != kTwoUpper;
    EXPECT_EQ(at(o, wram::Sprite_GfxSlots, 0x1C), graphics && !r.created.empty() ? r.created[0].first : 0);
    if (graphics && !r.created.empty()) {
      EXPECT_EQ(at(o, 0x0086), r.created[0].first);
    }
    EXPECT_EQ(at(o, wram::Level_FlashCountdown), 0x0007);
    EXPECT_EQ(o.flag_m, 0);
    EXPECT_EQ(o.flag_x, 0);
  }
}

}  // namespace
