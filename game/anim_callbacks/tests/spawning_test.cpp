// The spawning callbacks, spawning through the bank-$B5 entry points with
// their slot allocators and template interpreter as bodies: which template
// each uses (every template gives its child a type of its own), the slot
// range the child lands in, the links and the timer correction of the
// linked child, the list step's pointer, the sound, and what a full actor
// table leaves. Each against the interpreter on the same image, with
// deadline cuts anywhere.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "game/actors/tests/actors_fixture.h"
#include "game/anim_callbacks/anim_callbacks_spawning.bodies.h"
#include "game/anim_callbacks/anim_callbacks_spawning.image.h"
#include "game/tests/dispatch_records.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace actors_test;

const qel_test::RoutineRow kSpawningRoutines[] = {
#include "game/anim_callbacks/anim_callbacks_spawning.routine_rows.inc"
};

constexpr uint32_t kListChild = 0xBECEB4, kHighChild = 0xBED050, kKindChild = 0xBED058, kLinkedChild = 0xBED48C;

// The templates the callbacks name, each making a child of its own type
// with the animation timer $0500.
struct Tpl {
  uint16_t address, type;
};
const Tpl kTemplates[] = {{0x86FF, 0x61}, {0x87C7, 0x62}, {0x87E1, 0x63}, {0x87F3, 0x64},
                          {0x8805, 0x65}, {0x8817, 0x66}, {0x8971, 0x67}, {0x8ABB, 0x2B}};
constexpr uint16_t kChildTimer = 0x0500;
constexpr uint16_t kList = 0x9000;  // the child list in bank $B6
constexpr uint16_t kEvictsCaller = 0x1F12;

// Callees outside these routines:
//   the graphics-block eviction logs $8148 and, while kEvictsCaller is
//     not 0, removes the actor in DP $82 (as it may when that actor has
//     the lowest priority);
//   the alternate-channel sound entry logs $FAF6 and the effect;
//   the list-driven child spawn step as its service says, spawning through
//     $B5:804C with template $B5:86FF.
std::string stubs() {
  return R"(
    org $BF:8148
    LDA #$8148; JSL $C0:0200
    LDA $1F12; BEQ keep; LDX $82; STZ $0D45,X
    keep: RTL

    org $BF:FAF6
    PHA; LDA #$FAF6; JSL $C0:0200; PLA; JSL $C0:0200; RTL

    org $B6:BB0C
    LDX $82; PEA $B6B6; PLB; PLB
    LDY $13E9,X; LDA $0000,Y; BPL have
    LDA $0002,Y; TAY; LDA $0000,Y
    have: STA $1375,X
    PHY; LDY #$86FF; JSL $B5:804C; PLY; BCS full
    PEA $B6B6; PLB; PLB
    LDX $86; LDA $0002,Y; STA $0E89,X; LDA $0004,Y; STA $0EF1,X
    TYA; CLC; ADC #$0006; LDX $82; STA $13E9,X
    full: RTL
  )";
}

void place_code(DiffHarness& h) {
  place_actor_code(h);
  h.place(qel_listing::anim_callbacks_spawning);
  h.place(stubs());
  for (const Tpl& t : kTemplates) {
    Template tpl(t.address);
    tpl.store(wram::Sprite_Type, t.type).store(wram::Sprite_AnimTimer, kChildTimer).end();
    tpl.place(h);
  }
  const uint16_t list[] = {0x0003, 0x0180, 0xFE00,  // $9000: value, X speed, Y speed
                           0x8000, 0x9100};         // $9006: go on at $9100
  for (size_t i = 0; i < std::size(list); ++i) h.rom().put16(0xB60000u + kList + 2 * static_cast<uint32_t>(i), list[i]);
  const uint16_t far[] = {0x0004, 0x0200, 0x0300};
  for (size_t i = 0; i < std::size(far); ++i) h.rom().put16(0xB69100u + 2 * static_cast<uint32_t>(i), far[i]);
}

