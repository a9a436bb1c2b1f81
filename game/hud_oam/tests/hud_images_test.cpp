// The HUD actor images (bonus timer with its child, the animal token's one
// to three images) and the lives counter with its digits. Every run is the
// body against the interpreter on the same image; the drawer calls (actor,
// position words, digit, OAM X, the digits' position and attribute words)
// and the OAM entries of a whole lives display are checked against models
// written from the stated steps and the HUD layout, not from the listing.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "game/hud_oam/hud_oam_hud_images.bodies.h"
#include "game/placed_objects/placed_objects_hud_digits.bodies.h"
#include "game/hud_oam/hud_oam_hud_images.image.h"
#include "game/placed_objects/placed_objects_hud_digits.image.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace {

using namespace qel_test::fixture_names;

const qel_test::RoutineRow kImageRoutines[] = {
#include "game/hud_oam/hud_oam_hud_images.routine_rows.inc"
};
const qel_test::RoutineRow kDigitRoutines[] = {
#include "game/placed_objects/placed_objects_hud_digits.routine_rows.inc"
};

constexpr uint32_t kTimerAndTokens = 0xB8B529, kLives = 0xB88708;
constexpr uint16_t kDrawId = 0xA772, kDigitId = 0x8789;

// Slot offsets of the actors in the scenes.
constexpr uint16_t kTimer = 0x0020, kChild = 0x0024, kToken = 0x0028, kCounter = 0x002C, kLinked = 0x0030;

// What the stubs log after their id: A, X, Y and the data bank (drawer), or
// A, X, DP $4C and DP $4E (digit drawer).
struct Call {
  uint16_t id, a, x, y, extra;
  bool operator==(const Call&) const = default;
};

QEL_TEST_PRINTABLE_ROW(Call)

std::vector<Call> calls(const MachineOutcome& o) { return qel_test::read_rows<Call>(o.wram); }

// Logging stubs for the single-sprite drawer (long, keeps no register for
// its caller: it returns with A, X, Y and the carry changed, and its
// position words at DP $90 and $92) and the digit drawer (near; it returns
// Y = the old write pointer, which the stub does not advance, and A, X and
// the carry changed).
std::vector<qel_test::Stub> logging_stubs() {
  using qel_test::Stub;
  return {
      // "it keeps X / 16 - 256 in direct page $90 and A / 16 - 256 in direct page $92"; "Saves and restores the
      // data bank; its callers rely on no register after the call."
      Stub{.at = 0xBBA772, .logs = {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY, qel_test::kLogDataBank},
           .spoils = qel_test::kSpoilAll, .scratch = {0x90, 0x92}},
      // "Returns with Y = the old pointer."
      Stub{.at = 0xB88789, .near = true,
           .logs = {qel_test::kLogA, qel_test::kLogX, qel_test::log_dp(0x4C), qel_test::log_dp(0x4E)},
           .work = " LDY $8E", .spoils = qel_test::kSpoilA | qel_test::kSpoilX | qel_test::kSetCarry},
  };
}

// A single-sprite drawer whose every pose is one entry: the stated position
// form (word / 16 - 256) and the actor's attribute word at the write pointer.
const char* kOneEntryDrawer = R"(
  org $BB:A772
  PHA
  TXA; LSR A; LSR A; LSR A; LSR A; SEC; SBC #$0100; STA $90
  PLA; LSR A; LSR A; LSR A; LSR A; SEC; SBC #$0100; STA $92
  LDX $8E
  LDA $92; XBA; AND #$FF00; STA $94; LDA $90; AND #$00FF; ORA $94; STA $7E0000,X
  LDA $0C69,Y; STA $7E0002,X
  TXA; CLC; ADC #$0004; STA $8E
  LDX #$BEEF; LDY #$F00D; RTL
)";

void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }

// Position words of the form the drawer takes: 16 x (pixel + 256).
constexpr uint16_t pos(int pixel) { return static_cast<uint16_t>(16 * (pixel + 256)); }

class HudImagesTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::hud_oam_hud_images}, kImageRoutines);
  }
  static qel_test::RunOptions longcall() { return {.call_kind = kCallKindJsl}; }
};

// ---- timer and animal-token images ----

struct TokenScene {
  const char* name;
  uint16_t timer = 0, child = kChild;
  uint16_t token = 0, count = 0;
  uint8_t db = 0x80;
};

// Every image position word distinct: field base + slot offset.
void fill_positions() {
  for (const uint16_t slot : {kTimer, kChild, kToken, kCounter, kLinked, uint16_t{0}}) {
    for (const uint16_t field : {wram::Sprite_XPos, wram::Sprite_CurrentOamZ, wram::Sprite_XSpeed,
                                 wram::Sprite_Var0EBD, wram::Sprite_TargetXSpeed, wram::Sprite_Var0F59,
                                 wram::Sprite_Var145D}) {
      set16(static_cast<uint16_t>(field + slot), static_cast<uint16_t>(field * 8 + slot));
    }
  }
}
uint16_t position(uint16_t field, uint16_t slot) { return static_cast<uint16_t>(field * 8 + slot); }

std::vector<Call> token_model(const TokenScene& s) {
  std::vector<Call> log;
  const auto draw = [&](uint16_t slot, uint16_t xf, uint16_t af) {
    log.push_back({kDrawId, position(af, slot), position(xf, slot), slot, s.db});
  };
  if (s.timer != 0) {
    draw(s.timer, wram::Sprite_XPos, wram::Sprite_Var145D);
    draw(s.child, wram::Sprite_XPos, wram::Sprite_Var145D);
  }
  if (s.token == 0 || s.count == 0) return log;
  if (s.count >= 3) draw(s.token, wram::Sprite_TargetXSpeed, wram::Sprite_Var0F59);
  if (s.count >= 2) draw(s.token, wram::Sprite_XSpeed, wram::Sprite_Var0EBD);
  draw(s.token, wram::Sprite_XPos, wram::Sprite_CurrentOamZ);
  return log;
}

TEST_F(HudImagesTest, TimerChildAndTokenImagesInTheStatedOrder) {
  qel_test::place_stubs(h, logging_stubs());
  const TokenScene scenes[] = {
      {.name = "neither timer nor token"},
      {.name = "timer and its child", .timer = kTimer},
      {.name = "timer whose child slot is 0 still draws it", .timer = kTimer, .child = 0},
      {.name = "token count 0", .token = kToken, .count = 0},
      {.name = "token count 1", .token = kToken, .count = 1},
      {.name = "token count 2: second, first", .token = kToken, .count = 2},
      {.name = "token count 3: third, second, first", .token = kToken, .count = 3},
      {.name = "token count 5 draws three", .token = kToken, .count = 5},
      {.name = "token count $8000 draws three (unsigned)", .token = kToken, .count = 0x8000},
      {.name = "timer and three tokens", .timer = kTimer, .token = kToken, .count = 3},
      {.name = "count set but no token slot", .token = 0, .count = 3},
      {.name = "caller's data bank $B8", .timer = kTimer, .token = kToken, .count = 2, .db = 0xB8},
  };
  for (const TokenScene& s : scenes) {
    SCOPED_TRACE(s.name);
    h.on_start([&s](CpuState& c) {
      fill_positions();
      set16(wram::HUD_TimerSlot, s.timer);
      set16(static_cast<uint16_t>(wram::Sprite_Var14C5 + kTimer), s.child);
      set16(wram::HUD_AnimalTokenSlot, s.token);
      set16(static_cast<uint16_t>(wram::Sprite_Var14F9 + kToken), s.count);
      set16(static_cast<uint16_t>(wram::Sprite_Var14F9 + 0), s.count);
      qel_test::clear_live_log();
      c.db = s.db;
    });
    const MachineOutcome o = qel_test::run_both(h, kTimerAndTokens, longcall());
    EXPECT_EQ(calls(o), token_model(s));
    EXPECT_EQ(o.db, s.db);  // the caller's data bank stays
    // From the pattern nothing changes but the drawer's log: its entries
    // are the drawer's to write.
    qel_test::expect_declared_changes(h, kTimerAndTokens, {}, longcall());
  }
}

