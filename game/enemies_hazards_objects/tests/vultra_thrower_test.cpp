// The nut-throwing Vultra (type 0x0E) run through its type main in a
// synthetic level, frame by frame, the bodies against the interpreter every
// frame: its throw timing and nuts from a throw list with a loop link, the
// throw callback's list walk and its full-table case, the defeat by hit
// events 1 and $0020 and the fall, and frame deadlines at the given
// addresses. The expected frames, calls and values are worked out here from
// the stated behaviour.
#include "game/enemies_hazards_objects/enemies_hazards_objects_vultra_thrower.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_vultra_thrower.image.h"
#include "game/enemies_hazards_objects/tests/vultra_fixture.h"

namespace {

using namespace eho_vultra_test;

const RoutineRow kThrowerRows[] = {
#include "game/enemies_hazards_objects/enemies_hazards_objects_vultra_thrower.routine_rows.inc"
};

constexpr uint32_t kMain = 0xBF83DF, kBody = 0xB6BA97, kTail = 0xB6BAA8, kDefeat = 0xB6BAB0, kWaiting = 0xB6BAD5,
                   kThrowing = 0xB6BAF1, kFalling = 0xB6BAFD, kThrow = 0xB6BB0C;
const std::set<uint32_t> kGiven = {kBody, kTail, kDefeat, kWaiting, kThrowing, kFalling, kThrow};

// A throw list in bank $B6: wait, X speed, Y speed; the third entry links
// back to the first.
struct Entry {
  uint16_t wait, xs, ys;
};
constexpr uint16_t kList = 0x9000;
const Entry kEntries[] = {{2, 0x0180, 0x0300}, {0, 0xFE80, 0x0200}, {0x8000, kList, 0}};

// The stated throw step on the list: the entry at `ptr` (a link followed
// once), its wait into `count`, `ptr` past it.
const Entry* throw_entry(uint16_t& ptr, int16_t& count) {
  uint16_t e = ptr;
  const Entry* ent = &kEntries[(e - kList) / 6];
  if (ent->wait & 0x8000) {
    e = ent->xs;
    ent = &kEntries[(e - kList) / 6];
  }
  count = static_cast<int16_t>(ent->wait);
  ptr = static_cast<uint16_t>(e + 6);
  return ent;
}

class NutThrowingVultra : public ::testing::Test {
 protected:
  Level lv{qel_listing::enemies_hazards_objects_vultra_thrower, kThrowerRows};

