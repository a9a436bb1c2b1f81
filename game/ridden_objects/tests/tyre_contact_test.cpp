// The tyre contact test, its far entry, the landing step and the
// no-landing zone test: each call through the bodies and the interpreter on
// the same machine (which must agree), and the stated effects worked out
// here from the boxes, the zone table and the player's fields.
#include <gtest/gtest.h>

#include "game/ridden_objects/tests/tyre_fixture.h"
#include "game/sprites/sprites_hitboxes.bodies.h"
#include "game/sprites/sprites_hitboxes.image.h"
#include "game/sprites/sprites_overlap.bodies.h"
#include "game/sprites/sprites_overlap.image.h"
#include "game/tests/real_callees.h"
#include "testsupport/declared_changes.h"

namespace tyre_tests {
namespace {

using namespace wram;

// The work-RAM bytes (below the stack page's end and outside the call log)
// that differ between two machines.
std::vector<uint32_t> changed(const Machine& a, const Machine& b) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < a.ram.size(); ++i) {
    if (i >= 0x0100 && i < 0x0200) continue;  // the stack page
    if (i >= 0x17FFE) continue;                // the call log
    if (i == 0x82 || i == 0x83) continue;      // the slot the driver sets
    if (a.ram[i] != b.ram[i]) out.push_back(i);
  }
  return out;
}

class TyreContact : public Rig {
 protected:
  void SetUp() override {
    Rig::SetUp();
    tyre(0x1B, 0);
    players();
  }
};

// Only the player under control is tested, with the fixed record $A534
// and mask $0080; the carry and DP $88 are the player test's.
TEST_F(TyreContact, ContactTestAsksForThePlayerUnderControlWithTheFixedRecord) {
  struct Case {
    const char* what;
    uint16_t current, toucher, cls;
    bool touches;
  };
  const Case cases[] = {
      {"the lead touches", 1, kLead, 0x0080, true},
      {"the second character under control touches", 2, kSecond, 0x00C1, true},
      {"the partner touches, the lead is tested", 1, kSecond, 0x00C1, false},
      {"the lead touches while the second is under control", 2, kLead, 0x00C1, false},
      {"a class without bit 7", 1, kLead, 0x017F, false},
      {"turn word 3 tests the lead", 3, kLead, 0x0080, true},
  };
  for (const uint32_t entry : {kContact, kFarContact}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << (entry == kFarContact ? " (far)" : ""));
      m = Machine{};
      tyre(0x1B, 0);
      players();
      m.set(Game_CurrentPlayer, c.current);
      m.set_field(Sprite_Var11A1, c.toucher, c.cls);
      player_at(c.toucher, 4, 0xFE00);
      m.set(Hitbox_ScanSlot, 0x0077);
      const MachineOutcome o =
          call(entry, {.call_kind = entry == kFarContact ? kCallKindJsl : kCallKindJsr});
      EXPECT_EQ(o.flag_c, c.touches);
      EXPECT_EQ(m(Hitbox_ScanSlot), c.touches ? c.toucher : 0x0077);
      // The tyre's box: 16 to either side of X $0400, Y $0100 to $0120.
      EXPECT_EQ(m(0xA6), 0x03F0);
      EXPECT_EQ(m(0xA8), 0x0120);
      EXPECT_EQ(m(0xAA), 0x0410);
      EXPECT_EQ(m(0xAC), 0x0100);
      const std::vector<LoggedCall> log = m.log();
      ASSERT_EQ(log.size(), 2u);
      EXPECT_EQ(log[0].tag, kTagHitbox);
      EXPECT_EQ(log[1].tag, kTagPlayerTest);
      EXPECT_EQ(log[1].a, 0x0080);
      EXPECT_EQ(log[1].y, 0xA534);
    }
  }
}

