// The late sprite draw list: the walk over the listed actors (last first,
// empty entries skipped, the list kept while the freeze mode holds it) and
// the column each actor is drawn as (tile $060 pieces 16 lines apart from
// the actor's point up to the top edge, cut to the free sprite entries, the
// size bit set in the high table), with the widescreen cull and size hooks.
// Every native run is the body against the interpreter on the same image;
// the sprite table is checked against a model written from the stated
// steps, and the widened view against the stated hook values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "game/hud_oam/hud_oam_late_draw.bodies.h"
#include "game/hud_oam/hud_oam_late_draw.image.h"
#include "game/tests/dispatch_records.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "host/ws_view.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/plain_image_run.h"
#include "testsupport/test_env.h"

namespace {

using namespace qel_test::fixture_names;

const qel_test::RoutineRow kLateDrawRoutines[] = {
#include "game/hud_oam/hud_oam_late_draw.routine_rows.inc"
};

constexpr uint32_t kWalk = 0x80A7BE, kColumn = 0x80A7ED;
constexpr uint32_t kAppend = 0xBFEEB7;   // the rope's append (another share): a stub here
constexpr uint32_t kRopeFrame = 0xBFF000;  // a driver: appends, then the walk
constexpr uint16_t kOffsetX = 0x0050, kOffsetY = 0x0052;
constexpr uint16_t kCamX = 0x0300, kCamY = 0x0100, kYBase = 0x0200;
constexpr uint16_t kCurrentSlot = 0x0082;

void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }

// The size bit of OAM entry n and the high-table word holding it, as the
// console lays out the high table.
uint16_t high_word_of(unsigned n) { return static_cast<uint16_t>(0x0400 + 2 * (n / 8)); }
uint16_t size_mask_of(unsigned n) { return static_cast<uint16_t>(2u << (2 * (n % 8))); }

// The synthetic image: the listing, the high-bits records at $80:A543, the
// append stub at $BF:EEB7 (X = count; entry X = current slot; count + 2,
// 0 at 16) and a frame driver that appends the slots of a table and runs
// the walk through a trampoline in bank $80.
void place(DiffHarness& h) {
  h.place(qel_listing::hud_oam_late_draw);
  std::string table = "org $80:A543\n";
  for (unsigned n = 0; n < 128; ++n) {
    char line[40];
    std::snprintf(line, sizeof line, "  dw $%04X, $%04X\n", high_word_of(n), size_mask_of(n));
    table += line;
  }
  h.place(table);
  h.place(
      "org $BF:EEB7\n"
      "  LDX $1B29; LDA $82; STA $1B2B,X; INX; INX; CPX #$0010; BNE keep; LDX #$0000\n"
      "keep: STX $1B29; RTS\n"
      "org $BF:F000\n"
      "  LDY #$0000\n"
      "next: LDA $1E00,Y; CMP #$FFFF; BEQ walk; STA $82; PHY; JSR $EEB7; PLY; INY; INY; BRA next\n"
      "walk: JSL $80:F000; RTL\n"
      "org $80:F000\n"
      "  JSR $A7BE; RTL\n");
}
constexpr uint16_t kAppendTable = 0x1E00;  // slots the driver appends, $FFFF-ended

struct Actor {
  uint16_t slot;
  int x;  // screen X of the actor's point
  int y;  // screen Y of the actor's point
  uint16_t attr = 0x3000;
};

// Writes the actor so that its point is at (x, y) on the screen.
void put_actor(const Actor& a) {
  set16(static_cast<uint16_t>(wram::Sprite_XPos + a.slot), static_cast<uint16_t>(kCamX + a.x));
  set16(static_cast<uint16_t>(wram::Sprite_YPos + a.slot), static_cast<uint16_t>(kYBase - kCamY - a.y));
  set16(static_cast<uint16_t>(wram::Sprite_OamAttr + a.slot), a.attr);
}

void put_frame_state(uint16_t pointer) {
  set16(wram::Camera_X, kCamX);
  set16(wram::Camera_Y, kCamY);
  set16(wram::Level_YBase, kYBase);
  set16(wram::OAM_WritePointer, pointer);
  for (uint16_t a = 0x0200; a < 0x0400; ++a) qel_test::set_wram8(0x7E0000u + a, 0x5A);
  for (uint16_t a = 0x0400; a < 0x0420; ++a) qel_test::set_wram8(0x7E0000u + a, 0x00);
}