  void SetUp() override {
    // The state table behind the body's jump.
    lv.h.rom().put16(0xB6BAA2, 0xBAD5);
    lv.h.rom().put16(0xB6BAA4, 0xBAF1);
    lv.h.rom().put16(0xB6BAA6, 0xBAFD);
    for (size_t i = 0; i < std::size(kEntries); ++i) {
      const uint32_t at = 0xB60000u + kList + 6 * static_cast<uint32_t>(i);
      lv.h.rom().put16(at, kEntries[i].wait);
      lv.h.rom().put16(at + 2, kEntries[i].xs);
      lv.h.rom().put16(at + 4, kEntries[i].ys);
    }
  }
  // The level: the two characters, the Vultra in its waiting state with its
  // first countdown and list pointer from the spawn data.
  void level(uint16_t countdown, uint16_t list = kList, uint16_t state = 0, uint16_t event = 0) {
    const uint16_t s = lv.slot;
    lv.start([=] {
      only_player_and(s, 0x0E, state, event);
      set_field(wram::Sprite_Type, 4, 2);
      set_field(wram::Sprite_Var1375, s, countdown);
      set_field(wram::Sprite_Var13E9, s, list);
      set_field(wram::Sprite_XSpeed, s, 0x0111);
      set_field(wram::Sprite_TargetXSpeed, s, 0x0222);
      set_field(wram::Sprite_YSpeed, s, 0x0333);
      set_field(wram::Sprite_Var11A1, s, 0x0044);
    });
  }
};

const std::vector<uint16_t> kWaitFrame = {kHitConsume, kAnimAdvance, kKeepAlive};
const std::vector<uint16_t> kStartFrame = {kHitConsume, kAnimStart};
const std::vector<uint16_t> kThrowFrame = {kHitConsume, kAnimAdvance, kSpawn, kAnimAdvance, kKeepAlive};

TEST_F(NutThrowingVultra, NutThrowingVultrasThrowNutsOnTheTimingOfTheirThrowLists) {
  level(1);
  // A waiting frame from the pattern: nothing changes but the countdown and
  // the animation stand-in's step count.
  lv.expect_first_frame_changes(kMain, {qel_test::field_cells(wram::Sprite_Var1375, lv.slot),
                                        qel_test::wram_cells(kAdvances)});
  // The stated timing: each waiting frame counts down and starts the throw
  // once the count is negative; the throw frame reloads the count from the
  // entry (a link followed to its target) and throws with its speeds.
  int16_t count = 1;
  uint16_t ptr = kList, state = 0;
  std::vector<uint16_t> nut_slots;
  for (int f = 0; f < 24; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    const MachineOutcome o = lv.frame(kMain);
    const uint16_t s = lv.slot;
    if (state == 0) {
      --count;
      if (count < 0) {
        state = 1;
        EXPECT_EQ(callees(o), kStartFrame);
        EXPECT_EQ(calls(o).back(), (Call{kAnimStart, 0x00FC}));
        EXPECT_EQ(field(o, wram::Sprite_State, s), 1);
      } else {
        EXPECT_EQ(callees(o), kWaitFrame);
      }
    } else {
      const Entry* ent = throw_entry(ptr, count);
      state = 0;
      EXPECT_EQ(callees(o), kThrowFrame);
      EXPECT_EQ(calls(o)[2], (Call{kSpawn, 0x86FF}));  // the nut's template in Y
      const uint16_t nut = word_at(o, wram::Sprite_NewSlot);
      EXPECT_EQ(field(o, wram::Sprite_Type, nut), kNutType);
      EXPECT_EQ(field(o, wram::Sprite_XSpeed, nut), ent->xs);  // as listed, not by facing
      EXPECT_EQ(field(o, wram::Sprite_YSpeed, nut), ent->ys);
      nut_slots.push_back(nut);
    }
    EXPECT_EQ(field(o, wram::Sprite_Var1375, s), static_cast<uint16_t>(count));
    EXPECT_EQ(field(o, wram::Sprite_Var13E9, s), ptr);
    EXPECT_EQ(field(o, wram::Sprite_Type, s), 0x0E);
  }
  EXPECT_EQ(nut_slots, (std::vector<uint16_t>{6, 10, 12, 14, 16, 18, 20}));
}

TEST_F(NutThrowingVultra, AWaitOfNStartsTheThrowOnTheNPlusFirstWaitingFrame) {
  for (const uint16_t n : {0, 1, 5}) {
    SCOPED_TRACE(n);
    level(n);
    int started = -1;
    for (int f = 0; f < 8 && started < 0; ++f) {
      const MachineOutcome o = lv.frame(kMain);
      if (calls(o).back() == (Call{kAnimStart, 0x00FC})) started = f + 1;
    }
    EXPECT_EQ(started, n + 1);
  }
}

TEST_F(NutThrowingVultra, NutThrowingVultrasFallWhenDefeatedByEvents1And20) {
  struct Case {
    uint16_t state, event;
    bool defeated;
  };
  const Case cases[] = {{0, 0x0001, true},  {1, 0x0001, true},  {0, 0x0020, true}, {1, 0x0020, true},
                        {0, 0x0004, false}, {0, 0x0021, false}, {1, 0x0002, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "state " << k.state << " event " << k.event);
    level(3, kList, k.state, k.event);
    const uint16_t s = lv.slot;
    // From the pattern nothing changes but the event the hit-consume
    // stand-in takes, the stand-ins' step count and animation, and: on a
    // defeat its words; while waiting the countdown; in a throw the nut
    // (slot 6, the first free: its type, speeds, DP $86), the countdown
    // and the list pointer, and the state the throw animation's script
    // sets back.
    std::vector<qel_test::Cells> changes = {qel_test::wram_cells(kAdvances), qel_test::field_cells(wram::Sprite_HitEvent, s)};
    std::vector<uint16_t> own;
    if (k.defeated) {
      own = {wram::Sprite_State, wram::Sprite_YSpeed, wram::Sprite_XSpeed, wram::Sprite_TargetXSpeed,
             wram::Sprite_Var11A1, wram::Sprite_Animation};
    } else if (k.state == 0) {
      own = {wram::Sprite_Var1375};
    } else {
      own = {wram::Sprite_State, wram::Sprite_Var1375, wram::Sprite_Var13E9};
      for (const uint16_t base : {wram::Sprite_Type, wram::Sprite_XSpeed, wram::Sprite_YSpeed}) {
        changes.push_back(qel_test::field_cells(base, 6));
      }
      changes.push_back(qel_test::dp_cells(0x86));
    }
    for (const uint16_t base : own) changes.push_back(qel_test::field_cells(base, s));
    lv.expect_first_frame_changes(kMain, changes);
    MachineOutcome o = lv.frame(kMain);
    EXPECT_EQ(field(o, wram::Sprite_HitEvent, s), 0);  // taken either way
    if (!k.defeated) {
      EXPECT_EQ(callees(o), k.state == 0 ? kWaitFrame : kThrowFrame);
      EXPECT_EQ(field(o, wram::Sprite_Var11A1, s), 0x0044);
      continue;
    }
    // The defeat frame ends on the defeat animation: its sound is $0067
    // alone, and no animation step or keep-alive check follows.
    EXPECT_EQ(callees(o), (std::vector<uint16_t>{kHitConsume, kSound, kAnimStart}));
    EXPECT_EQ(calls(o)[1], (Call{kSound, 0x0067}));
    EXPECT_EQ(calls(o)[2], (Call{kAnimStart, 0x00FD}));
    EXPECT_EQ(field(o, wram::Sprite_State, s), 2);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, s), 0x0500);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, s), 0);
    EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, s), 0);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, s), 0);
    EXPECT_EQ(field(o, wram::Sprite_Animation, s), 0x00FD);
    // It falls with movement routine $64 until the despawn finds it outside.
    for (int f = 0; f < 3; ++f) {
      o = lv.frame(kMain);
      EXPECT_EQ(callees(o), (std::vector<uint16_t>{kMovement, kAnimAdvance, kDespawn})) << "fall frame " << f;
      EXPECT_EQ(calls(o)[0], (Call{kMovement, 0x0064}));
      EXPECT_EQ(field(o, wram::Sprite_Type, s), 0x0E);
    }
    lv.before_each([] { set16(kOutside, 1); });
    o = lv.frame(kMain);
    EXPECT_EQ(field(o, wram::Sprite_Type, s), 0);
    lv.before_each(nullptr);
  }
}

