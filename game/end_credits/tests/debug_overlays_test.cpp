// The debug displays: the hexadecimal digit drawer, the blinking frame
// around the picked actor (alone and from the HUD builder), the palette
// table, the status, progress and camera overlays, the marker pair and the
// centred text line; each against the interpreter on its listing, the
// sprite entries checked against the stated layout; and deadline cuts.
#include <algorithm>
#include <bit>

#include "game/end_credits/tests/script_fixture.h"
#include "game/level_flow/level_flow_progress_flags.bodies.h"
#include "game/level_flow/level_flow_progress_flags.image.h"
#include "game/hud_oam/hud_oam_oam_frame.bodies.h"
#include "game/hud_oam/hud_oam_oam_frame.image.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace credits_script;

// One sprite as the two words it takes in the low table. The position word carries x in its low
// byte and y in its high byte, so $2010 is x $10, y $20. The defaulted comparison is what lets
// whole vectors of entries be checked with a single EXPECT_EQ.
struct Entry {
  uint16_t position, tile;
  bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << std::hex << "(pos $" << e.position << " tile $" << e.tile << ")";
}

// The digit tile table at $B8:9EE8: digit d is tile $40 + d.
uint16_t digit_tile(int d) { return static_cast<uint16_t>(0x0040 + d); }

// The four stated entries of a value at position p.
std::vector<Entry> hex_entries(uint16_t value, uint16_t p) {
  // Worked value: $1234 at $2010 gives tiles $3241, $3242, $3243, $3244 at $2010, $2018, $2020,
  // $2028. Leading zeros are drawn too, so a number takes four entries, 16 bytes, whatever its
  // value.
  std::vector<Entry> out;
  for (int i = 0; i < 4; ++i) {
    const int d = value >> (12 - 4 * i) & 0xF;
    // The step of 8 is added to the whole position word, so a carry out of x moves y: from $20FC
    // the second digit lands at $2104. The cast keeps the sum to 16 bits, as in $FFF8 + 8 = $0000.
    out.push_back({static_cast<uint16_t>(p + 8 * i), static_cast<uint16_t>(digit_tile(d) | 0x3200)});
  }
  return out;
}
// The order of the calls matters: the vectors are compared element by element with the table, so
// numbers must be appended in the order the overlay draws them.
void append(std::vector<Entry>& to, const std::vector<Entry>& more) { to.insert(to.end(), more.begin(), more.end()); }

// Reads the half-open range from `from` to `to`, four bytes an entry; equal bounds give an empty
// vector. Both bounds should be a whole number of entries apart, or the last one read reaches past
// `to`.
std::vector<Entry> entries(const MachineOutcome& o, uint16_t from, uint16_t to) {
  std::vector<Entry> out;
  for (uint16_t a = from; a < to; a += 4) out.push_back({low(o, a), low(o, static_cast<uint16_t>(a + 2))});
  return out;
}

constexpr uint16_t kUntouched = 0xEEEE;

// Common start of the cases: the code under test and the sixteen-word digit table the drawer looks
// its tiles up in. Call it after reset_runtime and before the run; a case then adds its own stubs
// and ROM bytes on top.
void image(DiffHarness& h) {
  place_all(h);
  std::vector<uint16_t> tiles;
  for (int d = 0; d < 16; ++d) tiles.push_back(digit_tile(d));
  put_words(h, 0xB89EE8, tiles);
}

// Every low-table entry marked untouched, so that stray writes show.
void mark_oam() {
  // The fill runs on to $041F, so the 32 bytes behind the 512-byte low table hold the marker as
  // well.
  for (uint16_t a = 0x0200; a < 0x0420; a += 2) put(a, kUntouched);
}

// From the pattern, with the case's start: only the entries from `from` to
// `to`, `OAM_WritePointer`, DP $76 (the digit drawer's "DP $76 = value")
// and `more` change.
void expect_overlay_changes(DiffHarness& h, uint32_t entry, uint16_t from, uint16_t to,
                            std::vector<qel_test::Cells> more = {}, uint8_t kind = kCallKindJsr) {
  // `more` is taken by value, so the cells added here do not leak into the caller's list, which
  // some cases reuse for several checks.
  more.push_back(qel_test::dp_cells(wram::OAM_WritePointer));
  more.push_back(qel_test::dp_cells(0x76));
  // Callers pass 0, 0 when the overlay must draw nothing. No sprite cells are declared then, so a
  // write to the table in such a case counts as an undeclared change.
  if (to > from) more.push_back(qel_test::wram_cells(from, static_cast<uint32_t>(to - from)));
  qel_test::expect_declared_changes(h, entry, {.results = more}, {.call_kind = kind});
}