// The sprite table the stated steps leave: low table from $0200, high table
// from $0400, and the write pointer.
struct Table {
  std::vector<uint8_t> mem = std::vector<uint8_t>(0x220, 0);
  uint16_t pointer;
  uint8_t& at(uint16_t a) { return mem[a - 0x0200]; }
  uint16_t w(uint16_t a) const { return static_cast<uint16_t>(mem[a - 0x0200] | mem[a - 0x01FF] << 8); }
};

Table start_table(uint16_t pointer) {
  Table t;
  for (uint16_t a = 0x0200; a < 0x0400; ++a) t.at(a) = 0x5A;
  t.pointer = pointer;
  return t;
}

// One column from the stated steps. `extra` and `bias` describe the widened
// view (0, 0 when it is not ready).
void model_column(Table& t, const Actor& a, int extra = 0, int bias = 0) {
  const int x = a.x - 3;                  // the column's base: 3 left
  const int biased = x + extra - bias;    // the cull X
  if (biased < 0 || biased >= 256 + 2 * extra) return;
  int y = a.y - 41;                       // and 41 lines up
  int count;
  if (y < 0) {
    if (y < -15) return;
    count = 1;
  } else {
    if (y >= 0xE0) y = 0xE0 + (y & 0x0F);
    count = (y + 15) >> 4;
    if (count == 0) return;
  }
  const int free_entries = (0x0400 - t.pointer) / 4;
  if (free_entries < 0) return;
  const int n = std::min(count + 1, free_entries);
  const uint16_t attr = static_cast<uint16_t>((a.attr & 0xBE00) | 0x0060);
  for (int k = 0; k < n; ++k) {
    const uint16_t e = t.pointer;
    t.at(e) = static_cast<uint8_t>(x);
    t.at(e + 1) = static_cast<uint8_t>(y - 16 * k);
    t.at(e + 2) = static_cast<uint8_t>(attr);
    t.at(e + 3) = static_cast<uint8_t>(attr >> 8);
    const unsigned entry = (e - 0x0200) / 4;
    const uint16_t hw = high_word_of(entry), size = size_mask_of(entry), xhigh = size >> 1;
    uint16_t v = static_cast<uint16_t>(t.w(hw) | size);
    if (extra != 0) v = static_cast<uint16_t>((v & ~xhigh) | ((x & 0x100) ? xhigh : 0));
    t.at(hw) = static_cast<uint8_t>(v);
    t.at(hw + 1) = static_cast<uint8_t>(v >> 8);
    t.pointer = static_cast<uint16_t>(e + 4);
  }
}

void expect_table(const MachineOutcome& o, const Table& t) {
  for (uint16_t a = 0x0200; a < 0x0420; ++a) EXPECT_EQ(o.wram[a], t.mem[a - 0x0200]) << std::hex << "at $" << a;
  EXPECT_EQ(word(o, wram::OAM_WritePointer), t.pointer);
}

class LateDrawTest : public ::testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
  void TearDown() override {
    Qel1VideoSetTerrainReady(0);
    Qel1VideoSetPresentationBias(0);
    Qel1VideoSetWidescreen(0);
    Qel1VideoSetAspect(kQel1Aspect4x3);
  }

  // One column through the body against the interpreter.
  MachineOutcome column(const Actor& a, uint16_t pointer = 0x0200) {
    DiffHarness h;
    place(h);
    qel_test::add_routines(h, kLateDrawRoutines);
    const auto start = [a, pointer](CpuState& c) {
      put_frame_state(pointer);
      put_actor(a);
      set16(kOffsetX, 3);
      set16(kOffsetY, 0x28);
      c.x = a.slot;
    };
    const MachineOutcome o = qel_test::run_against_plain_image(h, place, start, kColumn);
    // From the pattern: the sprite table with its high table and the write
    // pointer; the scratch DP $4C (the pieces' word), DP $56 (the free
    // entries), DP $76 (the screen X, then the piece's position word) and
    // DP $78 (the base's screen Y).
    const MachineOutcome patterned = qel_test::run_against_plain_image(h, place, start, kColumn, {.patterned = true});
    EXPECT_EQ(qel_test::undeclared_changes(
                  h, patterned,
                  {.results = {qel_test::wram_cells(0x0200, 0x0220), qel_test::wram_cells(wram::OAM_WritePointer)},
                   .scratch = {qel_test::dp_cells(0x4C), qel_test::dp_cells(0x56), qel_test::dp_cells(0x76, 4)}}),
              "");
    return o;
  }

  // The rope's frame (long call) on a fresh machine through the body
  // against the interpreter; `prepare` sets the list, the appends and the
  // actors.
  static MachineOutcome rope_frame(const std::function<void(CpuState&)>& prepare) {
    return qel_test::run_fresh_against_plain_image(place, kLateDrawRoutines, prepare, kRopeFrame,
                                                   {.call_kind = kCallKindJsl});
  }
};

