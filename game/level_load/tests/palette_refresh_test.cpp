// The player characters' palette refresh: which palette each slot (or the
// ridden buddy's slot) receives by the character under control, and the
// second colour set on the second player's turn of play mode 2.
#include "game/actors/actors_palette_slots.bodies.h"
#include "game/actors/actors_palette_slots.image.h"
#include "game/level_flow/level_flow_progress_swap.bodies.h"
#include "game/level_flow/level_flow_progress_swap.image.h"
#include "game/level_load/tests/helpers_fixture.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace helpers_test;

constexpr uint32_t kRefresh = 0xB880CE, kRefreshNear = 0xB880D2;

class PaletteRefreshTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    place_helpers(h);
    // The ridden-buddy look-up of the level flow: Y = X - 2, X = the buddy
    // word of that character when it is not 0.
    h.place(R"(org $B8:8128
               TXA; SEC; SBC #$0002; TAY
               LDA $0512,Y; BEQ none; TAX
               none: RTS)");
    // The palette load: notes A (the palette) and X (the slot), then
    // spoils A, X, Y and the carry as the real one may.
    qel_test::place_stubs(h, {qel_test::Stub{.at = 0xBDF254,
                                             .logs = {qel_test::kLogA, qel_test::kLogX},
                                             .spoils = qel_test::kSpoilAll}});
  }
};