TEST(CreditsDebugOverlays, DigitDrawerWritesFourDigitSpritesMostSignificantFirst) {
  // The positions pick the edges of the word arithmetic: $20FC carries from x into y at the second
  // digit, and $FFF8 wraps to $0000. Value 0 shows that leading zeros are drawn, and $FEDC and
  // $A5F0 use the letter digits.
  const struct {
    uint16_t value, position;
  } cases[] = {{0x1234, 0x2010}, {0x1234, 0x20FC}, {0xFEDC, 0x0000}, {0x0000, 0xFFF8}, {0xA5F0, 0x7860}};
  for (const auto& c : cases) {
    // The drawer has two entry points four bytes apart, $B8:9E7C reached by a near call and
    // $B8:9E78 by a long one. Both must leave the same entries and registers, so the call kind is
    // the one thing that changes between the two passes.
    for (const uint32_t entry : {0xB89E7Cu, 0xB89E78u}) {
      SCOPED_TRACE(testing::Message() << std::hex << "$" << entry << " value $" << c.value << " at $" << c.position);
      qel_test::reset_runtime();
      DiffHarness h;
      image(h);
      h.on_start([&](CpuState& cpu) {
        mark_oam();
        cpu.a = c.value;
        cpu.x = c.position;
        cpu.y = 0x0300;
      });
      const MachineOutcome o = run_both(h, entry, {.call_kind = entry == 0xB89E78u ? kCallKindJsl : kCallKindJsr});
      EXPECT_EQ(entries(o, 0x0300, 0x0310), hex_entries(c.value, c.position));
      EXPECT_EQ(low(o, 0x0310), kUntouched);
      // A and Y both come back pointing just past the fourth entry, $0300 + 16, so a caller can
      // draw the next number or store the pointer without working it out again.
      EXPECT_EQ(o.a, 0x0310);
      EXPECT_EQ(o.y, 0x0310);
      // X is left as the table offset of the last digit drawn. The table holds words, hence the
      // factor 2: for $1234 the last digit is 4 and X ends as 8.
      EXPECT_EQ(o.x, 2 * (c.value & 0xF));
      EXPECT_EQ(low(o, 0x0076), c.value);
      // The four entries and DP $76 ("scratch: the value being drawn").
      h.on_start([&](CpuState& cpu) {
        cpu.a = c.value;
        cpu.x = c.position;
        cpu.y = 0x0300;
      });
      qel_test::expect_declared_changes(
          h, entry, {.results = {qel_test::wram_cells(0x0300, 16)}, .scratch = {qel_test::dp_cells(0x76)}},
          {.call_kind = entry == 0xB89E78u ? kCallKindJsl : kCallKindJsr});
    }
  }
}

TEST(CreditsDebugOverlays, BlinkingFrameChangesItsPaletteEveryFourFrames) {
  // Nine counts cover one full blink and the start of the next: 0 to 3 give $3062, 4 to 7 give
  // $3262, and 8 is back at $3062.
  for (uint16_t counter = 0; counter < 9; ++counter) {
    SCOPED_TRACE(counter);
    qel_test::reset_runtime();
    DiffHarness h;
    image(h);
    const uint16_t p = 0x6450;
    h.on_start([&](CpuState& cpu) {
      put(wram::FrameCounter, counter);
      cpu.x = p;
      cpu.y = 0x0220;
    });
    const MachineOutcome o = run_both(h, 0xBCB392);
    // Bit 2 of the frame counter picks the word. The two differ by $0200, the lowest palette bit
    // of a sprite's attributes, so tile and priority stay the same while the colour changes.
    const uint16_t t = (counter & 4) ? 0x3262 : 0x3062;
    // One corner tile serves all four corners through the flip bits: $4000 mirrors it left to
    // right, $8000 top to bottom, $C000 both. The picked position is the lower right corner and
    // the others lie 7 pixels left, up, or both: $6450, $6449, $5D50, $5D49.
    const std::vector<Entry> stated = {{p, t},
                                       {static_cast<uint16_t>(p - 7), static_cast<uint16_t>(t | 0x4000)},
                                       {static_cast<uint16_t>(p - 0x0700), static_cast<uint16_t>(t | 0x8000)},
                                       {static_cast<uint16_t>(p - 0x0707), static_cast<uint16_t>(t | 0xC000)}};
    EXPECT_EQ(entries(o, 0x0220, 0x0230), stated);
    EXPECT_EQ(o.y, 0x0230);
    EXPECT_EQ(o.a, 0x0230);
    EXPECT_EQ(low(o, 0x0076), t);
    qel_test::expect_declared_changes(h, 0xBCB392,
                                      {.results = {qel_test::wram_cells(0x0220, 16), qel_test::dp_cells(0x76)}});
  }
}