TEST(LateDrawRecords, EveryRoutineHasItsRecordWithItsM0X0Body) { qel_test::expect_m0x0_records(kLateDrawRoutines); }

// The column's pieces by the screen point of its base (x - 3, y - 41): the
// cull at the screen's edges, the pieces up to the top edge, a low base
// brought into 224-239.
TEST_F(LateDrawTest, ColumnPiecesFollowTheBaseOnTheScreen) {
  const struct {
    int base_x, base_y;
    std::vector<uint8_t> y_bytes;  // the pieces' Y bytes, lowest first; empty: nothing drawn
  } kCases[] = {
      {0, 100, {100, 84, 68, 52, 36, 20, 4, 0xF4}},
      {255, 100, {100, 84, 68, 52, 36, 20, 4, 0xF4}},
      {-1, 100, {}},
      {256, 100, {}},
      {100, -15, {0xF1, 0xE1}},
      {100, -16, {}},
      {100, 0, {}},
      {100, 1, {1, 0xF1}},
      {100, 16, {16, 0}},
      {100, 17, {17, 1, 0xF1}},
      {100, 239, {239, 223, 207, 191, 175, 159, 143, 127, 111, 95, 79, 63, 47, 31, 15, 0xFF}},
      {100, 300, {236, 220, 204, 188, 172, 156, 140, 124, 108, 92, 76, 60, 44, 28, 12, 0xFC}},
      {100, -300, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "base " << c.base_x << "," << c.base_y);
    qel_test::reset_runtime();
    const Actor a{0x0010, c.base_x + 3, c.base_y + 41, 0x3400};
    const MachineOutcome o = column(a);
    Table t = start_table(0x0200);
    model_column(t, a);
    expect_table(o, t);
    // The stated pieces, directly.
    ASSERT_EQ(word(o, wram::OAM_WritePointer), 0x0200 + 4 * c.y_bytes.size());
    for (size_t k = 0; k < c.y_bytes.size(); ++k) {
      EXPECT_EQ(o.wram[0x0200 + 4 * k], static_cast<uint8_t>(c.base_x)) << k;
      EXPECT_EQ(o.wram[0x0201 + 4 * k], c.y_bytes[k]) << k;
      EXPECT_EQ(word(o, static_cast<uint16_t>(0x0202 + 4 * k)), 0x3460) << k;
    }
  }
}

// The pieces' attribute word keeps palette, priority and vertical flip.
TEST_F(LateDrawTest, PiecesShowTileSixtyWithTheActorsPaletteAndVerticalFlip) {
  const struct {
    uint16_t attr, expected;
  } kCases[] = {
      {0xC3FF, 0x8260},  // both flips, priority 0, palette 1, any tile
      {0x3E00, 0x3E60},
      {0x41AB, 0x0060},
      {0xFFFF, 0xBE60},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.attr);
    qel_test::reset_runtime();
    const MachineOutcome o = column({0x0014, 80, 100, c.attr});
    ASSERT_GT(word(o, wram::OAM_WritePointer), 0x0200);
    for (uint16_t e = 0x0200; e < word(o, wram::OAM_WritePointer); e += 4) EXPECT_EQ(word(o, e + 2), c.expected);
  }
}

// A nearly full table: the lowest pieces fit, nothing at or past $0400.
TEST_F(LateDrawTest, FullSpriteTableCutsThePiecesNearestTheTop) {
  const Actor a{0x0010, 60, 41 + 64, 0x3000};  // base Y 64: five pieces
  const struct {
    uint16_t pointer;
    size_t drawn;
  } kCases[] = {{0x03F8, 2}, {0x03EC, 5}, {0x0400, 0}, {0x0404, 0}, {0x0200, 5}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pointer);
    qel_test::reset_runtime();
    const MachineOutcome o = column(a, c.pointer);
    Table t = start_table(c.pointer);
    model_column(t, a);
    expect_table(o, t);
    EXPECT_EQ(word(o, wram::OAM_WritePointer), c.pointer >= 0x0400 ? c.pointer : c.pointer + 4 * c.drawn);
    if (c.drawn > 0) {
      EXPECT_EQ(o.wram[c.pointer + 1], 64);  // the lowest piece first
    }
  }
}

