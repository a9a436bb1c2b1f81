// The terrain-A physics chain: the callees each entry runs and their order,
// the step parameter 2 written before the speed step, the animation speed
// by requested animation (the stated cases), deadline cuts at the chain's
// instruction addresses; and 300 frames of the chain with the gravity,
// speed, terrain-collision, hitbox and animation bodies on a synthetic
// level, frame by frame against the interpreter, with the stated rules
// checked on every frame.

#include <gtest/gtest.h>

#include <set>

#include "game/player_main/player_main_physics_chain.image.h"
#include "game/player_main/player_main_terrain_a_chain.bodies.h"
#include "game/player_main/player_main_terrain_a_chain.image.h"
#include "game/player_main/tests/chain_frames_fixture.h"
#include "game/player_main/tests/states_fixture.h"

namespace states_fixture {
namespace {

const qel_test::RoutineRow kChainARoutines[] = {
#include "game/player_main/player_main_terrain_a_chain.routine_rows.inc"
};
const qel_test::RoutineRow kCommonChainRoutines[] = {
#include "game/player_main/player_main_physics_chain.routine_rows.inc"
};

constexpr uint32_t kFull = 0xBF8658, kFromEdge = 0xBF8667, kAnimSpeedRule = 0xBF867E;
constexpr uint32_t kSlowSink = 0xBFAF69, kSpeedStep = 0xBFB18C, kEdgeStop = 0xBF86DE, kAgeing = 0xBFA89A,
                   kTerrainA = 0xBFACDA, kHitboxRect = 0xBF870D, kAnimAdvance = 0xBE80E1, kTimers = 0xBFA44A;
constexpr uint16_t kSlot = 2;
constexpr uint16_t kStepSeen = 0x1E80;  // the speed-step stub keeps the parameter it found here

inline bool negative(uint16_t v) { return (v & 0x8000) != 0; }
inline uint16_t magnitude(uint16_t v) { return negative(v) ? static_cast<uint16_t>(-v) : v; }

// The stated animation-speed rule.
uint16_t model_anim_speed(uint16_t requested, uint16_t speed, uint16_t x_speed, uint16_t y_speed) {
  switch (requested) {
    case 0x60: {
      const uint16_t a = static_cast<uint16_t>(speed - 0x10);
      return negative(static_cast<uint16_t>(a - 0x0100)) ? 0x0100 : a;
    }
    case 0x21:
    case 0x29: {
      uint16_t a = magnitude(x_speed);
      const uint16_t y = magnitude(y_speed);
      if (negative(static_cast<uint16_t>(a - y))) a = y;
      return negative(static_cast<uint16_t>(a - 0x00C0)) ? 0x00C0 : a;
    }
    case 0x65: return 0x0100;
    default: return speed;
  }
}

// ---- with every callee a stub ----

class TerrainAChainTest : public StatesTest {
 protected:
  void SetUp() override {
    StatesTest::SetUp();
    use(kChainARoutines, {&qel_listing::player_main_terrain_a_chain});
    // The chain takes no register arguments and none of its steps takes
    // A: their logs hold no A.
    const auto& logs = kLoggedWithoutA;
    for (const uint32_t a : {kAgeing, kTerrainA, kTimers}) stubs += stub(a, false, "", 0, logs);
    stubs += slow_fall_stub(kSlowSink, "", 0, logs);
    stubs += hitbox_rect_stub(kHitboxRect, "", 0, logs);
    stubs += jump_stub(kEdgeStop, 0xF000, false, "", logs);  // 47 bytes before the hitbox step
    stubs += stub(kSpeedStep, true, "PHA; LDX $82; LDA $11D5,X; STA $" + hex4(kStepSeen) + "; PLA", 0, logs);
    stubs += anim_advance_stub(kAnimAdvance, "", 0, logs);
  }
};

struct Frame {
  uint16_t slot = kSlot, requested = 0x0022, anim_speed = 0x0180, x_speed = 0xFE80, y_speed = 0x0240;
};

void apply(const Frame& f) {
  set16(wram::Sprite_CurrentSlot, f.slot);
  set16(wram::Player_CharIndex, static_cast<uint16_t>(f.slot - 2));
  set16(static_cast<uint16_t>(wram::Player_RequestedAnimation + f.slot - 2), f.requested);
  set_field(wram::Sprite_AnimSpeed, f.slot, f.anim_speed);
  set_field(wram::Sprite_XSpeed, f.slot, f.x_speed);
  set_field(wram::Sprite_YSpeed, f.slot, f.y_speed);
  set_field(wram::Sprite_Var11D5, f.slot, 0x0007);
  set16(kStepSeen, 0xEEEE);
  set16(0x004E, 0x9999);
}

TEST_F(TerrainAChainTest, EntriesRunTheirCalleesInOrder) {
  struct Row {
    uint32_t entry;
    uint16_t slot;
    std::vector<uint32_t> callees;
    uint16_t step_after, step_seen;
  };
  const Row rows[] = {
      {kFull, 2, {kSlowSink, kSpeedStep, kEdgeStop, kAgeing, kTerrainA, kHitboxRect, kAnimAdvance, kTimers}, 2, 2},
      {kFull, 4, {kSlowSink, kSpeedStep, kEdgeStop, kAgeing, kTerrainA, kHitboxRect, kAnimAdvance, kTimers}, 2, 2},
      {kFromEdge, 2, {kEdgeStop, kAgeing, kTerrainA, kHitboxRect, kAnimAdvance, kTimers}, 7, 0xEEEE},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.entry << " slot " << r.slot);
    const Frame f{.slot = r.slot};
    const MachineOutcome o = run(r.entry, [f](CpuState&) { apply(f); });
    std::vector<uint16_t> want;
    for (const uint32_t c : r.callees) want.push_back(static_cast<uint16_t>(c));
    const std::vector<Call> log = calls(o);
    EXPECT_EQ(ids(log), want);
    for (const Call& c : log) EXPECT_EQ(c.slot, r.slot);
    EXPECT_EQ(at(o, wram::Sprite_Var11D5, r.slot), r.step_after);
    EXPECT_EQ(at(o, kStepSeen), r.step_seen);
    // The stubs leave the speeds alone; so does the chain itself.
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, r.slot), f.x_speed);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, r.slot), f.y_speed);
    // From the pattern: `Sprite_SpeedStepIndex` := 2, the animation speed
    // (the requested animation $22 keeps it), "scratch dp $4E" and what the
    // speed-step stub saw; the stubs' scratch: the slow fall's "DP $4C =
    // limit used" and the hitbox rectangle's DP $76 and $78.
    run_declared(r.entry, [f](CpuState&) { apply(f); },
                 {.results = {qel_test::field_cells(wram::Sprite_Var11D5, r.slot),
                              qel_test::field_cells(wram::Sprite_AnimSpeed, r.slot), qel_test::wram_cells(kStepSeen)},
                  .scratch = {qel_test::dp_cells(0x4E), qel_test::dp_cells(kSlowFallScratch), qel_test::dp_cells(0x76),
                              qel_test::dp_cells(0x78)}});
  }
}

