// The end-credits controller: the font set-up, the fade step and its
// colours, the centred credit line drawn as letter sprites, the closing
// roll hand-over, the sprite-state jump, the init state and the cast
// script; against the stated figures, the bodies against the interpreter
// (a run of many frames in a harness without bodies against one with them),
// and cut by frame deadlines.
#include <algorithm>
#include <array>
#include <string>

#include "game/end_credits/end_credits_controller.bodies.h"
#include "game/end_credits/end_credits_controller.image.h"
#include "game/end_credits/tests/credits_fixture.h"
#include "runtime/cpu_memory.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace credits_run;

const qel_test::RoutineRow kControllerRoutines[] = {
#include "game/end_credits/end_credits_controller.routine_rows.inc"
};

// The controller's cells (bank $7F).
constexpr uint32_t kTextPointer = wram::TwoColour_Base, kFadeLevel = wram::Credits_FadeLevel,
                   kFadeStep = wram::Credits_FadeStep, kTextAttr = wram::Credits_TextAttr,
                   kColourIndex = wram::TwoColour_Index, kColours = wram::Credits_TextColours;

constexpr uint32_t kSetUpEntry = 0x81D302, kSpriteEntry = 0x81D307, kTextEntry = 0x81D30C, kRollEntry = 0x81D311;
constexpr uint32_t kFadeStepRoutine = 0x81D3F4;
constexpr uint16_t kController = 0x0010;  // the controller actor's slot offset
constexpr uint32_t kFont = 0xE9D6DC;
constexpr uint16_t kLines = 0xE100;  // credit lines of the tests, bank $81

// The stand-ins of the other routines the controller reaches.
std::string controller_stubs() {
  std::string s = spawn_stubs(true) + palette_stub();
  // The closing roll: log (10, DP $7A, data bank, 0).
  s += credits_stub({.at = 0x81EED0,
                     .logs = {qel_test::log_dp(0x7A), qel_test::kLogDataBank, constant(0)},
                     .spoils = qel_test::kSpoilAll,
                     .tag = kTagRoll});
  // The roll-only screen's handler: log (11, 0, 0, 0).
  s += credits_stub({.at = 0x81EEA1, .logs = {constant(0), constant(0), constant(0)}, .spoils = qel_test::kSpoilAll,
                     .tag = 11});
  // State 2, the countdown, as a stand-in: log (12, $1375, Y, X).
  s += credits_stub({.at = 0x81D5AD, .logs = {{"LDA $1375,Y"}, qel_test::kLogY, qel_test::kLogX}, .tag = 12});
  return s;
}

// Both listings (with their bodies), the other code and its stubs, the
// command table and the jump table: set-up, state jump, text handler,
// roll-only handler.
void place_controller_image(DiffHarness& h, bool bodies) {
  h.place(qel_listing::end_credits_controller);
  h.place(qel_listing::end_credits_sprite_script);
  if (bodies) {
    qel_test::add_routines(h, kControllerRoutines);
    qel_test::add_routines(h, kScriptRoutines);
  }
  h.place(other_code());
  h.place(controller_stubs());
  put_command_table(h);
  for (int i = 0; i < 4; ++i) h.rom().put16(0x81D31B + 2 * i, std::array<uint16_t, 4>{0xD323, 0xD441, 0xD373, 0xEEA1}[i]);
}

class CreditsController : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override { build(h, true); }
  // The image: both listings, the other code, the jump and state tables.
  static void build(DiffHarness& harness, bool bodies) {
    qel_test::reset_runtime();
    place_controller_image(harness, bodies);
    // State table: init, cast script, countdown, then stand-ins.
    const uint16_t states[17] = {0xD471, 0xD4CE, 0xD5AD, 0xD5EA, 0xD605, 0xD623, 0xD63C, 0xD657, 0xD665,
                                 0xD692, 0xD6C7, 0xD6EC, 0xD6FB, 0xD70A, 0xD719, 0xD728, 0xD810};
    for (int i = 0; i < 17; ++i) harness.rom().put16(0x81D44F + 2 * i, states[i]);
  }
};

// ---- set-up ----