// The walk through the rope's appends: the slots appended A, B, C with a 0
// between are drawn C, B, A; the list is emptied unless the freeze mode
// holds it.
TEST_F(LateDrawTest, AppendedActorsAreDrawnLastFirstAndTheListEmptied) {
  const Actor actors[] = {{0x0010, 40, 120, 0x3000}, {0x0020, 90, 100, 0x3200}, {0x0030, 150, 80, 0x3400}};
  const uint16_t appended[] = {0x0010, 0x0020, 0x0000, 0x0030};  // count 8 after four appends
  for (const uint16_t freeze : {0x0000, 0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0xFFFE, 0xFFFF}) {
    SCOPED_TRACE(testing::Message() << std::hex << freeze);
    const MachineOutcome o = rope_frame([&](CpuState&) {
          put_frame_state(0x0210);
          for (const Actor& a : actors) put_actor(a);
          set16(wram::Sprite_FreezeMode, freeze);
          set16(wram::Sprite_DrawList, 0);
          for (uint16_t k = 0; k < 8; ++k) set16(static_cast<uint16_t>(wram::Sprite_DrawListEntries + 2 * k), 0x7777);
          for (size_t k = 0; k < 4; ++k) set16(static_cast<uint16_t>(kAppendTable + 2 * k), appended[k]);
          set16(kAppendTable + 8, 0xFFFF);
          set16(kOffsetX, 0x1111);
          set16(kOffsetY, 0x2222);
        });
    Table t = start_table(0x0210);
    model_column(t, actors[2]);
    model_column(t, actors[1]);
    model_column(t, actors[0]);
    expect_table(o, t);
    EXPECT_EQ(word(o, kOffsetX), 3);
    EXPECT_EQ(word(o, kOffsetY), 0x28);
    const bool kept = (freeze & 0x000A) != 0;
    EXPECT_EQ(word(o, wram::Sprite_DrawList), kept ? 8 : 0);
    EXPECT_EQ(word(o, wram::Sprite_DrawListEntries), kept ? 0x0010 : 0);
    EXPECT_EQ(word(o, wram::Sprite_DrawListEntries + 2), 0x0020);
    EXPECT_EQ(word(o, wram::Sprite_DrawListEntries + 6), 0x0030);
    EXPECT_EQ(word(o, wram::Sprite_DrawListEntries + 8), 0x7777);
  }
}

// An empty list draws and writes nothing; eight appends read as empty; a
// ninth overwrites entry 0 and only that actor is drawn.
TEST_F(LateDrawTest, EmptyAndWrappedListsDrawWhatTheCountWordSays) {
  const struct {
    std::vector<uint16_t> appended;
    uint16_t count_after, entry0_after;
    bool drawn;
  } kCases[] = {
      {{}, 0, 0x0010, false},
      {{0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x20}, 0, 0x0010, false},
      {{0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x20}, 0, 0, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.appended.size() << " appends");
    const MachineOutcome o = rope_frame([&](CpuState&) {
          put_frame_state(0x0200);
          put_actor({0x0010, 40, 120});
          put_actor({0x0020, 90, 100});
          set16(wram::Sprite_FreezeMode, 0);
          set16(wram::Sprite_DrawList, 0);
          set16(wram::Sprite_DrawListEntries, 0x0010);
          for (size_t k = 0; k < c.appended.size(); ++k)
            set16(static_cast<uint16_t>(kAppendTable + 2 * k), c.appended[k]);
          set16(static_cast<uint16_t>(kAppendTable + 2 * c.appended.size()), 0xFFFF);
          set16(kOffsetX, 0x1111);
          set16(kOffsetY, 0x2222);
        });
    Table t = start_table(0x0200);
    if (c.drawn) model_column(t, {0x0020, 90, 100});
    expect_table(o, t);
    EXPECT_EQ(word(o, wram::Sprite_DrawList), c.count_after);
    EXPECT_EQ(word(o, wram::Sprite_DrawListEntries), c.entry0_after);
    EXPECT_EQ(word(o, kOffsetX), c.drawn ? 3 : 0x1111);
    EXPECT_EQ(word(o, kOffsetY), c.drawn ? 0x28 : 0x2222);
  }
}

