// The sprite behaviours and the level progress the mod changed: the
// minecart rider's pose, the rope's hanging pose, the minigame's closing
// step, the world boss's walk sub-state and the progress record. Each runs
// in the variant through its bodies against the interpreter, whole and cut
// by frame deadlines, on the game's code with the variant's routines over
// it; the main program runs the game's listings and bodies from the same
// machine; the two differ in exactly the stated words. The variant's
// listings are the game's with the patch records' bytes in place.
#include <cstdio>
#include <string>

#include "game/bodies.h"
#include "game/boss/boss_group7_spawn.image.h"
#include "game/level_flow/level_flow_progress_flags.image.h"
#include "game/minigame/minigame_cue_phase.image.h"
#include "game/ridden_objects/ridden_objects_minecart_rider_poses.image.h"
#include "game/ridden_objects/ridden_objects_rope_hang.image.h"
#include "variant/tests/variant_fixture.h"
#include "variant/tests/variant_mod_fixture.h"
#include "variant/variant_behaviours_progress.image.h"

namespace {

using namespace mod_test;
using VariantBehaviours = ModChangeTest;

const RoutineRow kGameRows[] = {
#include "game/boss/boss_group7_spawn.routine_rows.inc"
#include "game/level_flow/level_flow_progress_flags.routine_rows.inc"
#include "game/minigame/minigame_cue_phase.routine_rows.inc"
#include "game/ridden_objects/ridden_objects_minecart_rider_poses.routine_rows.inc"
#include "game/ridden_objects/ridden_objects_rope_hang.routine_rows.inc"
};

constexpr uint32_t kMinecartPose = 0xB6A0E4, kRiderStep = 0xB6A126, kRopePose = 0xBFED33, kMinigameStep = 0xB6D119,
                   kBossWalk = 0xB6EAAA, kProgress = 0xBCB912, kProgressIndex = 0xBCBAB1;
constexpr uint16_t kPose = 0x0D11, kType = 0x0D45, kAttr = 0x0C69, kSlide = 0x1491;

// The main program: the game's family and its bodies of `entries`. The
// variant: the same family with the variant's listing over it, the
// variant's bodies of its routines among `entries` and the game's of the
// others.
Program main_program(const qel_test::ListingImage& game, std::initializer_list<uint32_t> entries) {
  return {"main program", &game, rows_of(kGameRows, entries)};
}
Program variant_program(const qel_test::ListingImage& game, std::initializer_list<uint32_t> entries) {
  Program p{"variant", &qel_listing::variant_behaviours_progress, rows_of(variant_test::kVariantRows, entries), {},
            &game};
  for (const RoutineRow& r : kGameRows) {
    if (variant_test::variant_body(r.address) != nullptr) continue;
    for (const uint32_t e : entries) {
      if (r.address == e) p.rows.push_back(r);
    }
  }
  return p;
}

uint16_t at(uint16_t field, uint16_t slot) { return static_cast<uint16_t>(field + slot); }

// ---- the patch records --------------------------------------------------------------------

TEST_F(VariantBehaviours, ListingIsTheGamesWithTheModsBytes) {
  const auto& v = qel_listing::variant_behaviours_progress;
  expect_game_code_with(v, qel_listing::ridden_objects_minecart_rider_poses, kMinecartPose, kRiderStep,
                        {{0x36A11A, {0xC4, 0x06}, {0x40, 0x2B}}});
  expect_game_code_with(v, qel_listing::ridden_objects_rope_hang, kRopePose, 0xBFEDE4,
                        {{0x3FED40, {0x3C, 0x06}, {0x90, 0x2B}}});
  // The game's path that the branch no longer takes is left out.
  expect_game_code_with(v, qel_listing::minigame_cue_phase, kMinigameStep, 0xB6D131, {{0x36D11F, {0xD0}, {0x80}}},
                        {{0xB6D121, 0xB6D12D}});
  expect_game_code_with(v, qel_listing::boss_group7_spawn, kBossWalk, 0xB6EB23, {{0x36EAB0, {0xD0}, {0x80}}},
                        {{0xB6EAB2, 0xB6EB0E}});
  expect_game_code_with(v, qel_listing::level_flow_progress_flags, kProgress, 0xBCB952,
                        {{0x3CB91B, {0xBD, 0x83, 0x05}, {0xA9, 0x01, 0x00}}});
  // The main program's instructions the text states at these addresses.
  expect_stated({
      {qel_listing::ridden_objects_minecart_rider_poses, 0xB6A119, {0xA9, 0xC4, 0x06}},  // LDA #$06C4
      {qel_listing::ridden_objects_rope_hang, 0xBFED3F, {0xA9, 0x3C, 0x06}},             // LDA #$063C
      {qel_listing::minigame_cue_phase, 0xB6D119, {0xAD, 0x79, 0x05}},                   // LDA $0579
      {qel_listing::minigame_cue_phase, 0xB6D11C, {0x89, 0x00, 0x40}},                   // BIT #$4000
      {qel_listing::minigame_cue_phase, 0xB6D11F, {0xD0, 0x0C}},                         // BNE $D12D
      {qel_listing::minigame_cue_phase, 0xB6D12C, {0x6B}},                               // RTL
      {qel_listing::minigame_cue_phase, 0xB6D130, {0x6B}},                               // RTL
      {qel_listing::boss_group7_spawn, 0xB6EAAA, {0xAD, 0x79, 0x05}},                    // LDA $0579
      {qel_listing::boss_group7_spawn, 0xB6EAAD, {0x29, 0x00, 0x40}},                    // AND #$4000
      {qel_listing::boss_group7_spawn, 0xB6EAB0, {0xD0, 0x5C}},                          // BNE $EB0E
      {qel_listing::level_flow_progress_flags, 0xBCB91A, {0xAA}},                        // TAX
      {qel_listing::level_flow_progress_flags, 0xBCB91B, {0xBD, 0x83, 0x05}},            // LDA $0583,X
      {qel_listing::level_flow_progress_flags, 0xBCB91E, {0x4A}},                        // LSR A
      {qel_listing::level_flow_progress_flags, 0xBCB921, {0xA9, 0x10, 0x00}},            // LDA #$0010
      {qel_listing::level_flow_progress_flags, 0xBCB924, {0x0C, 0x7D, 0x05}},            // TSB $057D
  });
}

// ---- the minecart rider ------------------------------------------------------------------

// The rider sequence table at $B6:A18B: entry i is $0200 + $10 i.
std::string rider_sequence() {
  std::string t = "org $B6:A18B\n";
  char line[32];
  for (int i = 0; i < 17; ++i) {
    std::snprintf(line, sizeof line, "dw $%04X\n", 0x0200 + 0x10 * i);
    t += line;
  }
  return t;
}
constexpr uint16_t entry(int i) { return static_cast<uint16_t>(0x0200 + 0x10 * i); }

// Both programs run the game's animation step, which on level ground leaves
// Y at 0 or 2 (the sequence's offset); the pose still goes to the rider.
TEST_F(VariantBehaviours, MinecartRiderPoseFollowsTheMod) {
  constexpr uint16_t kRider = 0x0010;
  struct Case {
    const char* what;
    uint16_t type, facing, tilt, index;
    bool rider;
    uint16_t main_pose, variant_pose;
    uint16_t main_4e, variant_4e;  // DP $4E: the lean offset, or the base on level ground
    uint16_t timer, next_index;    // the rider's $1105 and $116D after the call
  };
  // On level ground the timer (0) runs out at once: reloaded with 2, the
  // index steps on; the lead character and other riders read from entry 2.
  const Case cases[] = {
      {"type $01 on level ground", 0x01, 0, 8, 0, true, 0x06C4 + entry(3), 0x2B40 + entry(3), 0x06C4, 0x2B40, 2, 1},
      {"type $02 on level ground", 0x02, 0, 8, 0, true, 0x0EB4 + entry(1), 0x0EB4 + entry(1), 0x0EB4, 0x0EB4, 2, 1},
      {"type $10 at index 14 on level ground", 0x10, 0, 8, 14, true, 0x1CF0 + entry(3), 0x1CF0 + entry(3), 0x1CF0,
       0x1CF0, 2, 1},
      {"type $01 leaning 3", 0x01, 0, 3, 5, true, 0x06C4 + 4 * 3, 0x2B40 + 4 * 3, 12, 12, 0, 0},
      {"type $01 leaning 3, facing left", 0x01, 0x4000, 3, 5, true, 0x06C4 + 4 * 13, 0x2B40 + 4 * 13, 52, 52, 0, 0},
      {"no rider", 0x01, 0, 8, 0, false, 0x1234, 0x1234, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunSetup s;
    s.stubs = rider_sequence();
    s.start = [&c](CpuState& cpu) {
      cpu.y = c.rider ? kRider : 0;
      cpu.flag_z = c.rider ? 0 : 1;
      cpu.x = 0x0020;
      cpu.db = 0xB6;  // as the caller leaves it
      put(0x004C, c.tilt);
      put(at(kType, kRider), c.type);
      put(at(kAttr, kRider), c.facing);
      put(at(kPose, kRider), 0x1234);
      put(at(0x1105, kRider), 0);
      put(at(0x116D, kRider), c.index);
      for (const uint16_t other : {uint16_t{0}, uint16_t{2}}) put(at(kPose, other), 0x1234);
    };
    const auto& game = qel_listing::ridden_objects_minecart_rider_poses;
    const MachineOutcome v =
        run_program(variant_program(game, {kMinecartPose, kRiderStep}), kMinecartPose, s, cuts_every(16, 480));
    const MachineOutcome m =
        run_program(main_program(game, {kMinecartPose, kRiderStep}), kMinecartPose, s, cuts_every(16, 480));
    const uint16_t pose_at = c.rider ? at(kPose, kRider) : at(kPose, 0);
    expect_differ_exactly(m, v, {{pose_at, c.main_pose, c.variant_pose}, {0x004E, c.main_4e, c.variant_4e}},
                          [&](MachineOutcome& mm) {
                            if (c.rider) {
                              EXPECT_EQ(m.a, c.main_pose);
                              EXPECT_EQ(v.a, c.variant_pose);
                            }
                            mm.a = v.a;
                            same_dead_stack(mm, v);  // the base the step pushed
                          });
    // The slots the animation step leaves in Y keep their poses.
    for (const uint16_t other : {uint16_t{0}, uint16_t{2}}) EXPECT_EQ(word(v, at(kPose, other)), 0x1234) << other;
    EXPECT_EQ(v.y, c.rider ? kRider : 0);
    EXPECT_EQ(v.x, 0x0020);
    if (c.rider) {
      EXPECT_EQ(word(v, at(0x1105, kRider)), c.timer);
      EXPECT_EQ(word(v, at(0x116D, kRider)), c.next_index);
    }
  }
}

// ---- the rope ----------------------------------------------------------------------------

TEST_F(VariantBehaviours, RopeHangingPoseFollowsTheMod) {
  constexpr uint16_t kRope = 0x0020;
  struct Case {
    const char* what;
    uint16_t player, held, facing, slide;
    uint16_t main_base, variant_base;
    bool posed;
    uint16_t main_pose, variant_pose;
  };
  const Case cases[] = {
      {"slot 2", 2, kRope, 0, 0, 0x063C, 0x2B90, true, 0x0640, 0x2B94},
      {"slot 2, rope facing left", 2, kRope, 0x4000, 0, 0x063C, 0x2B90, true, 0x063C + 116, 0x2C04},
      {"slot 2 sliding", 2, kRope, 0, 0x0003, 0x063C, 0x2B90, true, 0x063C + 120, 0x2B90 + 120},
      {"slot 4", 4, kRope, 0, 0, 0x0E38, 0x0E38, true, 0x0E3C, 0x0E3C},
      {"another rope held", 2, 0x0030, 0, 0, 0x063C, 0x2B90, false, 0x1111, 0x1111},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunSetup s;
    s.start = [&c](CpuState& cpu) {
      cpu.y = c.player;
      put(0x0082, kRope);
      put(0x1B01, c.held);
      put(at(kPose, kRope), 0x2674);
      put(at(kAttr, kRope), c.facing);
      put(at(kSlide, kRope), c.slide);
      put(at(0x0B19, kRope), 0x0400);
      put(at(0x0BC1, kRope), 0x0300);
      put(at(kPose, c.player), 0x1111);
    };
    const auto& game = qel_listing::ridden_objects_rope_hang;
    const MachineOutcome v = run_program(variant_program(game, {kRopePose}), kRopePose, s, cuts_every(16, 480));
    const MachineOutcome m = run_program(main_program(game, {kRopePose}), kRopePose, s, cuts_every(16, 480));
    expect_differ_exactly(m, v,
                          {{0x0052, c.main_base, c.variant_base}, {at(kPose, c.player), c.main_pose, c.variant_pose}},
                          [&](MachineOutcome& mm) {
                            // Left early, A still holds the base.
                            if (!c.posed) {
                              EXPECT_EQ(m.a, c.main_base);
                              EXPECT_EQ(v.a, c.variant_base);
                              mm.a = v.a;
                            }
                          });
    if (c.posed) {
      EXPECT_EQ(v.db, 0xBF);
    }
  }
}

// ---- the minigame's closing step ---------------------------------------------------------

TEST_F(VariantBehaviours, MinigameClosingStepAlwaysGoesBackToItsFirstStep) {
  constexpr uint16_t kController = 0x0030;
  const auto& game = qel_listing::minigame_cue_phase;
  for (const uint16_t flags : {uint16_t{0x0000}, uint16_t{0x4000}}) {
    SCOPED_TRACE(flags);
    RunSetup s;
    s.options.call_kind = kCallKindJsl;
    s.start = [flags](CpuState&) {
      put(0x0579, flags);
      put(0x1E0F, 1);
      put(0x0082, kController);
      put(at(0x145D, kController), 0);
    };
    const MachineOutcome v = run_program(variant_program(game, {kMinigameStep}), kMinigameStep, s, cuts_every(8, 160));
    const MachineOutcome m = run_program(main_program(game, {kMinigameStep}), kMinigameStep, s, cuts_every(8, 160));
    if (flags == 0) {
      expect_differ_exactly(m, v, {{0x1E0F, 2, 0}, {at(0x145D, kController), 120, 0}}, [&](MachineOutcome& mm) {
        mm.a = v.a;
        mm.x = v.x;
        mm.flag_z = v.flag_z;
        mm.cycles = v.cycles;
      });
    } else {
      // The bit-set path: the same code, the same cycles (BRA costs what the
      // taken BNE cost).
      expect_differ_exactly(m, v, {{0x1E0F, 0, 0}});
    }
  }
}

// ---- the world boss ----------------------------------------------------------------------

TEST_F(VariantBehaviours, WorldBossGoesToItsSecondSubStateAtOnce) {
  constexpr uint16_t kBoss = 0x0040, kPlayer = 0x0002;
  const auto& game = qel_listing::boss_group7_spawn;
  for (const uint16_t flags : {uint16_t{0x0000}, uint16_t{0x4000}}) {
    SCOPED_TRACE(flags);
    RunSetup s;
    s.options.call_kind = kCallKindJsl;
    s.stubs = "org $BE:80E1\nLDA #$80E1\nSTA $7E:0304\nRTL\n";
    s.start = [flags](CpuState& cpu) {
      cpu.y = kBoss;
      put(0x0304, 0);
      put(0x0579, flags);
      put(0x0082, kBoss);
      put(at(0x152D, kBoss), 5);
      put(0x1E2B, 0);
      put(at(0x0B19, kPlayer), 0x0040);
      put(at(0x0E89, kPlayer), 0x0111);
      put(at(0x0F25, kPlayer), 0x0222);
      put(at(kAttr, kPlayer), 0x4000);
    };
    const MachineOutcome v = run_program(variant_program(game, {kBossWalk}), kBossWalk, s, cuts_every(8, 240));
    // Stated: sub-state 2, the 7s at the entry index, the animation step; the
    // player untouched.
    EXPECT_EQ(word(v, at(0x152D, kBoss)), 2);
    EXPECT_EQ(word(v, at(0x109D, kBoss)), 7);
    EXPECT_EQ(word(v, at(0x11A1, kBoss)), 7);
    EXPECT_EQ(word(v, 0x0304), 0x80E1);
    EXPECT_EQ(word(v, 0x1E2B), 0);
    EXPECT_EQ(word(v, at(0x0B19, kPlayer)), 0x0040);
    EXPECT_EQ(word(v, at(0x0E89, kPlayer)), 0x0111);
    EXPECT_EQ(word(v, at(0x0F25, kPlayer)), 0x0222);
    EXPECT_EQ(word(v, at(kAttr, kPlayer)), 0x4000);
    EXPECT_EQ(word(v, at(0x109D, kPlayer)), 0);
    if (flags != 0) {
      // With the flag set the game takes the same path.
      const MachineOutcome m = run_program(main_program(game, {kBossWalk}), kBossWalk, s, cuts_every(8, 240));
      expect_differ_exactly(m, v, {{at(0x152D, kBoss), 2, 2}});
    }
  }
}

// ---- the progress record -----------------------------------------------------------------

TEST_F(VariantBehaviours, LevelProgressNeverRaisesTheFirstCompletionFlag) {
  struct Level {
    uint8_t number, index;
  };
  const Level kLevels[] = {{5, 7}, {97, 70}, {64, 9}};
  struct Case {
    const char* what;
    uint16_t a, level, player, before;
    uint16_t word_at;  // the progress index written
    uint16_t after;
    uint16_t main_flags;  // $057D after the main program (the variant leaves it)
  };
  const Case cases[] = {
      {"first completion", 0, 5, 1, 0x0000, 7, 0x0001, 0x0010},
      {"first completion by the second character", 0, 5, 2, 0x0000, 7, 0x0081, 0x0010},
      {"completed before", 0, 5, 1, 0x0001, 7, 0x0001, 0x0000},
      {"level 97 into level 64's word", 0, 97, 1, 0x0000, 9, 0x0001, 0x0010},
      {"mark 3", 3, 5, 1, 0x0000, 7, 0x0008, 0x0000},
  };
  const auto& game = qel_listing::level_flow_progress_flags;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunSetup s;
    s.options.call_kind = kCallKindJsl;
    {
      char line[64];
      for (const Level& l : kLevels) {
        std::snprintf(line, sizeof line, "org $BC:%04X\ndb $%02X\n", 0xBABA + l.number, l.index);
        s.stubs += line;
      }
    }
    s.start = [&c](CpuState& cpu) {
      cpu.a = c.a;
      put(0x003E, c.level);
      put(0x056F, c.player);
      put(0x057D, 0x0100);
      for (uint16_t i = 0; i < 0x100; i += 2) put(static_cast<uint16_t>(0x0583 + i), 0);
      put(static_cast<uint16_t>(0x0583 + (c.level == 97 ? 70 : c.word_at)), c.before);
    };
    const MachineOutcome v =
        run_program(variant_program(game, {kProgress, kProgressIndex}), kProgress, s, cuts_every(16, 480));
    const MachineOutcome m =
        run_program(main_program(game, {kProgress, kProgressIndex}), kProgress, s, cuts_every(16, 480));
    const uint16_t progress = static_cast<uint16_t>(0x0583 + c.word_at);
    const uint16_t expected = static_cast<uint16_t>(c.after | (c.level == 97 ? 0 : c.before));
    expect_differ_exactly(m, v,
                          {{progress, expected, expected},
                           {0x057D, static_cast<uint16_t>(0x0100 | c.main_flags), 0x0100}},
                          [&](MachineOutcome& mm) { mm.cycles = v.cycles; });
  }
}

}  // namespace
