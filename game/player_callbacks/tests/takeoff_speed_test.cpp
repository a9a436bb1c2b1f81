// Take-off callbacks: the Y speed each gives, the X speeds by the facing,
// the one-frame take-off signal (bit 12 of the event word) raised only when
// the frame does not run the actor as the partner, sound effect $5F, and
// the launch of both player characters with their states by the character
// under control. Bodies against the interpreter on the same image; the
// expected words and calls are worked out from the stated effects.
#include "game/level_flow/level_flow_progress_swap.bodies.h"
#include "game/level_flow/level_flow_progress_swap.image.h"
#include "game/level_load/level_load_palette_refresh.bodies.h"
#include "game/level_load/level_load_palette_refresh.image.h"
#include "game/player_callbacks/player_callbacks_takeoff_speed.bodies.h"
#include "game/player_callbacks/player_callbacks_takeoff_speed.image.h"
#include "game/player_callbacks/tests/player_motion_fixture.h"
#include "testsupport/entry_states.h"
#include "testsupport/log_rows.h"

namespace {

using namespace player_motion_fixture;

constexpr uint16_t kOldSpeed = 0x1234, kOldTarget = 0x5678, kOldY = 0x0111;

struct Effect {
  uint32_t entry;
  uint16_t y;          // the Y speed given
  int x_speed;         // the X speed and target speed by the facing (right), or -1
  bool target_0400;    // the target X speed set to $0400 whatever the facing
  bool signal, sound;  // the take-off signal; sound effect $5F
};

const Effect kEffects[] = {
    {0xBEA68E, 0x0700, -1, true, true, false},      {0xBEA7C1, 0x085A, -1, false, true, false},
    {0xBEA7D6, 0x0700, -1, false, true, false},     {0xBEA7EB, 0x0700, -1, false, false, true},
    {0xBEA7F9, 0x0700, -1, false, false, true},     {0xBEA807, 0x0800, -1, false, false, true},
    {0xBEAEE8, 0x0400, -1, false, false, false},    {0xBEAEE1, 0x0200, -1, false, false, false},
    {0xBEAECF, 0x0200, 0x0300, false, false, false},
};

struct Scene {
  uint16_t slot, oam, state_flags, events;
};

const Scene kScenes[] = {
    {2, 0x0000, 0x0000, 0x0001},  // facing right, the leader's frame
    {4, 0x4000, 0x0000, 0x0001},  // facing left
    {2, 0xBFFF, 0x8000, 0x0001},  // the partner's frame, every other attribute bit set
    {6, 0x7FFF, 0x7FFF, 0xEFFE},  // any actor; the signal bit alone is clear
    {2, 0x4000, 0x8000, 0x1000},  // the signal already raised
};

void apply(const Scene& s, CpuState& c) {
  for (const uint16_t slot : {uint16_t{2}, uint16_t{4}, uint16_t{6}}) {
    set16(static_cast<uint16_t>(wram::Sprite_YSpeed + slot), kOldY);
    set16(static_cast<uint16_t>(wram::Sprite_XSpeed + slot), kOldSpeed);
    set16(static_cast<uint16_t>(wram::Sprite_TargetXSpeed + slot), kOldTarget);
    set16(static_cast<uint16_t>(wram::Sprite_OamAttr + slot), slot == s.slot ? s.oam : 0x4000);
    set16(static_cast<uint16_t>(wram::Sprite_StateFlags + slot), slot == s.slot ? s.state_flags : 0x0000);
  }
  set16(wram::Sprite_CurrentSlot, s.slot);
  set16(wram::Level_StatusFlags, s.events);
  c.x = s.slot;
}

class TakeoffSpeedTest : public MotionTest {};

TEST_F(TakeoffSpeedTest, GiveTheirSpeedsSignalAndSound) {
  for (const Effect& e : kEffects) {
    for (const Scene& s : kScenes) {
      SCOPED_TRACE(testing::Message() << std::hex << "entry $" << e.entry << " slot " << s.slot << " oam $" << s.oam
                                      << " flags $" << s.state_flags);
      const MachineOutcome o = run(e.entry, [s](CpuState& c) { apply(s, c); });
      const bool left = (s.oam & 0x4000) != 0;
      uint16_t xs = kOldSpeed, target = kOldTarget;
      if (e.x_speed >= 0) xs = target = static_cast<uint16_t>(left ? -e.x_speed : e.x_speed);
      if (e.target_0400) target = 0x0400;
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, s.slot), e.y);
      EXPECT_EQ(at(o, wram::Sprite_XSpeed, s.slot), xs);
      EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, s.slot), target);
      const bool raise = e.signal && !(s.state_flags & 0x8000);
      EXPECT_EQ(at(o, wram::Level_StatusFlags), raise ? (s.events | 0x1000) : s.events);
      std::vector<Call> want;
      if (e.sound) want.push_back(call(kSoundAlt2, 0x005F, s.slot, 0x9123));
      EXPECT_EQ(calls(o), want);
      // No other actor moves.
      for (const uint16_t other : {uint16_t{2}, uint16_t{4}, uint16_t{6}}) {
        if (other == s.slot) continue;
        EXPECT_EQ(at(o, wram::Sprite_YSpeed, other), kOldY);
        EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, other), kOldTarget);
      }
      EXPECT_EQ(o.x, s.slot);
      // From the pattern only the speeds given and the signal word change.
      std::vector<qel_test::Cells> results = {qel_test::field_cells(wram::Sprite_YSpeed, s.slot)};
      if (e.x_speed >= 0) results.push_back(qel_test::field_cells(wram::Sprite_XSpeed, s.slot));
      if (e.x_speed >= 0 || e.target_0400) results.push_back(qel_test::field_cells(wram::Sprite_TargetXSpeed, s.slot));
      if (raise) results.push_back(qel_test::wram_cells(wram::Level_StatusFlags));
      expect_declared(e.entry, [s](CpuState& c) { apply(s, c); }, {.results = results});
    }
  }
}