// The HUD builder's start with its other passes as stubs.
void hud_image(DiffHarness& h) {
  // Registers the HUD builder and the frame drawer as bodies beside their listings, so both sides
  // of the comparison can run the path from $80:A150 to the frame. The builder's remaining calls
  // become stubs, which keeps the frame the sole thing drawn.
  image(h);
  h.place(qel_listing::hud_oam_oam_frame);
  h.add_routine(0x80A150, OAM_BeginFrameAndDrawHUD_M0X0);
  h.add_routine(0xBCB38E, CODE_BCB38E_M0X0);
  std::vector<qel_test::Stub> stubs;
  // The HUD builder's other passes keep nothing.
  for (const uint32_t far : {0xB88344u, 0xB8B529u, 0xB88708u, 0xBBA849u}) {
    stubs.push_back(log_stub(far, 0xA000, "", false, false, {}, qel_test::kSpoilAll));
  }
  // These three lie in bank $80 like the builder itself, so near calls reach them. The four above
  // are in banks $B8 and $BB and need long calls; a stub with the wrong kind of return would
  // unbalance the stack.
  for (const uint32_t near : {0x80A503u, 0x80A345u, 0x80A49Du}) {
    stubs.push_back(log_stub(near, 0xA000, "", true, false, {}, qel_test::kSpoilAll));
  }
  qel_test::place_stubs(h, stubs);
}

TEST(CreditsDebugOverlays, PickedActorIsFramedWhileTheDebugSwitchIsOn) {
  // Modes 1 and 2 must give the same frame: here the switch counts as on for a value other than 0.
  // The counters 3 and 4 below sit on either side of the palette change.
  for (const uint16_t mode : {0, 1, 2}) {
    for (const uint16_t counter : {0x0003, 0x0004}) {
      SCOPED_TRACE(testing::Message() << "debug mode " << mode << " counter " << counter);
      qel_test::reset_runtime();
      DiffHarness h;
      hud_image(h);
      constexpr uint16_t kPicked = 14;
      h.on_start([&](CpuState&) {
        mark_oam();
        put(wram::Debug_Mode, mode);
        put(wram::Debug_SelectedSlot, kPicked);
        put(wram::FrameCounter, counter);
        put_slot(wram::Sprite_XPos, kPicked, 0x0460);
        put_slot(wram::Sprite_YPos, kPicked, 0x0130);
        put(wram::Camera_X, 0x03F0);
        put(wram::Camera_Y, 0x0080);
        put(0x004A, 0x0200);  // the level's vertical reference
      });
      const MachineOutcome o = run_both(h, 0x80A150);
      // With the switch off the first entry keeps its marker and the write pointer ends at the
      // start of the table, so the next drawer still gets entry 0.
      if (mode == 0) {
        EXPECT_EQ(low(o, 0x0200), kUntouched);
        EXPECT_EQ(low(o, wram::OAM_WritePointer), 0x0200);
        continue;
      }
      // Screen x = $0460 - $03F0 = $70; screen y = $0200 - $0130 - $0080 = $50.
      const uint16_t p = 0x5070, t = (counter & 4) ? 0x3262 : 0x3062;
      const std::vector<Entry> stated = {{p, t},
                                         {static_cast<uint16_t>(p - 7), static_cast<uint16_t>(t | 0x4000)},
                                         {static_cast<uint16_t>(p - 0x0700), static_cast<uint16_t>(t | 0x8000)},
                                         {static_cast<uint16_t>(p - 0x0707), static_cast<uint16_t>(t | 0xC000)}};
      EXPECT_EQ(entries(o, 0x0200, 0x0210), stated);
      EXPECT_EQ(low(o, wram::OAM_WritePointer), 0x0210);
    }
  }
}