// The actor table: the slots listed hold a type (a plain one unless given),
// all others are free; graphics blocks and palettes all free.
struct World {
  uint16_t parent = 10;
  std::map<uint16_t, uint16_t> types;  // besides the parent and the players
  std::vector<std::pair<uint16_t, uint16_t>> words;
  bool full_low = false, full_high = false;
  bool evicts_caller = false;
};

void make(const World& wld, CpuState& c) {
  for (uint16_t x = 0; x < 116; x += 2) {
    set_field(wram::Sprite_Type, x, 0);
    set_field(wram::Sprite_AnimTimer, x, 0x0999);
    set_field(wram::Sprite_Var1375, x, 0x0888);
  }
  set_field(wram::Sprite_Type, 2, 1);
  set_field(wram::Sprite_Type, 4, 2);
  for (uint16_t x = 6; x <= 28 && wld.full_low; x += 2) set_field(wram::Sprite_Type, x, 0x40);
  for (uint16_t x = 30; x <= 50 && wld.full_high; x += 2) set_field(wram::Sprite_Type, x, 0x41);
  for (const auto& [slot, type] : wld.types) set_field(wram::Sprite_Type, slot, type);
  set_field(wram::Sprite_Type, wld.parent, 0x50);
  for (int b = 0; b < 16; ++b) set16(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b), 0);
  set16(wram::NorSpr_GraphicsDMAFill, 0);
  for (int n = 0; n < 8; ++n) set16(static_cast<uint16_t>(wram::Sprite_PaletteIds + 2 * n), 0);
  set16(kLogCount, 0);
  set16(kEvictsCaller, wld.evicts_caller ? 1 : 0);
  set16(wram::Sprite_CurrentSlot, wld.parent);
  set16(wram::Sprite_NewSlot, 0x7777);
  for (const auto& [a, v] : wld.words) set16(a, v);
  // As the call-routine command enters: X = the slot, A = Y = the script
  // position after the command, data bank $BE.
  c.x = wld.parent;
  c.a = c.y = 0x9E04;
  c.db = 0xBE;
  c.d = 0;
}

class SpawningCallbacks : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    place_code(h);
    add_actor_routines(h);
    qel_test::add_routines(h, kSpawningRoutines);
  }
  MachineOutcome run(uint32_t entry, const World& wld) {
    const MachineOutcome o = boot_test::run_against_code(
        h, place_code, [wld](CpuState& c) { make(wld, c); }, entry, {.call_kind = kCallKindJsl});
    std::vector<uint64_t> offsets;
    for (uint64_t at = 0; at < 400; at += 8) offsets.push_back(at);
    for (uint64_t at = 400; at < 8000; at += 131) offsets.push_back(at);
    // Within these callbacks a body yields only at an entry (the steps
    // between are reconstructed); a cut at once yields at the entry itself.
    const std::vector<uint32_t> yields = expect_same_when_cut(h, entry, offsets, {.call_kind = kCallKindJsl});
    EXPECT_EQ(yields.front() & 0xFFFFFF, entry);
    for (const uint32_t y : yields) {
      const uint32_t a = y & 0xFFFFFF;
      if (a < 0xBECEB4 || a >= 0xBED4C0) continue;  // outside these callbacks
      bool is_entry = false;
      for (const qel_test::RoutineRow& r : kSpawningRoutines) is_entry = is_entry || r.address == a;
      EXPECT_TRUE(is_entry) << std::hex << "yield at $" << a;
    }
    return o;
  }
  uint16_t at(uint16_t base, uint16_t slot) { return static_cast<uint16_t>(base + slot); }
};

// The slots that hold a type after the run, other than the players.
std::map<uint16_t, uint16_t> actors(const MachineOutcome& o) {
  std::map<uint16_t, uint16_t> out;
  for (uint16_t x = 6; x <= 50; x += 2) {
    if (field(o, wram::Sprite_Type, x) != 0) out[x] = field(o, wram::Sprite_Type, x);
  }
  return out;
}

