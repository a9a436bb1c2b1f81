// The sprite behaviours and the level progress the mod changed: the
// minecart rider's pose, the rope's hanging pose, the minigame's closing
// step, the world boss's walk sub-state and the progress record. Each runs
// in the variant through its bodies against the interpreter, whole and cut
// by frame deadlines; the main program's routine is the same code with the
// game's instruction at the changed address (and, for the minigame step,
// the game's path that the change makes unreachable, as its steps are
// stated), run from the same machine; the two differ in exactly the stated
// words.
#include <cstdio>
#include <string>

#include "variant/tests/variant_fixture.h"
#include "variant/tests/variant_mod_fixture.h"
#include "variant/variant_behaviours_progress.image.h"

namespace {

using namespace mod_test;
using VariantBehaviours = ModChangeTest;

constexpr uint32_t kMinecartPose = 0xB6A0E4, kRopePose = 0xBFED33, kMinigameStep = 0xB6D119, kBossWalk = 0xB6EAAA,
                   kProgress = 0xBCB912;
constexpr uint16_t kPose = 0x0D11, kType = 0x0D45, kAttr = 0x0C69, kSlide = 0x1491;

Program variant_program() {
  return {"variant", &qel_listing::variant_behaviours_progress,
          rows_of(variant_test::kVariantRows, {kMinecartPose, kRopePose, kMinigameStep, kBossWalk, kProgress})};
}
Program main_program(std::vector<std::pair<uint32_t, std::vector<uint8_t>>> bytes) {
  return {"main program", &qel_listing::variant_behaviours_progress, {}, std::move(bytes)};
}

uint16_t at(uint16_t field, uint16_t slot) { return static_cast<uint16_t>(field + slot); }

// ---- the minecart rider ------------------------------------------------------------------

// The animation step: on the frame-stepping path it makes the base the new
// DP $4E and answers the sequence word ($0010 here); on a sloped stretch it
// answers the base (A unchanged).
const std::string kStepping = "org $B6:A126\nSTA $4E\nLDA #$0010\nRTS\n";
const std::string kSloped = "org $B6:A126\nRTS\n";

TEST_F(VariantBehaviours, MinecartRiderPoseFollowsTheMod) {
  constexpr uint16_t kRider = 0x0010;
  struct Case {
    const char* what;
    const std::string* step;
    uint16_t type, facing, tilt;
    bool rider;
    uint16_t main_pose, variant_pose;
    uint16_t main_4e, variant_4e;  // DP $4E: the lean offset, or the base on level ground
  };
  const Case cases[] = {
      {"type $01 on level ground", &kStepping, 0x01, 0, 8, true, 0x06C4 + 0x10, 0x2B40 + 0x10, 0x06C4, 0x2B40},
      {"type $02 on level ground", &kStepping, 0x02, 0, 8, true, 0x0EB4 + 0x10, 0x0EB4 + 0x10, 0x0EB4, 0x0EB4},
      {"type $07 on level ground", &kStepping, 0x07, 0, 8, true, 0x1CF0 + 0x10, 0x1CF0 + 0x10, 0x1CF0, 0x1CF0},
      {"type $01 leaning 3", &kSloped, 0x01, 0, 3, true, 0x06C4 + 4 * 3, 0x2B40 + 4 * 3, 12, 12},
      {"type $01 leaning 3, facing left", &kSloped, 0x01, 0x4000, 3, true, 0x06C4 + 4 * 13, 0x2B40 + 4 * 13, 52, 52},
      {"no rider", &kStepping, 0x01, 0, 8, false, 0x1234, 0x1234, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunSetup s;
    s.stubs = *c.step;
    s.start = [&c](CpuState& cpu) {
      cpu.y = c.rider ? kRider : 0;
      cpu.flag_z = c.rider ? 0 : 1;
      cpu.x = 0x0020;
      put(0x004C, c.tilt);
      put(at(kType, kRider), c.type);
      put(at(kAttr, kRider), c.facing);
      put(at(kPose, kRider), 0x1234);
      put(at(kPose, 0), 0x1234);
    };
    const MachineOutcome v = run_program(variant_program(), kMinecartPose, s, cuts_every(16, 320));
    const MachineOutcome m = interpret_program(main_program({{0xB6A11A, {0xC4, 0x06}}}), kMinecartPose, s);
    const uint16_t pose_at = c.rider ? at(kPose, kRider) : at(kPose, 0);
    expect_differ_exactly(m, v, {{pose_at, c.main_pose, c.variant_pose}, {0x004E, c.main_4e, c.variant_4e}},
                          [&](MachineOutcome& mm) {
                            if (c.rider) {
                              EXPECT_EQ(m.a, c.main_pose);
                              EXPECT_EQ(v.a, c.variant_pose);
                            }
                            mm.a = v.a;
                          });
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
    s.stubs = "org $BF:ED12\nRTS\n";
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
    const MachineOutcome v = run_program(variant_program(), kRopePose, s, cuts_every(16, 480));
    const MachineOutcome m = interpret_program(main_program({{0xBFED40, {0x3C, 0x06}}}), kRopePose, s);
    expect_differ_exactly(m, v,
                          {{0x0052, c.main_base, c.variant_base}, {at(kPose, c.player), c.main_pose, c.variant_pose}},
                          [&](MachineOutcome& mm) {
                            mm.a = v.a;
                            mm.flag_n = v.flag_n;
                            mm.flag_z = v.flag_z;
                            mm.flag_c = v.flag_c;
                            mm.flag_v = v.flag_v;
                          });
    if (c.posed) {
      EXPECT_EQ(v.db, 0xBF);
    }
  }
}

// ---- the minigame's closing step ---------------------------------------------------------

// The game's path when the count-down has not run out, as stated: on to
// the next step with a 120-frame count-down for it, RTL at $B6:D12C.
const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> kMainMinigameStep = {
    {0xB6D11F, {0xD0, 0x0C}},  // BNE $D12D
    {0xB6D121, {0xEE, 0x0F, 0x1E, 0xA6, 0x82, 0xA9, 0x78, 0x00, 0x9D, 0x5D, 0x14, 0x6B}},
};

TEST_F(VariantBehaviours, MinigameClosingStepAlwaysGoesBackToItsFirstStep) {
  constexpr uint16_t kController = 0x0030;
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
    const MachineOutcome v = run_program(variant_program(), kMinigameStep, s, cuts_every(8, 160));
    const MachineOutcome m = interpret_program(main_program(kMainMinigameStep), kMinigameStep, s);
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
    const MachineOutcome v = run_program(variant_program(), kBossWalk, s, cuts_every(8, 240));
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
      const MachineOutcome m = interpret_program(main_program({{0xB6EAB0, {0xD0}}}), kBossWalk, s);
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
  const std::string stubs = "org $BC:BAB1\nTAX\nLDA $BC:BABA,X\nAND #$00FF\nRTS\n";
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunSetup s;
    s.options.call_kind = kCallKindJsl;
    s.stubs = stubs;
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
    const MachineOutcome v = run_program(variant_program(), kProgress, s, cuts_every(16, 480));
    const MachineOutcome m = interpret_program(main_program({{0xBCB91B, {0xBD, 0x83, 0x05}}}), kProgress, s);
    const uint16_t progress = static_cast<uint16_t>(0x0583 + c.word_at);
    const uint16_t expected = static_cast<uint16_t>(c.after | (c.level == 97 ? 0 : c.before));
    expect_differ_exactly(m, v,
                          {{progress, expected, expected},
                           {0x057D, static_cast<uint16_t>(0x0100 | c.main_flags), 0x0100}},
                          [&](MachineOutcome& mm) { mm.cycles = v.cycles; });
  }
}

}  // namespace
