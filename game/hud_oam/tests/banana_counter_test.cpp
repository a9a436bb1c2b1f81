// The HUD banana counter: the shown count steps toward the banana count one
// per frame, trades 100 bananas for an extra life (at once through the
// lives-counter sprite, or pending), counts to 999 in levels of flag bit 10,
// and draws its icon and left-aligned digits for 60 frames after a change.
// Every frame runs through the bodies against the same image run wholly in
// the interpreter; the outcome is checked against a model written from the
// stated behaviour and the HUD layout (icon at X 16 Y 8, digits from X 32 in
// steps of 8, top half at Y 8 and bottom half at Y 16).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "game/hud_oam/hud_oam_banana_counter.bodies.h"
#include "game/hud_oam/hud_oam_banana_counter.image.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/plain_image_run.h"
#include "testsupport/test_env.h"

namespace {

using namespace qel_test::fixture_names;

const qel_test::RoutineRow kRoutines[] = {
#include "game/hud_oam/hud_oam_banana_counter.routine_rows.inc"
};

constexpr uint32_t kUpdate = 0x80A345, kCount999 = 0x80A332, kStep = 0x80A38A, kRestart = 0x80A3B7, kDraw = 0x80A3BD;
constexpr uint32_t kLetterIcons = 0x80A743, kGiveLife = 0xB6A84B, kPaletteAcquire = 0xBDF1F0;
constexpr uint16_t kHudPaletteId = 0x86F2;
constexpr uint16_t kSlotBits = 0x0A00;  // what the palette stub returns: slot 5
constexpr uint16_t kHighTable = 0x0400;

// What the stubs log: the tag; for the palette acquire the A it got (the
// palette id; the other calls' A is not stated); for the extra life the
// banana count and the shown count it finds (the 100 taken off before it,
// the reset after it).
struct Call {
  uint16_t id, a, shown = 0;
  bool operator==(const Call&) const = default;
};
QEL_TEST_PRINTABLE_ROW(Call)

// The sprite table's high-bit records for the 128 entries: the high-table
// word of entry n and its size mask in that word.
std::string high_bits_table() {
  std::vector<uint16_t> words;
  for (unsigned n = 0; n < 128; ++n) {
    words.push_back(static_cast<uint16_t>(kHighTable + 2 * (n / 8)));
    words.push_back(static_cast<uint16_t>(1u << (2 * (n % 8) + 1)));
  }
  return qel_test::words_source(0x80A543, words);
}

// The callees keep nothing the counter relies on: every stub spoils A, X, Y
// and the carry, but the palette acquire, which answers in A (slot 5).
std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  const unsigned all = qel_test::kSpoilAll;
  return {
      Stub{.at = kLetterIcons, .near = true, .spoils = all},
      Stub{.at = kGiveLife,
           .logs = {qel_test::log_word(0x7E0000u + wram::Player_BananaCount),
                    qel_test::log_word(0x7E0000u + wram::HUD_BananaShown)},
           .spoils = all},
      Stub{.at = kPaletteAcquire, .logs = {qel_test::kLogA}, .work = " LDA #$0A00",
           .spoils = qel_test::kSpoilX | qel_test::kSpoilY | qel_test::kSetCarry},
  };
}

void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
void set8(uint16_t address, uint8_t value) { qel_test::set_wram8(0x7E0000u + address, value); }
uint8_t byte_at(const MachineOutcome& o, uint16_t address) { return o.wram[address]; }
bool negative(uint16_t v) { return (v & 0x8000) != 0; }

// The counter's state as the memory holds it.
struct Hud {
  uint16_t shown = 0;
  uint8_t digits[3] = {0, 0, 0};  // ones, tens, hundreds
  uint8_t above = 0x00;           // the byte $052E above the hundreds
  uint16_t timer = 0, attr = 0x3400, bananas = 0, flags = 0, lives_slot = 0x0010;
  uint16_t frame = 0, pointer = 0x0200;
  static Hud showing(uint16_t count) {
    Hud h;
    h.shown = count;
    h.set_digits(count);
    return h;
  }
  void set_digits(uint16_t count) {
    digits[0] = static_cast<uint8_t>(count % 10);
    digits[1] = static_cast<uint8_t>(count / 10 % 10);
    digits[2] = static_cast<uint8_t>(count / 100 % 10);
  }
};