// Tyre top 200, player bottom 192, player Y 210: Y 218, speed $F800, gap 0,
// contact bit $0010 and bit 0 of the character's word; the rest stays; Y
// is kept, X ends on the character index.
TEST_F(TyreContact, LandingStandsThePlayersBottomOnTheTop) {
  for (const uint16_t p : {kLead, kSecond}) {
    SCOPED_TRACE(p);
    m = Machine{};
    players();
    m.set(Hitbox_ScanSlot, p);
    m.set(0xA8, 200);
    m.set(0xB4, 192);
    m.set_field(Sprite_YPos, p, 210);
    m.set_field(Sprite_YSpeed, p, 0xFC00);
    m.set_field(Sprite_SurfaceGap, p, 0xFFE0);
    m.set_field(Sprite_ContactFlags, p, 0x1203);
    m.set(PlayerChar_PendingEvents, 0x8040);
    m.set(PlayerChar_PendingEvents + 2, 0x4080);
    Machine want = m;
    want.set_field(Sprite_YPos, p, 218);
    want.set_field(Sprite_YSpeed, p, 0xF800);
    want.set_field(Sprite_SurfaceGap, p, 0);
    want.set_field(Sprite_ContactFlags, p, 0x1213);
    want.set(PlayerChar_PendingEvents + p - 2, p == kLead ? 0x8041 : 0x4081);
    const MachineOutcome o = call(kLanding, {.y = 0x1234});
    EXPECT_EQ(o.y, 0x1234);
    EXPECT_EQ(o.x, p - 2);
    EXPECT_EQ(m.f(Sprite_YPos, p), 218);
    EXPECT_EQ(m.f(Sprite_YSpeed, p), 0xF800);
    EXPECT_EQ(m.f(Sprite_SurfaceGap, p), 0);
    EXPECT_EQ(m.f(Sprite_ContactFlags, p), 0x1213);
    EXPECT_EQ(m(PlayerChar_PendingEvents), p == kLead ? 0x8041 : 0x8040);
    EXPECT_EQ(m(PlayerChar_PendingEvents + 2), p == kLead ? 0x4080 : 0x4081);
    // Nothing else.
    EXPECT_TRUE(changed(want, m).empty());
    // The zone test outside level type 1 asks for no progress index.
    EXPECT_TRUE(m.log().empty());
    EXPECT_EQ(o.db, 0xBF);
    // From the pattern (outside level type 1): the five stated writes alone.
    m = Machine{};
    m.fill_with_pattern();
    m.set(Level_Type, 0);
    m.set(Hitbox_ScanSlot, p);
    m.set(0xA8, 200);
    m.set(0xB4, 192);
    m.set_field(Sprite_YPos, p, 210);
    m.set_field(Sprite_ContactFlags, p, 0x1203);
    m.set(PlayerChar_PendingEvents + p - 2, 0x8040);
    const MachineOutcome from_pattern = call(kLanding, {.y = 0x1234});
    EXPECT_EQ(m.f(Sprite_YPos, p), 218);
    EXPECT_EQ(m.f(Sprite_ContactFlags, p), 0x1213);
    EXPECT_EQ(m(PlayerChar_PendingEvents + p - 2), 0x8041);
    qel_test::expect_declared_changes(
        h, from_pattern,
        {.results = {qel_test::field_cells(Sprite_YPos, p), qel_test::field_cells(Sprite_YSpeed, p),
                     qel_test::field_cells(Sprite_SurfaceGap, p), qel_test::field_cells(Sprite_ContactFlags, p),
                     // "X := X - 2; PlayerCharArrays word $16FD,X := word OR $0001"
                     qel_test::wram_cells(PlayerChar_PendingEvents + p - 2)}});
  }
}

// The top minus the bottom is added with a 16-bit wrap.
TEST_F(TyreContact, LandingMovesByTheDifferenceWithAWrap) {
  m.set(Hitbox_ScanSlot, kLead);
  m.set(0xA8, 0x0010);
  m.set(0xB4, 0xFFF0);  // a bottom far above the top once wrapped: +$20
  m.set_field(Sprite_YPos, kLead, 0xFFF8);
  call(kLanding);
  EXPECT_EQ(m.f(Sprite_YPos, kLead), 0x0018);
}

struct ZoneCase {
  const char* what;
  uint16_t type, level;
  std::vector<Zone> zones;
  uint16_t x, y;
  bool suppressed;
  uint16_t end_word = 0xFFFF;
};

