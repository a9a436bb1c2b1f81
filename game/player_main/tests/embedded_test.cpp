// The embedded-in-terrain test and the sideways release: which characters
// are tested, the probe 32 pixels above the feet, the Y put back whatever
// the outcome, the order of the positions the release tries, the state-$27
// form for a character with nothing ridden or held, and frame deadlines
// inside the search, each through the bodies against the interpreter.
#include <algorithm>

#include "game/physics/tests/terrain_fixture.h"
#include "game/player_main/tests/embedded_push_fixture.h"
#include "game/tests/real_animation.h"
#include "testsupport/entry_states.h"
#include "testsupport/cut_every.h"

namespace {

using namespace embedded_push_fixture;

constexpr uint32_t kTest = 0xBFA51B, kRelease = 0xBFA4E3, kCheck = 0xBFA4DA, kStuck = 0xBFA4B7;

class EmbeddedTest : public TerrainTest {};

// The test reports embedded only for a grounded (bit 0 set, bit 12 clear),
// non-rising character whose column's surface reaches the raised point
// (feet + 32) and whose probe left flag bit 6 clear. Untested characters
// are not probed.
TEST_F(EmbeddedTest, TestTakesGroundedNonRisingCharactersAndProbes32Up) {
  struct Case {
    const char* what;
    uint16_t contacts, yspeed, above, flags;
    bool probed, embedded;
  };
  const Case cases[] = {
      {"in the air", 0x0000, 0x0000, 0x0040, 0x0000, false, false},
      {"bit 12 set", 0x1001, 0x0000, 0x0040, 0x0000, false, false},
      {"other contact bits", 0x0003, 0x0000, 0x0040, 0x0000, true, true},
      {"rising by 1", 0x0001, 0x0001, 0x0040, 0x0000, false, false},
      {"Y speed $8000", 0x0001, 0x8000, 0x0040, 0x0000, false, false},
      {"falling", 0x0001, 0xFF00, 0x0040, 0x0000, true, true},
      {"surface exactly 32 up", 0x0001, 0x0000, 0x0020, 0x0000, true, true},
      {"surface 31 up", 0x0001, 0x0000, 0x001F, 0x0000, true, false},
      {"surface at the feet", 0x0001, 0x0000, 0x0000, 0x0000, true, false},
      {"32 up, flag bit 6", 0x0001, 0x0000, 0x0020, 0x0040, true, false},
      {"32 up, every other flag", 0x0001, 0x0000, 0x0020, 0xFFBF, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.contacts = c.contacts;
    s.yspeed = c.yspeed;
    s.all_columns(c.above);
    s.flags.fill(c.flags);
    const MachineOutcome o = both(kTest, s);
    EXPECT_EQ(o.flag_c, c.embedded ? 1 : 0);
    EXPECT_EQ(field(o, s, wram::Sprite_YPos), s.y);
    EXPECT_EQ(field(o, s, wram::Sprite_XPos), s.x);
    EXPECT_EQ(o.x, s.slot);
    const std::vector<Probe> want = c.probed ? std::vector<Probe>{{s.x, static_cast<uint16_t>(s.y + 0x20)}} : std::vector<Probe>{};
    EXPECT_EQ(probes(o), want);
    EXPECT_EQ(o.db, c.probed ? 0x81 : 0x80);  // the probe's data bank stays
    EXPECT_EQ(o.s, 0x01FF);                    // the saved Y was pulled again
    // From the pattern: nothing but the probe's words (`Sprite_YPos` is
    // restored whatever the outcome).
    declared(kTest, s, {});
  }
}

// The release from an embedded start: the positions tried alternate right
// and left, one pixel further each pass, the first free one stays, and both
// X speeds end at 0. The scratch words hold the start X and the last
// distance.
TEST_F(EmbeddedTest, ReleaseTriesRightThenLeftOneFurtherEachPass) {
  struct Case {
    const char* what;
    uint16_t x;
    std::vector<int> free;  // offsets from the start whose columns are free
    int want;
  };
  const Case cases[] = {
      {"both sides free at 1: right wins", 0x0120, {1, -1}, 1},
      {"only the left at 1", 0x0120, {-1}, -1},
      {"first free five to the left", 0x0120, {-5, 6, -7}, -5},
      {"first free three to the right", 0x0120, {3, -4}, 3},
      {"left of 0 wraps", 0x0000, {-2}, -2},
      {"right of $FFFF wraps", 0xFFFF, {3}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.x = c.x;
    s.all_columns(0x0030);
    for (const int d : c.free) s.column(static_cast<uint16_t>(c.x + d)) = s.y;
    const MachineOutcome o = both(kRelease, s);
    std::vector<Probe> want;
    const int n = c.want < 0 ? -c.want : c.want;
    for (int d = 1; d <= n; ++d) {
      want.push_back({static_cast<uint16_t>(c.x + d), static_cast<uint16_t>(s.y + 0x20)});
      if (d == n && c.want > 0) break;
      want.push_back({static_cast<uint16_t>(c.x - d), static_cast<uint16_t>(s.y + 0x20)});
    }
    EXPECT_EQ(probes(o), want);
    EXPECT_EQ(field(o, s, wram::Sprite_XPos), static_cast<uint16_t>(c.x + c.want));
    EXPECT_EQ(field(o, s, wram::Sprite_YPos), s.y);
    EXPECT_EQ(field(o, s, wram::Sprite_XSpeed), 0);
    EXPECT_EQ(field(o, s, wram::Sprite_TargetXSpeed), 0);
    EXPECT_EQ(word(o, wram::Sprite_Var1375), c.x);
    EXPECT_EQ(word(o, wram::Sprite_Var13E9), n);
    EXPECT_EQ(o.flag_c, 0);
    EXPECT_EQ(o.db, 0x81);
  }
}

// Test and release: a character that is not embedded keeps its place and
// speeds; an embedded one is moved and stopped. The state-$27 form does the
// same for a character that rides a buddy or holds an actor (either
// character's words), and otherwise leaves it in place in state $27 with
// animation $56.
TEST_F(EmbeddedTest, CheckReleasesAndStuckFormSetsState27WithoutBuddyOrHeld) {
  struct Case {
    const char* what;
    uint32_t entry;
    bool embedded;
    uint16_t char_index, buddy, held;
    bool released, stuck;
  };
  const Case cases[] = {
      {"check, not embedded", kCheck, false, 0, 0, 0, false, false},
      {"check, embedded", kCheck, true, 0, 0, 0, true, false},
      {"stuck form, not embedded", kStuck, false, 0, 0, 0, false, false},
      {"stuck form, nothing ridden or held", kStuck, true, 0, 0, 0, false, true},
      {"stuck form, second character, nothing", kStuck, true, 2, 0, 0, false, true},
      {"stuck form, riding", kStuck, true, 0, 0x0010, 0, true, false},
      {"stuck form, holding", kStuck, true, 0, 0, 0x0012, true, false},
      {"stuck form, second character holding", kStuck, true, 2, 0, 0x0014, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.char_index = c.char_index;
    s.buddy = c.buddy;
    s.held = c.held;
    s.all_columns(c.embedded ? 0x0040 : 0x0000);
    s.column(static_cast<uint16_t>(s.x - 2)) = s.y;  // the first free column: X-2
    const MachineOutcome o = both(c.entry, s);
    EXPECT_EQ(field(o, s, wram::Sprite_XPos), c.released ? s.x - 2 : s.x);
    EXPECT_EQ(field(o, s, wram::Sprite_XSpeed), c.released ? 0 : s.xspeed);
    EXPECT_EQ(field(o, s, wram::Sprite_TargetXSpeed), c.released ? 0 : s.target);
    EXPECT_EQ(field(o, s, wram::Sprite_YPos), s.y);
    EXPECT_EQ(field(o, s, wram::Sprite_State), c.stuck ? 0x0027 : s.state);
    const std::vector<AnimCall> want = c.stuck ? std::vector<AnimCall>{{0x0056, s.slot}} : std::vector<AnimCall>{};
    EXPECT_EQ(anim_calls(o), want);
    EXPECT_EQ(probes(o).size(), c.released ? 5u : 1u);  // X; X+1, X-1, X+2, X-2
    // From the pattern: the release's X position, both X speeds and its two
    // scratch words ($1375 and $13E9 of slot 0), the state $27 form's state.
    std::vector<qel_test::Cells> results = {qel_test::wram_cells(wram::Sprite_Var1375),
                                            qel_test::wram_cells(wram::Sprite_Var13E9)};
    for (const uint16_t base : {wram::Sprite_XPos, wram::Sprite_XSpeed, wram::Sprite_TargetXSpeed, wram::Sprite_State}) {
      results.push_back(qel_test::field_cells(base, s.slot));
    }
    declared(c.entry, s, {.results = results});
  }
}

// Frame deadlines anywhere in a long search end as the whole run; the
// search yields at the test's entry (the point each pass goes through) and
// resumes there.
TEST_F(EmbeddedTest, DeadlinesInsideTheSearchEndAsTheWholeRun) {
  Scene s;
  s.held = 0x0012;  // the state-$27 form releases too
  s.all_columns(0x0040);
  s.column(static_cast<uint16_t>(s.x - 9)) = s.y;
  use(s);
  std::vector<uint64_t> offsets = qel_test::offsets_every(97, 12000);
  for (const uint32_t entry : {kStuck, kCheck, kRelease}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, entry, offsets);
    EXPECT_NE(std::find(yields.begin(), yields.end(), kTest), yields.end());
    EXPECT_NE(std::find(yields.begin(), yields.end(), entry), yields.end());
  }
  // The test alone, on a column whose probe flag bit 6 frees it.
  s.flags[s.x & 63] = 0x0040;
  use(s);
  const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, kTest, {0, 30, 60, 90, 120, 200, 400});
  EXPECT_EQ(yields.front(), kTest);
}

// With the real terrain probe (and the real slope shapes behind it) and
// the real animation request and engine in place of their stand-ins (no
// stub is left), on a map whose column 8 (X $100-$11F) is full from row 10
// down (surface $BF) and whose other columns are full from row 13 down
// (surface $5F); metatile 2 is full with bit 6 of its attribute set. A
// grounded character at Y $90 in column 8 is embedded (the surface lies 32
// or more above its feet): on foot it goes into state $27 with animation
// $56 in its own numbering; riding, it is released to the first X of the
// order X+1, X-1, X+2, ... outside column 8 and stopped. Terrain with bit
// 6, or a character below 32 under the surface, is no embedding.
TEST(EmbeddedWithRealProbeTest, EmbeddedCharacterStaysOrIsReleasedAsStated) {
  struct Case {
    const char* name;
    uint16_t char_index, x, y, buddy, metatile;
    uint16_t state, x_after;
  };
  constexpr uint16_t kState = 0x0012;
  const Case cases[] = {
      {"on foot, embedded", 0, 0x0110, 0x0090, 0, 1, 0x0027, 0x0110},
      {"second character on foot, embedded", 2, 0x0110, 0x0090, 0, 1, 0x0027, 0x0110},
      {"riding at the column's right edge: X+1", 0, 0x011F, 0x0090, 0x0E, 1, kState, 0x0120},
      {"riding at the column's left edge: X-1", 2, 0x0100, 0x0090, 0x0E, 1, kState, 0x00FF},
      {"31 below the surface: not embedded", 0, 0x0110, 0x00A0, 0, 1, kState, 0x0110},
      {"terrain with bit 6: not embedded", 0, 0x0110, 0x0090, 0, 2, kState, 0x0110},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    const terrain_probe_test::Level map = column8_level(c.metatile);
    ASSERT_EQ(terrain_probe_test::ColumnModel(map).probe(0x0110, 0x00B0).a, 0x00BF);
    qel_test::RealAnimationScene r({0x56, 0xBE});
    r.place({&qel_listing::player_main_embedded}, kTerrainRoutines);
    place_real_probe(r);
    Scene s;
    s.slot = static_cast<uint16_t>(c.char_index + 2);
    s.char_index = c.char_index;
    s.x = c.x;
    s.y = c.y;
    s.yspeed = 0x0000;
    s.buddy = c.buddy;
    s.state = kState;
    const MachineOutcome o = r.run(kStuck, qel_test::entered(e, [&map, s](CpuState&) {
      s.apply();
      map.install();
    }), {.call_kind = kCallKindJsr});
    EXPECT_EQ(field(o, s, wram::Sprite_State), c.state);
    EXPECT_EQ(field(o, s, wram::Sprite_XPos), c.x_after);
    EXPECT_EQ(field(o, s, wram::Sprite_YPos), c.y);
    const bool released = c.x_after != c.x;
    EXPECT_EQ(field(o, s, wram::Sprite_XSpeed), released ? 0 : s.xspeed);
    EXPECT_EQ(field(o, s, wram::Sprite_TargetXSpeed), released ? 0 : s.target);
    if (c.state == 0x0027) {
      EXPECT_EQ(qel_test::actor_animation(o, s.slot), qel_test::started_player_animation(0x56, c.char_index));
    }
  });
}

}  // namespace
