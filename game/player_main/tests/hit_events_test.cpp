// Hit events of the player characters: both checkers over a table of events
// and situations (riding, carrying, immune and blinking, status bits, either
// character), the release of the held actor and its long entry. Every run is
// the bodies against the interpreter on the listing's bytes; the end state
// and the order of the calls are checked against a model written from the
// stated effects, cell by cell, unchanged cells included. A last group cuts
// the runs at frame deadlines.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "game/player_main/player_main_hit_events.bodies.h"
#include "game/player_main/player_main_hit_events.image.h"
#include "game/boot/tests/boot_fixture.h"
#include "game/player_main/player_main_leave_buddy.bodies.h"
#include "game/player_main/player_main_leave_buddy.image.h"
#include "game/player_main/player_main_timers.bodies.h"
#include "game/player_main/player_main_timers.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/tests/real_animation.h"
#include "testsupport/entry_states.h"
#include "testsupport/log_rows.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "runtime/rtl.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/stub_source.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"
#include "testsupport/cut_every.h"

namespace {

using namespace qel_test::fixture_names;

const qel_test::RoutineRow kHitRoutines[] = {
#include "game/player_main/player_main_hit_events.routine_rows.inc"
};

constexpr uint32_t kHandle = 0xBFA0F7, kHurt = 0xBFA17E, kReleaseLong = 0xBFA244, kRelease = 0xBFA260;
constexpr uint32_t kReduced = 0xBFA38F, kHurtReduced = 0xBFA3AE;

// Callees of other families, stubbed in the image.
constexpr uint16_t kSwitch = 0xA13B, kLeaveBuddy = 0xA2A0, kDepth = 0xA441, kTargets = 0xC0D0, kAnim = 0x80A4;

// The timers of the character.
constexpr uint16_t kImmunityTimer = wram::PlayerChar_ImmunityTimer, kBlinkTimer = wram::PlayerChar_BlinkTimer;

constexpr uint16_t kHeld = 0x0010, kBuddy = 0x0020;

// The call log (the kit's, in bank $7E): each call's id, A, X, DP $82 and
// DP $84 as the call found them.
constexpr uint16_t kLog = 0x1C00, kLogCount = 0x1CFE;
constexpr qel_test::StubPlaces kPlaces{.log_count = 0x7E0000u + kLogCount, .log_base = 0x7E0000u + kLog};

using qel_test::hex_word;

// A stub at `bank`:`address` that logs its call, runs `extra` and returns by
// RTL (`far`) or RTS; with `extra` it keeps A, X and Y for it, without it it
// comes back with A, X, Y and the carry spoiled.
// `spoils` (with `extra`): what it leaves spoiled after it.
std::string stub(uint8_t bank, uint16_t address, bool far, const std::string& extra = "",
                 unsigned spoils = qel_test::kKeepAll) {
  return qel_test::stub_source({.at = static_cast<uint32_t>(bank) << 16 | address,
                                .near = !far,
                                .logs = {qel_test::kLogA, qel_test::kLogX, qel_test::log_dp(0x82), qel_test::log_dp(0x84)},
                                .work = extra,
                                .spoils = extra.empty() ? qel_test::kSpoilAll : spoils},
                               kPlaces);
}

// Leaving the buddy: carry set and the buddy slot cleared when the character
// rides one. The state switch returns carry set; the depth routine writes
// $E4; the exchange targets return X = 2, Y = 4; the animation start
// leaves "X = the actor's slot offset, data bank $BE", A, Y and the carry
// spoiled.
std::string callee_stubs() {
  return qel_test::logger_source(kPlaces) +
         stub(0xBF, kLeaveBuddy, false, "LDY $84; LDA $0512,Y; BEQ lb_no; LDA #$0000; STA $0512,Y; SEC; RTS\nlb_no: CLC") +
         stub(0xBF, kSwitch, false, "SEC") + stub(0xBF, kDepth, false, "LDA #$00E4; STA $0B8D,X") +
         stub(0xBF, kTargets, false, "LDX #$0002; LDY #$0004") + stub(0xBE, kAnim, true, qel_test::kAnimStartReturn,
                                                                          qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry);
}

struct Call {
  uint16_t id, a, x, slot, ci;
  bool operator==(const Call&) const = default;
};
QEL_TEST_PRINTABLE_ROW(Call)

std::vector<Call> calls(const MachineOutcome& o) { return qel_test::read_rows<Call>(o.wram, kPlaces); }

void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
uint16_t at(uint16_t base, uint16_t index) { return static_cast<uint16_t>(base + index); }

// The situation an event meets.
struct Scene {
  const char* name;
  uint16_t event;
  uint16_t slot = 2;
  uint16_t status = 0;  // $0579
  uint16_t riding = 0, holding = 0;
  uint16_t attr = 0x0000, held_attr = 0x0000;
  uint16_t level_type = 0;
  uint16_t immunity = 0, blink = 0;
  uint16_t ci() const { return static_cast<uint16_t>(slot - 2); }
  uint16_t partner() const { return static_cast<uint16_t>(slot ^ 6); }
};

// Every cell the routines or stubs may touch, with its value before the run.
std::map<uint16_t, uint16_t> cells_before(const Scene& s) {
  using namespace wram;
  std::map<uint16_t, uint16_t> c;
  c[Sprite_CurrentSlot] = s.slot;
  c[Player_CharIndex] = s.ci();
  c[Level_Type] = s.level_type;
  c[Level_StatusFlags] = s.status;
  c[Sprite_FreezeMode] = 0xFF04;  // bits in both bytes that a store of 3 replaces
  for (const uint16_t ci : {0, 2}) {
    c[at(Player_HeldActorSlot, ci)] = 0;
    c[at(Player_RiddenBuddySlot, ci)] = 0;
    c[at(PlayerChar_SavedXSpeed, ci)] = 0xAAAA;
    c[at(PlayerChar_SavedYSpeed, ci)] = 0xBBBB;
    c[at(kImmunityTimer, ci)] = 0x0005;
    c[at(kBlinkTimer, ci)] = 0x0006;
  }
  c[at(Player_HeldActorSlot, s.ci())] = s.holding;
  c[at(Player_RiddenBuddySlot, s.ci())] = s.riding;
  c[at(kImmunityTimer, s.ci())] = s.immunity;
  c[at(kBlinkTimer, s.ci())] = s.blink;
  for (const uint16_t slot : {uint16_t{2}, uint16_t{4}, kHeld, kBuddy}) {
    c[at(Sprite_HitEvent, slot)] = 0;
    c[at(Sprite_State, slot)] = 0x0003;
    c[at(Sprite_XSpeed, slot)] = 0x0123;
    c[at(Sprite_TargetXSpeed, slot)] = 0x0111;
    c[at(Sprite_YSpeed, slot)] = 0xFE00;
    c[at(Sprite_OamAttr, slot)] = 0x0A00;
    c[at(Sprite_Var11A1, slot)] = 0x0041;
    c[at(Sprite_Var0F8D, slot)] = 0x0777;
    c[at(Sprite_Var1375, slot)] = 0x0099;
    c[at(Sprite_CurrentOamZ, slot)] = 0x00D0;
  }
  c[at(Sprite_HitEvent, s.slot)] = s.event;
  c[at(Sprite_State, s.partner())] = 0x0005;
  c[at(Sprite_OamAttr, s.slot)] = s.attr;
  c[at(Sprite_OamAttr, kHeld)] = s.held_attr;
  return c;
}

void apply(const std::map<uint16_t, uint16_t>& c) {
  for (const auto& [address, value] : c) set16(address, value);
  set16(kLogCount, 0);
}

// What a run leaves, from the stated effects.
struct Expect {
  std::map<uint16_t, uint16_t> cells;
  std::vector<Call> calls;
  bool carry = false;
};

class Model {
 public:
  explicit Model(const Scene& s) : s_(s) { e_.cells = cells_before(s); }