void apply(const Hud& h, CpuState& st) {
  set16(wram::HUD_BananaShown, h.shown);
  for (int i = 0; i < 3; ++i) set8(static_cast<uint16_t>(wram::HUD_BananaDigits + i), h.digits[i]);
  set8(wram::HUD_BananaDigits + 3, h.above);
  set16(wram::HUD_BananaTimer, h.timer);
  set16(wram::HUD_SpriteAttr, h.attr);
  set16(wram::Player_BananaCount, h.bananas);
  set16(wram::Level_Flags, h.flags);
  set16(wram::HUD_LivesCounterSlot, h.lives_slot);
  set16(wram::FrameCounter, h.frame);
  set16(wram::OAM_WritePointer, h.pointer);
  // The sprite table holds a pattern, the high table bits of other entries.
  for (uint16_t a = wram::OAM_Buffer; a < kHighTable; a += 2) set16(a, 0x5A5A);
  for (uint16_t a = kHighTable; a < kHighTable + 0x20; a += 2) set16(a, 0x1111);
  qel_test::clear_live_log();
  // What the counter loads itself comes in as something else, the carry set.
  st.x = 0x1357;
  st.y = 0x2468;
  st.flag_c = 1;
  st.db = 0x80;
}

Hud read(const MachineOutcome& o, const Hud& before) {
  Hud h = before;
  h.shown = word(o, wram::HUD_BananaShown);
  for (int i = 0; i < 3; ++i) h.digits[i] = byte_at(o, static_cast<uint16_t>(wram::HUD_BananaDigits + i));
  h.above = byte_at(o, wram::HUD_BananaDigits + 3);
  h.timer = word(o, wram::HUD_BananaTimer);
  h.attr = word(o, wram::HUD_SpriteAttr);
  h.bananas = word(o, wram::Player_BananaCount);
  h.lives_slot = word(o, wram::HUD_LivesCounterSlot);
  h.pointer = word(o, wram::OAM_WritePointer);
  return h;
}

struct Entry {
  uint16_t position, tile;
  bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{pos " << std::hex << e.position << " tile " << e.tile << "}";
}

// One frame of the counter as the behaviour is stated.
struct Frame {
  Hud after;
  std::vector<Entry> entries;
  std::vector<Call> calls;
  bool icon_large = false;
};

Frame model(const Hud& in) {
  Frame f{in, {}, {}, false};
  Hud& h = f.after;
  f.calls.push_back({static_cast<uint16_t>(kLetterIcons), 0});
  bool restart = false;
  const auto reset = [&] {
    h.shown = 0;
    h.digits[0] = h.digits[1] = h.digits[2] = 0;
    h.above = 0;
    restart = true;
  };
  const auto step = [&] {
    ++h.shown;
    for (int i = 0; i < 3; ++i) {
      const unsigned d = h.digits[i] + 1u;
      if (d != 10) {
        h.digits[i] = static_cast<uint8_t>(d);
        restart = true;
        return;
      }
      h.digits[i] = 0;
    }
  };
  if (!negative(static_cast<uint16_t>(h.shown - h.bananas))) {
    if (h.timer == 0) return f;
  } else if (h.flags & 0x0400) {
    if (negative(static_cast<uint16_t>(h.shown - 999))) {
      step();
    } else {
      reset();
    }
  } else if (negative(static_cast<uint16_t>(h.shown - 99))) {
    step();
  } else {
    h.bananas = static_cast<uint16_t>(h.bananas - 100);
    const uint16_t v = static_cast<uint16_t>(h.lives_slot - 1);
    if (negative(v)) {
      h.lives_slot = v;
    } else {
      f.calls.push_back({static_cast<uint16_t>(kGiveLife), h.bananas, h.shown});
    }
    reset();
  }
  if (restart) h.timer = 60;
  --h.timer;
  if (h.attr == 0) {
    f.calls.push_back({static_cast<uint16_t>(kPaletteAcquire), kHudPaletteId});
    h.attr = kSlotBits | 0x3000;
  }
  // The picture: the icon, then the digits left-aligned without leading zeros.
  f.entries.push_back({0x0810, static_cast<uint16_t>((0x01E0 + 2 * ((h.frame >> 2) & 7)) | h.attr)});
  f.icon_large = true;
  int first = 2;
  while (first > 0 && (h.digits[first] & 0x0F) == 0) --first;
  uint16_t x = 32;
  for (int i = first; i >= 0; --i, x += 8) {
    const uint16_t tile = static_cast<uint16_t>((0x0066 + (h.digits[i] & 0x0F)) | h.attr);
    f.entries.push_back({static_cast<uint16_t>(0x0800 | x), tile});
    f.entries.push_back({static_cast<uint16_t>(0x1000 | x), static_cast<uint16_t>(tile | 0x0010)});
  }
  h.pointer = static_cast<uint16_t>(h.pointer + 4 * f.entries.size());
  return f;
}

