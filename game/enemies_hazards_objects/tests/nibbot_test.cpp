// The Nibbot (type 0x4D) through its type main in a synthetic level, frame
// by frame, the bodies against the interpreter every frame: it walks under
// the movement routine of its spawn, any hit event knocks it out with its
// type's own knock-out sound, knocked out it falls and leaves the screen,
// and frame deadlines fall only on the given addresses. Expectations are
// worked out from the stated steps.
#include "game/enemies_hazards_objects/enemies_hazards_objects_nibbot.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_nibbot.image.h"
#include "game/enemies/enemies_contact.bodies.h"
#include "game/enemies/enemies_contact.image.h"
#include "game/enemies_hazards_objects/tests/nibbot_fixture.h"

namespace {

using namespace nibbot_test;

const RoutineRow kNibbotRows[] = {
#include "game/enemies_hazards_objects/enemies_hazards_objects_nibbot.routine_rows.inc"
};

#define QEL_ROUTINE QEL_TEST_LISTED_ROUTINE
const qel_test::ListedRoutine kListed[] = {
#include "game/enemies_hazards_objects/enemies_hazards_objects_nibbot.routines.inc"
};
#undef QEL_ROUTINE

constexpr uint32_t kMain = 0xBF8407;
constexpr uint16_t kRoute = 0x0033;
constexpr uint16_t kNibbot = 0x0010;
constexpr uint16_t kKnockAnim = 0x015C, kNibbotSound = 0x0043;

const std::set<uint32_t> kGiven = {0xB68738, 0xB6873F, 0xB68746, 0xB68749, 0xB6874D, 0xB68751, 0xB68754,
                                   0xB68756, 0xB6875A, 0xB6875E, 0xB6875F, 0xB68762, 0xB68766, 0xB6876A,
                                   0xB6876E, 0xB6876F, 0xB68776, 0xB68777, 0xB68778, 0xB68795, 0xB68799,
                                   0xB6879D, 0xB6879E};

class Nibbot : public ::testing::Test {
 protected:
  Level lv;

  void SetUp() override {
    lv.add(qel_listing::enemies_hazards_objects_nibbot, kNibbotRows);
    lv.put16(0xB68742, 0x8746);
    lv.put16(0xB68744, 0x875F);
  }
  void place(uint16_t state = 0, uint16_t event = 0, uint16_t source = 0x0004) {
    WramMachine& m = lv.m;
    m.set_field(wram::Sprite_Type, kNibbot, 0x4D);
    m.set_field(wram::Sprite_State, kNibbot, state);
    m.set_field(wram::Sprite_Var152D, kNibbot, kRoute);
    m.set_field(wram::Sprite_HitEvent, kNibbot, event);
    m.set_field(wram::Sprite_Var15C9, kNibbot, source);
    m.set_field(wram::Sprite_Var11A1, kNibbot, 0x0047);
    m.set_field(wram::Sprite_YSpeed, kNibbot, 0xFF80);
    m.set_field(wram::Sprite_XSpeed, kNibbot, 0x0140);
    m.set_field(wram::Sprite_CurrentOamZ, kNibbot, 0x00C8);
    m.set_field(wram::Sprite_Animation, kNibbot, 0x015B);
    m.set_field(wram::Sprite_XPos, kNibbot, 0x0300);
  }
  uint16_t f(uint16_t base) const { return lv.m.field(base, kNibbot); }
};

TEST(NibbotRecords, EveryNibbotRoutineHasItsRecordWithOnlyItsWideBody) { qel_test::expect_m0x0_records(kNibbotRows); }

TEST(NibbotRecords, DispatchersHandNarrowWidthsToTheInterpreterAndEndOnALeak) {
  expect_plain_dispatchers(kListed);
}

TEST_F(Nibbot, NibbotsWalkUnderTheirSpawnRoutineWithContactAndKeepAlive) {
  // The first frame from work RAM filled with the pattern: nothing changes
  // but what the movement and animation stand-ins write.
  lv.patterned();
  place();
  qel_test::expect_declared_changes(lv.h, lv.frame(kMain, kNibbot), {.results = stand_in_effects(kNibbot)});
  lv.m = WramMachine{};
  place();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    lv.frame(kMain, kNibbot);
    EXPECT_EQ(callees(lv.m), (std::vector<uint16_t>{kMovement, kAnimAdvance, kContact, kKeepAlive}));
    EXPECT_EQ(calls(lv.m)[0], (Call{kMovement, kRoute, kNibbot}));
    EXPECT_EQ(f(wram::Sprite_State), 0);
    EXPECT_EQ(f(wram::Sprite_XPos), 0x0301 + i);
  }
}

