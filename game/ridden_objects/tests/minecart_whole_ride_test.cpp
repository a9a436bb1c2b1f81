// A whole minecart ride on a synthetic track, every frame from the type
// main through the bodies and the interpreter on the same machine: the lead
// character boards a parked cart, rides over a rise and a dip, jumps a gap
// with B and lands, and a standing hazard cart (state 9, run each frame
// after the ridden cart) strikes it; then the struck cart's reaction, the
// rider's hurt event and the end of the ride by the states.
//
// Every minecart routine runs for real. Stubs stand only for the routines
// of other subsystems: the terrain step (a floor and a slope word per
// 16-pixel column), keep-alive checks, spawns, sounds, the random word,
// the hitbox with its overlap test and scan, the animation step, the hurt
// event, the active player's slot, the release and leave steps and the
// level exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/ridden_objects/tests/minecart_machine_fixture.h"
#include "game/ridden_objects/tests/minecart_track_fixture.h"
#include "game/ridden_objects/tests/hazard_carts_fixture.h"
#include "game/tests/fixture_names.h"

namespace {

using namespace qel_test::fixture_names;
using qel_test::LoggedCall;

// Slots: the lead character, the ridden cart, the hazard cart, the slot the
// spawns hand out.
constexpr uint16_t kLead = 0x02, kCart = 0x1E, kHazard = 0x22, kSpawned = 0x3C;
constexpr uint32_t kMain = 0xBF841F;

// The track: 64 columns of 16 pixels, a floor height (Y grows upward,
// $8000 = a hole) and a slope word per column. Both slopes speed a cart
// rolling right up (after the synthetic slope tables), so that it keeps
// its top speed.
constexpr int kColumn = 16;
constexpr uint32_t kFloors = 0x7F9000, kSlopes = 0x7F9080;
constexpr uint16_t kHole = 0x8000, kGround = 0x0040;
constexpr uint16_t kRiseSlope = 0x0001, kDipSlope = 0x0002;
constexpr int kRiseFrom = 11, kTopFrom = 15, kDipFrom = 18, kFlatFrom = 22, kGapFrom = 27, kGapTo = 28,
              kHazardColumn = 32;

uint16_t floor_of(int c) {
  if (c >= kGapFrom && c <= kGapTo) return kHole;
  if (c >= kRiseFrom && c < kTopFrom) return static_cast<uint16_t>(kGround + 4 * (c - kRiseFrom + 1));
  if (c >= kTopFrom && c < kDipFrom) return kGround + 16;
  if (c >= kDipFrom && c < kFlatFrom) return static_cast<uint16_t>(kGround + 16 - 4 * (c - kDipFrom + 1));
  return kGround;
}
uint16_t slope_of(int c) {
  if (c >= kRiseFrom && c < kTopFrom) return kRiseSlope;
  if (c >= kDipFrom && c < kFlatFrom) return kDipSlope;
  return 0;
}

// The target tilt of a slope word: the slope table's entry at
// ((s AND 7) x 2) OR bit 7 of s.
uint16_t target_of(uint16_t s) { return minecart_machine::kSlopeTargets[((s & 7) << 1) | ((s >> 7) & 1)]; }

// Every stub logs the tag, A, X and Y, and spoils what the callee may
// change (A, X, Y and the carry) apart from what it answers in or is stated
// to keep: the spawns in the carry, the overlap test "A = P" and on a touch
// "dp $88 = P, X = P", the scan "dp $88 = X" the slot found (none: "dp $88
// = 0, X = 2"), the random word in A, the active player's lookup Y, A and
// the carry ("X is left unchanged"), X on the actor after the terrain step,
// the box, the animation step and the countdown check, the velocity "X =
// dp $82 ...; A holds the new `Sprite_YPos`; Y ... unchanged", the
// keep-alive check the carry clear, and X and Y kept by the sound entries.
std::vector<qel_test::Stub> stub_list() {
  using qel_test::Stub;
  const std::vector<qel_test::Logged> logs = {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY};
  const unsigned all = qel_test::kSpoilAll;
  const unsigned keep_x = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry;
  const unsigned sound = qel_test::kSpoilA | qel_test::kSpoilY;
  std::vector<Stub> s = {
      // The terrain step: gravity -$70 (not below -$0800), a move by the whole
      // pixels of both speeds, then the 16-pixel column under the cart: its
      // slope word into $1209, the next column's into $1491, and the floor: at or below
      // it the actor stands on it (gap 0), above it the gap is the height, over
      // a hole $0100.
      Stub{.at = 0xBFFB46, .logs = logs,
           .work = " PHY; LDX $82\n"
                   " LDA $0EF1,X; CLC; ADC #$FF90; BPL tg_g; CMP #$F800; BCS tg_g; LDA #$F800\n"
                   "tg_g: STA $0EF1,X\n"
                   " LDA $0E89,X; XBA; AND #$00FF; BIT #$0080; BEQ tg_x; ORA #$FF00\n"
                   "tg_x: CLC; ADC $0B19,X; STA $0B19,X\n"
                   " LDA $0EF1,X; XBA; AND #$00FF; BIT #$0080; BEQ tg_y; ORA #$FF00\n"
                   "tg_y: CLC; ADC $0BC1,X; STA $0BC1,X\n"
                   " LDA $0B19,X; LSR A; LSR A; LSR A; LSR A; AND #$003F; ASL A; TAY\n"
                   " TYX; LDA $7F:9080,X; LDX $82; STA $1209,X\n"
                   " TYX; LDA $7F:9082,X; LDX $82; STA $1491,X\n"
                   " TYX; LDA $7F:9000,X; LDX $82\n"
                   " CMP #$8000; BEQ tg_none\n"
                   " PHA; LDA $0BC1,X; SEC; SBC $01,S; BEQ tg_on; BPL tg_above\n"
                   "tg_on: PLA; STA $0BC1,X; STZ $1631,X; BRA tg_end\n"
                   "tg_above: STA $1631,X; PLA; BRA tg_end\n"
                   "tg_none: LDA #$0100; STA $1631,X\n"
                   "tg_end: LDX $82; PLY",
           .spoils = keep_x},
      Stub{.at = 0xBDF4BA, .logs = logs, .work = " LDX $82", .spoils = sound | qel_test::kSetCarry, .scratch = {0x76}},
      qel_test::keep_alive_stub(0xBDF4EE, logs),
      Stub{.at = 0xBDF500, .logs = logs, .work = " LDX $82; STZ $0D45,X", .spoils = all},
      Stub{.at = 0xBDF476, .logs = logs, .work = " LDX $82; STZ $0D45,X", .spoils = all},
      Stub{.at = 0xBFFAF6, .logs = logs, .spoils = qel_test::kSpoilA | qel_test::kSetCarry},
      Stub{.at = 0xBFFB09, .logs = logs, .spoils = qel_test::kSpoilA | qel_test::kSetCarry},
      Stub{.at = 0xBFFB27, .logs = logs, .spoils = qel_test::kSpoilA | qel_test::kSetCarry},
      Stub{.at = 0xBFFA4D, .logs = logs, .work = " LDA #$0000", .spoils = qel_test::kSetCarry, .scratch = {0x4C, 0x4E}},
      Stub{.at = 0xBFA244, .logs = logs, .spoils = all},
      Stub{.at = 0xB88383, .logs = logs, .spoils = all},
      Stub{.at = 0xBE80E1, .logs = logs, .work = qel_test::kAnimAdvanceReturn, .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // The box of the current actor: 8 pixels to either side; "dp $B6 :=
      // dp $82", and it returns "X = dp $82".
      Stub{.at = 0xBBA4D5, .logs = logs,
           .work = " LDX $82; STX $B6; LDA $0B19,X; SEC; SBC #$0008; STA $A6; CLC; ADC #$0010; STA $AA", .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // The overlap test against the lead character (the player under control).
      Stub{.at = 0xBBA574, .logs = logs,
           .work = " LDY #$0002; AND $11A1,Y; BEQ ot_miss\n"
                   " LDA $0B19,Y; CMP $A6; BCC ot_miss; CMP $AA; BEQ ot_hit; BCS ot_miss\n"
                   "ot_hit: STY $88; TYX; TYA; LDY #$A534; SEC; RTL\n"
                   "ot_miss: TYA; CLC",
           .spoils = qel_test::kSpoilX | qel_test::kSpoilY},
      // The overlap scan: the ridden cart is the only other actor.
      Stub{.at = 0xBBA58D, .logs = logs,
           .work = " LDY #$" + qel_test::hex_word(kCart) + "; AND $11A1,Y; BEQ os_miss\n"
                   " LDA $0B19,Y; CMP $A6; BCC os_miss; CMP $AA; BEQ os_hit; BCS os_miss\n"
                   "os_hit: STY $88; TYX; LDY #$A534; SEC; BRA done\n"
                   "os_miss: STZ $88; LDX #$0002; LDY #$" + qel_test::hex_word(qel_test::kSpoiledY) + "; CLC",
           .spoils = qel_test::kSpoilA},
      Stub{.at = 0xBFBAF8, .logs = logs, .work = " LDX $82; LDY $1375,X; LDA #$0001; STA $1595,Y", .spoils = all},
      Stub{.at = 0xBFBB05, .logs = logs, .work = " LDX $82; LDY $1375,X; LDA #$002F; STA $1029,Y", .spoils = all},
      Stub{.at = 0x809B9C, .logs = logs, .work = qel_test::kActivePlayerSlotWork},
      Stub{.at = 0xB69390, .near = true, .logs = logs, .work = " LDX $82; LDA $0BC1,X", .spoils = qel_test::kSetCarry,
           .scratch = {0x21, 0x25}},
  };
  // Spawns hand out kSpawned and leave the data bank at $B5.
  for (const uint32_t at : {0xB5802Fu, 0xB5804Cu}) {
    s.push_back(Stub{.at = at, .logs = logs,
                     .work = " LDA #$" + qel_test::hex_word(kSpawned) + "; STA $86; TAX; LDA #$0099; STA $0D45,X\n"
                             " PEA $B5B5; PLB; PLB; LDA #$0000; CLC",
                     .spoils = qel_test::kSpoilX | qel_test::kSpoilY});  // "A = 0"
  }
  return s;
}

// The ROM tables: states, slope targets, tilt poses, rider sequence,
// spark offsets; the second-rider offsets, jump kinds and slope tables.
std::string tables() {
  return minecart_machine::table_source() + hazard_carts_test::spark_table_source() + minecart_track::table_source(true);
}

struct Machine : qel_test::GameMachine {
  uint16_t cart(uint16_t f) const { return field(f, kCart); }
  std::vector<LoggedCall> log() const { return rows<LoggedCall>(); }
};

class MinecartWholeRide : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::ridden_objects_minecart_machine);
    h.place(qel_listing::ridden_objects_minecart_tilt);
    h.place(qel_listing::ridden_objects_minecart_rider_poses);
    h.place(qel_listing::ridden_objects_minecart_closing);
    h.place(qel_listing::ridden_objects_minecart_jump);
    h.place(qel_listing::ridden_objects_minecart_track);
    h.place(qel_listing::ridden_objects_hazard_carts);
    h.place(qel_listing::ridden_objects_minecart_sparks);
    h.place(qel_listing::actors_main_trampolines);
    qel_test::place_stubs(h, stub_list());
    h.place(tables());
    qel_test::add_routines(h, minecart_machine::kMachineRoutines);
    qel_test::add_routines(h, minecart_machine::kTiltRoutines);
    qel_test::add_routines(h, minecart_machine::kRiderRoutines);
    qel_test::add_routines(h, minecart_machine::kMainRoutines);
    qel_test::add_routines(h, minecart_track::kClosingRoutines);
    qel_test::add_routines(h, minecart_track::kJumpRoutines);
    qel_test::add_routines(h, minecart_track::kTrackRoutines);
    qel_test::add_routines(h, hazard_carts_test::kRoutines);
  }
  // One actor's frame from the type main, as the actor loop enters it,
  // interpreted and through the bodies, which must agree; the machine goes
  // on from the outcome. Returns the frame's call log.
  std::vector<LoggedCall> run_actor(uint16_t slot) {
    const uint16_t type = m.field(wram::Sprite_Type, slot);
    // DP $82 = the slot, "with the actor's Sprite_Type in A"; the rest is
    // the loop's, which the harness varies.
    qel_test::run_from(h, m, kMain, [slot, type](CpuState& c) {
      qel_test::set_wram16(0x7E0000u + wram::Sprite_CurrentSlot, slot);
      c.a = type;
    }, {.call_kind = kCallKindJsl});
    return m.log();
  }
  uint16_t floor_under() const { return floor_of((m.cart(wram::Sprite_XPos) / kColumn) & 63); }
  // The shown tilt: tilt less bias, at least 0.
  uint16_t shown() const {
    const int t = static_cast<int16_t>(m.cart(wram::Sprite_Animation)) - static_cast<int16_t>(m.cart(wram::Sprite_Var1341));
    return static_cast<uint16_t>(t < 0 ? 0 : t);
  }
  // The cart's picture: base $1C84 + a wheel phase 0, 4 or 8 + the pose
  // offset of the shown tilt; the mirror bit of the entry in bit 14.
  void expect_picture(int frame) {
    const uint8_t entry = minecart_machine::tilt_pose_entry(shown());
    const int wheels = m.cart(wram::Sprite_Pose) - 0x1C84 - (entry & 0x7F);
    EXPECT_TRUE(wheels == 0 || wheels == 4 || wheels == 8) << "frame " << frame << " cart pose " << m.cart(wram::Sprite_Pose);
    EXPECT_EQ((m.cart(wram::Sprite_OamAttr) >> 14) & 1, entry >> 7) << "frame " << frame << " mirror";
  }
};