// The calls in order, each with the A logged at it.
std::vector<Call> calls(const MachineOutcome& o) { return qel_test::read_rows<Call>(o.wram); }

class BananaCounterTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    place_all(h);
    qel_test::add_routines(h, kRoutines);
  }

  // The image; the stubs' code goes after what an earlier call placed, so
  // each harness takes it once.
  static void place_all(DiffHarness& d) {
    d.place(qel_listing::hud_oam_banana_counter);
    d.place(high_bits_table());
    qel_test::place_stubs(d, stubs());
  }

  MachineOutcome run(const Hud& hud, uint32_t entry = kUpdate) {
    return qel_test::run_against_plain_image(
        h, [](DiffHarness& d) { place_all(d); }, [hud](CpuState& st) { apply(hud, st); }, entry);
  }

  // One frame through the bodies, checked against the model; returns the
  // state the frame leaves.
  Hud frame(const Hud& in) {
    const Frame want = model(in);
    const MachineOutcome o = run(in);
    const Hud got = read(o, in);
    EXPECT_EQ(got.shown, want.after.shown);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(got.digits[i], want.after.digits[i]) << "digit " << i;
    EXPECT_EQ(got.above, want.after.above);
    EXPECT_EQ(got.timer, want.after.timer);
    EXPECT_EQ(got.attr, want.after.attr);
    EXPECT_EQ(got.bananas, want.after.bananas);
    EXPECT_EQ(got.lives_slot, want.after.lives_slot);
    EXPECT_EQ(got.pointer, want.after.pointer);
    EXPECT_EQ(calls(o), want.calls);
    std::vector<Entry> entries;
    for (uint16_t a = in.pointer; a < got.pointer && a < kHighTable; a += 4) {
      entries.push_back({word(o, a), word(o, static_cast<uint16_t>(a + 2))});
    }
    EXPECT_EQ(entries, want.entries);
    // Behind the counter's entries the table is untouched.
    EXPECT_EQ(word(o, got.pointer), 0x5A5A);
    // High table: only the icon's size bit is added.
    const unsigned n = (in.pointer - 0x0200u) / 4;
    for (uint16_t w = 0; w < 16; ++w) {
      uint16_t expect = 0x1111;
      if (want.icon_large && w == n / 8) expect |= static_cast<uint16_t>(1u << (2 * (n % 8) + 1));
      EXPECT_EQ(word(o, static_cast<uint16_t>(kHighTable + 2 * w)), expect) << "high word " << w;
    }
    expect_declared(in);
    return got;
  }

  // The same frame from the pattern: `HUD_BananaDigits` $0529-$052E (the
  // shown count and its digit bytes; a reset stores 0 into the words $0529,
  // $052B and $052D, that is into the bytes $0529-$052E), the display timer, the attribute bits, the banana count, the lives-counter
  // slot, the sprite table from the write pointer on with its high table,
  // and the pointer.
  void expect_declared(const Hud& in) {
    using qel_test::wram_cells;
    const MachineOutcome o = qel_test::run_against_plain_image(
        h, [](DiffHarness& d) { place_all(d); }, [in](CpuState& st) { apply(in, st); }, kUpdate, {.patterned = true});
    EXPECT_EQ(qel_test::undeclared_changes(
                  h, o,
                  {.results = {wram_cells(wram::HUD_BananaShown, 6),
                               wram_cells(wram::HUD_BananaTimer), wram_cells(wram::HUD_SpriteAttr),
                               wram_cells(wram::Player_BananaCount), wram_cells(wram::HUD_LivesCounterSlot),
                               wram_cells(in.pointer, kHighTable + 0x20u - in.pointer),
                               wram_cells(wram::OAM_WritePointer)}}),
              "");
  }
};

