// The group-7 fight on a synthetic arena, frame by frame: the boss waits,
// waits for the camera, runs its field script, makes three moves across the
// arena with a vulnerable step after each, releases its children, walks the
// player to its mark, locks the camera, publishes its value and ends in its
// pending animation. A scripted player strikes every few frames; a strike
// posts hit event 1 for the frame it lands (the arena writes the boss's
// event word every frame, as its interaction pass would), so a strike in
// a step that takes no hits is ignored. Every frame runs through the bodies
// and in the interpreter alone, on the same image; the two must agree on
// every frame.
#include <algorithm>

#include "game/boss/tests/boss7_test.h"

namespace {

using namespace boss7_test;

// The arena's step table: step 2 is the field script that the countdowns,
// the walk and the lock return to.
constexpr uint32_t kFightSteps[21] = {
    kFixedWait,  kCameraWait, kFieldScript, kMoveSetUp,   kMoveToTarget, kClearSub,    kVulnerable,
    kCountdown,  kSpawnRecord, kSpawnSequence, kCountdownTouch, kMoveRecord, kFall,       kPlayerWalk,
    kCameraLock, kPublish,    kPendingAnim, kTouchPending, kAnimOnly,    kBlinkStep,   kTouchOnly};
enum : uint16_t { kStepVulnerable = 6, kStepCountdown = 7, kStepSpawnSeq = 9, kStepWalk = 13, kStepEnd = 16 };

constexpr uint16_t kBoss = 0x0008, kControl = 0x0012, kHeld = 0x000C, kPlayer = 0x0002;
constexpr uint16_t kLinkBias = 0x14BB;
constexpr int kStrikeEvery = 5;         // the scripted player's attack rhythm
constexpr int kPlayerTakesAfter = 12;   // frames a state request waits for the player code
constexpr uint16_t kPendingCount = 0x1E90;  // the arena's own word
constexpr uint16_t kFinalAnimation = 0x01B9, kPublished = 0x0004;

// The field script: three rounds of a move and a vulnerable step, then the
// spawns, the walk, the lock and the end.
std::string arena_data() {
  struct Frame {
    std::vector<std::pair<uint16_t, uint16_t>> pairs;
  };
  const std::vector<Frame> frames = {
      {{{0x0FC1, 0x0080}, {0x0DB9, 0x0030}, {0x0E89, 0x0200}, {0x0F25, 0x0080}, {0x10D1, 0x01B1},
        {0x11D5, 0x0006}, {0x130D, 3}, {0x1341, 1}}},
      {{{0x11D5, 0x0006}, {0x130D, 3}, {0x1341, 1}}},
      {{{0x11D5, 0x0006}, {0x130D, 3}, {0x1341, 1}}},
      {{{0x145D, 0xF600}, {0x1491, 0x00B6}, {0x130D, 8}, {0x1341, 1}}},
      {{{0x145D, 0x0000}, {0x130D, kStepWalk}, {0x1341, 1}}},
      {{{0x130D, 14}, {0x1341, 1}}},
      {{{0x145D, kPublished}, {0x10D1, kFinalAnimation}, {0x130D, 15}, {0x1341, 0x7FFF}}},
  };
  std::string s;
  uint32_t at_ = kData;
  for (size_t i = 0; i < frames.size(); ++i) {
    s += "org " + hex6(at_) + "\n";
    for (const auto& [f, v] : frames[i].pairs) s += "dw $" + hex4(f) + ", $" + hex4(v) + "\n";
    const uint32_t next = i + 1 < frames.size() ? at_ + 0x40 : at_;
    s += "dw $0000, $" + hex4(static_cast<uint16_t>((next & 0xFFFF) + kLinkBias)) + "\n";
    at_ += 0x40;
  }
  // The spawn record: two children 32 pixels either side, three frames
  // apart, then a wait of four.
  s += "org $B6:F600\ndw $0002, $0300, $0000, $0020, $0003, $0004\ndw $FFE0, $0020\n";
  return s;
}

uint16_t ram16(uint16_t address) { return static_cast<uint16_t>(g_ram[address] | g_ram[address + 1] << 8); }

struct Arena {
  DiffHarness h;
  std::vector<uint8_t> ram;
  explicit Arena(bool bodies) {
    if (bodies) qel_test::add_routines(h, kRows);
    place_all(h, kFightSteps);
    h.place(arena_data());
  }
  MachineOutcome frame(int n, RunWay way) {
    h.on_start([this, n](CpuState& cpu) {
      if (n == 0) {
        set16(wram::Sprite_Type + kBoss, 0x0070);
        set16(wram::Sprite_State + kBoss, 0x0007);
        set16(wram::Sprite_Var0DED + kBoss, kControl);
        set16(wram::Sprite_Var152D + kBoss, 0);
        set16(wram::Sprite_Var1375 + kBoss, 3);
        set16(wram::Sprite_XPos + kBoss, 0x0050);
        set16(wram::Sprite_OamAttr + kBoss, 0x3000);
        set16(wram::Sprite_Var14F9 + kBoss, kHeld);
        set16(wram::Sprite_Type + kHeld, 0x0072);
        set16(wram::Sprite_Type + kControl, 0x0073);
        set16(wram::Sprite_XPos + kControl, 0x0060);
        set16(wram::Sprite_Var1341 + kControl, 0);
        set16(wram::Sprite_AnimScript + kControl, static_cast<uint16_t>((kData & 0xFFFF) + kLinkBias));
        set16(wram::Sprite_Type + kPlayer, 0x0001);
        set16(wram::Sprite_XPos + kPlayer, 0x0064);
        set16(wram::Sprite_OamAttr + kPlayer, 0x7000);
        set16(wram::Camera_X, 0x0200);
        set16(wram::Camera_MinX, 0x0200);
        set16(wram::Camera_MaxX, 0x0400);
        set16(kSpawnSlot, 0x0016);
      } else {
        std::copy(ram.begin(), ram.end(), g_ram);
      }
      // The arena before the boss's turn: the camera scrolls until it is
      // locked or 256 pixels in, the player's strike posts its event, the
      // player code takes a request once it has waited kPlayerTakesAfter
      // frames (counted in kPendingCount) and enters the requested state.
      const uint16_t cam = ram16(wram::Camera_X);
      if (ram16(wram::Sprite_FreezeMode) == 0 && cam < 0x0300) set16(wram::Camera_X, static_cast<uint16_t>(cam + 4));
      set16(wram::Sprite_HitEvent + kBoss, n % kStrikeEvery == 0 ? 1 : 0);
      if (ram16(wram::Player_StateRequest) != 0) {
        const uint16_t pending = static_cast<uint16_t>(ram16(kPendingCount) + 1);
        set16(kPendingCount, pending);
        if (pending >= kPlayerTakesAfter) {
          set16(wram::Sprite_State + kPlayer, ram16(wram::Player_StateRequest));
          set16(wram::Player_StateRequest, 0);
        }
      }
      set16(kLogIndex, 0);
      set16(wram::Sprite_CurrentSlot, kBoss);
      cpu.y = kBoss;
      cpu.x = cpu.a = 0x000E;
      cpu.db = 0xBF;
    });
    const MachineOutcome o = h.run(kHandler, {.way = way, .call_kind = kCallKindJsl});
    EXPECT_TRUE(o.finished);
    ram = o.wram;
    return o;
  }
};

// What a whole fight did, frame by frame.
struct Fight {
  int frames = 0, hits = 0, ignored = 0, spawned = 0, walk_frames = 0;
  std::vector<uint16_t> steps_seen;   // each step the boss ran, once, in order of first use
  std::vector<uint16_t> hit_x;        // the boss's X at each hit
  MachineOutcome end;
};

// Runs the fight through the bodies and in the interpreter alone; every
// frame the two must agree and the bodies must leave the interpreter less
// to do (the handler and its step ran as bodies).
Fight run_fight() {
  qel_test::reset_runtime();
  Arena native(true), plain(false);
  Fight f;
  uint16_t step = 0;
  for (int n = 0; n < 600; ++n) {
    SCOPED_TRACE(::testing::Message() << "frame " << n);
    const MachineOutcome b = native.frame(n, RunWay::Body);
    const MachineOutcome i = plain.frame(n, RunWay::Interpreted);
    EXPECT_EQ(qel_test::outcome_diff(i, b), "");
    if (::testing::Test::HasFailure()) break;
    EXPECT_LT(b.interpreted_instructions, i.interpreted_instructions);
    if (std::find(f.steps_seen.begin(), f.steps_seen.end(), step) == f.steps_seen.end()) f.steps_seen.push_back(step);
    const uint16_t after = field(b, wram::Sprite_Var152D, kBoss);
    const bool strike = n % kStrikeEvery == 0;
    if (strike && step == kStepVulnerable) {
      EXPECT_EQ(after, kStepCountdown);  // a strike in the vulnerable step is a hit in that frame
      ++f.hits;
      f.hit_x.push_back(field(b, wram::Sprite_XPos, kBoss));
      EXPECT_EQ(calls(b).size(), 7u);  // lean, contact, hit test, animation, sound 0, effect, despawn
    } else if (strike) {
      ++f.ignored;  // no hit effects: no sound, no effect
      for (const Call& c : calls(b)) {
        EXPECT_NE(c.id, id(kSfxAlt));
        EXPECT_NE(c.y, 0xF6BD);
      }
    } else if (step == kStepVulnerable) {
      EXPECT_EQ(after, kStepVulnerable);  // no hit without a strike
    }
    for (const Call& c : calls(b)) f.spawned += c.id == id(kSpawn) && c.y == 0xFCE3;
    f.walk_frames += step == kStepWalk;
    step = after;
    f.frames = n + 1;
    f.end = b;
    if (step == kStepEnd && field(b, wram::Sprite_Animation, kBoss) == kFinalAnimation) break;
  }
  return f;
}

bool ran(const Fight& f, uint16_t step) {
  return std::find(f.steps_seen.begin(), f.steps_seen.end(), step) != f.steps_seen.end();
}

TEST(Boss7Fight, Group7FightOnASyntheticArenaReachesItsEndAfterThreeHitsIdenticallyFrameByFrame) {
  const Fight f = run_fight();
  ASSERT_LT(f.frames, 600) << "the fight did not end";
  EXPECT_EQ(f.hits, 3);  // one per vulnerable step of the script
  EXPECT_GT(f.ignored, 10);
  EXPECT_EQ(field(f.end, wram::Sprite_Var152D, kBoss), kStepEnd);
  EXPECT_EQ(field(f.end, wram::Sprite_Type, kHeld), 0);
  EXPECT_EQ(at(f.end, wram::CamLimit_ZoneIndex), kPublished);
  EXPECT_EQ(field(f.end, wram::Sprite_Animation, kControl), 0);  // the pending animation started once
}

TEST(Boss7Fight, Group7FieldScriptWaitsCameraLockAndMovesRunNatively) {
  const Fight f = run_fight();
  for (const uint16_t s : std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 7, 14, 15, 16}) {
    EXPECT_TRUE(ran(f, s)) << "step " << s;
  }
  // The three moves end on the control's targets by the facing bit: right,
  // left (at the grown, negated speed), right again.
  EXPECT_EQ(f.hit_x, (std::vector<uint16_t>{0x0080, 0x0030, 0x0080}));
  EXPECT_EQ(field(f.end, wram::Sprite_XSpeed, kControl), 0x0380);  // $0200 grown by $0080 at each of three set-ups
  EXPECT_EQ(at(f.end, wram::Camera_MinX), at(f.end, wram::Camera_X));
  EXPECT_EQ(at(f.end, wram::Camera_MaxX), at(f.end, wram::Camera_X));
  EXPECT_EQ(at(f.end, wram::Sprite_FreezeMode), 1);
}