// Any non-zero event, whatever its value or source, knocks it out in the
// same frame, after the movement and animation step, with no contact test
// or keep-alive check; $15C9 is neither read nor cleared; the sound is the
// one its type picks.
TEST_F(Nibbot, NibbotsAreKnockedOutByAnyHitWithTheirOwnSound) {
  struct Case {
    uint16_t event, source;
  };
  for (const Case k : {Case{0x0001, 0x0002}, Case{0x0004, 0x0004}, Case{0x0020, 0x0016}, Case{0x8000, 0x0000},
                       Case{0xFFFF, 0xFFFE}}) {
    SCOPED_TRACE(hex_word(k.event) + " from " + hex_word(k.source));
    lv.patterned();
    place(0, k.event, k.source);
    // From the pattern nothing changes but the knock-out's words and what
    // the stand-ins write.
    std::vector<qel_test::Cells> knocked = stand_in_effects(kNibbot);
    for (const uint16_t base : {wram::Sprite_HitEvent, wram::Sprite_State, wram::Sprite_Var11A1, wram::Sprite_YSpeed,
                                wram::Sprite_CurrentOamZ, wram::Sprite_Animation}) {
      knocked.push_back(word_of(base, kNibbot));
    }
    qel_test::expect_declared_changes(lv.h, lv.frame(kMain, kNibbot), {.results = knocked});
    const std::vector<Call> got = calls(lv.m);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], (Call{kMovement, kRoute, kNibbot}));
    EXPECT_EQ(got[1].callee, kAnimAdvance);
    EXPECT_EQ(got[2], (Call{kAnimStart, kKnockAnim, kNibbot}));
    EXPECT_EQ(got[3].callee, kTypeSound);
    EXPECT_EQ(got[4], (Call{kSound, kNibbotSound, kNibbot}));
    EXPECT_EQ(f(wram::Sprite_HitEvent), 0);
    EXPECT_EQ(f(wram::Sprite_Var15C9), k.source);
    EXPECT_EQ(f(wram::Sprite_State), 1);
    EXPECT_EQ(f(wram::Sprite_Var11A1), 0);
    EXPECT_EQ(f(wram::Sprite_YSpeed), 0x0600);
    EXPECT_EQ(f(wram::Sprite_XSpeed), 0x0140);
    EXPECT_EQ(f(wram::Sprite_CurrentOamZ), 0x00F4);
    EXPECT_EQ(f(wram::Sprite_Animation), kKnockAnim);
  }
}

// Knocked out: movement $0064, the animation step and the camera-window
// despawn; a later hit event stays unread; past the window's edge it is
// freed.
TEST_F(Nibbot, KnockedOutNibbotsFallAndLeaveTheScreen) {
  place(1, 0x0001);
  lv.m.set(kWindowEdge, 0x0302);
  const std::vector<uint16_t> types = {0x4D, 0};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    lv.frame(kMain, kNibbot);
    EXPECT_EQ(callees(lv.m), (std::vector<uint16_t>{kMovement, kAnimAdvance, kDespawnOutside}));
    EXPECT_EQ(calls(lv.m)[0].a, 0x0064);
    EXPECT_EQ(f(wram::Sprite_HitEvent), 0x0001);
    EXPECT_EQ(f(wram::Sprite_State), 1);
    EXPECT_EQ(f(wram::Sprite_Type), types[i]);
  }
}

// Frame after frame: walking, the hit, the fall.
TEST_F(Nibbot, NibbotsWalkThenFallWhenHit) {
  place();
  const uint16_t states[] = {0, 0, 1, 1};
  const uint16_t moves[] = {kRoute, kRoute, kRoute, 0x0064};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    if (i == 2) lv.m.set_field(wram::Sprite_HitEvent, kNibbot, 0x0002);
    lv.frame(kMain, kNibbot);
    EXPECT_EQ(f(wram::Sprite_State), states[i]);
    EXPECT_EQ(calls(lv.m)[0].a, moves[i]);
  }
}

const RoutineRow kContactRows[] = {
#include "game/enemies/enemies_contact.routine_rows.inc"
};

