// The breakable wall: the state dispatch, the intact and the hidden wall
// waiting for a hit, the hide state and the empty state. Each run goes
// through the bodies and the interpreter on the same image with the
// callees as logging stubs; the effects are checked against the stated
// values and call order; deadline cuts end as the whole run.
#include <functional>
#include <set>
#include <utility>

#include "game/actors/actors_palette_slots.bodies.h"
#include "game/actors/actors_palette_slots.image.h"
#include "game/actors/actors_persistence.bodies.h"
#include "game/actors/actors_persistence.image.h"
#include "game/enemies_hazards_objects/tests/wall_fixture.h"
#include "game/player_callbacks/player_callbacks_screen_shake.bodies.h"
#include "game/player_callbacks/player_callbacks_screen_shake.image.h"
#include "game/sound_driver/sound_driver_actor_sounds.bodies.h"
#include "game/sound_driver/sound_driver_actor_sounds.image.h"
#include "game/tests/real_callees.h"
#include "game/tests/real_spawns.h"

namespace eho_wall_test {
namespace {

constexpr uint16_t kAttr = 0x3A40, kOamZ = 0x00D0, kPose = 0x0123, kShown = 0x0321, kMask = 0x0021;

struct Start {
  uint16_t state, hit = 0, spawn_fails = 0;
};

class BreakableWallTest : public WallTest {
 protected:
  // `more` runs after the wall's own fields are set.
  void start(const Start& s, std::function<void()> more = {}) {
    h.on_start([s, more](CpuState& c) {
      set16(wram::Sprite_CurrentSlot, kWall);
      set_field(wram::Sprite_Type, kWall, 0x14);
      set_field(wram::Sprite_State, kWall, s.state);
      set_field(wram::Sprite_HitEvent, kWall, s.hit);
      set_field(wram::Sprite_Var11A1, kWall, kMask);
      set_field(wram::Sprite_CurrentOamZ, kWall, kOamZ);
      set_field(wram::Sprite_Pose, kWall, kPose);
      set_field(wram::Sprite_DisplayedPose, kWall, kShown);
      set_field(wram::Sprite_OamAttr, kWall, kAttr);
      set16(kSpawnFails, s.spawn_fails);
      c.a = c.x = 0x14 * 4;
      if (more) more();
    });
  }
  MachineOutcome frame(const Start& s, std::function<void()> more = {}) {
    start(s, std::move(more));
    return qel_test::run_both(h, kDispatch, from_actor_loop());
  }
  // The frame once more from work RAM filled with the pattern: nothing
  // changes but the wall's fields `own` (the stubs write nothing).
  void expect_only(const Start& s, std::initializer_list<uint16_t> own) {
    start(s);
    std::vector<qel_test::Cells> cells;
    for (const uint16_t base : own) cells.push_back(qel_test::field_cells(base, kWall));
    qel_test::expect_declared_changes(h, kDispatch, {.results = cells}, from_actor_loop());
  }
  // The stated break effects after the wall's own releases.
  static std::vector<Call> break_effects() {
    std::vector<Call> out;
    for (const uint16_t t : {0x8985, 0x8B01, 0x8B17, 0x8B2D, 0x8B43}) out.push_back(call(kSpawn, 0, t));
    out.push_back(call(kShake, 0x0500));
    out.push_back(call(kGone));
    out.push_back(call(kSounds));
    return out;
  }
  // Compares only the ids and, where the text names one, the argument.
  static void expect_calls(const MachineOutcome& o, const std::vector<Call>& want) {
    const std::vector<Call> got = calls(o);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].id, want[i].id);
      if (want[i].id == static_cast<uint16_t>(kSpawn)) {
        EXPECT_EQ(got[i].y, want[i].y);
      }
      if (want[i].a) {
        EXPECT_EQ(got[i].a, want[i].a);
      }
    }
  }
};