TEST_F(PaletteRefreshTest, PalettesByCharacterUnderControl) {
  struct Case {
    const char* name;
    uint16_t play_mode, turn, current, lead_buddy, second_buddy;
    std::vector<uint16_t> loads;  // palette, slot in call order
  };
  const std::vector<Case> cases = {
      {"one player, lead under control", 0, 0, 1, 0, 0, {0x849A, 2, 0x8440, 4}},
      {"second character under control", 0, 0, 2, 0, 0, {0x8422, 4, 0x84B8, 2}},
      {"any value but 1 means the second", 1, 0, 7, 0, 0, {0x8422, 4, 0x84B8, 2}},
      {"mode 2, second player's turn", 2, 1, 1, 0, 0, {0x84D6, 2, 0x847C, 4}},
      {"mode 2, second player's turn, second", 2, 2, 2, 0, 0, {0x845E, 4, 0x84F4, 2}},
      {"mode 2, first player's turn", 2, 0, 1, 0, 0, {0x849A, 2, 0x8440, 4}},
      {"mode 1 with a turn word", 1, 1, 1, 0, 0, {0x849A, 2, 0x8440, 4}},
      {"mode 3 with a turn word", 3, 1, 1, 0, 0, {0x849A, 2, 0x8440, 4}},
      {"mode $0102 with a turn word (the word compares)", 0x0102, 1, 2, 0, 0, {0x8422, 4, 0x84B8, 2}},
      {"lead rides a buddy", 0, 0, 1, 0x0016, 0x0020, {0x849A, 0x16, 0x8440, 4}},
      {"second rides a buddy", 0, 0, 2, 0x0016, 0x0020, {0x8422, 0x20, 0x84B8, 2}},
      {"second rides, lead under control", 0, 0, 1, 0, 0x0020, {0x849A, 2, 0x8440, 4}},
      {"mode 2, turn, buddy", 2, 1, 2, 0, 0x0030, {0x845E, 0x30, 0x84F4, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.on_start([&c](CpuState& cpu) {
      qel_test::set_wram16(0x7E0042, c.play_mode);
      qel_test::set_wram16(0x7E0044, c.turn);
      qel_test::set_wram16(0x7E056F, c.current);
      qel_test::set_wram16(0x7E0512, c.lead_buddy);
      qel_test::set_wram16(0x7E0514, c.second_buddy);
      qel_test::set_wram16(0x7E004C, 0x7777);  // DP $4C is cleared first
      cpu.flag_c = cpu.flag_v = 1;
      cpu.x = cpu.y = 0x0006;  // neither slot the refresh loads
      cpu.db = 0x80;
    });
    const MachineOutcome o = run_both(h, kRefresh, {.call_kind = kCallKindJsl});
    std::vector<uint16_t> loads;
    const std::vector<uint16_t> log = logged(o);
    for (size_t i = 0; i + 3 <= log.size(); i += 3) {
      EXPECT_EQ(log[i], 0xF254);
      loads.push_back(log[i + 1]);
      loads.push_back(log[i + 2]);
    }
    EXPECT_EQ(loads, c.loads);
    EXPECT_EQ(word(o, 0x4C), c.play_mode == 2 && c.turn != 0 ? 60 : 0);
    EXPECT_EQ(o.s, 0x01FF);
    // DP $4C, the colour set's offset, and nothing but the loads.
    qel_test::expect_declared_changes(h, kRefresh, {.results = {qel_test::dp_cells(0x4C)}},
                                      {.call_kind = kCallKindJsl});
  }
  h.on_start([](CpuState& cpu) {
    qel_test::set_wram16(0x7E0042, 2);
    qel_test::set_wram16(0x7E0044, 1);
    qel_test::set_wram16(0x7E056F, 2);
    qel_test::set_wram16(0x7E0514, 0x0030);
    cpu.db = 0x80;
  });
  EXPECT_EQ(qel_test::first_yield_when_cut_every(h, kRefresh, 200, 4000, {.call_kind = kCallKindJsl}), kRefresh);
  EXPECT_EQ(expect_same_when_cut(h, kRefreshNear, {0, 100, 600}).front(), kRefreshNear);
}

// The refresh with the real ridden-buddy look-up and the real palette load
// of the actors' palette slots. Each load gives the palette slot named by
// bits 11-9 of the actor's Sprite_OamAttr the palette: the id in
// Sprite_PaletteSlots ($1AD3 + 2 x slot), the count ($1AE3 + 2 x slot) as it
// was, and one upload request (address, bank $BC, or $7F at the address
// less $5A53 while bit 4 of Level_Flags is set, first colour $81 + 16 x slot)
// at the queue's write index, which wraps at 16. The load leaves X at the
// palette slot, so the second actor is the one the refresh loads again.
const qel_test::RoutineRow kRealCalleeRoutines[] = {
#include "game/actors/actors_palette_slots.routine_rows.inc"
#include "game/level_flow/level_flow_progress_swap.routine_rows.inc"
};

class PaletteRefreshWithRealCalleesTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    place_helpers(h);
    qel_test::place_listings(h, {&qel_listing::actors_palette_slots, &qel_listing::level_flow_progress_swap},
                             kRealCalleeRoutines);
  }
};

