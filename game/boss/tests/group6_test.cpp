// The bouncing actor (group 6): the end test on the actor its owner
// watches (only sub-state 9 ends it, before any movement), the fall with
// gravity $70 and no lower limit, the bounce at the owner's height (the
// snap, the speed $0500, the turn by bit 14 of the direction word, the
// three spawns with both flips cleared, sound 8), the fall away with gravity
// $40, and whole lives on a synthetic arena: fall, bounce, fall away and
// removal when it leaves the view or when its watched actor ends. Every
// frame runs through the bodies and the interpreter on the same machine,
// which must agree; the effects are checked against a model written from
// the stated steps and against values worked out here.
#include <gtest/gtest.h>

#include "game/actors/actors_gfx_blocks.bodies.h"
#include "game/actors/actors_gfx_blocks.image.h"
#include "game/actors/actors_palette_slots.bodies.h"
#include "game/actors/actors_palette_slots.image.h"
#include "game/actors/actors_release.bodies.h"
#include "game/actors/actors_release.image.h"
#include "game/actors/actors_velocity_b6.bodies.h"
#include "game/actors/actors_velocity_b6.image.h"
#include "game/boss/tests/drop_bounce_fixture.h"
#include "game/boss/tests/group3_model.h"

namespace {

using namespace drop_bounce_test;

constexpr uint16_t kActor = 0x0C, kOwner = 0x10, kWatched = 0x12;
constexpr uint16_t kDirection = wram::Sprite_Var14F9;
constexpr uint32_t kOutsideCell = kOutside - 0x7E0000;

// The model of one frame of the group-6 actor in slot a, from the stated
// steps, on the machine copy of the group-3 model (its stubs).
void frame6(Model& md, uint16_t a) {
  md.calls.clear();
  md.w.set(wram::Sprite_CurrentSlot, a);
  const auto f = [&](uint16_t base, uint16_t s) { return md.f(base, s); };
  const uint16_t owner = f(wram::Sprite_Var0DED, a);
  const uint16_t watched = f(wram::Sprite_Var1375, owner);
  if (f(kSub, watched) == 9) {
    md.spawn(kTagSpawnLow, 0xF6BD, 0x02, 0x1C);
    md.log(kTagDespawn, 0);
    md.set(wram::Sprite_Type, a, 0);
    return;
  }
  const auto velocity = [&] {
    md.set(wram::Sprite_YPos, a, static_cast<uint16_t>(f(wram::Sprite_YPos, a) + whole_pixels(f(wram::Sprite_YSpeed, a))));
    md.set(wram::Sprite_XPos, a, static_cast<uint16_t>(f(wram::Sprite_XPos, a) + whole_pixels(f(wram::Sprite_XSpeed, a))));
  };
  if (f(kSub, a) == 0) {
    md.set(wram::Sprite_YSpeed, a, static_cast<uint16_t>(f(wram::Sprite_YSpeed, a) - 0x70));
    velocity();
    if (f(wram::Sprite_YPos, owner) >= f(wram::Sprite_YPos, a)) {
      md.set(wram::Sprite_YPos, a, f(wram::Sprite_YPos, owner));
      md.set(wram::Sprite_YSpeed, a, 0x0500);
      if (!((f(wram::Sprite_XSpeed, a) ^ f(kDirection, a)) & 0x4000)) {
        const uint16_t turned = static_cast<uint16_t>(-f(wram::Sprite_XSpeed, a));
        md.set(wram::Sprite_XSpeed, a, turned);
        md.set(wram::Sprite_TargetXSpeed, a, turned);
      }
      md.set(kSub, a, static_cast<uint16_t>(f(kSub, a) + 1));
      const uint16_t saved = f(wram::Sprite_OamAttr, a);
      md.set(wram::Sprite_OamAttr, a, saved & 0x3FFF);
      for (const uint16_t t : {0xFB0D, 0xFB21, 0xFB3D}) md.spawn(kTagSpawnHigh, t, 0x1E, 0x32);
      md.set(wram::Sprite_OamAttr, a, saved);
      md.log(kTagSfx, 0x0008);
    }
  } else {
    md.set(wram::Sprite_YSpeed, a, static_cast<uint16_t>(f(wram::Sprite_YSpeed, a) - 0x40));
    velocity();
  }
  md.log(kTagTouch, 0);
  md.log(kTagAnim, 0);
  md.log(kTagWindow, 0);
  if (md.w(kOutsideCell) != 0) md.set(wram::Sprite_Type, a, 0);
}

class Group6Test : public DropBounceTest {
 protected:
  void actor(uint16_t sub, uint16_t direction, uint16_t y = 0x00C0, uint16_t owner_y = 0x0080) {
    m.set_field(wram::Sprite_Type, kOwner, 0x0070);
    m.set_field(wram::Sprite_YPos, kOwner, owner_y);
    m.set_field(wram::Sprite_Var1375, kOwner, kWatched);
    m.set_field(wram::Sprite_Type, kWatched, 0x0070);
    m.set_field(kSub, kWatched, 3);
    m.set_field(wram::Sprite_Type, kActor, 0x0070);
    m.set_field(wram::Sprite_State, kActor, 9);
    m.set_field(kSub, kActor, sub);
    m.set_field(wram::Sprite_Var0DED, kActor, kOwner);
    m.set_field(kDirection, kActor, direction);
    m.set_field(wram::Sprite_XPos, kActor, 0x0400);
    m.set_field(wram::Sprite_YPos, kActor, y);
    m.set_field(wram::Sprite_XSpeed, kActor, 0x0200);
    m.set_field(wram::Sprite_TargetXSpeed, kActor, 0x0200);
    m.set_field(wram::Sprite_OamAttr, kActor, 0xC123);
  }
  void frame(Model& md, int n) {
    run_frame(h, m, kGroup6, kActor);
    frame6(md, kActor);
    expect_same_world(m, md.w, n);
    ASSERT_EQ(normalised(m.log()), normalised(md.calls)) << "frame " << n;
  }
  Model model() { return Model{m, {}, {}}; }
};

// Done when: the actor falls, bounces with its spawns and sound, falls away
// and is removed, by leaving the view or when its watched actor ends.
TEST_F(Group6Test, Group6FallsBouncesWithSpawnsAndSoundFallsAwayAndIsRemoved) {
  struct Case {
    const char* what;
    uint16_t direction;
    int end_watch_at;  // frame at which the watched actor reaches sub-state 9 (-1: never)
    uint16_t x_speed_after;
  };
  const Case cases[] = {
      {"turns, leaves the view", 0x0000, -1, 0xFE00},
      {"keeps its way, leaves the view", 0x4000, -1, 0x0200},
      {"its watched actor ends while it falls away", 0x0000, 25, 0xFE00},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    m = Machine{};
    actor(0, k.direction);
    Model md = model();
    int n = 0, bounce_frame = -1;
    while (m.field(wram::Sprite_Type, kActor) != 0) {
      ASSERT_LT(n, 400);
      for (Machine* w : {&m, &md.w}) {
        if (n == k.end_watch_at) w->set_field(kSub, kWatched, 9);
        w->set(kOutsideCell, w->field(wram::Sprite_YPos, kActor) < 0x0040 ? 1 : 0);
      }
      const uint16_t sub_before = m.field(kSub, kActor);
      frame(md, n);
      if (::testing::Test::HasFatalFailure()) return;
      if (sub_before == 0 && m.field(kSub, kActor) == 1) {
        bounce_frame = n;
        EXPECT_EQ(m.field(wram::Sprite_YPos, kActor), 0x0080);
        EXPECT_EQ(m.field(wram::Sprite_YSpeed, kActor), 0x0500);
        EXPECT_EQ(m.field(wram::Sprite_XSpeed, kActor), k.x_speed_after);
        EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, kActor), k.x_speed_after);
        const std::vector<Call> log = m.log();
        ASSERT_EQ(log.size(), 7u);
        for (int i = 0; i < 3; ++i) {
          EXPECT_EQ(log[i], (Call{kTagSpawnHigh, std::vector<uint16_t>{0xFB0D, 0xFB21, 0xFB3D}[i], 0x0123}));
          EXPECT_EQ(m.field(wram::Sprite_Type, static_cast<uint16_t>(0x1E + 2 * i)), log[i].value);
        }
        EXPECT_EQ(log[3], (Call{kTagSfx, 0x0008, kActor}));
        EXPECT_EQ(m.field(wram::Sprite_OamAttr, kActor), 0xC123);
      }
      ++n;
    }
    EXPECT_GT(bounce_frame, 0);
    const std::vector<Call> last = m.log();
    if (k.end_watch_at >= 0) {
      EXPECT_EQ(n, k.end_watch_at + 1);
      ASSERT_EQ(last.size(), 2u);
      EXPECT_EQ(last[0].tag, kTagSpawnLow);
      EXPECT_EQ(last[0].value, 0xF6BD);
      EXPECT_EQ(last[1].tag, kTagDespawn);
    } else {
      EXPECT_EQ(last.back().tag, kTagWindow);
      EXPECT_LT(m.field(wram::Sprite_YPos, kActor), 0x0040);
    }
  }
  // A falling frame and the bounce once more from the pattern: only the
  // actor's speeds, position, sub-state and attribute word (saved and put
  // back) and the spawns' work on their slots.
  for (const uint16_t y : {uint16_t{0x00C0}, uint16_t{0x0081}}) {
    SCOPED_TRACE(y);
    m = Machine{};
    m.fill_with_pattern();
    actor(0, 0x0000, y);
    m.set_field(wram::Sprite_YSpeed, kActor, 0xFF00);
    m.set(kOutsideCell, 0);
    for (uint16_t slot = 0x1E; slot <= 0x32; slot += 2) m.set_field(wram::Sprite_Type, slot, 0);  // free slots
    const MachineOutcome o = run_frame(h, m, kGroup6, kActor);
    using qel_test::field_cells;
    qel_test::DeclaredChanges d{.results = {field_cells(wram::Sprite_YSpeed, kActor), field_cells(wram::Sprite_YPos, kActor),
                                            field_cells(wram::Sprite_XPos, kActor), field_cells(wram::Sprite_XSpeed, kActor),
                                            field_cells(wram::Sprite_TargetXSpeed, kActor), field_cells(kSub, kActor),
                                            field_cells(wram::Sprite_OamAttr, kActor), qel_test::dp_cells(0x86)}};
    for (uint16_t slot = 0x1E; slot <= 0x22; slot += 2) {  // the spawn stub's fields of the three effects
      for (const uint16_t f : {wram::Sprite_Type, wram::Sprite_TargetXSpeed, wram::Sprite_OamAttr}) {
        d.results.push_back(field_cells(f, slot));
      }
    }
    // The bounce's sound start leaves its effect number in DP $F5.
    for (const uint16_t tag : qel_test::read_tags(o.wram)) {
      if (tag == kTagSfx || tag == kTagSfxAlt) d.results.push_back(qel_test::dp_cells(wram::Sound_EffectNumber));
    }
    qel_test::expect_declared_changes(h, o, d);
    if (y == 0x0081) {
      EXPECT_EQ(m.field(kSub, kActor), 1);
    }
  }
}

