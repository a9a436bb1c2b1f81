// The map-sprite engine: the loop over the 26 slots with its type dispatch,
// the free-slot search, the OAM build and the four movement helpers. Each
// body runs against the interpreter on the same bytes, whole and cut by frame
// deadlines; what the engine is stated to do is checked against small models
// written from that statement (slot order and spawning, the search's result
// and flags, the 16.16 arithmetic and the stop rules of the helpers).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "game/hud_oam/hud_oam_oam_frame.bodies.h"
#include "game/hud_oam/hud_oam_oam_frame.image.h"
#include "game/sprites/sprites_draw_order.bodies.h"
#include "game/sprites/sprites_draw_order.image.h"
#include "game/placed_objects/tests/widescreen_state.h"
#include "game/world_map/tests/map_loader_fixture.h"
#include "host/margin_proxy.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"

namespace map_loader_fixture {
namespace {

// Body against interpreter, whole and cut at every `step` master cycles.
MachineOutcome both_and_cut(DiffHarness& h, uint32_t entry, uint64_t step = 48) {
  const MachineOutcome whole = qel_test::run_both(h, entry);
  const uint64_t span = whole.master_clock - h.entry_clock(entry);
  std::vector<uint64_t> offsets;
  for (uint64_t o = 0; o <= span; o += step) offsets.push_back(o);
  qel_test::expect_same_when_cut(h, entry, offsets);
  return whole;
}

// ---- the engine loop and the type dispatch ----

// Every main is a stub that jumps to one logger. The logger records A (the
// main's address), X, Y and the current-slot word, then does what the test
// asks of that slot: write a type into another slot ($1DA0,X = its offset,
// $FFFF none; $1DD4,X = the type) and free its own slot ($1E50,X non-zero).
// It leaves A = NOT the main's address, Y = the slot and X = $4444, so the
// loop's reload of X and what the last main leaves in A and Y both show.
constexpr uint16_t kSpawnAt = 0x1DA0, kSpawnType = 0x1DD4, kFreeSelf = 0x1E50;
constexpr uint16_t kOtherMain = 0x9100;  // a table word that names none of the fifteen mains

std::string main_stubs() {
  std::string s;
  for (int t = 0; t < 15; ++t) {
    const uint16_t a = kMains[t];
    if (a == 0xD4B8) s += org(0x800000u | a) + "RTS\n";               // type 0 is never run
    else if (a == 0xD4B9) s += org(0x800000u | a) + "NOP\n";          // one byte before the next main
    else s += org(0x800000u | a) + "JMP $9000\n";
  }
  s += org(0x800000u | kOtherMain) + "JMP $9000\n";
  s += org(0x809000) +
       "STA $1E10; STX $1E12; STY $1E14\n"
       "LDX $1D80\n"
       "LDA $1E10; STA $1A00,X; LDA $1E12; STA $1A02,X; LDA $1E14; STA $1A04,X; LDA $08AB; STA $1A06,X\n"
       "TXA; CLC; ADC #$0008; STA $1D80\n"
       "LDX $1E12; LDA $1DA0,X; BMI nospawn\n"
       "TAY; LDA $1DD4,X; STA $0D45,Y\n"
       "nospawn: LDA $1E50,X; BEQ keep\n"
       "STZ $0D45,X\n"
       "keep: LDA $1E10; EOR #$FFFF; LDY $1E12; LDX #$4444; RTS\n";
  std::string table = org(kMainTable);
  for (int t = 0; t < 15; ++t) table += "dw $" + hex4(kMains[t]) + "\n";
  return s + table;
}

struct MainCall {
  uint16_t a, x, y, current;
  bool operator==(const MainCall&) const = default;
};
std::ostream& operator<<(std::ostream& os, const MainCall& c) {
  return os << "{A=" << hex4(c.a) << " X=" << c.x << " Y=" << hex4(c.y) << " slot=" << c.current << "}";
}

std::vector<MainCall> main_calls(const MachineOutcome& o) {
  return four_word_entries<MainCall>(o, kLog, kLogCount, 0x200);
}

struct Occupant {
  int offset;
  uint16_t type;
  int spawn_at = -1;  // slot offset this main writes a type into
  uint16_t spawn_type = 0;
  bool free_self = false;
};

struct LoopCase {
  const char* name;
  std::vector<Occupant> slots;
  std::map<uint16_t, uint16_t> table_words;  // type -> main address, replacing the standard word
};

// The loop as stated: for each offset 0..50 in order, the type word read
// before the main runs; a main's writes affect later offsets of the same pass.
struct LoopModel {
  std::vector<MainCall> calls;
  uint16_t types[kSlots] = {};
};
LoopModel model_loop(const LoopCase& c) {
  LoopModel m;
  std::map<int, Occupant> by_offset;
  for (const Occupant& s : c.slots) {
    m.types[s.offset / 2] = s.type;
    by_offset[s.offset] = s;
  }
  for (int x = 0; x < 2 * kSlots; x += 2) {
    const uint16_t type = m.types[x / 2];
    if (type == 0) continue;
    const auto w = c.table_words.find(type);
    const uint16_t main = w != c.table_words.end() ? w->second : kMains[type / 2];
    m.calls.push_back({main, static_cast<uint16_t>(x), type, static_cast<uint16_t>(x)});
    const auto it = by_offset.find(x);
    if (it == by_offset.end()) continue;
    if (it->second.spawn_at >= 0) m.types[it->second.spawn_at / 2] = it->second.spawn_type;
    if (it->second.free_self) m.types[x / 2] = 0;
  }
  return m;
}

class MapSpriteLoopTest : public MapSpriteEngineTest {
 protected:
  void SetUp() override {
    MapSpriteEngineTest::SetUp();
    h.place(main_stubs());
  }
};

TEST_F(MapSpriteLoopTest, RunsEveryOccupiedSlotInOrderWithItsTypesMain) {
  const LoopCase cases[] = {
      {"every slot free", {}, {}},
      {"slot 0 and the last slot run",
       {{0, 0x10}, {2, 0x12}, {10, 0x14}, {20, 0x02}, {22, 0x0E}, {24, 0x04}, {50, 0x1C}},
       {}},
      {"every type once", {{4, 0x02}, {6, 0x04}, {8, 0x06}, {10, 0x08}, {12, 0x0A}, {14, 0x0C}, {16, 0x0E},
                           {18, 0x10}, {20, 0x12}, {22, 0x14}, {24, 0x16}, {26, 0x18}, {28, 0x1A}, {30, 0x1C}},
       {}},
      {"a higher slot filled runs in the same pass, a lower one does not",
       {{6, 0x18, 30, 0x1A}, {8, 0x08, 2, 0x06}, {12, 0x0C, -1, 0, true}},
       {}},
      {"a main fills the slot right after its own", {{48, 0x16, 50, 0x12}}, {}},
      {"a table word naming no known main is run by the interpreter", {{2, 0x12}, {4, 0x16}, {40, 0x16}},
       {{0x16, kOtherMain}}},
  };
  qel_test::each_case_and_entry_state(cases, [&](const LoopCase& c, const qel_test::EntryState& e) {
    for (const auto& [type, main] : c.table_words) {
      h.place(org(kMainTable + type) + "dw $" + hex4(main) + "\n");
    }
    h.on_start(qel_test::entered(e, [c](CpuState& cpu) {
      for (int x = 0; x < 2 * kSlots; x += 2) {
        set16(static_cast<uint16_t>(kSpawnAt + x), 0xFFFF);
        set16(static_cast<uint16_t>(kFreeSelf + x), 0);
        set16(static_cast<uint16_t>(kType + x), 0);  // free unless the case occupies it
      }
      set16(kLogCount, 0);
      for (const Occupant& s : c.slots) {
        set16(static_cast<uint16_t>(kType + s.offset), s.type);
        if (s.spawn_at >= 0) {
          set16(static_cast<uint16_t>(kSpawnAt + s.offset), static_cast<uint16_t>(s.spawn_at));
          set16(static_cast<uint16_t>(kSpawnType + s.offset), s.spawn_type);
        }
        if (s.free_self) set16(static_cast<uint16_t>(kFreeSelf + s.offset), 1);
      }
      set16(static_cast<uint16_t>(kType + 52), 0x0010);  // offset 52 is not a slot: never run
      cpu.a = 0x1357;
      cpu.y = 0x2468;
      // The loop is called by the world-map frame, "entered as the NMI
      // routine ... and data bank $80", and by the intro-screen frame, whose
      // data bank is $80 as well.
      cpu.db = 0x80;
    }));
    const MachineOutcome o = both_and_cut(h, kEngineLoop, 96);
    const LoopModel m = model_loop(c);
    EXPECT_EQ(main_calls(o), m.calls);
    for (int x = 0; x < 2 * kSlots; x += 2) EXPECT_EQ(slot_word(o, kType, x), m.types[x / 2]) << "slot " << x;
    EXPECT_EQ(o.x, 52);
    EXPECT_EQ(word(o, kCurrentSlot), 50);
    // Y as the last main left it; A too when slot 50 ran, else the free
    // type word the loop read last.
    const bool last_ran = !m.calls.empty() && m.calls.back().x == 50;
    EXPECT_EQ(o.a, last_ran ? static_cast<uint16_t>(~m.calls.back().a) : 0);
    EXPECT_EQ(o.y, m.calls.empty() ? 0x2468 : m.calls.back().x);
    // From the pattern: the current-slot word, the jump word DP $7A, and
    // the mains' work (the types they write, their notes and log).
    if (&e == &qel_test::kEntryStates[0]) {
      qel_test::expect_declared_changes(
          h, kEngineLoop,
          {.results = {qel_test::wram_cells(kCurrentSlot), qel_test::dp_cells(0x7A), qel_test::wram_cells(kType, 2 * kSlots),
                       qel_test::wram_cells(0x1E10, 6), qel_test::wram_cells(kLogCount), qel_test::wram_cells(kLog, 0x200)}});
    }
    for (const auto& [type, main] : c.table_words) {
      h.place(org(kMainTable + type) + "dw $" + hex4(kMains[type / 2]) + "\n");
    }
  });
}

// The dispatch alone: a jump through DP $7A, the main returning to the
// dispatch's caller.
TEST_F(MapSpriteLoopTest, DispatchJumpsToTheWordInDp7A) {
  const uint16_t targets[] = {0xD199, 0xCF6D, kOtherMain};
  for (const uint16_t t : targets) {
    SCOPED_TRACE(hex4(t));
    h.on_start([t](CpuState& cpu) {
      set16(0x007A, t);
      set16(static_cast<uint16_t>(kSpawnAt + 6), 0xFFFF);
      cpu.a = t;
      cpu.x = 6;
      cpu.y = 0x0010;
    });
    const MachineOutcome o = qel_test::run_both(h, kTypeDispatch, {}, false);
    qel_test::expect_same_when_cut(h, kTypeDispatch, {0, 16, 48, 120});
    ASSERT_EQ(main_calls(o).size(), 1u);
    EXPECT_EQ(main_calls(o)[0].a, t);
    EXPECT_EQ(main_calls(o)[0].x, 6);
    EXPECT_EQ(o.x, 0x4444);
  }
}

// ---- free-slot search ----

TEST_F(MapSpriteEngineTest, FreeSlotSearchStartsAtOffsetFour) {
  struct SearchCase {
    const char* name;
    int taken_from, taken_to;  // offsets taken (inclusive), none when from > to
    bool zero_two_taken;
    uint16_t y;
    bool found;
  };
  const SearchCase cases[] = {
      {"all free: offsets 0 and 2 are never handed out", 1, 0, false, 4, true},
      {"4 taken", 4, 4, true, 6, true},
      {"4-48 taken", 4, 48, false, 50, true},
      {"4-50 taken", 4, 50, false, 52, false},
      {"4-50 taken with 0 and 2 free", 4, 50, false, 52, false},
  };
  qel_test::each_case_and_entry_state(cases, [&](const SearchCase& c, const qel_test::EntryState& e) {
    h.on_start(qel_test::entered(e, [c](CpuState& cpu) {
      for (int x = c.taken_from; x <= c.taken_to; x += 2) set16(static_cast<uint16_t>(kType + x), 0x0002);
      if (c.zero_two_taken) {
        set16(kType, 0x10);
        set16(kType + 2, 0x12);
      }
      set16(kType + 52, 0x0004);  // the word after the table: not a slot
      cpu.a = 0xBEEF;
    }));
    const MachineOutcome o = both_and_cut(h, kFreeSlot, 32);
    EXPECT_EQ(o.y, c.y);
    EXPECT_EQ(o.flag_z, c.found ? 1 : 0);
    EXPECT_EQ(o.a, 0);
    EXPECT_EQ(o.flag_c, 1);
    // From the pattern the search changes nothing; its answer is in Y.
    if (&e == &qel_test::kEntryStates[0]) qel_test::expect_declared_changes(h, kFreeSlot, {});
  });
}

// ---- OAM build ----

// Stubs: the sort and the layer log their call with the write pointer and the
// high-table pointer they find; the layer writes kLayerCount entries (both
// words its id) and returns with DB = $80; the hide-the-rest pass is written
// from its own statement and logs too.
constexpr uint16_t kLayerCount = 0x1D84;
std::string oam_stubs() {
  auto log = [](const std::string& id) {
    return "LDX $1D80; LDA #$" + id + "; STA $1A00,X; LDA $8E; STA $1A02,X; LDA $6E; STA $1A04,X; " +
           "TXA; CLC; ADC #$0008; STA $1D80\n";
  };
  std::string s;
  s += org(0xB88344) + log("8344") + "RTL\n";
  s += org(0xBBA849) + log("A849") +
       "LDA $1D84; BEQ done; TAY; LDX $8E\n"
       "loop: LDA #$A849; STA $0000,X; STA $0002,X; INX; INX; INX; INX; DEY; BNE loop\n"
       "STX $8E\n"
       "done: PEA $8080; PLB; PLB; RTL\n";
  s += org(0x80A203) + log("A203") +
       "LDX $8E\n"
       "next: CPX #$0400; BCS out; LDA #$F0FF; STA $00,X; INX; INX; INX; INX; BRA next\n"
       "out: RTS\n";
  return s;
}

TEST_F(MapSpriteEngineTest, OamBuildSortsDrawsBetweenTheHooksAndHidesTheRest) {
  h.place(oam_stubs());
  const uint16_t counts[] = {0, 5, 127, 128};
  for (const uint16_t n : counts) {
    SCOPED_TRACE(testing::Message() << n << " entries drawn");
    h.on_start([n](CpuState&) {
      for (int e = 0; e < 128; ++e) {
        set16(static_cast<uint16_t>(0x0200 + 4 * e), 0x5555);
        set16(static_cast<uint16_t>(0x0202 + 4 * e), 0x5A5A);
      }
      for (int w = 0; w < 16; ++w) set16(static_cast<uint16_t>(0x0400 + 2 * w), 0xAAAA);
      set16(wram::OAM_WritePointer, 0x0310);
      set16(wram::OAM_HighTablePointer, 0x1234);
      set16(kLayerCount, n);
      set16(kLogCount, 0);
    });
    const MachineOutcome o = both_and_cut(h, kOamBuild, 128);
    // sort (pointers as found), layer (pointers reset), hide pass (after the layer)
    ASSERT_EQ(word(o, kLogCount), 24);
    EXPECT_EQ(word(o, kLog + 0), 0x8344);
    EXPECT_EQ(word(o, kLog + 2), 0x0310);
    EXPECT_EQ(word(o, kLog + 8), 0xA849);
    EXPECT_EQ(word(o, kLog + 10), 0x0200);
    EXPECT_EQ(word(o, kLog + 12), 0x0400);
    EXPECT_EQ(word(o, kLog + 16), 0xA203);
    EXPECT_EQ(word(o, kLog + 18), 0x0200 + 4 * n);
    for (int e = 0; e < 128; ++e) {
      EXPECT_EQ(word(o, static_cast<uint16_t>(0x0200 + 4 * e)), e < n ? 0xA849 : 0xF0FF) << e;
      EXPECT_EQ(word(o, static_cast<uint16_t>(0x0202 + 4 * e)), e < n ? 0xA849 : 0x5A5A) << e;
    }
    for (int w = 0; w < 16; ++w) EXPECT_EQ(word(o, static_cast<uint16_t>(0x0400 + 2 * w)), 0) << w;
    EXPECT_EQ(word(o, wram::OAM_WritePointer), 0x0200 + 4 * n);
    EXPECT_EQ(word(o, wram::OAM_HighTablePointer), 0x0400);
    EXPECT_EQ(o.db, 0x80);
    // From the pattern: the sprite table and its high table, both pointers
    // and the stubs' log.
    if (n == 5) {
      qel_test::expect_declared_changes(
          h, kOamBuild,
          {.results = {qel_test::wram_cells(0x0200, 0x220), qel_test::wram_cells(wram::OAM_WritePointer),
                       qel_test::wram_cells(wram::OAM_HighTablePointer), qel_test::wram_cells(kLogCount),
                       qel_test::wram_cells(kLog, 24)}});
    }
  }
}

// The sprite layer's call stands in the margin-proxy bracket (the main
// program's hook sites, which the interpreter does not know): with the
// proxies on, widescreen on and the widened terrain ready, the bracket's
// begin takes the scene (DP $32, $30, $3E) it finds.
TEST_F(MapSpriteEngineTest, OamBuildOpensTheMarginProxyBracket) {
  h.place(oam_stubs());
  margin_proxy_reset_process_state_for_tests();
  Qel1MarginProxyReset();
  setenv("QEL1_MARGIN_PROXIES", "1", 1);
  {
    const po_test::Widescreen ws(kQel1Aspect16x9);
    h.on_start([](CpuState&) {
      set16(wram::Level_Type, 0x0007);
      set16(wram::Level_SpriteLayerSet, 0x0021);
      set16(wram::Level_Number, 0x0045);
      set16(kLayerCount, 0);
      set16(kLogCount, 0);
    });
    const MachineOutcome o = h.run(kOamBuild);
    EXPECT_TRUE(o.finished);
    const Qel1MarginProxyView v = Qel1MarginProxyState();
    EXPECT_EQ(v.scene_valid, 1);
    EXPECT_EQ(v.mode, 0x0007);
    EXPECT_EQ(v.level, 0x0021);
    EXPECT_EQ(v.entrance, 0x0045);
    EXPECT_EQ(v.injected, 0);  // no candidate of that scene: nothing was lent a slot
  }
  unsetenv("QEL1_MARGIN_PROXIES");
  margin_proxy_reset_process_state_for_tests();
  Qel1MarginProxyReset();
}

// The build with the draw-order sort and the hide-the-rest pass running as
// they are (their listings over the stubs; the sprite layer between the
// hooks stays the logging stub): one sort call moves an entry with a larger
// depth key one place forward in the forward pass and one more in the
// backward pass, the entry it passed going back; the pass after the layer
// hides every entry from the pointer the layer left, position words only.
const qel_test::RoutineRow kSortHideRows[] = {
#include "game/hud_oam/hud_oam_oam_frame.routine_rows.inc"
#include "game/sprites/sprites_draw_order.routine_rows.inc"
};

TEST_F(MapSpriteEngineTest, OamBuildWithTheRealSortAndHidePass) {
  h.place(oam_stubs());
  qel_test::place_listings(h, {&qel_listing::hud_oam_oam_frame, &qel_listing::sprites_draw_order}, kSortHideRows);
  for (const uint16_t n : {uint16_t{0}, uint16_t{5}, uint16_t{127}}) {
    SCOPED_TRACE(testing::Message() << n << " entries drawn");
    h.on_start([n](CpuState& c) {
      for (int e = 0; e < 128; ++e) {
        set16(static_cast<uint16_t>(0x0200 + 4 * e), 0x5555);
        set16(static_cast<uint16_t>(0x0202 + 4 * e), 0x5A5A);
      }
      for (uint16_t p = 0; p < 26; ++p) {
        set16(static_cast<uint16_t>(0x0AB1 + 2 * p), static_cast<uint16_t>(2 * p));
        set16(static_cast<uint16_t>(0x0A7D + 2 * p), 0x0010);
      }
      set16(0x0A7D + 10, 0x0015);  // slot 10, at position 5, deeper than the rest
      set16(0x0A7D + 40, 0x0005);  // slot 40, at position 20, shallower
      set16(wram::OAM_WritePointer, 0x0310);
      set16(kLayerCount, n);
      c.x = 0x8181;
      c.y = 0x8181;
    });
    const MachineOutcome o = both_and_cut(h, kOamBuild, 128);
    ASSERT_EQ(word(o, kLogCount), 8);  // the layer alone logs
    EXPECT_EQ(word(o, kLog + 0), 0xA849);
    EXPECT_EQ(word(o, kLog + 2), 0x0200);
    std::vector<uint16_t> order;
    for (uint16_t p = 0; p < 26; ++p) order.push_back(word(o, static_cast<uint16_t>(0x0AB1 + 2 * p)));
    // Forward: 10 before 8; slot 40 lets 42 pass it. Backward: 10 before 6;
    // slot 40 goes back behind 44 too.
    const std::vector<uint16_t> want = {0, 2, 4, 10, 6, 8, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 42, 44, 40, 46, 48, 50};
    EXPECT_EQ(order, want);
    for (int e = 0; e < 128; ++e) {
      EXPECT_EQ(word(o, static_cast<uint16_t>(0x0200 + 4 * e)), e < n ? 0xA849 : 0xF0FF) << e;
      EXPECT_EQ(word(o, static_cast<uint16_t>(0x0202 + 4 * e)), e < n ? 0xA849 : 0x5A5A) << e;
    }
    EXPECT_EQ(word(o, wram::OAM_WritePointer), 0x0200 + 4 * n);
  }
}

// ---- movement helpers ----

enum class Helper { X32, Y64, YTo, XTo };
struct MoveCase {
  const char* name;
  Helper helper;
  uint16_t pos, sub, speed, target;
};
struct MoveResult {
  uint16_t pos, sub, speed, a, y, dp6c, dp4c;
  bool moved;
};

// The statement's arithmetic: speed sign-extended, times 32 (64), added to
// the 16.16 position; the stop rules of the two target helpers.
MoveResult model_move(const MoveCase& c, uint16_t old_dp4c) {
  MoveResult r{c.pos, c.sub, c.speed, 0, 0, 0, old_dp4c, false};
  const bool y_axis = c.helper == Helper::Y64 || c.helper == Helper::YTo;
  if (y_axis) r.dp4c = c.pos;
  const bool targeted = c.helper == Helper::YTo || c.helper == Helper::XTo;
  if (targeted && c.speed == 0) return r;
  r.moved = true;
  const int64_t scaled = static_cast<int64_t>(static_cast<int16_t>(c.speed)) * (c.helper == Helper::Y64 ? 64 : 32);
  const uint32_t sum = ((static_cast<uint32_t>(c.pos) << 16) | c.sub) + static_cast<uint32_t>(scaled);
  r.sub = static_cast<uint16_t>(sum);
  const uint16_t whole = static_cast<uint16_t>(sum >> 16);
  r.y = c.speed & 0x8000 ? 0xFFFF : 0x0000;
  r.dp6c = static_cast<uint16_t>(static_cast<uint64_t>(scaled) >> 16);
  const bool negative = (c.speed & 0x8000) != 0;
  bool stop = false;
  if (c.helper == Helper::YTo) stop = negative ? whole < c.target : whole >= c.target;
  if (c.helper == Helper::XTo) {
    const bool sign = (static_cast<uint16_t>(whole - c.target) & 0x8000) != 0;
    stop = negative ? sign : !sign;
  }
  r.pos = stop ? c.target : whole;
  if (stop) r.speed = 0;
  r.a = r.pos;
  return r;
}

uint32_t entry_of(Helper h) {
  switch (h) {
    case Helper::X32: return kMoveX;
    case Helper::Y64: return kMoveY64;
    case Helper::YTo: return kMoveYTo;
    case Helper::XTo: return kMoveXTo;
  }
  return 0;
}

TEST_F(MapSpriteEngineTest, MovementHelpersAddTheScaledSpeedAndStopAtTheirTargets) {
  const MoveCase cases[] = {
      {"X: fraction carries into the whole word", Helper::X32, 0x0040, 0xF000, 0x0100, 0},
      {"X: negative speed borrows", Helper::X32, 0x0040, 0x0000, 0xFF00, 0},
      {"X: largest speeds", Helper::X32, 0x0100, 0x8000, 0x7FFF, 0},
      {"X: most negative speed", Helper::X32, 0x0005, 0x0000, 0x8000, 0},
      {"Y x 64", Helper::Y64, 0x0180, 0x1234, 0x0300, 0},
      {"Y x 64 upward", Helper::Y64, 0x0010, 0x0000, 0xFE00, 0},
      {"Y to target: speed 0 changes only DP $4C", Helper::YTo, 0x0120, 0x4321, 0x0000, 0x0100},
      {"Y to target: short of it", Helper::YTo, 0x0100, 0x0000, 0x0800, 0x0110},
      {"Y to target: reaches it", Helper::YTo, 0x010F, 0x8000, 0x0400, 0x0110},
      {"Y to target: passes it", Helper::YTo, 0x010F, 0xF000, 0x0800, 0x0110},
      {"Y to target, negative: lands on it and goes on", Helper::YTo, 0x0111, 0x0000, 0xF800, 0x0110},
      {"Y to target, negative: passes it", Helper::YTo, 0x0110, 0x0000, 0xF800, 0x0110},
      {"Y to target, negative: crossing 0 stops at once (unsigned)", Helper::YTo, 0x0010, 0x0000, 0xFC00, 0xFFF0},
      {"X to target: speed 0", Helper::XTo, 0x0120, 0x4321, 0x0000, 0x0100},
      {"X to target: short of it", Helper::XTo, 0x0100, 0x0000, 0x0800, 0x0110},
      {"X to target: reaches it", Helper::XTo, 0x010F, 0x8000, 0x0400, 0x0110},
      {"X to target, negative: lands on it and goes on", Helper::XTo, 0x0111, 0x0000, 0xF800, 0x0110},
      {"X to target, negative: passes it", Helper::XTo, 0x0110, 0x0000, 0xF800, 0x0110},
      {"X to target, negative: through 0 keeps going", Helper::XTo, 0x0000, 0x0000, 0xC000, 0xFFF0},
      {"X to target, negative: past a target left of 0", Helper::XTo, 0xFFF1, 0x0000, 0xC000, 0xFFF0},
  };
  const uint16_t kOld4C = 0x7777;
  qel_test::each_case_and_entry_state(cases, [&](const MoveCase& c, const qel_test::EntryState& e) {
    // The slot offset in X: 14 for every other case, 40 (and 2, near the
    // lead's words) for the rest.
    const int index = static_cast<int>(&c - cases);
    const int slot = index % 2 == 0 ? 14 : index % 4 == 1 ? 40 : 2;
    const bool x_axis = c.helper == Helper::X32 || c.helper == Helper::XTo;
    const uint16_t pos_f = x_axis ? kXPos : kYPos, sub_f = x_axis ? kXSub : kYSub,
                   speed_f = x_axis ? kXSpeed : kYSpeed, target_f = x_axis ? kTargetX : kTargetY;
    h.on_start(qel_test::entered(e, [&](CpuState& cpu) {
      set16(static_cast<uint16_t>(pos_f + slot), c.pos);
      set16(static_cast<uint16_t>(sub_f + slot), c.sub);
      set16(static_cast<uint16_t>(speed_f + slot), c.speed);
      set16(static_cast<uint16_t>(target_f + slot), c.target);
      // the other axis and the neighbouring slots must stay as they are
      set16(static_cast<uint16_t>((x_axis ? kYPos : kXPos) + slot), 0x3333);
      set16(static_cast<uint16_t>(pos_f + slot - 2), 0x1111);
      set16(static_cast<uint16_t>(pos_f + slot + 2), 0x2222);
      set16(0x004C, kOld4C);
      set16(0x006C, 0x6C6C);
      cpu.x = slot;
      cpu.y = 0x5A5A;
      cpu.a = 0xA5A5;
    }));
    const MachineOutcome o = both_and_cut(h, entry_of(c.helper), 32);
    const MoveResult r = model_move(c, kOld4C);
    EXPECT_EQ(slot_word(o, pos_f, slot), r.pos);
    EXPECT_EQ(slot_word(o, sub_f, slot), r.sub);
    EXPECT_EQ(slot_word(o, speed_f, slot), r.speed);
    EXPECT_EQ(slot_word(o, target_f, slot), c.target);
    EXPECT_EQ(word(o, 0x004C), r.dp4c);
    EXPECT_EQ(slot_word(o, x_axis ? kYPos : kXPos, slot), 0x3333);
    EXPECT_EQ(slot_word(o, pos_f, slot - 2), 0x1111);
    EXPECT_EQ(slot_word(o, pos_f, slot + 2), 0x2222);
    EXPECT_EQ(o.x, slot);
    // From the pattern: the axis' position, sub-position and speed words of
    // the slot, DP $4C ("Y position before the move") and DP $6C ("Y and
    // DP $6C are overwritten").
    if (&e == &qel_test::kEntryStates[0]) {
      qel_test::DeclaredChanges d{.results = {qel_test::wram_cells(static_cast<uint16_t>(pos_f + slot)),
                                              qel_test::wram_cells(static_cast<uint16_t>(sub_f + slot)),
                                              qel_test::wram_cells(static_cast<uint16_t>(speed_f + slot))},
                                  .scratch = {qel_test::dp_cells(0x6C)}};
      if (!x_axis) d.results.push_back(qel_test::dp_cells(0x4C));
      qel_test::expect_declared_changes(h, entry_of(c.helper), d);
    }
    if (r.moved) {
      EXPECT_EQ(o.a, r.a);
      EXPECT_EQ(o.y, r.y);
      EXPECT_EQ(word(o, 0x006C), r.dp6c);
    } else {
      EXPECT_EQ(o.a, 0);
      EXPECT_EQ(word(o, 0x006C), 0x6C6C);
    }
  });
}

// A whole move as the map characters set it up: speed = (target - position)
// x 32 ends after 64 frames when positive and 65 when negative; a Y move
// whose path crosses 0 ends at once.
TEST_F(MapSpriteEngineTest, MoveWithADistanceSpeedEndsAfter64Or65Frames) {
  // The driver counts calls at $1E20 until the speed is 0 (at most 200).
  h.place(org(0x809400) +
          "STZ $1E20\n"
          "again: INC $1E20; LDX #$000E; JSR $D121; LDX #$000E; LDA $0E89,X; BEQ stop\n"
          "LDA $1E20; CMP #$00C8; BCC again\n"
          "stop: RTS\n" +
          org(0x809440) +
          "STZ $1E20\n"
          "againy: INC $1E20; LDX #$000E; JSR $D083; LDX #$000E; LDA $0EF1,X; BEQ stopy\n"
          "LDA $1E20; CMP #$00C8; BCC againy\n"
          "stopy: RTS\n");
  struct WalkCase {
    const char* name;
    bool y_axis;
    uint16_t from, to;
    uint16_t frames;
  };
  const WalkCase cases[] = {
      {"X right by 40", false, 0x0040, 0x0068, 64}, {"X left by 40", false, 0x0068, 0x0040, 65},
      {"X left through 0 to -16", false, 0x0010, 0xFFF0, 65}, {"X right by 1", false, 0x0080, 0x0081, 64},
      {"Y down the map by 24", true, 0x0120, 0x0138, 64},    {"Y up by 24", true, 0x0138, 0x0120, 65},
      {"Y through 0: at once", true, 0x0010, 0xFFF0, 1},
  };
  qel_test::each_case_and_entry_state(cases, [&](const WalkCase& c, const qel_test::EntryState& e) {
    const uint16_t pos_f = c.y_axis ? kYPos : kXPos, speed_f = c.y_axis ? kYSpeed : kXSpeed,
                   target_f = c.y_axis ? kTargetY : kTargetX, sub_f = c.y_axis ? kYSub : kXSub;
    h.on_start(qel_test::entered(e, [&](CpuState&) {
      set16(static_cast<uint16_t>(pos_f + 14), c.from);
      set16(static_cast<uint16_t>(target_f + 14), c.to);
      set16(static_cast<uint16_t>(speed_f + 14), static_cast<uint16_t>(static_cast<int16_t>(c.to - c.from) * 32));
    }));
    const MachineOutcome o = h.run(c.y_axis ? 0x809440 : 0x809400);
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(word(o, 0x1E20), c.frames);
    EXPECT_EQ(slot_word(o, pos_f, 14), c.to);
    EXPECT_EQ(slot_word(o, speed_f, 14), 0);
    (void)sub_f;
  });
}

}  // namespace
}  // namespace map_loader_fixture