// ---- lives counter and digits ----

struct LivesScene {
  const char* name;
  uint16_t slot = kCounter, linked = 0;
  uint16_t vertical = 0x0A00;
  uint16_t lives = 7;
  uint16_t attr = 0x3A00;
};

constexpr uint16_t kDpSentinel = 0x5A5A;

struct LivesAfter {
  std::vector<Call> log;
  uint16_t dp4c = kDpSentinel, dp4e = kDpSentinel;
};

LivesAfter lives_model(const LivesScene& s) {
  LivesAfter after;
  if (s.slot == 0 || (s.slot & 0x8000)) return after;
  const auto draw = [&](uint16_t slot, uint16_t vertical) {
    after.log.push_back({kDrawId, vertical, position(wram::Sprite_XPos, slot), slot, 0x00B8});
  };
  draw(s.slot, s.vertical);
  if (s.linked != 0) draw(s.linked, position(wram::Sprite_CurrentOamZ, s.linked));
  if (s.vertical < 0x0920 || (s.lives & 0x8000)) return after;
  const unsigned n = s.lives > 99 ? 99 : s.lives;
  after.dp4c = static_cast<uint16_t>((((s.vertical >> 4) - 0xA2) & 0xFF) << 8);
  after.dp4e = static_cast<uint16_t>((s.attr & 0xFE00) | 0x3000);
  const auto digit = [&](unsigned d, uint16_t x) { after.log.push_back({kDigitId, uint16_t(d), x, after.dp4c, after.dp4e}); };
  if (n / 10 == 0) {
    digit(n % 10, 220);
  } else {
    digit(n / 10, 215);
    digit(n % 10, 225);
  }
  return after;
}

void apply(const LivesScene& s) {
  fill_positions();
  set16(wram::HUD_LivesCounterSlot, s.slot);
  const uint16_t base = (s.slot & 0x8000) ? 0 : s.slot;
  set16(static_cast<uint16_t>(wram::Sprite_Var14F9 + base), s.linked);
  set16(static_cast<uint16_t>(wram::Sprite_CurrentOamZ + base), s.vertical);
  set16(wram::HUD_LivesShown, s.lives);
  set16(wram::HUD_SpriteAttr, s.attr);
  set16(0x004C, kDpSentinel);
  set16(0x004E, kDpSentinel);
  qel_test::clear_live_log();
}