// The zone test: level type 1 with progress index 7 only; the first entry
// whose X range holds the player decides by the minimum Y.
TEST_F(TyreContact, ZoneTestSuppressesOnlyInsideTheFirstMatchingEntry) {
  const std::vector<Zone> two = {{0x0100, 0x0200, 0x0300}, {0x0080, 0x0280, 0x0400}};
  const ZoneCase cases[] = {
      {"inside", 1, kZoneLevel, two, 0x0250, 0x0150, true},
      {"X equal to the first X", 1, kZoneLevel, two, 0x0200, 0x0150, true},
      {"X equal to the end X: the second entry", 1, kZoneLevel, two, 0x0300, 0x0090, true},
      {"X equal to the second's end X", 1, kZoneLevel, two, 0x0400, 0x0150, false},
      {"Y equal to the minimum Y", 1, kZoneLevel, two, 0x0250, 0x0100, true},
      {"Y below it, a later entry would match", 1, kZoneLevel, two, 0x0290, 0x00FF, false},
      {"left of every entry", 1, kZoneLevel, two, 0x01FF, 0x0150, false},
      {"other level type", 0, kZoneLevel, two, 0x0250, 0x0150, false},
      {"level type 2", 2, kZoneLevel, two, 0x0250, 0x0150, false},
      {"progress index 6", 1, kOtherLevel, two, 0x0250, 0x0150, false},
      {"progress word $0717", 1, kHighLevel, two, 0x0250, 0x0150, false},
      {"the list ends before a matching entry", 1, kZoneLevel, {{0x0100, 0x0200, 0x0300}, {0x8200, 0x0100, 0x0800}},
       0x0180, 0x0180, false},
      {"the same entry read once the end word is clear", 1, kZoneLevel,
       {{0x0100, 0x0200, 0x0300}, {0x0100, 0x0100, 0x0800}}, 0x0180, 0x0180, true},
      {"the first entry is read even behind an end mark", 1, kZoneLevel, {{0x8300, 0x0100, 0x0200}}, 0x0150, 0x0200,
       true},
      // Bit 15 of the difference decides, not an unsigned comparison.
      {"a range that wraps: first X $FF00, end X $0100", 1, kZoneLevel, {{0x0000, 0xFF00, 0x0100}}, 0x0050, 0x0150,
       true},
      {"X $8800 from first X 0 differs by $8800: below it", 1, kZoneLevel, {{0x0100, 0x0000, 0x9000}}, 0x8800,
       0x0150, false},
      {"Y $0100 from minimum Y $9000 differs by $7100: at least it", 1, kZoneLevel, {{0x9000, 0x0000, 0x0400}}, 0x0100,
       0x0100, true},
  };
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    players();
    zones(c.zones, c.end_word);
    m.set(Level_Type, c.type);
    m.set(Level_Number, c.level);
    m.set(Hitbox_ScanSlot, kLead);
    m.set_field(Sprite_XPos, kLead, c.x);
    m.set_field(Sprite_YPos, kLead, c.y);
    const MachineOutcome o = call(kZone);
    EXPECT_EQ(o.flag_c, c.suppressed);
    EXPECT_EQ(o.db, 0xBF);
    const std::vector<LoggedCall> log = m.log();
    if (c.type == 1) {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].tag, kTagProgress);
      EXPECT_EQ(log[0].a, c.level);
    } else {
      EXPECT_TRUE(log.empty());
    }
  }
}

// A suppressed landing changes nothing but the data bank; Y is kept.
TEST_F(TyreContact, SuppressedLandingChangesNothing) {
  m.set(Level_Type, 1);
  m.set(Level_Number, kZoneLevel);
  m.set(Hitbox_ScanSlot, kLead);
  m.set_field(Sprite_XPos, kLead, 0x0250);
  m.set_field(Sprite_YPos, kLead, 0x0150);
  m.set(0xA8, 0x0160);
  m.set(0xB4, 0x0150);
  m.set_field(Sprite_YSpeed, kLead, 0xFC00);
  const Machine before = m;
  const MachineOutcome o = call(kLanding, {.x = 0x4444, .y = 0x2468});
  EXPECT_TRUE(o.flag_c);
  EXPECT_EQ(o.y, 0x2468);
  EXPECT_TRUE(changed(before, m).empty());
}

TEST_F(TyreContact, DeadlineCutsEndAsTheWholeRun) {
  zones({{0x0100, 0x0000, 0x0010}, {0x0100, 0x0020, 0x0030}, {0x0000, 0x0200, 0x0300}});
  m.set(Level_Type, 1);
  m.set(Level_Number, kZoneLevel);
  m.set(Hitbox_ScanSlot, kLead);
  m.set_field(Sprite_XPos, kLead, 0x0250);
  const std::vector<uint32_t> suppressed = cut(kLanding, {.y = 0x0012});
  EXPECT_TRUE(has(suppressed, kLanding));
  m.set_field(Sprite_XPos, kLead, 0x0350);
  cut(kLanding);
  player_at(kLead, 3, 0xFE00);
  const std::vector<uint32_t> far = cut(kFarContact, {.call_kind = kCallKindJsl});
  // At the far entry and at its long return behind the near call.
  EXPECT_TRUE(has(far, kFarContact));
  EXPECT_TRUE(has(far, kFarContact + 3));
}