TEST_F(TakeoffSpeedTest, LaunchesBothCharactersWithStatesByTheOneUnderControl) {
  struct Row {
    uint16_t running, current, state2, state4;
  };
  const Row rows[] = {
      {6, 1, 3, 4}, {6, 2, 4, 3}, {6, 0, 4, 3}, {2, 1, 3, 4}, {4, 2, 4, 3}, {8, 0x0101, 4, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "running slot " << r.running << " current " << r.current);
    const auto start = [r](CpuState& c) {
      for (const uint16_t slot : {uint16_t{2}, uint16_t{4}, r.running}) {
        set16(static_cast<uint16_t>(wram::Sprite_YSpeed + slot), kOldY);
        set16(static_cast<uint16_t>(wram::Sprite_XSpeed + slot), kOldSpeed);
        set16(static_cast<uint16_t>(wram::Sprite_State + slot), 0x0077);
      }
      set16(wram::Game_CurrentPlayer, r.current);
      c.x = r.running;
    };
    const MachineOutcome o = run(0xBEA788, start);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, 2), 0x0A00);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, 4), 0x0A00);
    EXPECT_EQ(at(o, wram::Sprite_State, 2), r.state2);
    EXPECT_EQ(at(o, wram::Sprite_State, 4), r.state4);
    if (r.running != 2 && r.running != 4) {
      EXPECT_EQ(at(o, wram::Sprite_YSpeed, r.running), kOldY);
      EXPECT_EQ(at(o, wram::Sprite_State, r.running), 0x0077);
    }
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, 2), kOldSpeed);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, 4), kOldSpeed);
    // The palettes are set up first, before any state is written.
    EXPECT_EQ(calls(o), std::vector<Call>{call(kPalettes, 0x9123, r.running, 0x9123)});
    EXPECT_EQ(o.x, 2);
    EXPECT_EQ(o.y, 4);
    if (r.current == 1) expect_cuts(0xBEA788, start);
  }
}