// The hooks: with widescreen off, or on with the widened view not ready,
// the body gives the native table; ready with 26 extra pixels per side and
// no bias, screen X -26 to 281 is drawn and each piece's X bit 8 follows its
// true screen X.
TEST_F(LateDrawTest, WidescreenHooksWidenTheCullAndSetXBitEight) {
  const int kXs[] = {-40, -27, -26, -10, -1, 0, 128, 255, 256, 281, 282, 300};
  enum class View { Off, NotReady, Wide };
  for (const View view : {View::Off, View::NotReady, View::Wide}) {
    const bool wide = view == View::Wide;
    for (const int base_x : kXs) {
      SCOPED_TRACE(testing::Message() << (view == View::Off ? "off " : wide ? "wide " : "not ready ") << base_x);
      qel_test::reset_runtime();
      if (view == View::Off) {
        Qel1VideoSetWidescreen(0);
        Qel1VideoSetTerrainReady(1);
        Qel1VideoSetPresentationBias(0);
        ASSERT_EQ(Qel1VideoExtra(), 0);
      } else {
        Qel1VideoSetWidescreen(1);  // on at its default width, then 26 extra pixels
        Qel1VideoSetAspect(kQel1Aspect16x10);
        Qel1VideoSetTerrainReady(wide ? 1 : 0);
        Qel1VideoSetPresentationBias(0);
        if (wide) {
          ASSERT_EQ(Qel1VideoExtra(), 26);
        }
      }
      const Actor a{0x0018, base_x + 3, 41 + 37, 0x3000};  // base Y 37: four pieces
      DiffHarness h;
      place(h);
      qel_test::add_routines(h, kLateDrawRoutines);
      // Bits of other entries in the high words must survive.
      const auto start = [a](CpuState& c) {
        put_frame_state(0x0300);
        set16(0x0410, 0x5500);
        set16(0x0412, 0x5555);
        put_actor(a);
        set16(kOffsetX, 3);
        set16(kOffsetY, 0x28);
        c.x = a.slot;
      };
      h.on_start(start);
      const MachineOutcome o = h.run(kColumn);
      ASSERT_TRUE(o.finished);
      Table t = start_table(0x0300);
      t.at(0x0410) = 0x00;
      t.at(0x0412) = 0x55;
      t.at(0x0411) = t.at(0x0413) = 0x55;
      model_column(t, a, wide ? 26 : 0);
      expect_table(o, t);
      const bool drawn = wide ? base_x >= -26 && base_x <= 281 : base_x >= 0 && base_x <= 255;
      EXPECT_EQ(word(o, wram::OAM_WritePointer), drawn ? 0x0310 : 0x0300);
      if (drawn) {
        // Entries 64-67: the high word $0410, bits 0-7.
        const uint16_t hw = word(o, 0x0410);
        for (unsigned k = 0; k < 4; ++k) {
          EXPECT_EQ(o.wram[0x0300 + 4 * k], static_cast<uint8_t>(base_x)) << k;
          EXPECT_EQ((hw >> (2 * k + 1)) & 1, 1u) << k;  // size bit
          const unsigned xhigh = wide && (base_x & 0x100) ? 1 : 0;
          EXPECT_EQ((hw >> (2 * k)) & 1, xhigh) << k;
        }
        EXPECT_EQ(hw & 0xFF00, 0x5500);
      }
      if (wide && base_x == -10) {
        EXPECT_EQ(o.wram[0x0300], 0xF6);
        EXPECT_EQ(word(o, 0x0410) & 1, 1);
      }
      if (!wide) {
        // Not ready: the body gives what the interpreter gives.
        DiffHarness r;
        place(r);
        r.on_start(start);
        const MachineOutcome i = r.run(kColumn, {.way = qel_test::RunWay::Interpreted});
        EXPECT_EQ(qel_test::outcome_diff(i, o), "");
      }
      TearDown();
    }
  }
}