  Expect full() {
    const uint16_t ev = s_.event & 0x7FFF;
    if (ev == 1 || ev == 0x20) {
      cell(wram::Sprite_HitEvent, s_.slot) = 0;
      hurt(false);
    } else if (ev == 0x40) {
      cell(wram::Sprite_HitEvent, s_.slot) = 0;
      cell(wram::Sprite_Var11A1, s_.slot) = 0x00C0;
      cell(wram::Sprite_State, s_.slot) = 0x0019;
      anim(0x004E);
      release();
    } else if (ev == 0x80) {
      cell(wram::Sprite_HitEvent, s_.slot) = 0;
      call(kSwitch, 0, s_.slot);
    } else {
      return e_;
    }
    e_.carry = true;
    return e_;
  }

  Expect reduced() {
    const uint16_t ev = s_.event & 0x7FFF;
    cell(wram::Sprite_HitEvent, s_.slot) = 0;
    if (ev == 1 || ev == 0x20) {
      hurt(true);
      e_.carry = true;
    }
    return e_;
  }

  Expect release_only() {
    release();
    return e_;
  }

 private:
  uint16_t& cell(uint16_t base, uint16_t index) { return e_.cells[at(base, index)]; }
  void call(uint16_t id, uint16_t a, uint16_t x) { e_.calls.push_back({id, a, x, s_.slot, s_.ci()}); }
  void anim(uint16_t number) { call(kAnim, number, s_.slot); }