TEST_F(HudImagesTest, LivesCounterImagesAndDigitCalls) {
  qel_test::place_stubs(h, logging_stubs());
  const LivesScene scenes[] = {
      {.name = "no counter", .slot = 0},
      {.name = "counter slot with bit 15 (extra life pending)", .slot = 0x802C},
      {.name = "lives 0: one digit at 220", .lives = 0},
      {.name = "lives 7: one digit at 220", .lives = 7},
      {.name = "lives 9", .lives = 9},
      {.name = "lives 10: 1 at 215, 0 at 225", .lives = 10},
      {.name = "lives 99", .lives = 99},
      {.name = "lives 100 shows 99", .lives = 100},
      {.name = "lives 250 shows 99", .lives = 250},
      {.name = "lives $7FFF shows 99", .lives = 0x7FFF},
      {.name = "lives $FFFF: no digits", .lives = 0xFFFF},
      {.name = "lives $8000: no digits", .lives = 0x8000},
      {.name = "second actor drawn with the counter", .linked = kLinked, .lives = 42},
      {.name = "vertical $091F: images, no digits", .linked = kLinked, .vertical = 0x091F},
      {.name = "vertical $0920: digits at Y byte $F0", .vertical = 0x0920, .lives = 3},
      {.name = "vertical $0D00: digits at Y byte $2E", .vertical = 0x0D00, .lives = 56},
      {.name = "vertical $FFF0: Y byte wraps", .vertical = 0xFFF0, .lives = 12},
      {.name = "palette 5, priority 3, tile bits set", .lives = 34, .attr = 0x3A7F},
      {.name = "priority 0 still gives priority 3", .lives = 34, .attr = 0x0A00},
      {.name = "flip bits pass into the digits", .lives = 8, .attr = 0xC400},
  };
  for (const LivesScene& s : scenes) {
    SCOPED_TRACE(s.name);
    h.on_start([&s](CpuState& c) {
      apply(s);
      c.db = 0x80;
    });
    const MachineOutcome o = qel_test::run_both(h, kLives, longcall());
    const LivesAfter want = lives_model(s);
    EXPECT_EQ(calls(o), want.log);
    EXPECT_EQ(word(o, 0x004C), want.dp4c);
    EXPECT_EQ(word(o, 0x004E), want.dp4e);
    EXPECT_EQ(o.db, 0xB8);  // set at entry and left so, also when nothing is drawn
    // From the pattern: DP $4C and DP $4E when digits are drawn, and the
    // divider's $4204-$4206.
    qel_test::expect_declared_changes(h, kLives,
                                      {.results = {qel_test::dp_cells(0x4C), qel_test::dp_cells(0x4E)},
                                       .io = {0x4204, 0x4205, 0x4206}},
                                      longcall());
  }
}

TEST_F(HudImagesTest, StatedEdgeValuesOfTheDigitWords) {
  // Independent spot checks of the stated values: $0920 gives the Y byte $F0;
  // palette 5 priority 3 with no flips gives attribute $3A00; priority 0 is
  // raised to 3.
  qel_test::place_stubs(h, logging_stubs());
  struct Edge {
    uint16_t vertical, attr, dp4c, dp4e;
  } const edges[] = {{0x0920, 0x3A55, 0xF000, 0x3A00}, {0x0A20, 0x0A00, 0x0000, 0x3A00}, {0x0B00, 0x0000, 0x0E00, 0x3000}};
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.vertical);
    const LivesScene s{.name = "edge", .vertical = e.vertical, .lives = 5, .attr = e.attr};
    h.on_start([&s](CpuState&) { apply(s); });
    const MachineOutcome o = qel_test::run_both(h, kLives, longcall());
    EXPECT_EQ(word(o, 0x004C), e.dp4c);
    EXPECT_EQ(word(o, 0x004E), e.dp4e);
  }
}

TEST_F(HudImagesTest, FrameDeadlinesYieldAtTheEntriesAndEndAsTheWholeRun) {
  qel_test::place_stubs(h, logging_stubs());
  const std::vector<uint64_t> offsets = {0, 1, 8, 40, 120, 300, 700, 1500, 4000};
  {
    SCOPED_TRACE("timer and tokens");
    h.on_start([](CpuState&) {
      fill_positions();
      set16(wram::HUD_TimerSlot, kTimer);
      set16(static_cast<uint16_t>(wram::Sprite_Var14C5 + kTimer), kChild);
      set16(wram::HUD_AnimalTokenSlot, kToken);
      set16(static_cast<uint16_t>(wram::Sprite_Var14F9 + kToken), 3);
      qel_test::clear_live_log();
    });
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, kTimerAndTokens, offsets, longcall());
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, kTimerAndTokens);
  }
  {
    SCOPED_TRACE("lives and digits");
    const LivesScene s{.name = "cut", .linked = kLinked, .lives = 47};
    h.on_start([&s](CpuState&) { apply(s); });
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, kLives, offsets, longcall());
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, kLives);
  }
}

// ---- the lives display in the sprite table ----

struct Entry {
  uint16_t position, tile;
  bool operator==(const Entry&) const = default;
};
QEL_TEST_PRINTABLE_ROW(Entry)