TEST_F(MinecartWholeRide, BoardsRidesRiseAndDipJumpsTheGapAndIsStruckByAHazardCart) {
  for (int c = 0; c < 64; ++c) {
    m.set(kFloors + 2 * c, floor_of(c));
    m.set(kSlopes + 2 * c, slope_of(c));
  }
  // The lead character, in control, standing at a parked cart; the second
  // character out of play.
  m.set(wram::Game_CurrentPlayer, 1);
  m.set(wram::Level_StatusFlags, 0);
  m.set(wram::FrameCounter, 0x0100);
  m.set_field(wram::Sprite_Type, kLead, 1);
  m.set_field(wram::Sprite_State, kLead, 0x0001);
  m.set_field(wram::Sprite_XPos, kLead, 0x0034);
  m.set_field(wram::Sprite_YPos, kLead, kGround);
  m.set_field(wram::Sprite_YSpeed, kLead, 0xFF00);
  m.set_field(wram::Sprite_Pose, kLead, 0x0100);
  m.set_field(wram::Sprite_OamAttr, kLead, 0x7000);
  m.set_field(wram::Sprite_Var11A1, kLead, 0x0001);
  // The cart in state 4 (set-up with jump kind 1, the cart's jump), and a
  // standing hazard cart in state 9 further on.
  for (const uint16_t slot : {kCart, kHazard}) {
    m.set_field(wram::Sprite_Type, slot, 0x0051);
    m.set_field(wram::Sprite_YPos, slot, kGround);
    m.set_field(wram::Sprite_OamAttr, slot, 0x3000);
    m.set_field(wram::Sprite_Var14C5, slot, 0x003C);
    m.set_field(wram::Sprite_Var14F9, slot, 0x003C);
  }
  m.set_field(wram::Sprite_State, kCart, 4);
  m.set_field(wram::Sprite_XPos, kCart, 0x0030);
  m.set_field(wram::Sprite_State, kHazard, 9);
  m.set_field(wram::Sprite_XPos, kHazard, static_cast<uint16_t>(kColumn * kHazardColumn));
  const uint16_t hazard_x = static_cast<uint16_t>(kColumn * kHazardColumn);

  // Frame 1: state 4 parks the cart (state 1, jump kind 1, class 8).
  run_actor(kCart);
  run_actor(kHazard);
  ASSERT_EQ(m.cart(wram::Sprite_State), 1);
  EXPECT_EQ(m.cart(wram::Sprite_Var152D), 1);
  EXPECT_EQ(m.cart(wram::Sprite_Var11A1), 8);

  // Frame 2: the parked cart's tilt snaps to the level target and the lead
  // character, falling and in the box, boards: riding state $2E, the first
  // link, the ridden cart's slot, state 3, rolling speed 1, the camera
  // offset $50 and the rolling sound $17.
  run_actor(kCart);
  run_actor(kHazard);
  ASSERT_EQ(m.cart(wram::Sprite_State), 3);
  EXPECT_EQ(m.cart(wram::Sprite_Animation), 8);
  EXPECT_EQ(m.field(wram::Sprite_State, kLead), 0x002E);
  EXPECT_EQ(m.cart(wram::Sprite_Var1375), kLead);
  EXPECT_EQ(m(wram::CamLimit_ZoneIndex), kCart);
  EXPECT_EQ(m.cart(wram::Sprite_TargetXSpeed), 1);
  EXPECT_EQ(m(0x1A69), 0x0050);
  EXPECT_EQ(m(wram::Minecart_LastEffect), 0x0017);
  // The ride under way at the top rolling speed (the synthetic slope steps
  // are too small to reach it soon).
  m.set_field(wram::Sprite_TargetXSpeed, kCart, 0x0200);

  bool tilt_rise = false, tilt_dip = false, jumped = false, landed = false, struck = false;
  int landed_frame = -1, level_run = 0, last_k = -1, same_k = 0, seq_top = 0;
  uint16_t press_x = 0;
  int frame = 2;
  for (; frame < 500 && !struck; ++frame) {
    m.set(wram::FrameCounter, static_cast<uint16_t>(m(wram::FrameCounter) + 1));
    const uint16_t before_state = m.cart(wram::Sprite_State);
    const uint16_t before_tilt = m.cart(wram::Sprite_Animation);
    const uint16_t before_target = m.cart(wram::Sprite_Var11D5);
    const uint16_t x = m.cart(wram::Sprite_XPos);
    // B: newly pressed once a column before the gap, held through the jump.
    const bool press = !jumped && before_state == 3 && x >= kColumn * (kGapFrom - 1) + 4 && x < kColumn * kGapFrom;
    m.set(wram::Player_PressedButtons, press ? 0x8000 : 0);
    if (press) m.set(wram::Player_BPressFrame, m(wram::FrameCounter));
    m.set(wram::Player_HeldButtons, jumped && !landed ? 0x8000 : 0);

    run_actor(kCart);
    const uint16_t state = m.cart(wram::Sprite_State);
    const uint16_t gap = m.cart(wram::Sprite_SurfaceGap);
    const uint16_t tilt = m.cart(wram::Sprite_Animation);
    const int step = std::abs(static_cast<int>(tilt) - static_cast<int>(before_tilt));

    if (press) {
      // The cart's jump: Y speed $0900, state 5, target at most 6, bias 2,
      // no second spark pending, the jump sound $5F.
      jumped = true;
      press_x = x;
      ASSERT_EQ(state, 5) << "frame " << frame;
      EXPECT_EQ(m.cart(wram::Sprite_YSpeed), 0x0900);
      EXPECT_EQ(m.cart(wram::Sprite_Var11D5), before_target < 7 ? before_target : 6);
      EXPECT_EQ(m.cart(wram::Sprite_Var1341), 2);
      EXPECT_EQ(m.cart(wram::Sprite_Var145D), 0);
      bool sound = false;
      for (const LoggedCall& c : m.log()) sound |= c.tag == 0xFB27 && c.a == 0x005F;
      EXPECT_TRUE(sound) << "jump sound";
    } else if (before_state == 5) {
      EXPECT_LE(step, 2) << "frame " << frame << ": two tilt steps at most in the air";
      if (state == 3) {
        // The landing: past the gap, on the floor, the spark thrown and the
        // second one due in 15 frames (bias set), the landing sound 2.
        landed = true;
        landed_frame = frame;
        EXPECT_GE(m.cart(wram::Sprite_XPos), kColumn * (kGapTo + 1)) << "landed in the gap";
        EXPECT_EQ(gap, 0);
        EXPECT_NE(floor_under(), kHole);
        EXPECT_EQ(m.cart(wram::Sprite_YPos), floor_under());
        EXPECT_EQ(m.cart(wram::Sprite_Var145D), 15);
        EXPECT_EQ(m.field(wram::Sprite_Var1375, kSpawned), kCart);
        EXPECT_EQ(m.field(wram::Sprite_Var13E9, kSpawned), 0);
        bool sound = false;
        for (const LoggedCall& c : m.log()) sound |= c.tag == 0xFB27 && c.a == 0x0002;
        EXPECT_TRUE(sound) << "landing sound";
      } else {
        ASSERT_EQ(state, 5) << "frame " << frame;
        EXPECT_NE(gap, 0) << "frame " << frame;
      }
    } else {
      ASSERT_EQ(state, 3) << "frame " << frame;
      ASSERT_EQ(before_state, 3);
      // On the track: the target follows the slope word under the cart and
      // the tilt moves one step at most.
      EXPECT_EQ(gap, 0) << "frame " << frame << " x " << x;
      EXPECT_EQ(m.cart(wram::Sprite_YPos), floor_under()) << "frame " << frame;
      EXPECT_EQ(m.cart(wram::Sprite_Var11D5), target_of(m.cart(wram::Sprite_Var1209))) << "frame " << frame;
      EXPECT_LE(step, 1) << "frame " << frame;
      const int column = m.cart(wram::Sprite_XPos) / kColumn;
      tilt_rise |= column >= kRiseFrom && column < kTopFrom && tilt == target_of(kRiseSlope);
      tilt_dip |= column >= kDipFrom && column < kFlatFrom && tilt == target_of(kDipSlope);
    }
    // The second spark 15 frames after the landing clears the bias.
    if (landed) {
      EXPECT_EQ(m.cart(wram::Sprite_Var1341), frame - landed_frame < 15 ? 2 : 0) << "frame " << frame;
    }
    // The rolling sound: $17 on the track, 0 in the air.
    EXPECT_EQ(m(wram::Minecart_LastEffect), gap == 0 ? 0x0017 : 0) << "frame " << frame;
    // The picture and the poses of the press frame were made before the
    // jump changed the bias.
    if (press) level_run = 0;
    if (!press) {
    expect_picture(frame);
    // The rider's pose: base $06C4 + 4 x the shown tilt off level; on level
    // the sequence from entry 2, three frames an entry, held on index 14.
    const uint16_t pose = m.field(wram::Sprite_Pose, kLead);
    if (shown() != 8) {
      EXPECT_EQ(pose, 0x06C4 + 4 * shown()) << "frame " << frame;
      level_run = 0;
    } else {
      int k = -1;
      for (int i = 0; i <= 14; ++i) {
        if (pose == 0x06C4 + minecart_machine::sequence_entry(static_cast<uint16_t>(2 + i))) k = i;
      }
      ASSERT_GE(k, 0) << "frame " << frame << " pose " << pose;
      if (level_run > 0) {
        EXPECT_TRUE(k == last_k || k == last_k + 1) << "frame " << frame;
        same_k = k == last_k ? same_k + 1 : 1;
        if (k != 14) {
          EXPECT_LE(same_k, 3) << "frame " << frame;
        }
      } else {
        EXPECT_LE(k, 1) << "frame " << frame << ": the sequence starts over";
        same_k = 1;
      }
      last_k = k;
      seq_top = std::max(seq_top, k);
      ++level_run;
    }
    }
    // The rider stays placed on the cart.
    EXPECT_EQ(m.field(wram::Sprite_XPos, kLead), m.cart(wram::Sprite_XPos));

    // The hazard cart's frame: it strikes the cart once the cart is within
    // its box (8 pixels to either side): event 8, the cart out of the
    // scans, a crash effect and sound $11.
    const std::vector<LoggedCall> hazard_log = run_actor(kHazard);
    const bool in_box = std::abs(static_cast<int>(m.cart(wram::Sprite_XPos)) - hazard_x) <= 8;
    if (in_box) {
      struck = true;
      EXPECT_EQ(m.cart(wram::Sprite_HitEvent), 8);
      EXPECT_EQ(m.cart(wram::Sprite_Var11A1), 0);
      bool sound = false, effect = false;
      for (const LoggedCall& c : hazard_log) {
        sound |= c.tag == 0xFAF6 && c.a == 0x0011;
        effect |= c.tag == 0x802F && c.y == 0x884B;
      }
      EXPECT_TRUE(sound && effect);
    } else {
      ASSERT_EQ(m.cart(wram::Sprite_HitEvent), 0) << "frame " << frame;
    }
  }
  ASSERT_TRUE(struck) << "the cart never reached the hazard cart";
  EXPECT_TRUE(tilt_rise && tilt_dip);
  EXPECT_TRUE(jumped && landed);
  EXPECT_LT(press_x, kColumn * kGapFrom);
  EXPECT_EQ(seq_top, 14) << "the rider's sequence held on index 14";

  // Next frame: the struck cart's reaction: event consumed, the rider hurt
  // (event 1), state 15.
  run_actor(kCart);
  run_actor(kHazard);
  EXPECT_EQ(m.cart(wram::Sprite_HitEvent), 0);
  EXPECT_EQ(m.field(wram::Sprite_HitEvent, kLead), 1);
  ASSERT_EQ(m.cart(wram::Sprite_State), 15);

  // The hurt character, alone in play, is in state $0B: the cart may not be
  // taken again and runs on riderless for good (state 17).
  m.set_field(wram::Sprite_State, kLead, 0x000B);
  run_actor(kCart);
  run_actor(kHazard);
  ASSERT_EQ(m.cart(wram::Sprite_State), 17);
  for (int i = 0; i < 20; ++i) {
    const uint16_t x = m.cart(wram::Sprite_XPos);
    run_actor(kCart);
    run_actor(kHazard);
    EXPECT_EQ(m.cart(wram::Sprite_State), 17);
    EXPECT_GT(m.cart(wram::Sprite_XPos), x) << "the riderless cart runs on";
    EXPECT_EQ(m.cart(wram::Sprite_SurfaceGap), 0);
    EXPECT_EQ(m.cart(wram::Sprite_HitEvent), 0) << "struck only once";
    expect_picture(frame + i);
  }
}

}  // namespace