  void release() {
    uint16_t& held = cell(wram::Player_HeldActorSlot, s_.ci());
    if (held == 0) return;
    const uint16_t h = held;
    held = 0;
    cell(wram::Sprite_HitEvent, h) = 0x0080;
    const uint16_t speed = (cell(wram::Sprite_OamAttr, h) & 0x4000) ? 0xFF00 : 0x0100;
    cell(wram::Sprite_XSpeed, h) = speed;
    cell(wram::Sprite_TargetXSpeed, h) = speed;
    cell(wram::Sprite_YSpeed, h) = 0x0400;
    if (s_.level_type != 7) cell(wram::Sprite_OamAttr, h) |= 0x3000;
  }

  void hurt(bool reduced) {
    using namespace wram;
    const uint16_t x = s_.slot, y = s_.partner();
    // The stub's entry record: A holds the masked event, X the slot.
    call(kLeaveBuddy, s_.event & 0x7FFF, x);
    if (s_.riding != 0) {
      cell(Player_RiddenBuddySlot, s_.ci()) = 0;  // the stub's own effect
      return;
    }
    if (!reduced) release();
    uint16_t& status = e_.cells[Level_StatusFlags];
    bool out = (status & 0x0001) != 0;
    if (!reduced && !out && (status & 0x0400)) {
      status |= 0x0800;
      out = true;
    }
    if (out) {
      cell(PlayerChar_SavedXSpeed, s_.ci()) = cell(Sprite_XSpeed, x);
      cell(PlayerChar_SavedYSpeed, s_.ci()) = cell(Sprite_YSpeed, x);
      cell(Sprite_State, x) = reduced ? 0x003A : 0x000D;
      cell(Sprite_XSpeed, x) = 0;
      cell(Sprite_TargetXSpeed, x) = 0;
      cell(Sprite_YSpeed, x) = reduced ? 0x0000 : 0x0800;
      if (reduced) cell(Sprite_Var0F8D, x) = 0;
      cell(Sprite_OamAttr, x) &= 0xBFFF;
      e_.cells[Sprite_FreezeMode] = 3;
      cell(Sprite_Var11A1, x) = 0;
      anim(reduced ? 0x000D : 0x000C);
      if (!reduced && (status & 0x0800)) return;
      cell(Sprite_State, y) = 0x000E;
      cell(Sprite_Var1375, y) = 0x0024;
      if (!reduced) cell(Sprite_Var11A1, y) = 0;
      call(kTargets, 0, x);
      return;
    }
    cell(Sprite_State, x) = 0x0011;
    cell(Sprite_YSpeed, x) = 0x0800;
    const uint16_t speed = (cell(Sprite_OamAttr, x) & 0x4000) ? 0x00C8 : 0xFF38;
    cell(Sprite_XSpeed, x) = speed;
    cell(Sprite_TargetXSpeed, x) = speed;
    cell(Sprite_Var11A1, x) = 0;
    if (!reduced) cell(kImmunityTimer, s_.ci()) = 0;
    call(kDepth, 0, x);
    cell(Sprite_CurrentOamZ, x) = 0x00E4;  // the stub's own effect
    anim(0x0010);
    e_.cells[Sprite_FreezeMode] = 3;
  }

  const Scene& s_;
  Expect e_;
};

// Compares the calls, ignoring A where the callee does not read it.
void expect_calls(const std::vector<Call>& got, const std::vector<Call>& want) {
  ASSERT_EQ(got.size(), want.size()) << "calls differ in number";
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "call " << i);
    EXPECT_EQ(got[i].id, want[i].id);
    if (want[i].id == kAnim || want[i].id == kLeaveBuddy) {
      EXPECT_EQ(got[i].a, want[i].a) << "A";
    }
    if (want[i].id == kSwitch || want[i].id == kDepth) {
      EXPECT_EQ(got[i].x, want[i].x) << "X";
    }
    EXPECT_EQ(got[i].slot, want[i].slot);
    EXPECT_EQ(got[i].ci, want[i].ci);
  }
}