// The entries the HUD layout gives for the counter image (one entry per pose
// here) and the digits: tens at X 215 and ones at 225, or one digit at 220;
// the upper tile $66 + d at the Y byte vertical/16 - $A2, the lower tile
// $76 + d eight lines below; the HUD attribute's palette and flips with
// priority 3.
std::vector<Entry> layout(int x_pixel, uint16_t vertical, uint16_t counter_attr, unsigned lives, uint16_t hud_attr) {
  std::vector<Entry> e;
  const int y_pixel = vertical / 16 - 256;
  e.push_back({static_cast<uint16_t>((x_pixel & 0xFF) | (y_pixel & 0xFF) << 8), counter_attr});
  const unsigned shown = lives > 99 ? 99 : lives;
  const unsigned y = ((vertical >> 4) - 0xA2) & 0xFF;
  const uint16_t attr = static_cast<uint16_t>((hud_attr & 0xFE00) | 0x3000);
  const auto digit = [&](unsigned d, unsigned x) {
    e.push_back({static_cast<uint16_t>(x | y << 8), static_cast<uint16_t>((0x66 + d) | attr)});
    e.push_back({static_cast<uint16_t>(x | ((y + 8) & 0xFF) << 8), static_cast<uint16_t>((0x76 + d) | attr)});
  };
  if (shown < 10) {
    digit(shown, 220);
  } else {
    digit(shown / 10, 215);
    digit(shown % 10, 225);
  }
  return e;
}

TEST_F(HudImagesTest, LivesDisplayEntriesFollowTheHudLayout) {
  // The real digit drawer (its body) and a one-entry single-sprite drawer;
  // the lives go 9 -> 10 (one digit becomes two) and past 99 (capped).
  qel_test::add_routines(h, kDigitRoutines);
  h.place(qel_listing::placed_objects_hud_digits);
  h.place(kOneEntryDrawer);
  constexpr uint16_t kCounterAttr = 0x3C40, kHudAttr = 0x3A00, kVertical = 0x0D40;
  constexpr int kXPixel = 200;
  for (const unsigned lives : {9u, 10u, 99u, 100u, 123u}) {
    SCOPED_TRACE(lives);
    h.on_start([lives](CpuState& c) {
      set16(wram::HUD_LivesCounterSlot, kCounter);
      set16(static_cast<uint16_t>(wram::Sprite_Var14F9 + kCounter), 0);
      set16(static_cast<uint16_t>(wram::Sprite_XPos + kCounter), pos(kXPixel));
      set16(static_cast<uint16_t>(wram::Sprite_CurrentOamZ + kCounter), kVertical);
      set16(static_cast<uint16_t>(wram::Sprite_OamAttr + kCounter), kCounterAttr);
      set16(wram::HUD_LivesShown, static_cast<uint16_t>(lives));
      set16(wram::HUD_SpriteAttr, kHudAttr);
      set16(wram::OAM_WritePointer, 0x0240);
      for (uint16_t a = wram::OAM_Buffer; a < 0x0420; a += 2) set16(a, 0xEEEE);
      c.db = 0x80;
    });
    const MachineOutcome o = qel_test::run_both(h, kLives, longcall());
    const std::vector<Entry> want = layout(kXPixel, kVertical, kCounterAttr, lives, kHudAttr);
    std::vector<Entry> got;
    for (uint16_t a = 0x0240; a < 0x0240 + 4 * (want.size() + 1); a += 4) got.push_back({word(o, a), word(o, a + 2u)});
    std::vector<Entry> expected = want;
    expected.push_back({0xEEEE, 0xEEEE});  // nothing written past the display
    EXPECT_EQ(got, expected);
    EXPECT_EQ(word(o, wram::OAM_WritePointer), 0x0240 + 4 * want.size());
    EXPECT_EQ(word(o, 0x0200), 0xEEEE);  // nothing before the pointer
  }
}

}  // namespace