TEST_F(BreakableWallTest, DrawnWallBreaksWhenAnotherActorHitsItWithDebrisShakeAndSounds) {
  for (const uint16_t hit : {0x0001, 0x0004, 0x0020, 0x8000}) {
    SCOPED_TRACE(hit);
    expect_only({.state = 0, .hit = hit}, {wram::Sprite_State, wram::Sprite_HitEvent, wram::Sprite_Var11A1,
                                           wram::Sprite_CurrentOamZ, wram::Sprite_Pose, wram::Sprite_DisplayedPose});
    const MachineOutcome o = frame({.state = 0, .hit = hit});
    EXPECT_EQ(field(o, wram::Sprite_State, kWall), 7);
    EXPECT_EQ(field(o, wram::Sprite_HitEvent, kWall), 0);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, kWall), 0);
    EXPECT_EQ(field(o, wram::Sprite_CurrentOamZ, kWall), 0x00EC);
    EXPECT_EQ(field(o, wram::Sprite_Pose, kWall), 0);
    EXPECT_EQ(field(o, wram::Sprite_DisplayedPose, kWall), 0);
    EXPECT_EQ(field(o, wram::Sprite_Type, kWall), 0x14);  // the slot stays in use
    std::vector<Call> want = {call(kGiveGfx), call(kGivePalette, kAttr)};
    for (const Call& c : break_effects()) want.push_back(c);
    expect_calls(o, want);
  }
}

TEST_F(BreakableWallTest, HiddenWallBreaksWhenHitWithItsAnimationAndKeepsItsGraphics) {
  // State 6 waits hidden; state 5 hides first and takes a hit of the same frame.
  for (const uint16_t state : {6, 5}) {
    SCOPED_TRACE(state);
    if (state == 5) {
      expect_only({.state = state, .hit = 0x0020}, {wram::Sprite_State, wram::Sprite_HitEvent, wram::Sprite_Var11A1,
                                                    wram::Sprite_CurrentOamZ, wram::Sprite_Pose,
                                                    wram::Sprite_DisplayedPose});
    } else {
      expect_only({.state = state, .hit = 0x0020},
                  {wram::Sprite_State, wram::Sprite_HitEvent, wram::Sprite_Var11A1, wram::Sprite_CurrentOamZ});
    }
    const MachineOutcome o = frame({.state = state, .hit = 0x0020});
    EXPECT_EQ(field(o, wram::Sprite_State, kWall), 4);
    EXPECT_EQ(field(o, wram::Sprite_HitEvent, kWall), 0);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, kWall), 0);
    EXPECT_EQ(field(o, wram::Sprite_CurrentOamZ, kWall), 0x00C0);
    EXPECT_EQ(field(o, wram::Sprite_Pose, kWall), state == 5 ? 0 : kPose);
    EXPECT_EQ(field(o, wram::Sprite_DisplayedPose, kWall), state == 5 ? 0 : kShown);
    std::vector<Call> want = {call(kAnimStart, 0x0157)};
    for (const Call& c : break_effects()) want.push_back(c);
    expect_calls(o, want);
  }
}

TEST_F(BreakableWallTest, WallWithoutAHitOnlyStaysAliveAndHidingTakesOneFrame) {
  struct Row {
    uint16_t state, after, pose;
  } rows[] = {{0, 0, kPose}, {6, 6, kPose}, {5, 6, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.state);
    if (r.state == 5) {
      expect_only({.state = r.state}, {wram::Sprite_State, wram::Sprite_Pose, wram::Sprite_DisplayedPose});
    } else {
      expect_only({.state = r.state}, {});
    }
    const MachineOutcome o = frame({.state = r.state});
    EXPECT_EQ(field(o, wram::Sprite_State, kWall), r.after);
    EXPECT_EQ(field(o, wram::Sprite_Pose, kWall), r.pose);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, kWall), kMask);
    EXPECT_EQ(field(o, wram::Sprite_CurrentOamZ, kWall), kOamZ);
    expect_calls(o, {call(kKeepAlive)});
  }
}

TEST_F(BreakableWallTest, HitInTheEmptyStateStaysPendingAndChangesNothing) {
  expect_only({.state = 1, .hit = 0x0001}, {});
  const MachineOutcome o = frame({.state = 1, .hit = 0x0001});
  EXPECT_EQ(field(o, wram::Sprite_State, kWall), 1);
  EXPECT_EQ(field(o, wram::Sprite_HitEvent, kWall), 1);
  EXPECT_EQ(field(o, wram::Sprite_Var11A1, kWall), kMask);
  EXPECT_EQ(field(o, wram::Sprite_Pose, kWall), kPose);
  EXPECT_TRUE(calls(o).empty());
}

TEST_F(BreakableWallTest, WallBreaksEvenWhenNoPieceCanSpawn) {
  for (const uint16_t state : {0, 6}) {
    SCOPED_TRACE(state);
    const MachineOutcome o = frame({.state = state, .hit = 0x0001, .spawn_fails = 1});
    EXPECT_EQ(field(o, wram::Sprite_State, kWall), state == 0 ? 7 : 4);
    const std::vector<Call> log = calls(o);
    ASSERT_EQ(log.size(), state == 0 ? 10u : 9u);
    const std::vector<Call> tail(log.end() - 3, log.end());
    EXPECT_EQ(tail[0].id, static_cast<uint16_t>(kShake));
    EXPECT_EQ(tail[0].a, 0x0500);
    EXPECT_EQ(tail[1].id, static_cast<uint16_t>(kGone));
    EXPECT_EQ(tail[2].id, static_cast<uint16_t>(kSounds));
  }
}