// A frame's start: the counter showing `shown` (its digits set from it, or
// all three 9 with `nines`), the rest of the state as named.
struct Case {
  const char* name;
  uint16_t shown = 5, bananas = 15, timer = 0, flags = 0, lives_slot = 0x0010, attr = 0x3400, pointer = 0x0200,
           frame = 0;
  uint8_t above = 0;
  bool nines = false;
};

Hud start(const Case& c) {
  Hud h = Hud::showing(c.shown);
  if (c.nines) h.digits[0] = h.digits[1] = h.digits[2] = 9;
  h.above = c.above;
  h.bananas = c.bananas;
  h.timer = c.timer;
  h.flags = c.flags;
  h.lives_slot = c.lives_slot;
  h.attr = c.attr;
  h.pointer = c.pointer;
  h.frame = c.frame;
  return h;
}

Hud base() { return start({.name = "base"}); }

const Case kCases[] = {
    {.name = "count reached, timer out: nothing drawn", .bananas = 5},
    {.name = "count reached, timer running: drawn", .bananas = 5, .timer = 30},
    {.name = "count above the banana count stays", .bananas = 3, .timer = 2},
    {.name = "step 5 to 6"},
    {.name = "step 9 to 10 carries", .shown = 9, .bananas = 12},
    {.name = "step 39 to 40", .shown = 39, .bananas = 41},
    {.name = "shown 7", .shown = 7, .bananas = 7, .timer = 9},
    {.name = "shown 40", .shown = 40, .bananas = 40, .timer = 9},
    {.name = "shown 305", .shown = 305, .bananas = 305, .timer = 9},
    {.name = "shown 100", .shown = 100, .bananas = 100, .timer = 1},
    {.name = "99 and 100 bananas: a life at once", .shown = 99, .bananas = 100},
    {.name = "99 and 105 bananas: 5 left, restart at 0", .shown = 99, .bananas = 105},
    {.name = "99 and 100 bananas, no lives counter: pending", .shown = 99, .bananas = 100, .lives_slot = 0},
    {.name = "99 and 100 bananas, a life already pending", .shown = 99, .bananas = 100, .lives_slot = 0xFFFF},
    {.name = "set above 99 by another routine: a life", .shown = 250, .bananas = 251},
    {.name = "flag bit 10: past 99 without a life", .shown = 99, .bananas = 150, .flags = 0x0400},
    {.name = "flag bit 10: 199 to 200", .shown = 199, .bananas = 300, .flags = 0x0C04},
    {.name = "flag bit 10: 999 starts again at 0", .shown = 999, .bananas = 1200, .flags = 0x0400},
    {.name = "other flag bits: a life at 99", .shown = 99, .bananas = 101, .flags = 0xFBFF},
    {.name = "digits 999 wrap to 000 without restarting the timer", .shown = 500, .bananas = 600, .flags = 0x0400,
     .nines = true},
    {.name = "the byte above the hundreds is kept by a step", .shown = 98, .bananas = 99, .above = 0xA5},
    {.name = "the byte above the hundreds is cleared by a reset", .shown = 99, .bananas = 120, .above = 0xA5},
    {.name = "no palette slot yet: acquired", .attr = 0},
    {.name = "after the light slots", .pointer = 0x0230},
    {.name = "entry 7: size bit in the first word's top pair", .pointer = 0x021C},
    {.name = "frame 3", .frame = 3},
    {.name = "frame 4", .frame = 4},
    {.name = "frame 31", .frame = 31},
    {.name = "frame 32", .frame = 32},
    {.name = "frame $FFFE", .frame = 0xFFFE},
    // On each side of and on the stated limits, and where a signed or an
    // unsigned compare would answer otherwise than the difference's sign.
    {.name = "flag bit 10: 998 steps to 999", .shown = 998, .bananas = 1200, .flags = 0x0400},
    {.name = "flag bit 10: 1000 starts again at 0", .shown = 1000, .bananas = 1200, .flags = 0x0400},
    {.name = "98 steps to 99", .shown = 98, .bananas = 150},
    {.name = "100 trades", .shown = 100, .bananas = 150},
    {.name = "difference $7FFF: not below by its sign", .bananas = 0x8006},
    {.name = "difference $8000: below", .bananas = 0x8005},
    {.name = "difference $8001: below", .shown = 0, .bananas = 0x7FFF},
    {.name = "shown $F000 below 99 by the difference's sign: a step", .shown = 0xF000, .bananas = 0xF010},
    {.name = "flag bit 10: shown $F000 below 999 by the sign: a step", .shown = 0xF000, .bananas = 0xF010,
     .flags = 0x0400},
    {.name = "lives slot 1: a life at once", .shown = 99, .bananas = 100, .lives_slot = 1},
    {.name = "lives slot $8000: a life at once (the slot less one is positive)", .shown = 99, .bananas = 100,
     .lives_slot = 0x8000},
    {.name = "lives slot $8001: pending, the slot less one kept", .shown = 99, .bananas = 100, .lives_slot = 0x8001},
    {.name = "timer $8000 runs", .bananas = 5, .timer = 0x8000},
};