// The attribute word, the screen X and the two culls as the reference gives
// them, with the compare at $80:A809 and the return both culls branch to at
// $80:A877.
TEST(LateDrawLayout, CullsAndTheirReturnStandAtTheReferenceAddresses) {
  std::map<uint32_t, uint8_t> image;
  qel_listing::hud_oam_late_draw.each_byte([&](uint32_t a, uint8_t v) { image[a] = v; });
  // The bytes from an address, as hex; "--" where the listing places none.
  const auto bytes_at = [&](uint32_t from, size_t n) {
    std::string text;
    for (uint32_t a = from; a < from + n; ++a) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", image.count(a) ? image[a] : 0);
      text += (text.empty() ? "" : " ") + std::string(image.count(a) ? hex : "--");
    }
    return text;
  };
  EXPECT_EQ(bytes_at(kColumn, 0x21),
            "A9 60 00 "  // LDA #$0060
            "5D 69 0C "  // EOR $0C69,X
            "29 FF 41 "  // AND #$41FF
            "5D 69 0C "  // EOR $0C69,X
            "85 4C "     // STA $4C
            "BD 19 0B "  // LDA $0B19,X
            "38 "        // SEC
            "ED 8B 08 "  // SBC $088B
            "38 "        // SEC
            "E5 50 "     // SBC $50
            "85 76 "     // STA $76
            "30 6E "     // $80:A807 BMI $A877
            "C9 00 01 "  // $80:A809 CMP #$0100
            "10 69");    // BPL $A877
  EXPECT_EQ(bytes_at(0x80A877, 1), "60");  // RTS
  // The draw stays clear of the next routine at $80:A8AD.
  EXPECT_LT(image.rbegin()->first, 0x80A8ADu);
}

// A culled column returns through $80:A877: cut by a deadline, the body
// yields at the compare ($80:A809) or at that return, addresses the player's
// image begins instructions at, and the interpreter finishes from there.
TEST_F(LateDrawTest, CulledColumnsYieldOnlyAtTheReferenceAddresses) {
  const struct {
    int base_x;
    std::vector<uint32_t> yields;  // the distinct first yields of the cuts inside the column
  } kCases[] = {{-1, {kColumn, 0x80A877}}, {256, {kColumn, 0x80A809, 0x80A877}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.base_x);
    qel_test::reset_runtime();
    DiffHarness h;
    place(h);
    qel_test::add_routines(h, kLateDrawRoutines);
    const Actor a{0x0010, c.base_x + 3, 100};
    h.on_start([a](CpuState& cpu) {
      put_frame_state(0x0200);
      put_actor(a);
      set16(kOffsetX, 3);
      set16(kOffsetY, 0x28);
      cpu.x = a.slot;
    });
    std::vector<uint64_t> cuts;
    for (uint64_t at = 0; at <= 400; at += 2) cuts.push_back(at);
    std::vector<uint32_t> distinct;
    for (const uint32_t y : qel_test::expect_same_when_cut(h, kColumn, cuts)) {
      const bool in_column = y >= kColumn && y < 0x80A8AD;  // not the caller's return after the end
      if (in_column && std::find(distinct.begin(), distinct.end(), y) == distinct.end()) distinct.push_back(y);
    }
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(distinct, c.yields);
  }
}

// A yield at the frame deadline anywhere in the walk or a column ends as
// the whole run.
TEST_F(LateDrawTest, CutsEndAsTheWholeRun) {
  const auto prepare = [](CpuState& c) {
    put_frame_state(0x03E0);
    put_actor({0x0010, 40, 200});
    put_actor({0x0020, 90, 100});
    set16(wram::Sprite_FreezeMode, 0);
    set16(wram::Sprite_DrawList, 4);
    set16(wram::Sprite_DrawListEntries, 0x0010);
    set16(wram::Sprite_DrawListEntries + 2, 0x0020);
    set16(kOffsetX, 3);
    set16(kOffsetY, 0x28);
    c.x = 0x0010;
  };
  for (const uint32_t entry : {kWalk, kColumn}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    qel_test::reset_runtime();
    DiffHarness h;
    place(h);
    qel_test::add_routines(h, kLateDrawRoutines);
    h.on_start(prepare);
    const std::vector<uint32_t> yields =
        qel_test::expect_same_when_cut(h, entry, {0, 1, 8, 20, 60, 120, 200, 400, 800, 1600});
    for (const uint32_t y : yields) {
      if (y != 0 && (y & 0xFFFF00) == 0x80A700) {
        EXPECT_TRUE(y == kWalk || y == kColumn) << std::hex << y;
      }
    }
  }
}

}  // namespace