TEST_F(CreditsController, SetUpLoadsTheFontAsFourBitTilesAndHoldsItsBlocks) {
  std::vector<uint8_t> font(96 * 16);
  for (size_t i = 0; i < font.size(); ++i) font[i] = static_cast<uint8_t>(i * 7 + 3);
  h.rom().put(kFont, font);
  h.on_start([](CpuState& c) {
    cpu_write8(&c, 0, 0x2115, 0x80);
    set16(kTextPointer, 0x1234);
    set16(kFadeLevel, 9);
    set16(kFadeStep, 1);
    set16(kColourIndex, 0x0091);
    for (uint16_t o = 0; o < 32; o += 2) set16(wram::Sprite_GfxSlots + o, 0x0101);
  });
  const MachineOutcome o = qel_test::run_both(h, kSetUpEntry, {.call_kind = kCallKindJsl});
  for (int g = 0; g < 96; ++g) {
    for (int row = 0; row < 8; ++row) {
      const uint16_t expected = static_cast<uint16_t>(font[16 * g + 2 * row] | font[16 * g + 2 * row + 1] << 8);
      ASSERT_EQ(o.vram[0x1A00 + 16 * g + row], expected) << g << " " << row;
      ASSERT_EQ(o.vram[0x1A00 + 16 * g + 8 + row], 0) << g << " " << row;
    }
  }
  for (uint16_t off = 0; off < 26; off += 2) EXPECT_EQ(word(o, wram::Sprite_GfxSlots + off), 0x0101);
  for (uint16_t off : {26, 28, 30}) EXPECT_EQ(word(o, wram::Sprite_GfxSlots + off), 0xFFFF);
  EXPECT_EQ(long_word(o, kFadeLevel), 0);
  EXPECT_EQ(long_word(o, kFadeStep), 0);
  EXPECT_EQ(long_word(o, kColourIndex), 0);
  EXPECT_EQ(long_word(o, kTextPointer), 0x1234);  // only the init state clears it
  EXPECT_EQ(o.db, 0x81);
}

// ---- fade step ----

TEST_F(CreditsController, FadeStepClampsTheLevelAndMakesTheTwoColours) {
  struct Case {
    uint16_t level, step, after, grey, half;
  };
  const Case cases[] = {{30, 1, 31, 0x7FFF, 0x000F},      {31, 1, 31, 0x7FFF, 0x000F},     {0, 0xFFFF, 0, 0, 0},
                        {63, 1, 31, 0x7FFF, 0x000F},      {63, 0xFFFF, 31, 0x7FFF, 0x000F}, {0, 1, 1, 0x0421, 0},
                        {2, 0xFFFF, 1, 0x0421, 0},        {16, 0, 16, 0x4210, 8},            {0x8000, 0, 0, 0, 0},
                        {5, 0, 5, 5 << 10 | 5 << 5 | 5, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << " + " << c.step);
    h.on_start([&c](CpuState&) {
      set16(kFadeLevel, c.level);
      set16(kFadeStep, c.step);
      set16(kTextAttr, 0xFF37);
    });
    const MachineOutcome o = qel_test::run_both(h, kFadeStepRoutine);
    EXPECT_EQ(long_word(o, kFadeLevel), c.after);
    EXPECT_EQ(long_word(o, kColours), c.grey);
    EXPECT_EQ(long_word(o, kColours + 2), c.half);
    EXPECT_EQ(long_word(o, kTextAttr), 0xFF07);  // priority bits cleared
    EXPECT_EQ(word(o, 0x004C), c.after);
    // The level, the two colours, the attribute and DP $4C ("scratch of the
    // fade step").
    qel_test::expect_declared_changes(h, kFadeStepRoutine,
                                      {.results = {qel_test::wram_cells(kFadeLevel), qel_test::wram_cells(kColours, 4),
                                                   qel_test::wram_cells(kTextAttr)},
                                       .scratch = {qel_test::dp_cells(0x4C)}});
  }
}

// ---- the credit line ----