TEST_F(BananaCounterTest, OneFrameFollowsTheStatedSteps) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    frame(start(c));
  }
}

// The picture from the HUD layout, written out for a few counts.
TEST_F(BananaCounterTest, PictureOfTheCounter) {
  struct Row {
    uint16_t count, frame, attr;
    std::vector<Entry> entries;
  };
  const std::vector<Row> rows = {
      {7, 0, 0x3400, {{0x0810, 0x35E0}, {0x0820, 0x346D}, {0x1020, 0x347D}}},
      {40, 4, 0x3200, {{0x0810, 0x33E2}, {0x0820, 0x326A}, {0x1020, 0x327A}, {0x0828, 0x3266}, {0x1028, 0x3276}}},
      {305,
       28,
       0x3000,
       {{0x0810, 0x31EE},
        {0x0820, 0x3069},
        {0x1020, 0x3079},
        {0x0828, 0x3066},
        {0x1028, 0x3076},
        {0x0830, 0x306B},
        {0x1030, 0x307B}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.count);
    Hud hud = Hud::showing(r.count);
    hud.bananas = r.count;
    hud.timer = 10;
    hud.frame = r.frame;
    hud.attr = r.attr;
    const MachineOutcome o = run(hud);
    std::vector<Entry> got;
    for (uint16_t a = 0x0200; a < word(o, wram::OAM_WritePointer); a += 4) {
      got.push_back({word(o, a), word(o, static_cast<uint16_t>(a + 2))});
    }
    EXPECT_EQ(got, r.entries);
    EXPECT_EQ(word(o, kHighTable), 0x1113);  // entry 0 large
  }
}

// Bananas raised from 5 to 15: 6, 7, ..., 15 on ten frames, then 59 more
// frames on screen, then nothing.
TEST_F(BananaCounterTest, CountsUpOnePerFrameThenStaysForSixtyFrames) {
  Hud hud = Hud::showing(5);
  hud.bananas = 15;
  for (uint16_t n = 6; n <= 15; ++n) {
    hud.pointer = 0x0200;
    hud.frame = static_cast<uint16_t>(hud.frame + 1);
    hud = frame(hud);
    EXPECT_EQ(hud.shown, n);
    EXPECT_EQ(hud.timer, 59);
  }
  int drawn = 0;
  for (int f = 0; f < 62; ++f) {
    hud.pointer = 0x0200;
    hud = frame(hud);
    if (hud.pointer != 0x0200) ++drawn;
  }
  EXPECT_EQ(drawn, 59);
  EXPECT_EQ(hud.timer, 0);
  EXPECT_EQ(hud.shown, 15);
}

// 98 bananas shown, then two more: 99 is drawn, then the trade gives one
// life and a single 0; later frames give no further life.
TEST_F(BananaCounterTest, HundredBananasTradeForOneLifeExactlyOnce) {
  for (const uint16_t slot : {uint16_t{0x0010}, uint16_t{0x0000}}) {
    SCOPED_TRACE(slot);
    Hud hud = Hud::showing(98);
    hud.bananas = 100;
    hud.lives_slot = slot;
    int lives = 0;
    std::vector<std::vector<Entry>> pictures;
    for (int f = 0; f < 5; ++f) {
      hud.pointer = 0x0200;
      const Frame want = model(hud);
      const MachineOutcome o = run(hud);
      for (const Call& c : calls(o)) lives += c.id == static_cast<uint16_t>(kGiveLife);
      std::vector<Entry> got;
      for (uint16_t a = 0x0200; a < word(o, wram::OAM_WritePointer); a += 4) {
        got.push_back({word(o, a), word(o, static_cast<uint16_t>(a + 2))});
      }
      EXPECT_EQ(got, want.entries);
      pictures.push_back(got);
      hud = frame(hud);
    }
    EXPECT_EQ(hud.bananas, 0);
    EXPECT_EQ(hud.shown, 0);
    if (slot) {
      EXPECT_EQ(lives, 1);
      EXPECT_EQ(hud.lives_slot, slot);
    } else {
      EXPECT_EQ(lives, 0);
      EXPECT_EQ(hud.lives_slot, 0xFFFF);
    }
    // Frame 1 shows 99, frame 2 a single 0 at X 32.
    const std::vector<Entry> ninety_nine = {{0x0810, 0x35E0}, {0x0820, 0x346F}, {0x1020, 0x347F},
                                            {0x0828, 0x346F}, {0x1028, 0x347F}};
    const std::vector<Entry> zero = {{0x0810, 0x35E0}, {0x0820, 0x3466}, {0x1020, 0x3476}};
    EXPECT_EQ(pictures[0], ninety_nine);
    EXPECT_EQ(pictures[1], zero);
  }
}

// The first draw with no palette slot acquires one with the HUD's id and
// keeps it; the next frame makes no further acquire.
TEST_F(BananaCounterTest, PaletteSlotAcquiredOnce) {
  Hud hud = base();
  hud.attr = 0;
  hud = frame(hud);
  EXPECT_EQ(hud.attr, kSlotBits | 0x3000);
  hud.pointer = 0x0200;
  const MachineOutcome o = run(hud);
  EXPECT_EQ(calls(o), (std::vector<Call>{{static_cast<uint16_t>(kLetterIcons), 0}}));
}

// Frame deadlines anywhere end as the whole interpreted run, and the bodies
// yield at the given entries of the flow.
TEST_F(BananaCounterTest, DeadlineCutsEndAsTheWholeRun) {
  struct Row {
    Case start;
    std::vector<uint32_t> entries;
  };
  const Row rows[] = {
      {{.name = "step"}, {kUpdate, kStep, kRestart, kDraw}},
      {{.name = "extra life", .shown = 99, .bananas = 100}, {kUpdate, kRestart, kDraw}},
      {{.name = "999 restart", .shown = 999, .bananas = 1000, .flags = 0x0400}, {kUpdate, kCount999, kRestart, kDraw}},
      {{.name = "timer running", .bananas = 5, .timer = 3, .attr = 0}, {kUpdate, kDraw}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.start.name);
    const Hud hud = start(r.start);
    h.on_start([hud](CpuState& st) { apply(hud, st); });
    // Every 6 clocks over the first 1,600, then spread over the rest.
    const std::vector<uint32_t> yields = qel_test::cut_all_through(h, kUpdate, {.cuts = 60, .dense = 267, .dense_step = 6});
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front(), kUpdate);
    for (const uint32_t e : r.entries) EXPECT_TRUE(qel_test::has(yields, e)) << qel_test::long_address(e);
  }
}

// Each continuation entered directly (as the flow's branches reach it) runs
// its body against the interpreter.
TEST_F(BananaCounterTest, ContinuationsEnteredDirectly) {
  struct Row {
    uint32_t entry;
    Case start;
  };
  const Row rows[] = {
      {kCount999, {.name = "998 of 999", .shown = 998, .bananas = 0, .flags = 0x0400}},
      {kCount999, {.name = "999 of 999", .shown = 999, .bananas = 0, .flags = 0x0400}},
      {kStep, {.name = "89", .shown = 89, .bananas = 0}},
      {kRestart, {.name = "12", .shown = 12, .bananas = 0}},
      {kDraw, {.name = "120 drawn", .shown = 120, .bananas = 0, .timer = 4, .attr = 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << qel_test::long_address(r.entry) << " " << r.start.name);
    const Hud hud = start(r.start);
    const MachineOutcome o = run(hud, r.entry);
    EXPECT_EQ(word(o, wram::OAM_WritePointer) > 0x0200, true);
  }
}

}  // namespace