TEST_F(TerrainAChainTest, AnimationSpeedByRequestedAnimation) {
  struct Row {
    Frame f;
    uint16_t want;
  };
  const Row rows[] = {
      {{.requested = 0x60, .anim_speed = 0x0105}, 0x0100},
      {{.requested = 0x60, .anim_speed = 0x0110}, 0x0100},
      {{.requested = 0x60, .anim_speed = 0x0200}, 0x01F0},
      {{.requested = 0x60, .anim_speed = 0x0100}, 0x0100},
      {{.requested = 0x60, .anim_speed = 0x0080}, 0x0100},
      {{.requested = 0x21, .x_speed = 0, .y_speed = 0}, 0x00C0},
      {{.requested = 0x29, .x_speed = 0xFD00, .y_speed = 0x0100}, 0x0300},
      {{.requested = 0x29, .x_speed = 0x0100, .y_speed = 0xFDB0}, 0x0250},
      {{.requested = 0x21, .x_speed = 0xFF00, .y_speed = 0x0100}, 0x0100},
      {{.requested = 0x21, .x_speed = 0x00BF, .y_speed = 0xFF60}, 0x00C0},
      {{.slot = 4, .requested = 0x21, .x_speed = 0x00C1, .y_speed = 0}, 0x00C1},
      {{.requested = 0x65, .anim_speed = 0x0333}, 0x0100},
      {{.slot = 4, .requested = 0x65, .anim_speed = 0x0000}, 0x0100},
      {{.requested = 0x22, .anim_speed = 0x0333}, 0x0333},
      {{.requested = 0x0160, .anim_speed = 0x0333}, 0x0333},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "requested " << r.f.requested << " speed " << r.f.anim_speed
                                    << " X " << r.f.x_speed << " Y " << r.f.y_speed);
    const Frame f = r.f;
    const MachineOutcome o = run(kAnimSpeedRule, [f](CpuState&) { apply(f); }, kCallKindJsr);
    EXPECT_EQ(at(o, wram::Sprite_AnimSpeed, f.slot), r.want);
    EXPECT_EQ(r.want, model_anim_speed(f.requested, f.anim_speed, f.x_speed, f.y_speed));
    // DP $4E is left holding the Y magnitude by the speed rule only.
    const bool by_speed = f.requested == 0x21 || f.requested == 0x29;
    EXPECT_EQ(at(o, 0x004E), by_speed ? magnitude(f.y_speed) : 0x9999);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, f.slot), f.x_speed);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, f.slot), f.y_speed);
    run_declared(kAnimSpeedRule, [f](CpuState&) { apply(f); },
                 {.results = {qel_test::field_cells(wram::Sprite_AnimSpeed, f.slot)}, .scratch = {qel_test::dp_cells(0x4E)}},
                 kCallKindJsr);
  }
}