TEST_F(NutThrowingVultra, ThrowCallbackFollowsALinkOnceAndReloadsTheWaitWithoutASlot) {
  struct Case {
    const char* what;
    uint16_t ptr;
    bool full;
    uint16_t wait, ptr_after, xs, ys;
  };
  // $9012: a link to $9018, whose own wait has bit 15 set and is stored as it is.
  const Case cases[] = {
      {"plain entry", kList + 6, false, 0, kList + 12, 0xFE80, 0x0200},
      {"link to the start", kList + 12, false, 2, kList + 6, 0x0180, 0x0300},
      {"link to a link", 0x9012, false, 0x8001, 0x901E, 0x0077, 0x0088},
      {"no free slot", kList, true, 2, kList, 0x0999, 0x0999},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const uint16_t extra[] = {0x8000, 0x9018, 0x0000, 0x8001, 0x0077, 0x0088};
    for (size_t i = 0; i < std::size(extra); ++i) lv.h.rom().put16(0xB69012u + 2 * static_cast<uint32_t>(i), extra[i]);
    level(0x4444, k.ptr, 1);
    lv.before_each([&] {
      for (uint16_t x = 2; x < 30 && k.full; x += 2) {
        if (x != lv.slot) set_field(wram::Sprite_Type, x, 0x30);
      }
      set_field(wram::Sprite_XSpeed, 6, 0x0999);
      set_field(wram::Sprite_YSpeed, 6, 0x0999);
    });
    // As the call-routine command enters it: X = the slot, data bank $BE.
    lv.db = 0xBE;
    const MachineOutcome o = lv.frame(kThrow);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, lv.slot), k.wait);
    EXPECT_EQ(field(o, wram::Sprite_Var13E9, lv.slot), k.ptr_after);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, 6), k.xs);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, 6), k.ys);
    EXPECT_EQ(field(o, wram::Sprite_Type, 6), k.full ? 0x30 : kNutType);
    EXPECT_EQ(o.db, 0xB6);
    EXPECT_EQ(calls(o), (std::vector<Call>{{kSpawn, 0x86FF}}));
    lv.db = 0x80;
    lv.before_each(nullptr);
  }
}