TEST_F(SpawningCallbacks, TheKindWordChoosesTheTemplateAfterTheEviction) {
  struct Case {
    uint16_t kind, type;
    bool sound;
  };
  const Case cases[] = {{0, 0x63, false},   {1, 0x65, false},   {2, 0x64, false},     {3, 0x62, false},
                        {4, 0x66, true},    {100, 0x66, true},  {0xFFFF, 0x66, true}, {0x8000, 0x66, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind);
    World wld;
    wld.words = {{at(wram::Sprite_Var1375, 10), c.kind}};
    const MachineOutcome o = run(kKindChild, wld);
    EXPECT_EQ(actors(o), (std::map<uint16_t, uint16_t>{{6, c.type}, {10, 0x50}}));  // the first free low slot
    EXPECT_EQ(word(o, wram::Sprite_NewSlot), 6);
    EXPECT_EQ(field(o, wram::Sprite_AnimTimer, 6), kChildTimer);
    const std::vector<uint16_t> expected =
        c.sound ? std::vector<uint16_t>{0x8148, 0xFAF6, 0x0066} : std::vector<uint16_t>{0x8148};
    EXPECT_EQ(logged(o), expected);
  }
}

TEST_F(SpawningCallbacks, TheKindChildWithoutARoomOrWithoutItsParent) {
  struct Case {
    const char* what;
    uint16_t kind;
    bool full, evicts;
    std::map<uint16_t, uint16_t> after;
    std::vector<uint16_t> log;
  };
  const Case cases[] = {
      {"full table, fifth kind: the sound all the same", 4, true, false, {}, {0x8148, 0xFAF6, 0x0066}},
      {"full table, kind 0: nothing", 0, true, false, {}, {0x8148}},
      {"the eviction removed the caller: the child is made", 2, false, true, {{6, 0x64}}, {0x8148}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World wld;
    wld.words = {{at(wram::Sprite_Var1375, 10), c.kind}};
    wld.full_low = c.full;
    wld.evicts_caller = c.evicts;
    const MachineOutcome o = run(kKindChild, wld);
    std::map<uint16_t, uint16_t> expected = c.after;
    if (c.full) {
      for (uint16_t x = 6; x <= 28; x += 2) expected[x] = 0x40;
    }
    if (!c.evicts) expected[10] = 0x50;
    EXPECT_EQ(actors(o), expected);
    EXPECT_EQ(logged(o), c.log);
    if (c.full) {
      EXPECT_EQ(o.flag_c, 1);  // the spawn's carry, passed on untested
    }
  }
}

TEST_F(SpawningCallbacks, TheHighChildIsMadeInTheHighRangeOrNotAtAll) {
  World wld;
  wld.types = {{30, 0x41}};
  MachineOutcome o = run(kHighChild, wld);
  EXPECT_EQ(actors(o), (std::map<uint16_t, uint16_t>{{10, 0x50}, {30, 0x41}, {32, 0x67}}));
  EXPECT_EQ(word(o, wram::Sprite_NewSlot), 32);
  EXPECT_EQ(o.flag_c, 0);
  EXPECT_EQ(o.db, 0xB5);

  wld.full_high = true;
  o = run(kHighChild, wld);
  EXPECT_EQ(o.flag_c, 1);
  EXPECT_EQ(o.db, 0xBE);
  std::map<uint16_t, uint16_t> expected = {{10, 0x50}};
  for (uint16_t x = 30; x <= 50; x += 2) expected[x] = 0x41;
  EXPECT_EQ(actors(o), expected);
  EXPECT_EQ(word(o, wram::Sprite_NewSlot), 0);
}

TEST_F(SpawningCallbacks, TheLinkedChildIsMadeOnlyWhenGoneAndKeepsInStep) {
  struct Case {
    const char* what;
    uint16_t parent, link;
    std::map<uint16_t, uint16_t> types;
    bool full_high;
    uint16_t child;  // 0 = none made
    uint16_t child_timer;
  };
  const Case cases[] = {
      {"parent 44, child 32: one frame off the child's timer", 44, 0, {{30, 0x41}}, false, 32, kChildTimer - 0x0100},
      {"parent 10, child 30: the timer stays", 10, 0, {}, false, 30, kChildTimer},
      {"parent 50, child 30", 50, 0, {}, false, 30, kChildTimer - 0x0100},
      {"the child still there", 44, 34, {{34, 0x2B}}, false, 0, 0},
      {"the old child's slot taken by another type", 44, 34, {{34, 0x40}}, false, 30, kChildTimer - 0x0100},
      {"no room: the link stays", 44, 34, {{34, 0x40}}, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World wld;
    wld.parent = c.parent;
    wld.types = c.types;
    wld.full_high = c.full_high;
    wld.words = {{at(wram::Sprite_Var1491, c.parent), c.link}};
    const MachineOutcome o = run(kLinkedChild, wld);
    // From the pattern, nothing changes but the parent's link, DP $86, and
    // what the real spawn makes: the new slot (its clears and the template's
    // stores) and the graphics block it takes.
    h.on_start([wld](CpuState& cpu) { make(wld, cpu); });
    std::vector<qel_test::Cells> made = {qel_test::wram_cells(wram::Sprite_NewSlot),
                                         qel_test::field_cells(wram::Sprite_Var1491, c.parent),
                                         qel_test::wram_cells(wram::Sprite_GfxSlots, 32)};
    for (const uint16_t base : wram::kSpriteSlotFieldBases) {
      if (c.child != 0) made.push_back(qel_test::field_cells(base, c.child));
    }
    qel_test::expect_declared_changes(h, kLinkedChild, {.results = made}, {.call_kind = kCallKindJsl});
    if (c.child == 0) {
      EXPECT_EQ(field(o, wram::Sprite_Var1491, c.parent), c.link);
      for (uint16_t x = 30; x <= 50; x += 2) {
        if (x == c.parent) continue;
        const auto t = c.types.find(x);
        const uint16_t expected = t != c.types.end() ? t->second : (c.full_high ? 0x41 : 0);
        EXPECT_EQ(field(o, wram::Sprite_Type, x), expected) << x;
      }
      continue;
    }
    EXPECT_EQ(field(o, wram::Sprite_Type, c.child), 0x2B);
    EXPECT_EQ(field(o, wram::Sprite_Var1491, c.parent), c.child);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, c.child), c.parent);
    EXPECT_EQ(field(o, wram::Sprite_AnimTimer, c.child), c.child_timer);
    EXPECT_EQ(field(o, wram::Sprite_AnimTimer, c.parent), 0x0999);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, c.parent), 0x0888);
  }
}