TEST_F(PaletteRefreshWithRealCalleesTest, EachCharacterOrRiddenBuddyGetsItsPaletteSlotColoured) {
  // The actors and the palette slots their Sprite_OamAttr names (other bits
  // set around them): none of these leaves X at 2 or 4.
  struct Actor {
    uint16_t slot, palette_slot;
  };
  const Actor actors[] = {{2, 3}, {4, 5}, {0x16, 7}, {0x20, 0}};
  struct Load {
    uint16_t id, palette_slot;
    bool operator==(const Load&) const = default;
  };
  struct Case {
    const char* name;
    uint16_t play_mode, turn, current, lead_buddy, second_buddy, level_flags, queue_write;
    std::vector<Load> loads;  // in queue order
  };
  const std::vector<Case> cases = {
      {"lead under control", 0, 0, 1, 0, 0, 0x0000, 0, {{0x849A, 3}, {0x8440, 5}}},
      {"second under control", 0, 0, 2, 0, 0, 0x0000, 4, {{0x8422, 5}, {0x84B8, 3}}},
      {"lead rides, the queue wraps, every flag but bit 4", 0, 0, 1, 0x16, 0x20, 0xFFEF, 15, {{0x849A, 7}, {0x8440, 5}}},
      {"second rides, second player's turn", 2, 1, 2, 0x16, 0x20, 0x0000, 6, {{0x845E, 0}, {0x84F4, 3}}},
      {"colours from bank $7F", 0, 0, 1, 0, 0, 0x0010, 0, {{0x849A, 3}, {0x8440, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.on_start([&](CpuState& cpu) {
      qel_test::set_wram16(0x7E0042, c.play_mode);
      qel_test::set_wram16(0x7E0044, c.turn);
      qel_test::set_wram16(0x7E056F, c.current);
      qel_test::set_wram16(0x7E0000 + wram::Player_RiddenBuddySlot, c.lead_buddy);
      qel_test::set_wram16(0x7E0000 + wram::Player_RiddenBuddySlot + 2, c.second_buddy);
      qel_test::set_wram16(0x7E0000 + wram::Level_Flags, c.level_flags);
      qel_test::set_wram16(0x7E0000 + wram::Palette_QueueWrite, c.queue_write);
      for (const Actor& a : actors) {
        const uint16_t attr = static_cast<uint16_t>(0xF1FF | a.palette_slot << 9);
        qel_test::set_wram16(0x7E0000 + wram::Sprite_OamAttr + a.slot, attr);
      }
      for (uint16_t s = 0; s < 8; ++s) {
        qel_test::set_wram16(0x7E1AD3 + 2 * s, static_cast<uint16_t>(0xC000 + s));
        qel_test::set_wram16(0x7E1AE3 + 2 * s, static_cast<uint16_t>(s + 1));
      }
      for (uint16_t i = 0; i < 64; ++i) g_ram[wram::Palette_UploadQueue + i] = 0xEE;
      cpu.flag_c = cpu.flag_v = 1;
      cpu.x = cpu.y = 0x0006;
      cpu.db = 0x80;
    });
    const MachineOutcome o = run_both(h, kRefresh, {.call_kind = kCallKindJsl});
    const bool bank7f = (c.level_flags & 0x0010) != 0;
    std::vector<bool> loaded(8, false);
    for (size_t i = 0; i < c.loads.size(); ++i) {
      const Load& l = c.loads[i];
      loaded[l.palette_slot] = true;
      EXPECT_EQ(word(o, 0x1AD3 + 2 * l.palette_slot), l.id);
      const uint16_t entry = static_cast<uint16_t>(wram::Palette_UploadQueue + 4 * ((c.queue_write + i) & 15));
      EXPECT_EQ(word(o, entry), bank7f ? static_cast<uint16_t>(l.id - 0x5A53) : l.id) << i;
      EXPECT_EQ(qel_test::wram_byte(o, 0x7E0000 + entry + 2), bank7f ? 0x7F : 0xBC) << i;
      EXPECT_EQ(qel_test::wram_byte(o, 0x7E0000 + entry + 3), 0x81 + 16 * l.palette_slot) << i;
    }
    for (uint16_t s = 0; s < 8; ++s) {
      if (!loaded[s]) {
        EXPECT_EQ(word(o, 0x1AD3 + 2 * s), 0xC000 + s) << s;
      }
      EXPECT_EQ(word(o, 0x1AE3 + 2 * s), s + 1) << "the count is unchanged, slot " << s;
    }
    EXPECT_EQ(word(o, wram::Palette_QueueWrite), (c.queue_write + 2) & 15);
    EXPECT_EQ(qel_test::wram_byte(o, 0x7E0000 + wram::Palette_UploadQueue + 4 * ((c.queue_write + 2) & 15)), 0xEE)
        << "two requests only";
    EXPECT_EQ(word(o, 0x4C), c.play_mode == 2 && c.turn != 0 ? 60 : 0);
    EXPECT_EQ(word(o, 0x8C), c.loads.back().id) << "the id asked for last";
    EXPECT_EQ(o.s, 0x01FF);
  }
}

}  // namespace