// A walking Nibbot with the real stomp-aware touch over the stand-in; only
// the touch's own callees stay stubs: the box from the pose (the test sets
// the box edges in DP $A8 and $B4 itself), the overlap test (answers from a
// cell, with the player in slot 2 in DP $88) and the contact effect's spawn
// (no free slot). A grounded player (contact bits 0 and 8) is hurt unless
// flag bit 7 or requested animation 23 spares it; animation 22 or a player
// not grounded is hurt only from 10 pixels below the Nibbot's top on. The
// keep-alive check follows the touch whatever the touch did to X and Y.
TEST_F(Nibbot, WalkingNibbotTouchesThePlayerThroughTheRealStompRule) {
  constexpr uint16_t kOverlapCell = 0x1F88, kPlayer = 0x0002;
  constexpr uint16_t kHitbox = 0xA4D5, kOverlap = 0xA574, kEffectSpawn = 0x802F;
  lv.add(qel_listing::enemies_contact, kContactRows);
  const std::vector<qel_test::Stub> touch_callees = {
      logged(0xBBA4D5, "", qel_test::kSpoilAXY),
      logged(0xBBA574, "LDA $7E:1F88; BEQ ov_none; LDA #$0002; STA $88; SEC; BRA done\nov_none: CLC",
             qel_test::kSpoilAXY),
      logged(0xB5802F, "STZ $86; SEC", qel_test::kSpoilAXY),
  };
  qel_test::place_stubs(lv.h, touch_callees);
  qel_test::place_stubs(lv.plain, touch_callees);
  struct Case {
    const char* what;
    uint16_t overlap, flags, anim, contact, bottom;
    bool hurt;
  };
  const Case cases[] = {
      {"no overlap", 0, 0x0000, 0x0000, 0x0101, 0x0100, false},
      {"grounded", 1, 0x0000, 0x0000, 0x0101, 0x0100, true},
      {"grounded, flag bit 7", 1, 0x0080, 0x0000, 0x0101, 0x0000, false},
      {"grounded, requested animation 23", 1, 0x0000, 0x0017, 0x0101, 0x0000, false},
      {"animation 22, 10 below the top", 1, 0x0000, 0x0016, 0x0101, 0x00F6, true},
      {"animation 22, 9 below the top", 1, 0x0000, 0x0016, 0x0101, 0x00F7, false},
      {"airborne, 10 below the top", 1, 0x0000, 0x0000, 0x0001, 0x00F6, true},
      {"airborne, above the top", 1, 0x0000, 0x0000, 0x0100, 0x0110, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    lv.m = WramMachine{};
    place();
    WramMachine& m = lv.m;
    m.set(kOverlapCell, k.overlap);
    m.set(0x1699, k.flags);
    m.set(0x16AD, k.anim);
    m.set_field(wram::Sprite_ContactFlags, kPlayer, k.contact);
    m.set(0x00A8, 0x0100);
    m.set(0x00B4, k.bottom);
    lv.frame(kMain, kNibbot);
    std::vector<uint16_t> want = {kMovement, kAnimAdvance, kHitbox, kOverlap};
    if (k.hurt) want.push_back(kEffectSpawn);
    want.push_back(kKeepAlive);
    EXPECT_EQ(callees(m), want);
    EXPECT_EQ(m.field(wram::Sprite_HitEvent, kPlayer), k.hurt ? 1 : 0);
    EXPECT_EQ(calls(m).back().slot, kNibbot);
    EXPECT_EQ(f(wram::Sprite_State), 0);
    EXPECT_EQ(f(wram::Sprite_Type), 0x4D);
  }
}

TEST_F(Nibbot, NibbotCutsYieldOnlyAtGivenAddressesAndEndAsTheWholeFrame) {
  struct Case {
    uint16_t state, event;
    std::set<uint32_t> must;
  };
  const Case cases[] = {
      {0, 0, {0xB68738, 0xB68746, 0xB6874D, 0xB68751, 0xB6876F, 0xB68776, 0xB68754, 0xB68756, 0xB6875A, 0xB6875E}},
      {0, 1, {0xB68778, 0xB68799, 0xB6879D, 0xB68754, 0xB6875E}},
      {1, 0, {0xB6875F, 0xB68766, 0xB6876A, 0xB6876E}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.state << " " << k.event);
    place(k.state, k.event);
    lv.expect_cuts(kMain, kNibbot, 0xB68738, 0xB6879F, kGiven, k.must);
  }
}

}  // namespace