struct Sprite {
  int x, y, tile, attr;
  bool operator==(const Sprite&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Sprite& s) {
  return os << "(" << s.x << "," << s.y << " " << std::hex << s.tile << " " << s.attr << std::dec << ")";
}

// The line as stated: centred on x = 128 (low byte of $80 - 4n), y 200,
// 8 pixels a character; a space (not last) takes its 8 pixels but no entry;
// tile byte $80 + (c AND $7F).
std::vector<Sprite> expected_line(const std::vector<uint8_t>& codes, int attr) {
  std::vector<Sprite> out;
  int x = (0x80 - 4 * static_cast<int>(codes.size())) & 0xFF;
  for (size_t i = 0; i < codes.size(); ++i) {
    const bool last = i + 1 == codes.size();
    if (last || codes[i] != 0x20) out.push_back({x, 200, 0x80 + (codes[i] & 0x7F), attr});
    x = (x + 8) & 0xFF;
  }
  return out;
}

std::vector<Sprite> drawn(const MachineOutcome& o, uint16_t from) {
  std::vector<Sprite> out;
  for (uint16_t a = from; a < word(o, wram::OAM_WritePointer); a += 4)
    out.push_back({o.wram[a], o.wram[a + 1], o.wram[a + 2], o.wram[a + 3]});
  return out;
}

TEST_F(CreditsController, CreditLineIsCentredWithOneSpritePerLetter) {
  const std::vector<std::vector<uint8_t>> lines = {
      {0xC1},
      {0x41, 0x42, 0xC3},
      {0x41, 0x20, 0xC2},
      {0x41, 0x20, 0x20, 0x42, 0xC3},
      {0xA0},
      line_of("THE CAST OF THIRTY TWO LETTERS!!"),   // 32: starts at x 0
      line_of("THE CAST OF THIRTY THREE LETTERS!"),  // 33: starts at $FC and wraps
  };
  constexpr uint16_t kOamStart = 0x0220;
  for (const auto& line : lines) {
    SCOPED_TRACE(line.size());
    h.rom().put(0x810000u + kLines, line);
    h.on_start([](CpuState&) {
      set16(kTextPointer, kLines);
      set16(kFadeLevel, 12);
      set16(kFadeStep, 0);
      set16(kTextAttr, 0x0035);
      set16(wram::OAM_WritePointer, kOamStart);
      for (uint16_t a = 0x0200; a < 0x0400; a += 2) set16(a, 0xF0F0);
    });
    const MachineOutcome o = qel_test::run_both(h, kTextEntry, {.call_kind = kCallKindJsl});
    EXPECT_EQ(drawn(o, kOamStart), expected_line(line, 0x05));
    EXPECT_EQ(long_word(o, kFadeLevel), 12);
    EXPECT_EQ(long_word(o, kColours), 12 << 10 | 12 << 5 | 12);
    EXPECT_EQ(word(o, 0x007A), kLines);
    EXPECT_EQ(word(o, 0x004E), 200);
    // The letters' entries, the write pointer, the fade step's words and
    // DP $4C/$4E/$7A.
    qel_test::expect_declared_changes(
        h, kTextEntry,
        {.results = {qel_test::wram_cells(kOamStart, 4 * static_cast<uint32_t>(line.size())),
                     qel_test::dp_cells(wram::OAM_WritePointer), qel_test::wram_cells(kFadeLevel),
                     qel_test::wram_cells(kColours, 4), qel_test::wram_cells(kTextAttr)},
         .scratch = {qel_test::dp_cells(0x4C), qel_test::dp_cells(0x4E), qel_test::dp_cells(0x7A)}},
        {.call_kind = kCallKindJsl});
    if (line.size() == 32) {
      EXPECT_EQ(drawn(o, kOamStart).front().x, 0);
    }
    if (line.size() == 33) {
      EXPECT_EQ(drawn(o, kOamStart).front().x, 0xFC);
    }
  }
  // A line of 32 ends at x 248.
  EXPECT_EQ(expected_line(lines[5], 5).back().x, 248);
}

TEST_F(CreditsController, NothingIsDrawnAtLevelZeroAndStepOneDrawsAtLevelOne) {
  h.rom().put(0x810000u + kLines, {0x48, 0xC9});
  struct Case {
    uint16_t level, step, pointer;
    size_t sprites;
  };
  for (const Case& c : {Case{0, 0, kLines, 0}, Case{0, 1, kLines, 2}, Case{5, 0, 0, 0}, Case{1, 0xFFFF, kLines, 0},
                        Case{2, 0xFFFF, kLines, 2}}) {
    SCOPED_TRACE(testing::Message() << c.level << " " << c.step << " " << c.pointer);
    h.on_start([&c](CpuState&) {
      set16(kTextPointer, c.pointer);
      set16(kFadeLevel, c.level);
      set16(kFadeStep, c.step);
      set16(wram::OAM_WritePointer, 0x0200);
    });
    const MachineOutcome o = qel_test::run_both(h, kTextEntry, {.call_kind = kCallKindJsl});
    EXPECT_EQ(drawn(o, 0x0200).size(), c.sprites);
    EXPECT_EQ(long_word(o, kFadeLevel), static_cast<uint16_t>(std::min<int>(31, std::max<int>(0, int16_t(c.level + c.step)))));
  }
}

TEST_F(CreditsController, ClosingRollRunsInsteadOfALineOnceTheLevelIsAboveZero) {
  for (const uint16_t level : {0, 0x3F}) {
    SCOPED_TRACE(level);
    h.on_start([level](CpuState&) {
      set16(kTextPointer, 0xF071);
      set16(kFadeLevel, level);
      set16(kFadeStep, level == 0 ? 0 : 1);
      set16(wram::OAM_WritePointer, 0x0200);
    });
    const MachineOutcome o = qel_test::run_both(h, kTextEntry, {.call_kind = kCallKindJsl});
    if (level == 0) {
      EXPECT_TRUE(log_of(o).empty());
    } else {
      EXPECT_EQ(log_of(o), (std::vector<LogEntry>{{kTagRoll, 0xF071, 0x0081, 0}}));
      EXPECT_EQ(long_word(o, kFadeLevel), 31);
    }
    EXPECT_EQ(word(o, wram::OAM_WritePointer), 0x0200);  // no line drawn
  }
  // The other per-frame entry reaches the roll-only handler through the table.
  const MachineOutcome o = qel_test::run_both(h, kRollEntry, {.call_kind = kCallKindJsl});
  EXPECT_EQ(log_of(o), (std::vector<LogEntry>{{11, 0, 0, 0}}));
}

// ---- the controller actor ----

constexpr uint16_t kPaletteResult = 0x0600;  // palette entry 3

void actor_start(uint16_t state) {
  set16(wram::Sprite_CurrentSlot, kController);
  set16(wram::Sprite_State + kController, state);
  set16(0x1E92, kPaletteResult);
  set16(0x1E90, 0x0014);  // the spawns' next slot
}

TEST_F(CreditsController, InitStateResetsTheTextAndSetsUpThePlayersPaletteAndBlocks) {
  h.on_start([](CpuState& c) {
    c.d = 0x0300;
    actor_start(0);
    set16(kTextPointer, 0x1234);
    set16(kFadeLevel, 20);
    set16(kFadeStep, 1);
    for (uint16_t s : {2, 4}) {
      set16(wram::Sprite_State + s, 0x0033);
      set16(wram::Sprite_Pose + s, 0x0044);
    }
    set16(wram::Sprite_Var1375 + kController, 0x99);
    for (uint16_t o = 0; o < 32; o += 2) set16(wram::Sprite_GfxSlots + o, 0x0123);
  });
  const MachineOutcome o = qel_test::run_both(h, kSpriteEntry, {.call_kind = kCallKindJsl});
  EXPECT_EQ(long_word(o, kTextPointer), 0);
  EXPECT_EQ(long_word(o, kFadeLevel), 0);
  EXPECT_EQ(long_word(o, kFadeStep), 0);
  for (uint16_t s : {2, 4}) {
    EXPECT_EQ(slot(o, wram::Sprite_State, s), 12);
    EXPECT_EQ(slot(o, wram::Sprite_Pose, s), 0);
  }
  EXPECT_EQ(slot(o, kPosition, kController), 0xD9FA);
  EXPECT_EQ(slot(o, wram::Sprite_Var1375, kController), 0);
  EXPECT_EQ(slot(o, wram::Sprite_State, kController), 1);
  EXPECT_EQ(log_of(o), (std::vector<LogEntry>{{kTagPalette, 0x849B, 0x849B, kPaletteResult}}));
  // Palette 3: attribute byte 2 x 3 + 1 with the name-table bit, colour 1 of
  // sprite palette 3 = 128 + 16 x 3 + 1.
  EXPECT_EQ(long_word(o, kTextAttr), 0x0007);
  EXPECT_EQ(long_word(o, kColourIndex), 0x00B1);
  for (uint16_t off = 0; off < 26; off += 2) EXPECT_EQ(word(o, wram::Sprite_GfxSlots + off), 0);
  for (uint16_t off : {26, 28, 30}) EXPECT_EQ(word(o, wram::Sprite_GfxSlots + off), 0xFFFE);
  EXPECT_EQ(o.d, 0);
}

// Runs the controller actor `frames` times in one call: a driver at
// $81:F000 counts the frames in $1E84 and calls the sprite entry with the
// controller's slot each time, as the actor loop would.
const char* const kDriver = R"(
  org $81:F000
  STZ $1E84
  frame:
  LDA #$0010
  STA $82
  JSL $81:D307
  LDA $1E84
  INC A
  STA $1E84
  CMP $1E86
  BNE frame
  RTL
)";