TEST_F(NutThrowingVultra, FramesCutAtTheDeadlineYieldAtTheGivenAddresses) {
  // The throw callback runs inside the animation step (interpreted here),
  // so its own entry is cut where the script's call enters it directly.
  struct Case {
    const char* what;
    uint32_t entry;
    uint16_t countdown, state, event;
    std::set<uint32_t> must;
  };
  const Case cases[] = {
      {"waiting", kMain, 4, 0, 0, {kBody, kWaiting, kTail}},
      {"throw start", kMain, 0, 0, 0, {kBody, kWaiting}},
      {"throwing", kMain, 0, 1, 0, {kBody, kThrowing, kTail}},
      {"defeat while waiting", kMain, 4, 0, 1, {kBody, kWaiting, kDefeat}},
      {"defeat while throwing", kMain, 4, 1, 0x20, {kBody, kThrowing, kDefeat}},
      {"falling", kMain, 4, 2, 0, {kBody, kFalling}},
      {"throw callback", kThrow, 4, 1, 0, {kThrow}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    level(k.countdown, kList, k.state, k.event);
    lv.db = k.entry == kThrow ? 0xBE : 0x80;
    lv.expect_cuts(k.entry, kBody, 0xB6BB48, kGiven, k.must);
  }
  lv.db = 0x80;
}

TEST_F(NutThrowingVultra, EveryRoutineHasItsBodyAndRecordInTheGameTable) {
  qel_test::expect_m0x0_records(kThrowerRows);
  EXPECT_EQ(std::size(kThrowerRows), kGiven.size());
}


// The Vultra with its real callees: the hit-consume test (and the defeat
// sound by type, none for type 0x0E), the animation engine with its
// opcodes stepping a throw animation $00FC whose script calls the throw
// callback through the real spawning callback ($BE:CEB4) and then puts the
// Vultra back to waiting through the real state-0 callback ($BE:DCA1), the
// real spawn entry with the nut template $B5:86FF (the lowest free slot of
// 2-28, the highest free graphics block of 4-14), the real sound start
// with only the port handshake a stub (Level_Type 5: channel 4), the real
// keep-alive check against the camera window and, after the defeat, the
// real despawn outside the window. Only the movement routine $64 of the
// fall stays a stub (the movement table is another family's data). The
// nuts come from the list as the stated callback reads it.
TEST_F(NutThrowingVultra, ThrowsAndFallsThroughTheRealCallees) {
  DiffHarness& h = lv.h;
  place_real_callees(h);
  qel_test::put_spawn_template(h.rom(), 0x86FF, {{wram::Sprite_Type, kNutType}});
  // The animations: $00FC a frame, the throw callback, a frame, the
  // state-0 callback, a long frame; $00FD (the defeat) and the waiting one
  // long frames.
  constexpr uint16_t kThrowPose1 = 0x0401, kThrowPose2 = 0x0402, kBackPose = 0x0403, kDefeatPose = 0x0404,
                     kWaitPose = 0x0405;
  anim_test::Script throw_anim(0xF800), defeat_anim(0xF840), wait_anim(0xF860);
  throw_anim.frame(1, kThrowPose1).op(anim_test::kCall).l(0xBECEB4).frame(1, kThrowPose2);
  throw_anim.op(anim_test::kCall).l(0xBEDCA1).frame(0x7F, kBackPose);
  defeat_anim.frame(0x7F, kDefeatPose);
  wait_anim.frame(0x7F, kWaitPose);
  qel_test::put_animation_script(h, throw_anim, 0xFC);
  qel_test::put_animation_script(h, defeat_anim, 0xFD);
  qel_test::put_animation_script(h, wait_anim);

  const uint16_t s = lv.slot;
  lv.start([=] {
    only_player_and(s, 0x0E, 0, 0);
    set_field(wram::Sprite_Type, 4, 2);
    set_field(wram::Sprite_Var1375, s, 1);
    set_field(wram::Sprite_Var13E9, s, kList);
    real_window_picture(s, 5);
    set_field(wram::Sprite_AnimTimer, s, 0x7F00);
    set_field(wram::Sprite_AnimSpeed, s, 0x0100);
    set_field(wram::Sprite_AnimScript, s, static_cast<uint16_t>(wait_anim.start() + 3));
    set_field(wram::Sprite_Pose, s, kWaitPose);
  });

  // Waiting frames count down; the frame after the count goes negative
  // throws: the nut from the entry (a link followed once), the wait
  // reloaded, and back to waiting within the same frame.
  int16_t count = 1;
  uint16_t ptr = kList, timer = 0x7F00, pose = kWaitPose;
  uint16_t block = 14;
  std::vector<uint16_t> nuts;
  bool throwing = false;
  for (int f = 0; f < 10; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    const MachineOutcome o = lv.frame(kMain);
    if (throwing) {
      const Entry* ent = throw_entry(ptr, count);
      throwing = false;
      const uint16_t nut = word_at(o, wram::Sprite_NewSlot);
      nuts.push_back(nut);
      EXPECT_EQ(field(o, wram::Sprite_Type, nut), kNutType);
      EXPECT_EQ(field(o, wram::Sprite_XSpeed, nut), ent->xs);
      EXPECT_EQ(field(o, wram::Sprite_YSpeed, nut), ent->ys);
      EXPECT_EQ(word_at(o, static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * block)), nut);
      EXPECT_EQ((field(o, wram::Sprite_OamAttr, nut) >> 5) & 0x0F, block);
      --block;
      pose = kBackPose;
      timer = 0x7F00;
      EXPECT_EQ(field(o, wram::Sprite_Animation, s), 0x00FC);
    } else if (--count < 0) {
      throwing = true;
      pose = kThrowPose1;
      timer = 0x0100;
      EXPECT_EQ(field(o, wram::Sprite_Animation, s), 0x00FC);
      EXPECT_EQ(field(o, wram::Sprite_AnimSpeed, s), 0x0100);
    } else {
      timer = static_cast<uint16_t>(timer - 0x0100);
    }
    EXPECT_EQ(field(o, wram::Sprite_State, s), throwing ? 1 : 0);
    EXPECT_EQ(field(o, wram::Sprite_Pose, s), pose);
    EXPECT_EQ(field(o, wram::Sprite_AnimTimer, s), timer);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, s), static_cast<uint16_t>(count));
    EXPECT_EQ(field(o, wram::Sprite_Var13E9, s), ptr);
    EXPECT_EQ(field(o, wram::Sprite_Type, s), 0x0E);
    EXPECT_TRUE(callees(o).empty());  // no stand-in reached
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_EQ(nuts, (std::vector<uint16_t>{6, 10, 12}));

  // A hit event of 1: the defeat, its sound $0067 on channel 4 (the type's
  // own defeat sound is none), the defeat animation; then the fall under
  // movement routine $64 while the Vultra is inside the camera window
  // (Camera_X - 32 < X), and the despawn once the window's left edge
  // reaches X: type, source, palette reference and graphics block freed.
  lv.before_each([=] { set_field(wram::Sprite_HitEvent, s, 1); });
  const MachineOutcome o = lv.frame(kMain);
  lv.before_each(nullptr);
  expect_sound_sent(o, 0x0467);  // channel 4 x 256 | $67
  EXPECT_EQ(field(o, wram::Sprite_HitEvent, s), 0);
  EXPECT_EQ(field(o, wram::Sprite_State, s), 2);
  EXPECT_EQ(field(o, wram::Sprite_YSpeed, s), 0x0500);
  EXPECT_EQ(field(o, wram::Sprite_Animation, s), 0x00FD);
  EXPECT_EQ(field(o, wram::Sprite_Pose, s), kDefeatPose);
  expect_fall_to_despawn(lv, kMain, 0x0E);
}

}  // namespace