TEST(CreditsDebugOverlays, PaletteTableDrawsTheRowsThatFitAndTheFailedRequest) {
  // The starts probe the room check, where a row takes 32 bytes and must begin below $03B8. From
  // $0200 all eight rows fit and the pointer ends at $0310. From $0380 two fit, reaching $03C0.
  // From $0398 one row ends exactly at $03B8 and stops the table. From $03B8 and $03C8 no row is
  // drawn.
  for (const uint16_t start : {0x0200, 0x0380, 0x0398, 0x03A8, 0x03B8, 0x03C8}) {
    SCOPED_TRACE(testing::Message() << std::hex << "$" << start);
    qel_test::reset_runtime();
    DiffHarness h;
    image(h);
    h.on_start([&](CpuState&) {
      mark_oam();
      put(wram::OAM_WritePointer, start);
      for (uint16_t r = 0; r < 8; ++r) {
        put(static_cast<uint16_t>(wram::Sprite_PaletteIds + 2 * r), static_cast<uint16_t>(0x8400 + r));
        put(static_cast<uint16_t>(wram::Sprite_PaletteCounts + 2 * r), static_cast<uint16_t>(0x0010 + r));
      }
      put(wram::Debug_Value, 0xBEEF);
    });
    const MachineOutcome o = run_both(h, 0xB89A60, {.call_kind = kCallKindJsl});
    std::vector<Entry> stated;
    uint16_t y = start;
    for (uint16_t r = 0; r < 8; ++r) {
      // The test looks at the sign of the 16-bit difference, and y no longer moves once a row is
      // refused, so the later rows are refused as well and `continue` acts as a stop.
      if (static_cast<int16_t>(y - 0x03B8) >= 0) continue;
      // A row takes two numbers: the id at x $10 and its count at x $38. Each row is 16 pixels
      // below the last, from y $40 for row 0 to y $B0 for row 7.
      append(stated, hex_entries(static_cast<uint16_t>(0x8400 + r), static_cast<uint16_t>(0x4010 + 0x1000 * r)));
      append(stated, hex_entries(static_cast<uint16_t>(0x0010 + r), static_cast<uint16_t>(0x4038 + 0x1000 * r)));
      y = static_cast<uint16_t>(y + 32);
    }
    // The failed request has no room check: it follows the last row that fitted, even if none did.
    // From $03C8 it fills $03C8 to $03D7.
    append(stated, hex_entries(0xBEEF, 0x7860));
    y = static_cast<uint16_t>(y + 16);
    EXPECT_EQ(low(o, wram::OAM_WritePointer), y);
    EXPECT_EQ(entries(o, start, y), stated);
    expect_overlay_changes(h, 0xB89A60, start, y, {}, kCallKindJsl);
  }
}

// The terrain probe: A = the surface, DP $9C and $9E its words, data bank $81.
const char* const kProbeStub = R"(
  org $81:8000
  PHK
  PLB
  LDA #$0C0C
  STA $9C
  LDA #$0E0E
  STA $9E
  LDA $0B19,X
  EOR #$5A00
  RTL
)";

// One start of the status overlay. `blink` is the count before the run, a `mode` other than 0
// selects the debug part, and `picked_type` matters in that part alone, where type 3 adds the
// actor's position and the probe's answers.
struct StatusCase {
  const char* name;
  uint16_t blink, counter, mode, scanner, picked_type;
  bool draws;
};