constexpr uint16_t kCastScript = 0xE200;  // the cast members' credits script
constexpr uint16_t kCaption1 = 0xE180, kCaption2 = 0xE184;

// The first three entries of the controller's state table, and the cast
// list.
void put_cast(DiffHarness& h, const std::vector<CastEntry>& cast) {
  h.rom().put16(0x81D44F, 0xD471);
  h.rom().put16(0x81D44F + 2, 0xD4CE);
  h.rom().put16(0x81D44F + 4, 0xD5AD);
  h.rom().put(0x81D9FA, bytes_of(cast));
}

struct CastRun {
  MachineOutcome interpreted, bodies;
};

// The same frames in a harness without bodies and in one with them.
CastRun run_cast(const std::vector<CastEntry>& cast, uint16_t frames, bool full = false) {
  CastRun r;
  for (bool bodies : {false, true}) {
    DiffHarness h;
    qel_test::reset_runtime();
    place_controller_image(h, bodies);
    h.place(kDriver);
    put_cast(h, cast);
    h.rom().put(0x81E200, {0x02, 0x11, 0x0C, 0x03, 0x12, 0x0C, 0x80});  // two frames and a restart
    h.rom().put(0x81E100, line_of("FIRST"));
    h.rom().put(0x81E110, line_of("SECOND LINE"));
    h.rom().put16(0x810000u + kCaption1, 0xE100);
    h.rom().put16(0x810000u + kCaption2, 0xE110);
    h.on_start([frames, full](CpuState& c) {
      c.d = 0x0200;
      actor_start(0);
      set16(0x1E90, full ? 0 : 0x0014);
      set16(0x1E86, frames);
      set16(kTextPointer, 0x7777);
      set16(wram::Sprite_OamAttr + 0x14, 0x41E0);
      set16(wram::Sprite_OamAttr + 0x16, 0x0000);
      set16(wram::Sprite_OamAttr + 0x18, 0x4E00);
    });
    const MachineOutcome o = h.run(0x81F000, {.way = qel_test::RunWay::Body, .call_kind = kCallKindJsl});
    EXPECT_TRUE(o.finished);
    (bodies ? r.bodies : r.interpreted) = o;
    if (bodies) {
      EXPECT_LT(o.interpreted_instructions, r.interpreted.interpreted_instructions);
    }
  }
  EXPECT_EQ(qel_test::outcome_diff(r.interpreted, r.bodies), "");
  return r;
}