// Cuts at every offset end as the whole run; the chain is instruction-exact,
// so it may yield at each of its call sites.
TEST_F(TerrainAChainTest, DeadlineCutsEndAsTheWholeRun) {
  std::set<uint32_t> yielded;
  for (const uint32_t entry : {kFull, kFromEdge}) {
    for (const Frame f : {Frame{}, Frame{.requested = 0x60}, Frame{.requested = 0x29}, Frame{.requested = 0x65}}) {
      for (const uint32_t y : expect_cuts(entry, [f](CpuState&) { apply(f); }, kCallKindJsl,
                                          {0, 1, 30, 90, 160, 260, 400, 600, 800, 1000, 1200, 1400, 1600, 1800,
                                           2000, 2300, 2600, 3000, 3400, 3800, 4200, 4600, 5000, 5500, 6000,
                                           6500, 7000})) {
        yielded.insert(y & 0xFFFFFF);
      }
    }
  }
  for (const uint32_t site : {0xBF8658u, 0xBF865Bu, 0xBF8667u, 0xBF8670u}) {
    EXPECT_TRUE(yielded.count(site)) << std::hex << site;
  }
}

TEST_F(TerrainAChainTest, ListingEndsBeforeTheEdgeStop) { expect_within(qel_listing::player_main_terrain_a_chain, kFull, 0xBF86DD); }

// ---- 300 frames with the callees' bodies ----

using chain_frames::kFrames;
constexpr uint16_t kRecordBytes = 16;
enum : uint16_t { kX, kY, kXSpeed, kYSpeed, kAnimSpeed, kPose, kContact, kStep };

// The recording: the target X speed, the requested animation and the entry
// (0 the whole chain, 1 from the edge stop).
struct Input {
  uint16_t target, requested, from_edge;
};
std::vector<Input> recording() {
  std::vector<Input> in;
  for (int f = 0; f < kFrames; ++f) {
    const uint16_t target = chain_frames::recorded_target(f, 0x0200);
    const uint16_t requested = f < 60 ? 0x21 : f < 120 ? 0x60 : f < 180 ? 0x29 : f < 240 ? 0x65 : 0x22;
    const uint16_t from_edge = (f < 10 || (f >= 150 && f % 5 == 0)) ? 1 : 0;
    in.push_back({target, requested, from_edge});
  }
  return in;
}