void expect_cells(const MachineOutcome& o, const std::map<uint16_t, uint16_t>& cells) {
  for (const auto& [address, value] : cells) EXPECT_EQ(word(o, address), value) << "cell $" << hex_word(address);
}

class HitEventsTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kHitRoutines);
  }

  static void place_all(DiffHarness& d) {
    d.place(qel_listing::player_main_hit_events);
    d.place(callee_stubs());
  }

  static std::function<void(CpuState&)> start(const std::map<uint16_t, uint16_t>& cells) {
    return [cells](CpuState& st) {
      apply(cells);
      st.a = 0x7777;
      st.x = 0x6666;
      st.y = 0x5555;
    };
  }

  MachineOutcome run(uint32_t entry, const std::map<uint16_t, uint16_t>& cells, uint8_t kind = kCallKindJsr) {
    place_all(h);
    return boot_test::run_against_code(h, place_all, start(cells), entry, {.call_kind = kind});
  }

  // The same from work RAM filled with the pattern: only the cells the
  // stated effects name (those of `cells`, whose values the model checks)
  // may change.
  void run_declared(uint32_t entry, const std::map<uint16_t, uint16_t>& cells, uint8_t kind = kCallKindJsr) {
    place_all(h);
    const MachineOutcome o =
        boot_test::run_against_code(h, place_all, start(cells), entry, {.call_kind = kind, .patterned = true});
    qel_test::DeclaredChanges d{.log_count = kPlaces.log_count, .log_base = kPlaces.log_base};
    for (const auto& [address, value] : cells) d.results.push_back(qel_test::wram_cells(address));
    EXPECT_EQ(qel_test::undeclared_changes(h, o, d), "");
  }

  // The checker at `entry` in every scene of kScenes, against the model's
  // `checker`: the carry, the cells and the calls it states, and X on the
  // slot when no event was taken.
  void expect_checker_as_modelled(uint32_t entry, Expect (Model::*checker)());
};

const Scene kScenes[] = {
    {.name = "event 1 facing right: knock-back", .event = 0x0001, .attr = 0x4A00},
    {.name = "event $20 facing left, immune and blinking, second character", .event = 0x0020, .slot = 4,
     .immunity = 0x0040, .blink = 0x0030},
    {.name = "event $8001 with bit 0, carrying a flipped actor: take-out", .event = 0x8001, .status = 0x0001,
     .holding = kHeld, .attr = 0x4000, .held_attr = 0x4000},
    {.name = "event 1 with bit 10, carrying, level type 7", .event = 0x0001, .status = 0x0400, .holding = kHeld,
     .level_type = 7},
    {.name = "event 1 with bits 10 and 11 (a second hurt)", .event = 0x0001, .status = 0x0C00},
    {.name = "event $20 with bits 0 and 11, second character", .event = 0x0020, .slot = 4, .status = 0x0801,
     .holding = kHeld},
    {.name = "event $20 with bit 0, second character, blinking", .event = 0x0020, .slot = 4, .status = 0x0001,
     .attr = 0x4E00, .immunity = 0x0010, .blink = 0x0020},
    {.name = "event 1 riding and carrying: only the buddy is left", .event = 0x0001, .status = 0x0401,
     .riding = kBuddy, .holding = kHeld},
    {.name = "event $40 carrying an unflipped actor", .event = 0x0040, .holding = kHeld},
    {.name = "event $8040 carrying nothing, second character", .event = 0x8040, .slot = 4},
    {.name = "event $80 riding", .event = 0x0080, .riding = kBuddy},
    {.name = "event $80 carrying, second character", .event = 0x8080, .slot = 4, .holding = kHeld},
    {.name = "event $8000", .event = 0x8000, .holding = kHeld},
    {.name = "event 4", .event = 0x0004, .status = 0x0001},
    {.name = "event $21", .event = 0x0021},
    {.name = "event $C0", .event = 0x00C0, .holding = kHeld},
    {.name = "no event", .event = 0x0000, .riding = kBuddy},
};