TEST(CreditsCast, EntriesFireAfterTheirDelaysAndTheEndMarkStartsTheCountdown) {
  const std::vector<CastEntry> cast = {
      {0, 4, 10, -20, 0x0180, 0x00C0, 0x8100, kCastScript, kCaption1},
      {0, 5, -300, 40, -0x0200, 0x00D0, 0x8200, kCastScript, 0},
      {5, 6, 0, 0, 0, 0x00E0, 0x8300, kCastScript, kCaption2},
      {0xFFFF, 120},
  };
  // Init at frame 0; entries at frames 1, 2 and 8; the end mark at frame 9.
  const CastRun r = run_cast(cast, 11);
  const MachineOutcome& o = r.bodies;
  std::vector<LogEntry> spawns, others;
  for (const LogEntry& e : log_of(o)) (e.tag == kTagSpawn ? spawns : others).push_back(e);
  EXPECT_EQ(spawns, (std::vector<LogEntry>{{kTagSpawn, 1, 0xFE01, 1}, {kTagSpawn, 2, 0xFE01, 2}, {kTagSpawn, 1, 0xFE01, 8}}));
  // The init state's palette, then each cast member's.
  ASSERT_GE(others.size(), 4u);
  EXPECT_EQ(others[0], (LogEntry{kTagPalette, 0x849B, 0x849B, kPaletteResult}));
  EXPECT_EQ(others[1], (LogEntry{kTagPalette, 0x8100, 0x8100, kPaletteResult}));
  EXPECT_EQ(others[2], (LogEntry{kTagPalette, 0x8200, 0x8200, kPaletteResult}));
  EXPECT_EQ(others[3], (LogEntry{kTagPalette, 0x8300, 0x8300, kPaletteResult}));
  // The countdown's stand-in ran in frame 10 with the end mark's count.
  ASSERT_EQ(others.size(), 5u);
  EXPECT_EQ(others[4].tag, 12);
  EXPECT_EQ(others[4].a, 120);
  EXPECT_EQ(slot(o, wram::Sprite_State, kController), 2);
  EXPECT_EQ(slot(o, wram::Sprite_Var1375, kController), 120);
  EXPECT_EQ(slot(o, kPosition, kController), 0xD9FA + 3 * 18);
  // The cast: slots $14, $16, $18 in spawn order.
  struct Member {
    uint16_t slot, state, x, y, speed, attr, depth;
  };
  const Member members[] = {
      // Flip bit cleared by a positive speed, palette bits replaced.
      {0x14, 4, 0x00C8 + 10, 0x013C - 20, 0x0180, 0x01E0 | 0x0600 | 0x3000, 0x00C0},
      // Flip bit set by a negative speed.
      {0x16, 5, static_cast<uint16_t>(0x00C8 - 300), 0x013C + 40, static_cast<uint16_t>(-0x0200),
       0x4000 | 0x0600 | 0x3000, 0x00D0},
      // Speed 0 clears the flip bit; the old palette bits give way.
      {0x18, 6, 0x00C8, 0x013C, 0, 0x0600 | 0x3000, 0x00E0},
  };
  for (const Member& m : members) {
    SCOPED_TRACE(m.slot);
    EXPECT_EQ(slot(o, wram::Sprite_State, m.slot), m.state);
    EXPECT_EQ(slot(o, wram::Sprite_XPos, m.slot), m.x);
    EXPECT_EQ(slot(o, wram::Sprite_YPos, m.slot), m.y);
    EXPECT_EQ(slot(o, wram::Sprite_XSpeed, m.slot), m.speed);
    EXPECT_EQ(slot(o, wram::Sprite_OamAttr, m.slot), m.attr);
    EXPECT_EQ(slot(o, wram::Sprite_CurrentOamZ, m.slot), m.depth);
    EXPECT_EQ(slot(o, wram::Sprite_OamZ, m.slot), m.depth);
    EXPECT_EQ(slot(o, wram::Sprite_Var152D, m.slot), 0);
    EXPECT_EQ(slot(o, wram::Sprite_Var1561, m.slot), 0);
    // The script started on the member: its first frame shown.
    EXPECT_EQ(slot(o, kScriptStart, m.slot), kCastScript);
    EXPECT_EQ(slot(o, kPose, m.slot), 0x0C11);
  }
  // The last caption is the line shown, invisible until a state fades it in.
  EXPECT_EQ(long_word(o, kTextPointer), 0xE110);
  EXPECT_EQ(long_word(o, kFadeLevel), 0);
  EXPECT_EQ(long_word(o, kFadeStep), 0);
  EXPECT_EQ(word(o, wram::Sprite_CurrentSlot), kController);
}