TEST_F(TakeoffSpeedTest, DeadlineCutsEndAsTheWholeRun) {
  for (const Effect& e : kEffects) {
    SCOPED_TRACE(testing::Message() << std::hex << "entry $" << e.entry);
    expect_cuts(e.entry, [](CpuState& c) { apply(kScenes[1], c); });
  }
  expect_cuts(0xBEA795, [](CpuState& c) {
    set16(wram::Game_CurrentPlayer, 2);
    c.x = 6;
  }, kCallKindJsr);
}

// Both characters' launch with the real palette choice for the character
// under control and its ridden-buddy look-up in place of their stand-in;
// the reference-counted palette slots stay a logging stub (it logs the
// palette address in A and the slot in X). The character under control (or
// the buddy it rides) gets its active palette and the other its partner
// palette, then the states by the character under control (3 for it, 4 for
// the other) and Y speed $0A00 for both, through the X and Y the routine
// loads after the palettes.
const qel_test::RoutineRow kRealPaletteRoutines[] = {
#include "game/level_flow/level_flow_progress_swap.routine_rows.inc"
#include "game/level_load/level_load_palette_refresh.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_takeoff_speed.routine_rows.inc"
};

struct PaletteCall {
  uint16_t tag, palette, slot;
  bool operator==(const PaletteCall&) const = default;
};
QEL_TEST_PRINTABLE_ROW(PaletteCall)

TEST(BothCharactersLaunchWithRealPalettesTest, PalettesStatesAndSpeedsFollowTheCharacterUnderControl) {
  constexpr uint16_t kPal = 0xF254, kBuddy = 0x0E;
  struct Case {
    const char* name;
    uint16_t player, lead_buddy, second_buddy;
    std::vector<PaletteCall> palettes;
    uint16_t lead_state, second_state;
  };
  const Case cases[] = {
      {"player 1", 1, 0, 0, {{kPal, 0x849A, 2}, {kPal, 0x8440, 4}}, 3, 4},
      {"player 1 riding", 1, kBuddy, 0, {{kPal, 0x849A, kBuddy}, {kPal, 0x8440, 4}}, 3, 4},
      {"player 2 riding", 2, 0, kBuddy, {{kPal, 0x8422, kBuddy}, {kPal, 0x84B8, 2}}, 4, 3},
      {"one player (0)", 0, 0, 0, {{kPal, 0x8422, 4}, {kPal, 0x84B8, 2}}, 4, 3},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    DiffHarness h, plain;
    const auto place = [](DiffHarness& d) {
      d.place(qel_listing::player_callbacks_takeoff_speed);
      d.place(qel_listing::level_load_palette_refresh);
      d.place(qel_listing::level_flow_progress_swap);
      qel_test::place_stubs(
          d, {qel_test::Stub{.at = 0xBDF254, .logs = {qel_test::kLogA, qel_test::kLogX}, .spoils = qel_test::kSpoilAll}});
    };
    place(h);
    place(plain);
    qel_test::add_routines(h, kRealPaletteRoutines);
    const auto start = qel_test::entered(e, [&c](CpuState&) {
      qel_test::set_wram16(qel_test::kCallLogCount, 0);
      set16(wram::Game_CurrentPlayer, c.player);
      set16(wram::Player_RiddenBuddySlot, c.lead_buddy);
      set16(wram::Player_RiddenBuddySlot + 2, c.second_buddy);
      set16(wram::Game_PlayMode, 0);
    });
    h.on_start(start);
    plain.on_start(start);
    const MachineOutcome o = qel_test::run_both(plain, h, 0xBEA788, {.call_kind = kCallKindJsl});
    EXPECT_EQ(qel_test::with_tag(qel_test::read_rows<PaletteCall>(o.wram), kPal), c.palettes);
    EXPECT_EQ(qel_test::word(o, wram::Sprite_State + 2), c.lead_state);
    EXPECT_EQ(qel_test::word(o, wram::Sprite_State + 4), c.second_state);
    EXPECT_EQ(qel_test::word(o, wram::Sprite_YSpeed + 2), 0x0A00);
    EXPECT_EQ(qel_test::word(o, wram::Sprite_YSpeed + 4), 0x0A00);
    EXPECT_EQ(qel_test::word(o, static_cast<uint16_t>(wram::Sprite_YSpeed + kBuddy)), 0);
  });
}

}  // namespace