TEST(CreditsDebugOverlays, StatusOverlayBlinksAndDrawsItsNormalOrDebugPart) {
  const StatusCase cases[] = {
      {"blink 1 on an even frame: counted down, nothing drawn", 1, 0x0010, 0, 0, 0, false},
      {"blink running, odd frame: drawn", 5, 0x0011, 0, 0, 0, true},
      {"no blink, even frame: drawn", 0, 0x0010, 0, 0, 0, true},
      {"normal part with the scanner's countdown", 0, 0x0010, 0, 0x0123, 0, true},
      {"debug part, picked actor of another type", 0, 0x0010, 1, 0, 5, true},
      {"debug part, picked debug object", 0, 0x0013, 2, 0x0099, 3, true},
  };
  constexpr uint16_t kPicked = 20, kStart = 0x0240;
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    DiffHarness h;
    image(h);
    h.place(kProbeStub);
    // Slot 0 has an id and a count, slots 2, 3 and 6 an id, the rest nothing. The debug part
    // should therefore show 1 + 3 = 4 slots in use.
    const uint16_t ids[8] = {0x849B, 0, 0x8400, 0x8401, 0, 0, 0x8410, 0};
    const uint16_t counts[8] = {3, 0, 1, 2, 0, 0, 1, 0};
    h.on_start([&](CpuState&) {
      mark_oam();
      put(wram::OAM_WritePointer, kStart);
      put(wram::Debug_ValueTimer, c.blink);
      put(wram::FrameCounter, c.counter);
      put(wram::Debug_Mode, c.mode);
      put(wram::Scanner_Countdown, c.scanner);
      put(wram::LevelExit_Word0516, 0x0516);
      put(wram::LevelExit_Word0518, 0x0518);
      for (uint16_t s = 0; s < 8; ++s) {
        put(static_cast<uint16_t>(wram::Sprite_PaletteIds + 2 * s), ids[s]);
        put(static_cast<uint16_t>(wram::Sprite_PaletteCounts + 2 * s), counts[s]);
      }
      put(wram::Debug_SelectedSlot, kPicked);
      put_slot(wram::Sprite_Type, kPicked, c.picked_type);
      put_slot(wram::Sprite_XPos, kPicked, 0x0345);
      put_slot(wram::Sprite_YPos, kPicked, 0x0167);
    });
    const MachineOutcome o = run_both(h, 0xB89DC6);
    // The count drops by one on each run, drawn or not, and stays at 0 once there instead of
    // wrapping to $FFFF.
    EXPECT_EQ(low(o, wram::Debug_ValueTimer), c.blink ? c.blink - 1 : 0);
    // The count $1E3D, and DP $9C/$9E: the probe stand-in's work.
    const std::vector<qel_test::Cells> timer_and_probe = {qel_test::wram_cells(wram::Debug_ValueTimer),
                                                          qel_test::dp_cells(0x9C), qel_test::dp_cells(0x9E)};
    if (!c.draws) {
      expect_overlay_changes(h, 0xB89DC6, 0, 0, timer_and_probe);
      for (uint16_t a = 0x0200; a < 0x0400; a += 2) ASSERT_EQ(low(o, a), kUntouched) << a;
      EXPECT_EQ(low(o, wram::OAM_WritePointer), kStart);
      continue;
    }
    std::vector<Entry> stated;
    if (c.mode == 0) {
      // The countdown comes first when it is not 0 and pushes the two level words back by 16
      // bytes, so the order here matters as much as the positions.
      if (c.scanner) append(stated, hex_entries(c.scanner, 0xD0C0));
      append(stated, hex_entries(0x0516, 0x2010));
      append(stated, hex_entries(0x0518, 0x2038));
      // The normal part writes at the fixed place $03C0. Two numbers end at $03E0; with the
      // countdown there are three and they end at $03F0, still inside the low table.
      const uint16_t end = static_cast<uint16_t>(0x03C0 + 4 * stated.size());
      EXPECT_EQ(entries(o, 0x03C0, end), stated);
      EXPECT_EQ(low(o, end), kUntouched);
      EXPECT_EQ(low(o, wram::OAM_WritePointer), kStart);  // neither read nor written
      EXPECT_EQ(low(o, kStart), kUntouched);
      expect_overlay_changes(h, 0xB89DC6, 0x03C0, end, timer_and_probe);
      continue;
    }
    // The words counted: the ids of slots 1-7 and the count of slot 0.
    int used = counts[0] != 0;
    // Slot 0 is judged by its count and the other seven by their ids, so slot 0's id of $849B
    // alone would not make it count as used.
    for (int s = 1; s < 8; ++s) used += ids[s] != 0;
    append(stated, hex_entries(static_cast<uint16_t>(used), 0xD810));
    if (c.picked_type == 3) {
      append(stated, hex_entries(0x0345, 0x1010));
      append(stated, hex_entries(0x0167, 0x1040));
      // The probe stub answers the word at $0B19,X with some bits flipped: $0345 becomes $5945.
      // Seeing that number shows that the probe was entered with the picked slot in X and that its
      // A was drawn, not the plain x already shown above.
      append(stated, hex_entries(0x0345 ^ 0x5A00, 0xD840));
      append(stated, hex_entries(0x0C0C, 0xD8B8));
      append(stated, hex_entries(0x0E0E, 0xD8E0));
      EXPECT_EQ(o.db, 0x81);  // as the probe left it
    }
    // The debug part draws from the write pointer and moves it on. The count alone ends at $0250;
    // with the five numbers of a picked type 3 the end is $02A0.
    const uint16_t end = static_cast<uint16_t>(kStart + 4 * stated.size());
    EXPECT_EQ(entries(o, kStart, end), stated);
    EXPECT_EQ(low(o, wram::OAM_WritePointer), end);
    expect_overlay_changes(h, 0xB89DC6, kStart, end, timer_and_probe);
  }
}