// Only a watched sub-state of 9 ends the actor, in either sub-state, before
// it moves.
TEST_F(Group6Test, OnlyWatchedSubStateNineEndsTheActorBeforeItMoves) {
  for (const uint16_t sub : {0, 1}) {
    for (const uint16_t watched : {8, 9, 10}) {
      SCOPED_TRACE(::testing::Message() << "sub " << sub << " watched " << watched);
      m = Machine{};
      actor(sub, 0);
      m.set_field(kSub, kWatched, watched);
      Model md = model();
      frame(md, 0);
      const bool ends = watched == 9;
      EXPECT_EQ(m.field(wram::Sprite_Type, kActor), ends ? 0 : 0x0070);
      EXPECT_EQ(m.field(wram::Sprite_YPos, kActor) == 0x00C0, ends);
      EXPECT_EQ(m.log().front().tag, ends ? kTagSpawnLow : kTagTouch);
    }
  }
}

// The bounce snaps to the owner's height however far below the move went;
// the fall has no lower speed limit before the bounce nor after it.
TEST_F(Group6Test, BounceSnapsToTheOwnerAndFallsHaveNoSpeedLimit) {
  {
    SCOPED_TRACE("snap");
    actor(0, 0, 0x0090, 0x0080);
    m.set_field(wram::Sprite_YSpeed, kActor, 0xE000);  // 32 pixels down this frame
    Model md = model();
    frame(md, 0);
    EXPECT_EQ(m.field(wram::Sprite_YPos, kActor), 0x0080);
    EXPECT_EQ(m.field(kSub, kActor), 1);
  }
  for (const uint16_t sub : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "long fall in sub-state " << sub);
    m = Machine{};
    actor(sub, 0, 0x0800, 0x0010);
    Model md = model();
    int16_t lowest = 0;
    for (int n = 0; n < 40; ++n) {
      frame(md, n);
      lowest = std::min(lowest, static_cast<int16_t>(m.field(wram::Sprite_YSpeed, kActor)));
    }
    EXPECT_EQ(m.field(kSub, kActor), sub);
    EXPECT_EQ(lowest, static_cast<int16_t>(-40 * (sub == 0 ? 0x70 : 0x40)));
    EXPECT_LT(lowest, -0x0800);
  }
}