void HitEventsTest::expect_checker_as_modelled(uint32_t entry, Expect (Model::*checker)()) {
  for (const Scene& s : kScenes) {
    SCOPED_TRACE(s.name);
    Model model(s);
    const Expect want = (model.*checker)();
    const MachineOutcome o = run(entry, cells_before(s));
    EXPECT_EQ(o.flag_c, want.carry ? 1 : 0);
    expect_cells(o, want.cells);
    expect_calls(calls(o), want.calls);
    if (!want.carry) {
      EXPECT_EQ(o.x, s.slot) << "X holds the slot when no event was taken";
    }
    run_declared(entry, cells_before(s));
  }
}

// The full checker: every event in every situation.
TEST_F(HitEventsTest, FullCheckerTakesItsEventsAndRunsTheStatedReactions) {
  expect_checker_as_modelled(kHandle, &Model::full);
}

// The reduced checker: events 1 and $20 hurt, every other value is cleared.
TEST_F(HitEventsTest, ReducedCheckerHurtsOnOneAndTwentyAndDiscardsTheRest) {
  expect_checker_as_modelled(kReduced, &Model::reduced);
}

// A second hurt after a first one that set bit 11 through bit 10 ends the
// same way, and the partner stays untouched both times.
TEST_F(HitEventsTest, BitTenTakeOutRepeatsAndLeavesThePartnerAlone) {
  Scene s{.name = "bit 10", .event = 0x0001, .status = 0x0400};
  const MachineOutcome first = run(kHandle, cells_before(s));
  EXPECT_EQ(word(first, wram::Level_StatusFlags), 0x0C00);
  s.status = word(first, wram::Level_StatusFlags);
  const MachineOutcome second = run(kHandle, cells_before(s));
  for (const MachineOutcome* o : {&first, &second}) {
    EXPECT_EQ(word(*o, at(wram::Sprite_State, 2)), 0x000D);
    EXPECT_EQ(word(*o, at(wram::Sprite_State, 4)), 0x0005);
    EXPECT_EQ(word(*o, at(wram::Sprite_Var1375, 4)), 0x0099);
    EXPECT_EQ(word(*o, at(wram::Sprite_Var11A1, 4)), 0x0041);
    ASSERT_FALSE(calls(*o).empty());
    EXPECT_EQ(calls(*o).back().id, kAnim);
    EXPECT_EQ(calls(*o).back().a, 0x000C);
  }
}

// The release on its own: nothing held, either flip, level type 7 or not;
// carry clear on both paths and X left on the released actor.
TEST_F(HitEventsTest, ReleaseSendsTheHeldActorOffAwayFromItsFacing) {
  const Scene cases[] = {
      {.name = "nothing held", .event = 0},
      {.name = "flipped, level type 7", .event = 0, .holding = kHeld, .held_attr = 0x4200, .level_type = 7},
      {.name = "unflipped, second character", .event = 0, .slot = 4, .holding = kHeld, .level_type = 3},
  };
  for (const Scene& s : cases) {
    SCOPED_TRACE(s.name);
    const Expect want = Model(s).release_only();
    const MachineOutcome o = run(kRelease, cells_before(s));
    EXPECT_EQ(o.flag_c, 0);
    expect_cells(o, want.cells);
    EXPECT_TRUE(calls(o).empty());
    if (s.holding != 0) {
      EXPECT_EQ(o.x, s.holding);
    }
  }
}

// The long entry: DP $88 names the player slot; DP $82 and $84 come back.
TEST_F(HitEventsTest, LongReleaseActsOnTheFoundSlotAndRestoresTheDirectPage) {
  for (const uint16_t found : {uint16_t{2}, uint16_t{4}}) {
    SCOPED_TRACE(found);
    const Scene s{.name = "found", .event = 0, .slot = found, .holding = kHeld, .held_attr = 0x4000};
    std::map<uint16_t, uint16_t> before = cells_before(s);
    before[wram::Sprite_CurrentSlot] = 0x0030;
    before[wram::Player_CharIndex] = 0x1234;
    before[wram::Hitbox_ScanSlot] = found;
    // The other character holds something too, which stays held.
    before[at(wram::Player_HeldActorSlot, static_cast<uint16_t>((found ^ 6) - 2))] = kBuddy;
    std::map<uint16_t, uint16_t> want = before;
    want[at(wram::Player_HeldActorSlot, s.ci())] = 0;
    want[at(wram::Sprite_HitEvent, kHeld)] = 0x0080;
    want[at(wram::Sprite_XSpeed, kHeld)] = 0xFF00;
    want[at(wram::Sprite_TargetXSpeed, kHeld)] = 0xFF00;
    want[at(wram::Sprite_YSpeed, kHeld)] = 0x0400;
    want[at(wram::Sprite_OamAttr, kHeld)] = 0x7000;
    const MachineOutcome o = run(kReleaseLong, before, kCallKindJsl);
    EXPECT_EQ(o.flag_c, 0);
    expect_cells(o, want);
  }
}