TEST(CreditsDebugOverlays, ProgressOverlayShowsTheLevelAndItsProgressBits) {
  const struct {
    const char* name;
    uint16_t timer, pointer, progress;
    bool draws;
  } cases[] = {
      {"timer 0: draws once", 0x0000, 0x0200, 0x0023, true},
      {"timer negative: nothing", 0xFFFF, 0x0200, 0x0023, false},
      {"buffer full: nothing, still counted down", 0x0010, 0x03C0, 0x0023, false},
      {"last entries that fit", 0x7FFF, 0x03BC, 0x0040, true},
      {"bit 7 not counted", 0x0005, 0x0200, 0x00FF, true},
      {"high byte not counted", 0x0005, 0x0200, 0xFF81, true},
  };
  constexpr uint8_t kLevel = 0x2A, kIndex = 0x16, kRomLow = 0x5C;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    DiffHarness h;
    image(h);
    h.place("org $BC:BAAD\nTAX\nLDA $BC:BABA,X\nAND #$00FF\nRTL\n");
    h.rom().put(0xBCBABA + kLevel, {kIndex});
    // The $77 behind the wanted byte is a trap: if the overlay kept the whole word instead of its
    // low byte, the $77 would spoil the bit count shown in the upper two digits.
    h.rom().put(0xBCC288 + kIndex, {kRomLow, 0x77});
    h.on_start([&](CpuState&) {
      mark_oam();
      put(wram::Debug_ProgressFrames, c.timer);
      put(wram::OAM_WritePointer, c.pointer);
      put(wram::Level_Number, kLevel);
      put(static_cast<uint16_t>(wram::Level_ProgressFlags + kIndex), c.progress);
    });
    const MachineOutcome o = run_both(h, 0xB89D6F);
    // A negative count is left alone, and any other is lowered even if the buffer is full.
    // Starting from 0 the overlay draws this once and leaves $FFFF, which is negative, so the next
    // run draws nothing.
    EXPECT_EQ(low(o, wram::Debug_ProgressFrames), static_cast<uint16_t>(c.timer & 0x8000 ? c.timer : c.timer - 1));
    // The frame count $1E3B; "DP $4C = progress index, DP $4E = bit count".
    const std::vector<qel_test::Cells> counts = {qel_test::wram_cells(wram::Debug_ProgressFrames),
                                                 qel_test::dp_cells(0x4C), qel_test::dp_cells(0x4E)};
    if (!c.draws) {
      EXPECT_EQ(low(o, wram::OAM_WritePointer), c.pointer);
      EXPECT_EQ(low(o, c.pointer), kUntouched);
      expect_overlay_changes(h, 0xB89D6F, 0, 0, counts);
      continue;
    }
    // Bits 0 to 6 of the progress word are counted: $0023 gives 3, $00FF gives 7 and $FF81 gives
    // 1.
    const int bits = std::popcount(static_cast<unsigned>(c.progress & 0x7F));
    std::vector<Entry> stated = hex_entries(kLevel, 0x38D0);
    append(stated, hex_entries(0x0000, 0x2CD0));
    // The last number packs two values, the bit count in the upper two digits and the ROM byte in
    // the lower two. Progress $0023 with ROM byte $5C reads 035C.
    append(stated, hex_entries(static_cast<uint16_t>(bits << 8 | kRomLow), 0x44D0));
    EXPECT_EQ(entries(o, c.pointer, static_cast<uint16_t>(c.pointer + 48)), stated);
    EXPECT_EQ(low(o, wram::OAM_WritePointer), c.pointer + 48);
    EXPECT_EQ(low(o, 0x004C), kIndex);
    EXPECT_EQ(low(o, 0x004E), bits);
    expect_overlay_changes(h, 0xB89D6F, c.pointer, static_cast<uint16_t>(c.pointer + 48), counts);
  }
}

TEST(CreditsDebugOverlays, CameraOverlayShowsTheCameraAndTheLevel) {
  qel_test::reset_runtime();
  DiffHarness h;
  image(h);
  h.on_start([](CpuState&) {
    mark_oam();
    put(wram::OAM_WritePointer, 0x0230);
    put(wram::Camera_X, 0x1A2B);
    put(wram::Camera_Y, 0x03C4);
    put(wram::Level_Number, 0x00E5);
  });
  const MachineOutcome o = run_both(h, 0xBCB2FC);
  // Three numbers make 12 entries, 48 bytes, which is why the pointer moves from $0230 to $0260.
  // Camera x and y stand one above the other at x $04, and the level is at the left near the
  // bottom or the top as its position word $04D8 says: x $D8, y $04.
  std::vector<Entry> stated = hex_entries(0x1A2B, 0x0404);
  append(stated, hex_entries(0x03C4, 0x1C04));
  append(stated, hex_entries(0x00E5, 0x04D8));
  EXPECT_EQ(entries(o, 0x0230, 0x0260), stated);
  EXPECT_EQ(low(o, wram::OAM_WritePointer), 0x0260);
  expect_overlay_changes(h, 0xBCB2FC, 0x0230, 0x0260);
}