// The credits screens load their font, print and fade the credit lines and
// spawn the cast: set-up, then the actor and the text handler frame after
// frame through the bodies, a caption fading in as a state would set it.
TEST(CreditsCast, CreditsScreensLoadTheirFontPrintAndFadeTheLinesAndSpawnTheCast) {
  const std::vector<CastEntry> cast = {
      {1, 4, 0, 0, 0x0100, 0x00C0, 0x8100, kCastScript, kCaption1},
      {0xFFFF, 60},
  };
  // A frame loop like the credits screen's: the actor, then the text handler;
  // from frame 4 on the caption fades in by a step of 1.
  const char* const kScreen = R"(
    org $81:F100
    JSL $81:D302
    STZ $1E84
    frame:
    LDA #$0200
    STA $8E
    LDA #$0010
    STA $82
    JSL $81:D307
    LDA $1E84
    CMP #$0004
    BNE text
    LDA #$0001
    STA $7F:36B9
    text: JSL $81:D30C
    LDA $1E84
    INC A
    STA $1E84
    CMP #$000A
    BNE frame
    RTL
  )";
  std::vector<uint8_t> font(96 * 16);
  for (size_t i = 0; i < font.size(); ++i) font[i] = static_cast<uint8_t>(0xA5 ^ i);
  const MachineOutcome o = run_without_and_with_bodies([&](bool bodies) {
    qel_test::reset_runtime();
    DiffHarness h;
    place_controller_image(h, bodies);
    h.place(kScreen);
    put_cast(h, cast);
    h.rom().put(0x81E200, {0x02, 0x11, 0x0C, 0x80});
    h.rom().put(0x81E100, line_of("CAST"));
    h.rom().put16(0x810000u + kCaption1, 0xE100);
    h.rom().put(kFont, font);
    h.on_start([](CpuState& c) {
      cpu_write8(&c, 0, 0x2115, 0x80);
      actor_start(0);
    });
    return h.run(0x81F100, {.way = qel_test::RunWay::Body, .call_kind = kCallKindJsl});
  });
  // The font.
  EXPECT_EQ(o.vram[0x1A00], static_cast<uint16_t>(font[0] | font[1] << 8));
  EXPECT_EQ(o.vram[0x1FF7], static_cast<uint16_t>(font[95 * 16 + 14] | font[95 * 16 + 15] << 8));
  EXPECT_EQ(o.vram[0x1FFF], 0);
  // The cast member spawned in frame 2 with its script running.
  EXPECT_EQ(slot(o, wram::Sprite_State, 0x14), 4);
  EXPECT_EQ(slot(o, kPose, 0x14), 0x0C11);
  // Frames 4-9 raised the level to 6: the line in the grey of 6, centred.
  EXPECT_EQ(long_word(o, kFadeLevel), 6);
  EXPECT_EQ(long_word(o, kColours), 6 << 10 | 6 << 5 | 6);
  EXPECT_EQ(long_word(o, kColourIndex), 0x00B1);
  EXPECT_EQ(drawn(o, 0x0200), expected_line(line_of("CAST"), 0x07));
}

TEST_F(CreditsController, CastSpawnWithNoFreeSlotWritesSlotZeroAndGoesOn) {
  // With no slot free the spawn leaves Sprite_NewSlot 0: the entry's words
  // land in slot 0 and the list moves on.
  const std::vector<CastEntry> cast = {{0, 7, 0, 0, 0x0100, 0x0011, 0x8100, kCastScript, kCaption1}, {0xFFFF, 1}};
  const CastRun r = run_cast(cast, 2, true);
  EXPECT_EQ(slot(r.bodies, wram::Sprite_State, 0), 7);
  EXPECT_EQ(slot(r.bodies, wram::Sprite_OamZ, 0), 0x0011);
  EXPECT_EQ(long_word(r.bodies, kTextPointer), 0xE100);
  EXPECT_EQ(slot(r.bodies, kPosition, kController), 0xD9FA + 18);
}

TEST_F(CreditsController, EntryWithoutCaptionKeepsTheLine) {
  const std::vector<CastEntry> cast = {{0, 4, 0, 0, 0x0100, 0, 0x8100, kCastScript, 0}, {0xFFFF, 1}};
  const CastRun r = run_cast(cast, 2);
  EXPECT_EQ(long_word(r.bodies, kTextPointer), 0);  // the init state's 0, untouched by the entry
  EXPECT_EQ(slot(r.bodies, wram::Sprite_State, 0x14), 4);
}