// Frame deadlines anywhere in the hurt paths end as the whole run, and the
// bodies yield at their entries.
TEST_F(HitEventsTest, DeadlineCutsEndAsTheWholeRun) {
  struct Cut {
    const char* name;
    uint32_t entry;
    Scene scene;
    uint8_t kind;
    std::set<uint32_t> entries;
  };
  const Cut cuts[] = {
      {"knock-back carrying", kHandle, {.name = "", .event = 1, .holding = kHeld}, kCallKindJsr,
       {kHandle, kHurt, kRelease}},
      {"take-out", kHandle, {.name = "", .event = 0x20, .slot = 4, .status = 1}, kCallKindJsr, {kHandle, kHurt}},
      {"event $40", kHandle, {.name = "", .event = 0x40, .holding = kHeld}, kCallKindJsr, {kHandle, kRelease}},
      {"reduced take-out", kReduced, {.name = "", .event = 1, .status = 1}, kCallKindJsr, {kReduced, kHurtReduced}},
      {"reduced knock-back", kReduced, {.name = "", .event = 0x20, .slot = 4}, kCallKindJsr,
       {kReduced, kHurtReduced}},
      {"long release", kReleaseLong, {.name = "", .event = 0, .slot = 4, .holding = kHeld}, kCallKindJsl,
       {kReleaseLong, kRelease}},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.name);
    DiffHarness d;
    qel_test::add_routines(d, kHitRoutines);
    place_all(d);
    std::map<uint16_t, uint16_t> before = cells_before(c.scene);
    before[wram::Hitbox_ScanSlot] = c.scene.slot;
    d.on_start(start(before));
    std::vector<uint64_t> offsets = qel_test::offsets_every(32, 4000);
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(d, c.entry, offsets, {.call_kind = c.kind});
    const std::set<uint32_t> seen(yields.begin(), yields.end());
    for (const uint32_t e : c.entries) EXPECT_TRUE(seen.count(e)) << "no yield at " << hex_word(e);
  }
}

// With the real state switch and buddy leaving, the real immunity start and
// the real animation request and engine in place of their stand-ins; the
// sound start and the exchange targets stay logging stubs (the sound driver
// and the second character's hand-over are beyond these cases). The full
// checker takes the event, clears it and returns the carry set: event $80
// switches the state by what the character carries (riding: state $15 and
// the riding form of $36, $36 + buddy type - 9; holding: $1A and $53;
// neither: 1 and $52); event 1 on a buddy only leaves the buddy (state $0D,
// Y speed $0600 and animation 8; off a type 12 buddy state $4A, Y speed
// $0200, animation $66 and sound $58), the buddy gets event $10, every
// actor is held for 15 frames, and the immunity start keeps the pose the
// new animation shows.
const qel_test::RoutineRow kRealReactionRoutines[] = {
#include "game/player_main/player_main_hit_events.routine_rows.inc"
#include "game/player_main/player_main_leave_buddy.routine_rows.inc"
#include "game/player_main/player_main_timers.routine_rows.inc"
};