TEST(CreditsDebugOverlays, MarkerPairDrawsTheMarkersInsideTheScreen) {
  const struct {
    const char* name;
    int dx, dy_upper, dy_lower;  // screen offsets the record gives
  } cases[] = {
      {"both inside", 0x40, 0x20, 0x60},         {"dx 255 drawn", 255, 0, 100},
      {"dx 256 not drawn", 256, 0, 100},         {"dx negative", -1, 0, 100},
      {"upper at -7: y $F9", 0x10, -7, 231},     {"upper at 232 dropped", 0x10, 232, 0x30},
      {"upper at -8 dropped", 0x10, -8, 0x30},   {"lower dropped only", 0x10, 0x30, 239},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    DiffHarness h;
    image(h);
    constexpr uint16_t kCamX = 0x0500, kCamY = 0x0100, kStart = 0x0250;
    // The record holds level coordinates, so the camera is added to the wanted screen offsets. Its
    // lower y is 7 more than the y of the sprite drawn: for an offset of $60 the record gets $0100
    // + $60 + 7 = $0167.
    const uint16_t p = static_cast<uint16_t>(kCamX + c.dx), q = static_cast<uint16_t>(kCamY + c.dy_upper),
                   r = static_cast<uint16_t>(kCamY + c.dy_lower + 7);
    h.on_start([&](CpuState& cpu) {
      mark_oam();
      put(wram::OAM_WritePointer, kStart);
      put(wram::Camera_X, kCamX);
      put(wram::Camera_Y, kCamY);
      put(0x1F00, p);
      put(0x1F02, q);
      put(0x1F04, r);
      cpu.x = 0x1F00;
    });
    const MachineOutcome o = run_both(h, 0xBCB321);
    const bool x_in = c.dx >= 0 && c.dx < 256;
    // A marker may hang over the top edge by up to 7 lines, its y then wrapping: -7 is stored as
    // $F9. The bottom limit is 231, so 232 is dropped.
    const auto y_in = [](int dy) { return dy >= -7 && dy <= 231; };
    std::vector<Entry> stated;
    uint16_t at = kStart;
    // The upper marker is drawn first. The lower one is the same tile with the vertical flip bit
    // set, $31FF | $8000 = $B1FF.
    for (const auto& [dy, tile] : {std::pair{c.dy_upper, 0x31FF}, std::pair{c.dy_lower, 0xB1FF}}) {
      if (!x_in || !y_in(dy)) continue;
      stated.push_back({static_cast<uint16_t>((dy & 0xFF) << 8 | c.dx), static_cast<uint16_t>(tile)});
      // The place moves on for a marker that is drawn and not for a dropped one, so when the upper
      // is dropped the lower takes the first entry.
      at = static_cast<uint16_t>(at + 4);
    }
    EXPECT_EQ(low(o, wram::OAM_WritePointer), at);
    EXPECT_EQ(entries(o, kStart, at), stated);
    // A marker inside in x but not in y still leaves its x word at the pointer.
    if (x_in && !y_in(c.dy_lower)) {
      EXPECT_EQ(low(o, at) & 0x00FF, c.dx & 0xFF);
    }
    // Two entries at most, the x word of a marker dropped by its y included.
    expect_overlay_changes(h, 0xBCB321, kStart, static_cast<uint16_t>(kStart + 8));
  }
}