TEST_F(BreakableWallTest, UnknownStateWordRunsInTheInterpreter) {
  h.place("org $B6:C4DA\ndw $F000\norg $B6:F000\nLDA #$ABCD; STA $1EF0; RTL\n");
  const MachineOutcome o = frame({.state = 0, .hit = 1});
  EXPECT_EQ(word(o, 0x1EF0), 0xABCD);
  EXPECT_EQ(field(o, wram::Sprite_State, kWall), 0);
  EXPECT_TRUE(calls(o).empty());
}

// Cuts at every point of the break: each ends as the whole frame, and the
// body yields at the given block and return addresses.
TEST_F(BreakableWallTest, DeadlineCutsEndAsTheWholeBreak) {
  struct Row {
    uint16_t state;
    std::vector<uint32_t> given;
  } rows[] = {
      {0, {0xB6C4CF, 0xB6C4EC, 0xB6C4F8, 0xB6C516, 0xB6C51D, 0xB6C661, 0xB6C668, 0xB6C684, 0xB6C68B, 0xB6C693}},
      {5, {0xB6C62D, 0xB6C644, 0xB6C65D, 0xB6C660, 0xB6C66F, 0xB6C676, 0xB6C67D, 0xB6C68F}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.state);
    start({.state = r.state, .hit = 1});
    const std::vector<uint32_t> y = cut_every_8(h, kDispatch, from_actor_loop());
    for (const uint32_t a : r.given) EXPECT_TRUE(qel_test::has(y, a)) << std::hex << a;
  }
}


const qel_test::RoutineRow kBreakCalleeRows[] = {
#include "game/actors/actors_palette_slots.routine_rows.inc"
#include "game/actors/actors_persistence.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_screen_shake.routine_rows.inc"
#include "game/sound_driver/sound_driver_actor_sounds.routine_rows.inc"
};

// The break with its real callees over the stand-ins: the graphics-block
// and palette releases, the five spawns (slot allocator, block claim and
// template interpreter), the screen shake, the placement's gone marking,
// the animation start and the two break sounds through the sound starts;
// only the sound command's handshake stays a stub (it waits on the sound
// processor), logging the command word in X. The wall sits in the spawns'
// slot range and holds block 14, the first the block claim looks at, with
// only blocks 4-6 free besides: the intact wall's release before the
// spawns hands block 14 to the first piece, and a piece that finds no
// block is dropped alone. The palette release reads the wall's attribute
// word through the X the block release leaves.
class BreakableWallRealCalleesTest : public BreakableWallTest {
 protected:
  static constexpr uint16_t kWallAttr = 0x3BC0;  // palette 5, tile $1C0: block 14
  static constexpr uint16_t kRecord = 0x0013;    // placement record 19: byte 2 of the marks, mask entry 3
  static constexpr uint16_t kOtherOwner = 0x0060;
  static constexpr uint16_t kMarks = 0x1A2B;

  void SetUp() override {
    BreakableWallTest::SetUp();
    qel_test::place_real_spawns(h);
    qel_test::place_real_animation_engine(h);
    qel_test::place_listings(h,
                             {&qel_listing::actors_palette_slots, &qel_listing::actors_persistence,
                              &qel_listing::player_callbacks_screen_shake, &qel_listing::sound_driver_actor_sounds},
                             kBreakCalleeRows);
    qel_test::place_real_sound_starts(h, {qel_test::kLogX, qel_test::kLogY});
    uint16_t type = 0x0090;
    for (const uint16_t t : {0x8985, 0x8B01, 0x8B17, 0x8B2D, 0x8B43})
      qel_test::put_spawn_template(h.rom(), t, {{wram::Sprite_Type, type++}});
    // Animation $0157: one frame of 3, pose $2211.
    h.rom().put16(0xBE8572 + 2 * 0x0157, 0xF020);
    h.rom().put(0xBEF020, {0x03, 0x11, 0x22});
    h.rom().put(0xBCBC5B, {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01});
  }
  static void level() {
    qel_test::free_actor_slots();
    set_field(wram::Sprite_Type, kWall, 0x14);
    set_field(wram::Sprite_OamAttr, kWall, kWallAttr);
    set_field(wram::Sprite_Source, kWall, kRecord);
    for (uint16_t b = 7; b < 14; ++b) set16(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b), kOtherOwner);
    set16(wram::Sprite_GfxSlots + 2 * 14, kWall);
    for (uint16_t p = 0; p < 8; ++p) {
      set16(static_cast<uint16_t>(wram::Sprite_PaletteIds + 2 * p), static_cast<uint16_t>(0x9400 + p));
      set16(static_cast<uint16_t>(wram::Sprite_PaletteCounts + 2 * p), 1);
    }
    for (uint16_t i = 0; i < 16; i += 2) set16(static_cast<uint16_t>(kMarks + i), 0x0101);
    set16(wram::ScreenShake_Amplitude, 0x0123);
    set16(wram::ScreenShake_Phase, 0xFFFF);
    set16(wram::Level_Type, 0);
  }
};