// Done when: the contact test, its far entry and the landing run natively.
// The bounce callback's contact test goes through the far entry; a falling
// player found by the near test is stood on the tyre by the landing step.
// Every call runs through the bodies (fewer interpreted instructions) and
// ends as the interpreter's run.
TEST_F(TyreContact, FarEntryContactAndLandingRunNatively) {
  player_at(kLead, 6, 0xFC00);
  const MachineOutcome far = call(kFarContact, {.call_kind = kCallKindJsl});
  EXPECT_TRUE(far.flag_c);
  EXPECT_EQ(m(Hitbox_ScanSlot), kLead);
  const MachineOutcome near = call(kContact);
  EXPECT_TRUE(near.flag_c);
  call(kLanding);
  EXPECT_EQ(m.f(Sprite_YPos, kLead), 0x0120);
  EXPECT_EQ(m.f(Sprite_YSpeed, kLead), 0xF800);
  // Through the bounce callback, which enters the far entry with the tyre
  // raised by 2: the player stood on the top still touches and is thrown.
  m.set(Hitbox_ScanSlot, 0);
  call(kBounce, {.x = kTyre, .call_kind = kCallKindJsl});
  EXPECT_EQ(m.f(Sprite_YSpeed, kLead), 0x0600);
  EXPECT_EQ(m.f(Sprite_HitEvent, kLead), 0x0080);
  EXPECT_EQ(m.f(Sprite_State), 2);
  EXPECT_EQ(m.f(Sprite_YPos), 0x0100);
}

// The contact test and the landing with the real box routine and the real
// player test on the record at Y in place of the stubs (the progress
// lookup stays a stub: level type 0 never asks for it). The tyre's box
// comes from its pose (16 pixels each side, 32 above its Y), the player's
// from the fixed record at $BB:A534 (8 each side, 24 above its feet):
// boxes that share an edge touch, one pixel apart they do not, and a
// player $8000 pixels off is out (each edge test is the sign of a 16-bit
// difference). The landing then reads the tyre's top and the player's
// bottom the test left in DP $A8 and $B4 and the slot in DP $88: the
// player ends standing on the top.
TEST_F(TyreContact, ContactAndLandingThroughTheRealBoxAndPlayerTest) {
  qel_test::place_real_box_routines(h);
  constexpr uint16_t kPose = 0x0020;
  qel_test::place_pose_boxes(h, {kPose}, {0xFFF0, 0xFFE0, 32, 32, 0, 0, 0, 0});
  h.place(qel_test::words_source(0xBBA534, {0xFFF8, 0xFFE8, 16, 24}));
  struct Case {
    const char* what;
    uint16_t current, toucher;
    int depth, dx;
    bool touches;
  };
  const Case cases[] = {
      {"feet 4 into the top", 1, kLead, 4, 0, true},
      {"feet on the top", 1, kLead, 0, 0, true},
      {"feet one above", 1, kLead, -1, 0, false},
      {"head on the bottom", 1, kLead, 56, 0, true},
      {"head one below", 1, kLead, 57, 0, false},
      {"left edges shared", 1, kLead, 4, -24, true},
      {"one past the left", 1, kLead, 4, -25, false},
      {"right edges shared", 1, kLead, 4, 24, true},
      {"one past the right", 1, kLead, 4, 25, false},
      {"$8000 pixels off", 1, kLead, 4, 0x8000, false},
      {"the second character under control", 2, kSecond, 4, 0, true},
      {"the partner touches, the lead is tested", 1, kSecond, 4, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    tyre(0x1B, 0);
    m.set_field(Sprite_Pose, kTyre, kPose);
    players();
    m.set(Game_CurrentPlayer, c.current);
    player_at(c.toucher, c.depth, 0xFE00, c.dx);
    m.set_field(Sprite_ContactFlags, c.toucher, 0x0101);
    const MachineOutcome o = call(kContact);
    ASSERT_EQ(static_cast<bool>(o.flag_c), c.touches);
    EXPECT_TRUE(m.log().empty());
    EXPECT_EQ(m(0xB6), kTyre) << "the box's owner";
    if (!c.touches) continue;
    EXPECT_EQ(m(Hitbox_ScanSlot), c.toucher);
    call(kLanding);
    EXPECT_EQ(m.f(Sprite_YPos, c.toucher), 0x0100 + kBoxHeight);
    EXPECT_EQ(m.f(Sprite_YSpeed, c.toucher), 0xF800);
    EXPECT_EQ(m.f(Sprite_SurfaceGap, c.toucher), 0);
    EXPECT_EQ(m.f(Sprite_ContactFlags, c.toucher), 0x0111);
    EXPECT_EQ(m(PlayerChar_PendingEvents + c.toucher - 2), 0x0001);
  }
}

}  // namespace
}  // namespace tyre_tests