TEST(CreditsDebugOverlays, CentredTextLineDrawsItsCharactersCentred) {
  const struct {
    const char* name;
    std::vector<uint8_t> text;
  } cases[] = {
      {"end byte first: nothing", {0x80}},
      {"three characters with a blank", {'A', ' ', 'C', 0xFF}},
      {"one character", {'Z', 0x80}},
      {"a character whose tile offset is 0 is a blank", {'A', '#', 'A', 0x80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    DiffHarness h;
    image(h);
    // Character table: letters at $10 + (c - 'A'), '#' and ' ' blank; a high
    // offset for 'Z' whose + $80 carries into the attribute bits.
    std::vector<uint8_t> table(128, 0);
    for (int ch = 'A'; ch <= 'Y'; ++ch) table[ch] = static_cast<uint8_t>(0x10 + ch - 'A');
    table['Z'] = 0xF0;
    h.rom().put(0xB89CC3, table);
    h.rom().put(0xB8C000, c.text);
    h.on_start([](CpuState& cpu) {
      mark_oam();
      put(wram::OAM_WritePointer, 0x0280);
      // DP $4E gives the line's y. The overlay puts it in the high byte of the position, hence the
      // $6000 in the entries below.
      put(0x004E, 0x0060);
      cpu.x = 0xC000;
    });
    const MachineOutcome o = run_both(h, 0xB89C63);
    // The end byte is not a character, so it is taken off the length. The cases end with $80 or
    // $FF, both with bit 7 set.
    const int n = static_cast<int>(c.text.size()) - 1;
    // The width is 8 pixels a character, blanks included, centred on 256. Three characters start
    // at (256 - 24) / 2 = $74, one at $7C, and an empty text leaves the pen at $80.
    const uint16_t x0 = static_cast<uint16_t>((0x0100 - 8 * n) >> 1);
    std::vector<Entry> stated;
    for (int i = 0; i < n; ++i) {
      const uint8_t t = table[c.text[i]];
      // A blank takes no entry but keeps its 8 pixels, because the position is worked out from i
      // and not from the entries made. In "A C" the letters stand at $74 and $84.
      if (t == 0) continue;
      stated.push_back({static_cast<uint16_t>(0x6000 | (x0 + 8 * i)), static_cast<uint16_t>((t + 0x80) | 0x3000)});
    }
    // The upper bound is the pointer the routine left, so an entry too many or too few makes the
    // vectors differ in length.
    EXPECT_EQ(entries(o, 0x0280, low(o, wram::OAM_WritePointer)), stated);
    EXPECT_EQ(low(o, 0x004C), static_cast<uint16_t>(x0 + 8 * n));
    // X stops on the end byte, not behind it; a caller that wants the text after this one has to
    // step over it.
    EXPECT_EQ(o.x, 0xC000 + n);
    EXPECT_EQ(o.db, 0xB8);
    // "DP $4C = pen x after the last character".
    expect_overlay_changes(h, 0xB89C63, 0x0280, low(o, wram::OAM_WritePointer), {qel_test::dp_cells(0x4C)});
  }
}

TEST(CreditsDebugOverlays, DeadlineCutsEndAsTheWholeRun) {
  qel_test::reset_runtime();
  DiffHarness h;
  image(h);
  h.place(kProbeStub);
  h.on_start([](CpuState&) {
    put(wram::OAM_WritePointer, 0x0200);
    put(wram::Debug_Mode, 1);
    // Debug mode with a picked actor of type 3 takes the longest path through the overlay, six
    // numbers and the probe, which gives the cuts the most places to land.
    put(wram::Debug_SelectedSlot, 20);
    put_slot(wram::Sprite_Type, 20, 3);
    put(static_cast<uint16_t>(wram::Sprite_PaletteIds + 4), 0x8400);
  });
  const std::vector<uint32_t> yields = expect_same_when_cut(h, 0xB89DC6, offsets_up_to(9000, 89));
  EXPECT_EQ(yields.front(), 0xB89DC6u);
  // Checks that the cuts reached the nested code: at least one must yield at the digit drawer's
  // near entry, not just in the overlay itself.
  EXPECT_NE(std::find(yields.begin(), yields.end(), 0xB89E7Cu), yields.end());
  qel_test::reset_runtime();
  DiffHarness h2;
  image(h2);
  h2.on_start([](CpuState&) { put(wram::OAM_WritePointer, 0x0200); });
  const std::vector<uint32_t> y2 = expect_same_when_cut(h2, 0xB89A60, offsets_up_to(12000, 97), {.call_kind = kCallKindJsl});
  // The palette table calls the drawer through its long entry, so here that address must be among
  // the yields.
  EXPECT_NE(std::find(y2.begin(), y2.end(), 0xB89E78u), y2.end());
}

// The progress overlay with the progress-index look-up itself in place of
// its stand-in: the index it answers in A picks the progress word and the
// ROM byte, for two levels that share an index as for one of its own; the
// digits are those of the stated overlay.
const qel_test::RoutineRow kProgressRows[] = {
#include "game/level_flow/level_flow_progress_flags.routine_rows.inc"
};

TEST(CreditsDebugOverlays, ProgressOverlayWithTheRealIndexLookUp) {
  struct Case {
    uint8_t level, index;
    uint16_t progress;
  };
  // Levels $31 and $30 both answer index $30 and so read the same progress word and ROM byte.
  // Their progress values differ, and the bit counts are 1 for $FF81 and 7 for $007F.
  const Case cases[] = {{0x2A, 0x16, 0x0023}, {0x31, 0x30, 0xFF81}, {0x30, 0x30, 0x007F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "level " << int(c.level));
    qel_test::reset_runtime();
    DiffHarness h;
    image(h);
    qel_test::place_listings(h, {&qel_listing::level_flow_progress_flags}, kProgressRows);
    // The fill gives each of the 256 levels a different index, so reading the table at a wrong
    // place shows up. For $2A the pattern already yields $16; for $31 and $30 the write after it
    // replaces $0D and $0C with $30.
    for (uint32_t n = 0; n < 256; ++n) h.rom().put8(0xBCBABA + n, static_cast<uint8_t>(n ^ 0x3C));
    h.rom().put(0xBCBABA + c.level, {c.index});
    h.rom().put(0xBCC288 + c.index, {0x5C, 0x77});
    h.on_start([&](CpuState& st) {
      mark_oam();
      put(wram::Debug_ProgressFrames, 0x0005);
      put(wram::OAM_WritePointer, 0x0200);
      put(wram::Level_Number, c.level);
      put(static_cast<uint16_t>(wram::Level_ProgressFlags + c.index), c.progress);
      // X and Y start with junk in both bytes, so the result cannot lean on an index register
      // happening to be 0.
      st.x = 0x8181;
      st.y = 0x8181;
    });
    const MachineOutcome o = run_both(h, 0xB89D6F);
    const int bits = std::popcount(static_cast<unsigned>(c.progress & 0x7F));
    std::vector<Entry> stated = hex_entries(c.level, 0x38D0);
    append(stated, hex_entries(0x0000, 0x2CD0));
    append(stated, hex_entries(static_cast<uint16_t>(bits << 8 | 0x5C), 0x44D0));
    EXPECT_EQ(entries(o, 0x0200, 0x0230), stated);
    EXPECT_EQ(low(o, 0x004C), c.index);
    EXPECT_EQ(low(o, 0x004E), bits);
  }
}

}  // namespace