const qel_test::RoutineRow kGroup6Callees[] = {
#include "game/actors/actors_gfx_blocks.routine_rows.inc"
#include "game/actors/actors_palette_slots.routine_rows.inc"
#include "game/actors/actors_release.routine_rows.inc"
#include "game/actors/actors_velocity_b6.routine_rows.inc"
};

// The actor with its real velocity step and Sprite_Despawn (with the
// palette and graphics-block releases) over the stand-ins; the spawns, the
// touch test, the animation step and the window test stay stubs (the
// window test's camera is not set up here). The velocity step moves the
// 16.16 position by the speeds after the gravity of the sub-state ($70,
// then $40 after the bounce), through the position-add bytes the boot
// leaves; the handler's tail calls still find the actor in DP $82. When the
// watched actor reaches sub-state 9 the effect is spawned and the real
// despawn frees the actor: type and placement link cleared, one palette
// reference less, its graphics block freed.
TEST_F(Group6Test, FallsAndEndsThroughTheRealVelocityAndDespawn) {
  for (const qel_test::ListingImage* l : {&qel_listing::actors_velocity_b6, &qel_listing::actors_release,
                                          &qel_listing::actors_palette_slots, &qel_listing::actors_gfx_blocks}) {
    h.place(*l);
  }
  // The window test keeps its stand-in: its body is left out and its stub
  // goes back over the release listing's bytes.
  constexpr uint32_t kWindowTest = 0xBDF421;
  for (const qel_test::RoutineRow& r : kGroup6Callees) {
    if (r.address != kWindowTest) h.add_routine(r.address, r.bodies[0], r.bodies[1], r.bodies[2], r.bodies[3]);
  }
  std::vector<qel_test::Stub> window = stubs();
  std::erase_if(window, [](const qel_test::Stub& st) { return st.at != kWindowTest; });
  ASSERT_EQ(window.size(), 1u);
  qel_test::place_stubs(h, window);
  constexpr uint16_t kAttr = 0xC523;  // palette 2, tile $123: block 9
  constexpr uint16_t kCount = wram::Sprite_PaletteCounts + 4, kBlock = wram::Sprite_GfxSlots + 18;
  for (const uint16_t sub : {0, 1}) {
    SCOPED_TRACE(sub);
    m = Machine{};
    actor(sub, 0);
    m.set(0x0022, 0xFF00);  // DP $23 = $FF, the rest of $20-$27 0
    m.set_field(wram::Sprite_XSpeed, kActor, 0x0180);
    m.set_field(wram::Sprite_XSub, kActor, 0x9000);
    m.set_field(wram::Sprite_YSpeed, kActor, 0x0030);
    m.set_field(wram::Sprite_YSub, kActor, 0x2000);
    m.set_field(wram::Sprite_OamAttr, kActor, kAttr);
    m.set_field(wram::Sprite_Source, kActor, 0x0042);
    m.set(kCount, 2);
    m.set(kBlock, kActor);
    int64_t x = int64_t{0x0400} * 65536 + 0x9000, y = int64_t{0x00C0} * 65536 + 0x2000;
    int16_t ys = 0x0030;
    for (int n = 0; n < 3; ++n) {
      SCOPED_TRACE(n);
      run_frame(h, m, kGroup6, kActor);
      ys = static_cast<int16_t>(ys - (sub == 0 ? 0x70 : 0x40));
      x += 0x0180 * 256;
      y += int64_t{ys} * 256;
      EXPECT_EQ(m.field(wram::Sprite_YSpeed, kActor), static_cast<uint16_t>(ys));
      EXPECT_EQ(m.field(wram::Sprite_XPos, kActor), static_cast<uint16_t>(x >> 16));
      EXPECT_EQ(m.field(wram::Sprite_XSub, kActor), static_cast<uint16_t>(x));
      EXPECT_EQ(m.field(wram::Sprite_YPos, kActor), static_cast<uint16_t>(y >> 16));
      EXPECT_EQ(m.field(wram::Sprite_YSub, kActor), static_cast<uint16_t>(y));
      EXPECT_EQ(normalised(m.log()),
                (std::vector<Call>{{kTagTouch, 0, kActor}, {kTagAnim, 0, kActor}, {kTagWindow, 0, kActor}}));
    }
    m.set_field(kSub, kWatched, 9);
    run_frame(h, m, kGroup6, kActor);
    ASSERT_EQ(m.log().size(), 1u);
    EXPECT_EQ(m.log()[0].tag, kTagSpawnLow);
    EXPECT_EQ(m.log()[0].value, 0xF6BD);
    EXPECT_EQ(m.field(wram::Sprite_Type, kActor), 0);
    EXPECT_EQ(m.field(wram::Sprite_Source, kActor), 0);
    EXPECT_EQ(m(kCount), 1);
    EXPECT_EQ(m(kBlock), 0);
    EXPECT_EQ(m.field(wram::Sprite_YPos, kActor), static_cast<uint16_t>(y >> 16));
  }
}