// Each frame: the target speed, the requested animation, then the whole
// chain or the chain from the edge stop.
const std::string kDriverSource = chain_frames::frames_driver(
    "  LDA $C0:3000,X; STA $0F25,Y\n"
    "  LDA $C0:3400,X; STA $16AD\n"
    "  LDA $C0:3800,X; BEQ whole\n"
    "  JSL $BF:8667; BRA log\n"
    "whole: JSL $BF:8658\n",
    {"$0B19,Y", "$0BC1,Y", "$0E89,Y", "$0EF1,Y", "$1139,Y", "$0D11,Y", "$12A5,Y", "$11D5,Y"});

void place_frames(DiffHarness& d) {
  chain_frames::place_chain_world(d, {&qel_listing::player_main_terrain_a_chain});
  // The timers' log (300 frames of it) in the kit's place in bank $7F, clear
  // of the frame records.
  d.place(qel_test::logger_source() +
          qel_test::stub_source({.at = kTimers, .near = true, .logs = kLogged, .spoils = qel_test::kSpoilAll}));
  const std::vector<Input> in = recording();
  for (int f = 0; f < kFrames; ++f) {
    d.rom().put16(0xC03000u + 2u * f, in[f].target);
    d.rom().put16(0xC03400u + 2u * f, in[f].requested);
    d.rom().put16(0xC03800u + 2u * f, in[f].from_edge);
  }
  d.place(kDriverSource);
}

void start_frames(CpuState&) {
  chain_frames::set_walking_start(kSlot, 0x0070, 0x0000);
  set_field(wram::Sprite_Var11D5, kSlot, 0x0005);
}

uint16_t rec(const MachineOutcome& o, int frame, uint16_t item) {
  return physics_chain_fixture::frame_record(o, kRecordBytes, frame, item);
}

TEST(TerrainAChainFrames, ThreeHundredFramesMoveAndAnimateLikeTheInterpreter) {
  MachineOutcome got;
  ASSERT_NO_FATAL_FAILURE(chain_frames::expect_chain_frames_like_interpreter(
      place_frames, {kChainARoutines, kCommonChainRoutines}, start_frames, kRecordBytes, got));

  // The stated rules, frame by frame.
  const std::vector<Input> in = recording();
  std::set<uint16_t> poses;
  uint16_t min_x = 0xFFFF, max_x = 0, anim_speed = 0;
  bool landed = false, sank = false;
  bool whole_seen = false;
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    const uint16_t x = rec(got, f, kX), y = rec(got, f, kY);
    // The speed rule uses the speeds as the frame leaves them (it runs after
    // the collision, and nothing later moves them).
    if (f > 0) {
      EXPECT_EQ(rec(got, f, kAnimSpeed),
                model_anim_speed(in[f].requested, anim_speed, rec(got, f, kXSpeed), rec(got, f, kYSpeed)));
    }
    anim_speed = rec(got, f, kAnimSpeed);
    // The step parameter is 2 from the first frame of the whole chain on.
    whole_seen = whole_seen || in[f].from_edge == 0;
    EXPECT_EQ(rec(got, f, kStep), whole_seen ? 2 : 5);
    // The slow sink never falls faster than $140 a frame (no Down held).
    EXPECT_FALSE(negative(static_cast<uint16_t>(rec(got, f, kYSpeed) + 0x0140)));
    if (y < 0x0070 && y > 0x0040) sank = true;
    if (y == 0x0040 && (rec(got, f, kContact) & 1)) landed = true;
    poses.insert(rec(got, f, kPose));
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
  }
  // The character sank slowly to the floor, walked both ways and animated.
  EXPECT_TRUE(sank);
  EXPECT_TRUE(landed);
  EXPECT_GT(max_x - min_x, 0x40);
  EXPECT_EQ(poses, (std::set<uint16_t>{2, 4, 6}));
}

}  // namespace
}  // namespace states_fixture