TEST_F(BreakableWallRealCalleesTest, BreakFreesTheWallsBlockAndPaletteThenSpawnsShakesMarksAndSounds) {
  struct Case {
    uint16_t state, after, depth;
    bool released;
    std::vector<uint16_t> piece_blocks;  // the blocks of the pieces in slots 30, 32, 34, 38 (36 is the wall)
  };
  const Case cases[] = {
      {0, 7, 0x00EC, true, {14, 6, 5, 4}},
      {6, 4, 0x00C0, false, {6, 5, 4}},
      {5, 4, 0x00C0, false, {6, 5, 4}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.state);
    const MachineOutcome o = frame({.state = k.state, .hit = 0x0001}, level);
    EXPECT_EQ(field(o, wram::Sprite_State, kWall), k.after);
    EXPECT_EQ(field(o, wram::Sprite_CurrentOamZ, kWall), k.depth);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, kWall), 0);
    EXPECT_EQ(field(o, wram::Sprite_HitEvent, kWall), 0);
    EXPECT_EQ(field(o, wram::Sprite_Type, kWall), 0x14);
    EXPECT_EQ(field(o, wram::Sprite_Animation, kWall), k.released ? 0 : 0x0157);
    EXPECT_EQ(field(o, wram::Sprite_Pose, kWall), k.released ? 0 : 0x2211);
    // Palette 5 loses its one reference and is free; the others keep theirs.
    for (uint16_t p = 0; p < 8; ++p) {
      const bool freed = k.released && p == 5;
      EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_PaletteIds + 2 * p)), freed ? 0 : 0x9400 + p) << p;
      EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_PaletteCounts + 2 * p)), freed ? 0 : 1) << p;
    }
    const uint16_t slots[] = {30, 32, 34, 38, 40};
    for (size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(slots[i]);
      const bool spawned = i < k.piece_blocks.size();
      EXPECT_EQ(field(o, wram::Sprite_Type, slots[i]), spawned ? 0x0090 + i : 0);
      if (!spawned) continue;
      const uint16_t b = k.piece_blocks[i];
      EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b)), slots[i]);
      EXPECT_EQ(field(o, wram::Sprite_OamAttr, slots[i]) & 0x01FF, b << 5);
    }
    if (!k.released) {
      EXPECT_EQ(word(o, wram::Sprite_GfxSlots + 2 * 14), kWall);
    }
    for (uint16_t b = 7; b < 14; ++b) EXPECT_EQ(word(o, static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b)), kOtherOwner);
    EXPECT_EQ(word(o, wram::ScreenShake_Amplitude), 0x0500);
    EXPECT_EQ(word(o, wram::ScreenShake_Phase), 0);
    // Record 19: bit 3's mask ($10) in byte 2 of the marks, the next byte
    // written back unchanged.
    EXPECT_EQ(qel_test::wram_byte(o, 0x7E0000u + kMarks + 2), 0x11);
    EXPECT_EQ(qel_test::wram_byte(o, 0x7E0000u + kMarks + 3), 0x01);
    EXPECT_EQ(qel_test::wram_byte(o, 0x7E0000u + kMarks + 1), 0x01);
    // Effect 10 on channel 5, then 11 on channel 6 (level type 0).
    std::vector<Call> log = calls(o);
    for (Call& c : log) c.y = 0;
    EXPECT_EQ(log, (std::vector<Call>{{qel_test::kTagSoundCommand, 0x050A, 0}, {qel_test::kTagSoundCommand, 0x060B, 0}}));
  }
}

}  // namespace
}  // namespace eho_wall_test