// A sub-state word that names neither handler runs through the runtime's
// dispatch after the end test, entered with Y = the slot and A = X =
// sub-state x 2.
TEST_F(Group6Test, UnknownSubStateWordRunsThroughTheDispatch) {
  h.place("org $B6:E6DA\n dw $F700\norg $B6:F700\n STA $1E00; STX $1E02; STY $1E04; RTL\n");
  actor(1, 0);
  run_frame(h, m, kGroup6, kActor);
  EXPECT_EQ(m(0x1E00), 2);
  EXPECT_EQ(m(0x1E02), 2);
  EXPECT_EQ(m(0x1E04), kActor);
  EXPECT_EQ(m.field(wram::Sprite_YPos, kActor), 0x00C0);
}

// Frame deadlines all through a bounce frame and an end frame end as the
// whole frames; the body yields at the entry and behind the given calls.
TEST_F(Group6Test, DeadlineCutsEndAsTheWholeFrame) {
  struct Case {
    uint16_t watched;
    std::vector<uint32_t> at;
  };
  const Case cases[] = {
      {3, {0xB6E6DC, 0xB6E6F2, 0xB6E6F5, 0xB6E735, 0xB6E73C, 0xB6E743, 0xB6E750, 0xB6E754, 0xB6E758}},
      {9, {0xB6E6CC}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.watched);
    m = Machine{};
    actor(0, 0, 0x0081, 0x0080);
    m.set_field(kSub, kWatched, k.watched);
    const std::vector<uint32_t> yields = cut_frame(h, m, kGroup6, kActor);
    EXPECT_TRUE(has(yields, kGroup6));
    for (const uint32_t a : k.at) EXPECT_TRUE(has(yields, a)) << hex4(a);
  }
}

}  // namespace