TEST_F(CreditsController, DeadlinesEndAsTheWholeRun) {
  std::vector<uint64_t> offsets = qel_test::offsets_every(61, 5000);
  h.rom().put(0x810000u + kLines, line_of("A LINE"));
  h.on_start([](CpuState&) {
    set16(kTextPointer, kLines);
    set16(kFadeLevel, 3);
    set16(kFadeStep, 1);
    set16(wram::OAM_WritePointer, 0x0200);
  });
  auto yields = qel_test::expect_same_when_cut(h, kTextEntry, offsets, {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields.front(), kTextEntry);
  h.on_start([](CpuState&) { actor_start(0); });
  yields = qel_test::expect_same_when_cut(h, kSpriteEntry, offsets, {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields.front(), kSpriteEntry);
  // A cast entry firing: spawn, palette, the script started on the new sprite.
  h.rom().put(0x81D9FA, bytes_of({{0, 4, 8, 8, -0x0100, 0x00C0, 0x8100, kCastScript, kCaption1}}));
  h.rom().put(0x81E200, {0x02, 0x11, 0x0C, 0x80});
  h.rom().put16(0x810000u + kCaption1, kLines);
  h.on_start([](CpuState&) {
    actor_start(1);
    set16(kPosition + kController, 0xD9FA);
    set16(wram::Sprite_Var1375 + kController, 0);
  });
  std::vector<uint64_t> cast_offsets = qel_test::offsets_every(67, 16000);
  yields = qel_test::expect_same_when_cut(h, kSpriteEntry, cast_offsets, {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields.front(), kSpriteEntry);
  EXPECT_NE(std::find(yields.begin(), yields.end(), kStartNew), yields.end());
  std::vector<uint8_t> font(96 * 16, 0x5A);
  h.rom().put(kFont, font);
  h.on_start([](CpuState& c) { cpu_write8(&c, 0, 0x2115, 0x80); });
  std::vector<uint64_t> long_offsets = qel_test::offsets_every(4999, 200000);
  yields = qel_test::expect_same_when_cut(h, kSetUpEntry, long_offsets, {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields.front(), kSetUpEntry);
}

}  // namespace

namespace {

using namespace credits_run;

// The whole sequence on a synthetic cast list, the later states and the
// closing roll as stand-ins that do what their interfaces state: a frame
// loop like the credits screen's (the actor loop over the type-$77 actors,
// then the text handler) from the set-up to the restart.
const std::string kSequence = credits_frame_loop(0x81F100, "", 0x7E2000) + R"(
  // A record per frame at $7E:2000 + 8 x frame: the line, the level, the
  // sprite table's end; frame 12's sprite table kept at $7E:3000.
  LDA $1E84
  CMP #$000C
  BNE counted
  LDX #$003E
  keep: LDA $0200,X
  STA $7E:3000,X
  DEX
  DEX
  BPL keep
  counted: INC $1E84
  BRA frame

  // State 2, the countdown: when $1375 has run out the closing roll starts.
  org $81:F300
  TYX
  LDA $1375,X
  BEQ run_out
  DEC $1375,X
  RTL
  run_out: LDA #$F071
  STA $7F:376B
  STA $7F:36B5
  LDA #$DFFD
  STA $7F:376D
  LDA #$F3E7
  STA $7F:376F
  LDA #$0001
  STA $7F:36B9
  LDA #$003F
  STA $7F:36B7
  LDA $7F:36BB
  XBA
  ORA #$3080
  STA $7F:36BB
  INC $1029,X
  RTL

  // State 3, the end: waits for the roll to clear the line, then the restart.
  org $81:F380
  LDA $7F:36B5
  BEQ restart
  RTL
  restart: STZ $40
  STZ $3E
  STZ $0565
  LDA #$0016
  STA $0563
  JML $B8:9618

  // State 4, a cast member's walk: fades its caption in on its first frame
  // and out on its 40th, and advances its script every frame.
  org $81:F3C0
  TYX
  LDA $1491,X
  INC A
  STA $1491,X
  CMP #$0001
  BNE fade_out
  LDA #$0001
  STA $7F:36B9
  BRA animate
  fade_out: CMP #$0028
  BNE animate
  LDA #$FFFF
  STA $7F:36B9
  animate: JML $81:D8E4

  // The closing roll: $40 of the roll a frame; at its end the line is cleared.
  org $81:EED0
  LDA $7F:376B
  CMP $7F:376F
  BCC more
  LDA #$0000
  STA $7F:36B5
  RTL
  more: ADC #$0040
  STA $7F:376B
  RTL

  org $B8:9618
  STP
)";

TEST(CreditsSequence, SyntheticCreditsRunToTheEndAndRestartTheGameThroughBodiesAndInterpreter) {
  const std::vector<CastEntry> cast = {
      {2, 4, -40, 0, 0x0100, 0x00C0, 0x8100, kCastScript, kCaption1},
      {50, 4, 40, 0, -0x0100, 0x00C0, 0x8100, kCastScript, kCaption2},
      {0xFFFF, 30},
  };
  std::vector<uint8_t> font(96 * 16);
  for (size_t i = 0; i < font.size(); ++i) font[i] = static_cast<uint8_t>(i * 5);
  const MachineOutcome o = run_without_and_with_bodies([&](bool bodies) {
    qel_test::reset_runtime();
    DiffHarness h;
    place_controller_image(h, bodies);
    h.place(kSequence);
    for (int i = 0; i < 5; ++i) h.rom().put16(0x81D44F + 2 * i, std::array<uint16_t, 5>{0xD471, 0xD4CE, 0xF300, 0xF380, 0xF3C0}[i]);
    h.rom().put(0x81D9FA, bytes_of(cast));
    h.rom().put(0x81E200, {0x02, 0x11, 0x0C, 0x03, 0x12, 0x0C, 0x80});
    h.rom().put(0x81E100, line_of("FIRST"));
    h.rom().put(0x81E110, line_of("NEXT ONE"));
    h.rom().put16(0x810000u + kCaption1, 0xE100);
    h.rom().put16(0x810000u + kCaption2, 0xE110);
    h.rom().put(kFont, font);
    h.on_start([](CpuState& c) {
      cpu_write8(&c, 0, 0x2115, 0x80);
      actor_start(0);
      set16(wram::Sprite_Type + kController, 0x0077);
      set16(0x0040, 0x0055);
      set16(0x003E, 0x0055);
    });
    return h.run(0x81F100, {.way = qel_test::RunWay::Body, .call_kind = kCallKindJsl, .stop_at = 0xB89618});
  });

  // The restart: the stated cells, then the screen-off transition.
  EXPECT_EQ(word(o, 0x0040), 0);
  EXPECT_EQ(word(o, 0x003E), 0);
  EXPECT_EQ(word(o, 0x0563), 22);
  // The font in VRAM.
  for (int g = 0; g < 96; g += 19) EXPECT_EQ(o.vram[0x1A00 + 16 * g + 3], font[16 * g + 6] | font[16 * g + 7] << 8);
  // The cast: spawned in frames 3 and 54 (a delay d fires d + 1 frames after
  // the previous entry), both with a caption.
  std::vector<LogEntry> spawns;
  for (const LogEntry& e : log_of(o))
    if (e.tag == kTagSpawn) spawns.push_back(e);
  EXPECT_EQ(spawns, (std::vector<LogEntry>{{kTagSpawn, 1, 0xFE01, 3}, {kTagSpawn, 1, 0xFE01, 54}}));
  EXPECT_EQ(slot(o, wram::Sprite_XPos, 0x14), 0x00C8 - 40);
  EXPECT_EQ(slot(o, wram::Sprite_XPos, 0x16), 0x00C8 + 40);
  EXPECT_EQ(slot(o, wram::Sprite_OamAttr, 0x16) & 0x4000, 0x4000);
  // Frame by frame: the line and its level as the stated fade gives them.
  const int frames = word(o, 0x1E84);  // the last frame stopped at the restart
  struct Rec {
    uint16_t line, level, oam_end;
  };
  std::vector<Rec> recs;
  for (int f = 0; f < frames; ++f)
    recs.push_back({word(o, 0x2000 + 8 * f), word(o, 0x2002 + 8 * f), word(o, 0x2004 + 8 * f)});
  // Frames 0-2: no line; from frame 3 the first caption, fading in from 1
  // (its walk sets the step in the frame it is spawned) to 31, out from its
  // 40th frame; the second caption from frame 54 likewise.
  auto glyphs = [](const std::string& t) {
    return static_cast<uint16_t>(std::count_if(t.begin(), t.end(), [](char ch) { return ch != ' '; }));
  };
  int level = 0, step = 0;
  uint16_t line = 0;
  int roll_from = -1;
  for (int f = 0; f < frames && roll_from < 0; ++f) {
    SCOPED_TRACE(f);
    if (f == 3 || f == 54) {
      line = f == 3 ? 0xE100 : 0xE110;
      level = 0;
      step = 1;
    }
    if (f == 3 + 39 || f == 54 + 39) step = -1;
    level = std::clamp(level + step, 0, 31);
    if (recs[f].line == 0xF071) {
      roll_from = f;
      break;
    }
    EXPECT_EQ(recs[f].line, line);
    EXPECT_EQ(recs[f].level, level);
    const uint16_t letters = level == 0 || line == 0 ? 0 : glyphs(line == 0xE100 ? "FIRST" : "NEXT ONE");
    EXPECT_EQ(recs[f].oam_end, 0x0200 + 4 * letters);
  }
  // The countdown of 30 after the end mark (frame 55) hands over to the roll,
  // which draws no line and finally clears it.
  EXPECT_GT(roll_from, 55 + 30);
  EXPECT_EQ(recs[roll_from].oam_end, 0x0200);
  EXPECT_EQ(recs.back().line, 0);
  // Frame 12's sprite table: the first caption, centred at y 200 in the
  // letters' attribute.
  std::vector<Sprite> kept;
  for (uint16_t a = 0; a < 4 * 5; a += 4) kept.push_back({o.wram[0x3000 + a], o.wram[0x3001 + a], o.wram[0x3002 + a], o.wram[0x3003 + a]});
  EXPECT_EQ(kept, expected_line(line_of("FIRST"), 0x07));
}

}  // namespace