TEST_F(SpawningCallbacks, TheListChildTakesItsEntrysSpeedsAndMovesThePointer) {
  struct Case {
    const char* what;
    uint16_t pointer;
    bool full;
    uint16_t value, x_speed, y_speed, next;
  };
  const Case cases[] = {
      {"an entry", kList, false, 0x0003, 0x0180, 0xFE00, kList + 6},
      {"an entry that goes on elsewhere", kList + 6, false, 0x0004, 0x0200, 0x0300, 0x9106},
      {"no room: the value taken, the pointer kept", kList, true, 0x0003, 0, 0, kList},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World wld;
    wld.full_low = c.full;
    wld.words = {{at(wram::Sprite_Var13E9, 10), c.pointer}};
    const MachineOutcome o = run(kListChild, wld);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, 10), c.value);
    EXPECT_EQ(field(o, wram::Sprite_Var13E9, 10), c.next);
    EXPECT_EQ(o.db, 0xB6);
    if (c.full) {
      std::map<uint16_t, uint16_t> expected = {{10, 0x50}};
      for (uint16_t x = 6; x <= 28; x += 2) expected[x] = x == 10 ? 0x50 : 0x40;
      EXPECT_EQ(actors(o), expected);  // nothing made
      continue;
    }
    EXPECT_EQ(field(o, wram::Sprite_Type, 6), 0x61);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, 6), c.x_speed);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, 6), c.y_speed);
  }
}

TEST(SpawningCallbackRecords, EveryRoutineHasItsRecordWithItsM0X0Body) {
  qel_test::expect_m0x0_records(kSpawningRoutines);
}

}  // namespace