TEST(HitEventsWithRealReactionsTest, TakenEventsSwitchStateByWhatTheCharacterCarries) {
  constexpr uint16_t kRideBuddy = 0x0E, kCarried = 0x10;
  struct Case {
    const char* name;
    uint16_t char_index, event, buddy_type, held;  // buddy_type 0: not riding
    uint16_t state, animation, yspeed;
    bool left_buddy, sound;
  };
  const Case cases[] = {
      {"$80 on foot", 0, 0x0080, 0, 0, 0x01, 0x52, 0x0123, false, false},
      {"$8080 holding, second character", 2, 0x8080, 0, kCarried, 0x1A, 0x53, 0x0123, false, false},
      {"$80 riding a type $0B buddy", 0, 0x0080, 0x0B, 0, 0x15, 0x38, 0x0123, false, false},
      {"1 riding a type $0A buddy, second character", 2, 0x0001, 0x0A, 0, 0x0D, 0x08, 0x0600, true, false},
      {"$20 riding a type 12 buddy", 0, 0x0020, 0x0C, 0, 0x4A, 0x66, 0x0200, true, true},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x52, 0x53, 0x38, 0x08, 0x66, 0xBA, 0xBB, 0xA0, 0x70, 0xCE});
    r.place({&qel_listing::player_main_hit_events, &qel_listing::player_main_leave_buddy,
             &qel_listing::player_main_timers},
            kRealReactionRoutines);
    r.place_stubs({
        // The sound start keeps X and Y ("X and Y hold their values from
        // entry"); A and the flags it does not keep.
        qel_test::Stub{.at = 0xBFFB2B, .near = true, .logs = {qel_test::kLogA},
                       .spoils = qel_test::kSpoilA | qel_test::kSetCarry},
        qel_test::Stub{.at = 0xBFC0D0, .near = true, .logs = {qel_test::kLogA}, .spoils = qel_test::kSpoilAll},
    });
    const uint16_t slot = static_cast<uint16_t>(c.char_index + 2);
    const MachineOutcome o = r.run(kHandle, qel_test::entered(e, [&c, slot](CpuState&) {
      set16(wram::Sprite_CurrentSlot, slot);
      set16(wram::Player_CharIndex, c.char_index);
      set16(static_cast<uint16_t>(wram::Sprite_HitEvent + slot), c.event);
      set16(static_cast<uint16_t>(wram::Sprite_State + slot), 0x0030);
      set16(static_cast<uint16_t>(wram::Sprite_YSpeed + slot), 0x0123);
      set16(static_cast<uint16_t>(wram::Player_RiddenBuddySlot + c.char_index), c.buddy_type ? kRideBuddy : 0);
      set16(static_cast<uint16_t>(wram::Player_HeldActorSlot + c.char_index), c.held);
      set16(static_cast<uint16_t>(wram::Sprite_Type + kRideBuddy), c.buddy_type);
      set16(0x0516, 0x1111);
      set16(0x16E5 + c.char_index, 0x2222);
    }), {.call_kind = kCallKindJsr});
    const auto f = [&o](uint16_t base, uint16_t at) { return qel_test::word(o, static_cast<uint16_t>(base + at)); };
    EXPECT_EQ(o.flag_c, 1);
    EXPECT_EQ(f(wram::Sprite_HitEvent, slot), 0);
    EXPECT_EQ(f(wram::Sprite_State, slot), c.state);
    EXPECT_EQ(f(wram::Sprite_YSpeed, slot), c.yspeed);
    const qel_test::ActorAnimation started = qel_test::started_player_animation(c.animation, c.char_index);
    EXPECT_EQ(qel_test::actor_animation(o, slot), started);
    EXPECT_EQ(f(wram::Player_RequestedAnimation, c.char_index), c.animation);
    EXPECT_EQ(f(wram::Player_RiddenBuddySlot, c.char_index), c.left_buddy || c.buddy_type == 0 ? 0 : kRideBuddy);
    EXPECT_EQ(f(wram::Sprite_HitEvent, kRideBuddy), c.left_buddy ? 0x0010 : 0);
    EXPECT_EQ(qel_test::word(o, 0x0516), c.left_buddy ? 0 : 0x1111);
    EXPECT_EQ(qel_test::word(o, 0x1929), c.left_buddy ? 0xFFF1 : 0);
    EXPECT_EQ(f(0x16E5, c.char_index), c.event & 0x80 ? 0 : 0x2222) << "the action phase";
    if (c.left_buddy) {
      EXPECT_EQ(f(wram::Sprite_Var11A1, slot), 0x00C0);
      EXPECT_EQ(f(0x16D9, c.char_index), started.pose) << "the pose the new animation shows";
      EXPECT_EQ(f(0x16D1, c.char_index), 0x0060);
      EXPECT_EQ(f(0x16D5, c.char_index), 0x0070);
    }
    const std::vector<qel_test::Call> sounds = qel_test::with_tag(qel_test::read_calls(o.wram), 0xFB2B);
    const std::vector<qel_test::Call> want_sounds = c.sound ? std::vector<qel_test::Call>{{0xFB2B, {0x0058}}}
                                                            : std::vector<qel_test::Call>{};
    EXPECT_EQ(sounds, want_sounds);
  });
}

}  // namespace