TEST(Boss7Fight, Group7WholeSequenceRunsNativelyWithChildSpawnsTheVulnerableStepAndThePlayerWalk) {
  const Fight f = run_fight();
  for (const uint16_t s : std::vector<uint16_t>{kStepVulnerable, 8, kStepSpawnSeq, 10, kStepWalk}) {
    EXPECT_TRUE(ran(f, s)) << "step " << s;
  }
  // Two children 32 pixels either side of the control actor, linked to it
  // (the three effects took slots $16 to $1A first).
  EXPECT_EQ(f.spawned, 2);
  EXPECT_EQ(field(f.end, wram::Sprite_XPos, 0x001C), 0x0040);
  EXPECT_EQ(field(f.end, wram::Sprite_XPos, 0x001E), 0x0080);
  EXPECT_EQ(field(f.end, wram::Sprite_Var0DED, 0x001C), kControl);
  EXPECT_EQ(field(f.end, wram::Sprite_Var0DED, 0x001E), kControl);
  EXPECT_EQ(field(f.end, wram::Sprite_YSpeed, 0x001E), 0x0300);
  // The walk: 100 plus 3 a frame up to 127, held there until the player
  // code took the request, the player then in state 3 and facing right.
  EXPECT_EQ(field(f.end, wram::Sprite_XPos, kPlayer), 127);
  EXPECT_EQ(field(f.end, wram::Sprite_State, kPlayer), 3);
  EXPECT_EQ(f.walk_frames, kPlayerTakesAfter + 1);  // the frame that asks, the frames it waits, the frame it ends
  EXPECT_EQ(field(f.end, wram::Sprite_OamAttr, kPlayer), 0x3000);
  EXPECT_EQ(at(f.end, wram::Player_StateRequest), 0);
}

}  // namespace
