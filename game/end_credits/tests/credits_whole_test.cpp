// The whole end credits on a synthetic image, every credits routine real:
// the controller (set-up, state jump, text handler, init and cast states),
// the script reader, the sprite states, the script commands and the closing
// roll run together from the set-up to the game's restart. Only the code of
// other families (spawns, palette services, movement, slot clear, sound
// starts, the restart) are stand-ins. The harness without bodies and the one
// with every body must leave the same machine; the screen's effects are
// checked frame by frame against what the credits data say.
#include <algorithm>
#include <array>
#include <string>
#include <tuple>

#include "game/end_credits/end_credits_controller.bodies.h"
#include "game/end_credits/end_credits_controller.image.h"
#include "game/end_credits/end_credits_script_commands.bodies.h"
#include "game/end_credits/end_credits_script_commands.image.h"
#include "game/end_credits/end_credits_sprite_states.bodies.h"
#include "game/end_credits/end_credits_sprite_states.image.h"
#include "game/end_credits/tests/credits_fixture.h"
#include "runtime/cpu_memory.h"

namespace {

using namespace credits_run;

const qel_test::RoutineRow kWholeRoutines[] = {
#include "game/end_credits/end_credits_controller.routine_rows.inc"
#include "game/end_credits/end_credits_script_commands.routine_rows.inc"
#include "game/end_credits/end_credits_sprite_states.routine_rows.inc"
};

constexpr uint16_t kController = 0x0010, kFirst = 0x0014, kSecond = 0x0016;
constexpr uint32_t kFont = 0xE9D6DC;
constexpr uint16_t kCastScript = 0xE200, kCaption1 = 0xE180, kCaption2 = 0xE184;
constexpr uint16_t kRollText = 0xF071, kRollEnd = 0xF3E7;
constexpr uint16_t kPaletteResult = 0x0600;
constexpr uint16_t kCaptionFrame = 12;  // the frame whose sprite table is kept at $7E:3000
constexpr uint32_t kRecords = 0x7F8000, kCastRecords = 0x7F0000;  // 8 bytes a frame
enum : uint16_t { kTagRelease = 13, kTagSlotClear = 14 };

// The code of other families around the credits routines.
std::string surroundings() {
  std::string s = sound_stubs();
  // The reader's jumps that the runtime interprets, and the code after a call.
  s += "org $81:D93E\nJMP ($007C)\norg $81:D974\nJMP ($007C)\norg $81:D98F\nJMP ($007A)\n";
  s += "org $81:D911\nLDX $82\nLDY $8A\nINY\nJMP $D8F9\n";
  s += spawn_stubs(false) + palette_stub();
  // Palette release: log (13, A, the slot, frame), A kept.
  s += credits_stub({.at = 0xBDF2D6,
                     .logs = {qel_test::kLogA, qel_test::log_dp(0x82), kFrame},
                     .spoils = qel_test::kSpoilX | qel_test::kSpoilY | qel_test::kSetCarry,
                     .tag = kTagRelease});
  // Slot clear: the type word of the slot in DP $82 cleared; log (14, slot, frame).
  s += credits_stub({.at = 0xBDF488,
                     .logs = {qel_test::log_dp(0x82), kFrame, constant(0)},
                     .work = " LDX $82; LDA #$0000; STA $7E:0D45,X",
                     .spoils = qel_test::kSpoilAll,
                     .tag = kTagSlotClear});
  // Movement routine: the sprite in DP $82 moves by the whole pixels of its
  // X speed; X = the slot.
  s += "org $BF:F175\nLDX $82\nLDA $0E89,X\nXBA\nAND #$00FF\nCMP #$0080\nBCC mv_pos\nORA #$FF00\n"
       "mv_pos: CLC\nADC $0B19,X\nSTA $0B19,X\nLDX $82\nRTL\n";
  // The restart: a mark in $7F:FFF0, back to the frame loop, which ends.
  s += "org $B8:9618\nLDA #$0001\nSTA $7F:FFF0\nRTL\n";
  return s;
}

// The credits screen's frame loop: the set-up, then each frame the actor
// loop over the type-$77 actors and the text handler, a record of the frame
// and the frame counter DP $28.
const std::string kFrameLoop = credits_frame_loop(0xC10000, "  LDA $7F:FFF0\n  BEQ next_actor\n  RTL\n", 0x7F8000) + R"(
  // Records: the line, the level and the sprite table's end at
  // $7F:8000 + 8 x frame; both cast members' X and type at $7F:0000 + 8 x
  // frame for the first 512 frames.
  LDA $1E84
  CMP #$0200
  BCS recorded
  LDA $0B2D
  STA $7F:0000,X
  LDA $0B2F
  STA $7F:0002,X
  LDA $0D59
  STA $7F:0004,X
  LDA $0D5B
  STA $7F:0006,X
  recorded:
  // Two frames' sprite tables kept: $1E96's at $7E:3000, $1E98's at $7E:3100.
  LDA $1E84
  CMP $1E96
  BNE not_caption
  LDX #$003E
  keep1: LDA $0200,X
  STA $7E:3000,X
  DEX
  DEX
  BPL keep1
  not_caption: LDA $1E84
  CMP $1E98
  BNE counted
  LDX #$00FE
  keep2: LDA $0200,X
  STA $7E:3100,X
  DEX
  DEX
  BPL keep2
  counted: INC $28
  INC $1E84
  JMP frame
)";

int letters(const std::string& t) {
  return static_cast<int>(std::count_if(t.begin(), t.end(), [](char c) { return c != ' '; }));
}

// The cast: the first walks left from x $158 in state 4 (fading in right of
// $0120, out at or left of it, freed left of $00E0), the second right from
// $118 in state 5 (fading in from $0120, out from $01E0, freed from $0238);
// then the end mark with a countdown of 150.
constexpr uint16_t kDelay1 = 2, kDelay2 = 70, kCountdown = 150;
const std::vector<CastEntry> kCast = {
    {kDelay1, 4, 0x90, 0, -0x0200, 0x00C0, 0x8100, kCastScript, kCaption1},
    {kDelay2, 5, 0x50, 0, 0x0200, 0x00C0, 0x8100, kCastScript, kCaption2},
    {0xFFFF, kCountdown},
};
const std::string kLine1 = "FIRST", kLine2 = "THE NEXT ONE";

// The cast script: count 2; 16 frames of pose $0C21; sound $31; repeat back
// to the frame; sound $32 on the other channel; 32 frames of pose $0C22;
// restart.
const std::vector<uint8_t> kScript = {0x87, 0x02, 0x10, 0x21, 0x0C, 0x85, 0x31, 0x88, 0x02, 0xE2,
                                      0x86, 0x32, 0x20, 0x22, 0x0C, 0x80};

// The roll text from $F071 to its end at $F3E7: 29 lines of 30 characters,
// one of 15, then the blank-line mark and the end mark.
std::vector<std::string> roll_lines() {
  std::vector<std::string> out;
  for (int i = 0; i < 30; ++i) {
    std::string t = "ROLL " + std::to_string(10 + i);
    const size_t width = i < 29 ? 30 : 15;
    const size_t pad = (width - t.size()) / 2;
    t = std::string(pad, ' ') + t;
    t.resize(width, ' ');
    out.push_back(t);
  }
  return out;
}

MachineOutcome run_whole(bool bodies, const std::vector<uint8_t>& font, uint16_t roll_frame) {
  qel_test::reset_runtime();
  DiffHarness h;
  h.place(qel_listing::end_credits_controller);
  h.place(qel_listing::end_credits_sprite_script);
  h.place(qel_listing::end_credits_sprite_states);
  h.place(qel_listing::end_credits_script_commands);
  if (bodies) {
    qel_test::add_routines(h, kWholeRoutines);
    qel_test::add_routines(h, kScriptRoutines);
  }
  h.place(surroundings());
  h.place(kFrameLoop);
  put_command_table(h);
  const std::array<uint16_t, 4> handlers = {0xD323, 0xD441, 0xD373, 0xEEA1};
  for (int i = 0; i < 4; ++i) h.rom().put16(0x81D31B + 2 * i, handlers[i]);
  const uint16_t states[17] = {0xD471, 0xD4CE, 0xD5AD, 0xD5EA, 0xD605, 0xD623, 0xD63C, 0xD657, 0xD665,
                               0xD692, 0xD6C7, 0xD6EC, 0xD6FB, 0xD70A, 0xD719, 0xD728, 0xD810};
  for (int i = 0; i < 17; ++i) h.rom().put16(0x81D44F + 2 * i, states[i]);
  h.rom().put(0x81D9FA, bytes_of(kCast));
  h.rom().put(0x810000u + kCastScript, kScript);
  h.rom().put(0x81E100, line_of(kLine1));
  h.rom().put(0x81E110, line_of(kLine2));
  h.rom().put16(0x810000u + kCaption1, 0xE100);
  h.rom().put16(0x810000u + kCaption2, 0xE110);
  std::vector<uint8_t> roll;
  for (const std::string& t : roll_lines()) {
    const std::vector<uint8_t> l = line_of(t);
    roll.insert(roll.end(), l.begin(), l.end());
  }
  roll.push_back(0);
  roll.push_back(0);
  EXPECT_EQ(roll.size(), kRollEnd + 1u - kRollText);
  h.rom().put(0x810000u + kRollText, roll);
  h.rom().put(kFont, font);
  h.on_start([roll_frame](CpuState& c) {
    cpu_write8(&c, 0, 0x2115, 0x80);
    set16(wram::Sprite_CurrentSlot, kController);
    set16(wram::Sprite_State + kController, 0);
    set16(wram::Sprite_Type + kController, 0x0077);
    set16(0x1E92, kPaletteResult);
    set16(0x1E90, kFirst);
    set16(0x1E96, kCaptionFrame);
    set16(0x1E98, roll_frame);
    set16(0x0028, 0);
    set16(0x0040, 0x0055);
    set16(0x003E, 0x0055);
  });
  return h.run(0xC10000, {.way = qel_test::RunWay::Body, .call_kind = kCallKindJsl});
}

TEST(CreditsWhole, SyntheticCreditsPrintSpawnTheCastAndRestartTheGameIdenticalThroughBodiesAndInterpreter) {
  std::vector<uint8_t> font(96 * 16);
  for (size_t i = 0; i < font.size(); ++i) font[i] = static_cast<uint8_t>(i * 7 + 3);

  // The frames as the data give them: a delay d fires d + 1 frames after the
  // previous entry (the first after the init frame 0); the end mark's frame
  // starts the countdown, which runs out (below 0) countdown + 1 frames later.
  const int spawn1 = 1 + kDelay1, spawn2 = spawn1 + 1 + kDelay2, end_mark = spawn2 + 1;
  const int roll_from = end_mark + kCountdown + 1;

  const MachineOutcome o = run_without_and_with_bodies(
      [&](bool bodies) { return run_whole(bodies, font, static_cast<uint16_t>(roll_from)); });

  // The restart: the level words cleared, the transition to the boot step.
  EXPECT_EQ(long_word(o, 0x7FFFF0), 1);
  EXPECT_EQ(word(o, 0x0040), 0);
  EXPECT_EQ(word(o, 0x003E), 0);
  EXPECT_EQ(word(o, 0x0565), 0);
  EXPECT_EQ(word(o, 0x0563), 22);
  // The font in VRAM as 4-bit tiles: planes 0-1 the glyph's words, 2-3 zero.
  for (int g = 0; g < 96; g += 7) {
    SCOPED_TRACE(g);
    for (int w = 0; w < 8; ++w) {
      EXPECT_EQ(o.vram[0x1A00 + 16 * g + w], font[16 * g + 2 * w] | font[16 * g + 2 * w + 1] << 8);
      EXPECT_EQ(o.vram[0x1A00 + 16 * g + 8 + w], 0);
    }
  }

  // Per-frame records.
  const int frames = word(o, 0x1E84);
  struct Rec {
    uint16_t line, level, oam_end, x1, x2, type1, type2;
  };
  std::vector<Rec> recs;
  for (int f = 0; f < frames; ++f) {
    const uint32_t at = kRecords + 8u * f, cast = kCastRecords + 8u * f;
    const bool early = f < 0x200;
    recs.push_back({long_word(o, at), long_word(o, at + 2), long_word(o, at + 4),
                    early ? long_word(o, cast) : uint16_t{0}, early ? long_word(o, cast + 2) : uint16_t{0},
                    early ? long_word(o, cast + 4) : uint16_t{0}, early ? long_word(o, cast + 6) : uint16_t{0}});
  }
  ASSERT_GT(frames, roll_from);

  // The cast spawned at their frames, with the palette of its entry; the
  // walks as the states state them, each member moving 2 pixels a frame
  // from its first frame on, fading the caption and freed at its threshold.
  std::vector<LogEntry> spawns, acquires, clears, sounds;
  for (const LogEntry& e : log_of(o)) {
    if (e.tag == kTagSpawn) spawns.push_back(e);
    if (e.tag == kTagPalette) acquires.push_back(e);
    if (e.tag == kTagSlotClear) clears.push_back(e);
    if (e.tag == kTagSound || e.tag == kTagSoundAlt2) sounds.push_back({e.tag, e.a, e.b, 0});
  }
  EXPECT_EQ(spawns, (std::vector<LogEntry>{{kTagSpawn, 1, 0xFE01, static_cast<uint16_t>(spawn1)},
                                           {kTagSpawn, 1, 0xFE01, static_cast<uint16_t>(spawn2)}}));
  EXPECT_EQ(acquires, (std::vector<LogEntry>{{kTagPalette, 0x849B, 0x849B, kPaletteResult},
                                             {kTagPalette, 0x8100, 0x8100, kPaletteResult},
                                             {kTagPalette, 0x8100, 0x8100, kPaletteResult}}));

  int level = 0, step = 0;
  uint16_t line = 0;
  int freed1 = -1, freed2 = -1;
  for (int f = 0; f < roll_from; ++f) {
    SCOPED_TRACE(f);
    if (f == spawn1 || f == spawn2) {
      line = f == spawn1 ? 0xE100 : 0xE110;
      level = step = 0;
    }
    // The first member: state 4.
    if (f >= spawn1 && freed1 < 0) {
      const int x = 0xC8 + 0x90 - 2 * (f - spawn1 + 1);
      EXPECT_EQ(recs[f].x1, x);
      if (x < 0xE0) {
        freed1 = f;
      } else {
        step = x <= 0x120 ? -1 : 1;
      }
    }
    // The second: state 5.
    if (f >= spawn2 && freed2 < 0) {
      const int x = 0xC8 + 0x50 + 2 * (f - spawn2 + 1);
      EXPECT_EQ(recs[f].x2, x);
      if (x >= 0x238) {
        freed2 = f;
      } else if (x >= 0x120) {
        step = x < 0x1E0 ? 1 : -1;
      }
    }
    EXPECT_EQ(recs[f].type1, f >= spawn1 && (freed1 < 0 || f < freed1) ? 0x77 : 0);
    EXPECT_EQ(recs[f].type2, f >= spawn2 && (freed2 < 0 || f < freed2) ? 0x77 : 0);
    level = std::clamp(level + step, 0, 31);
    EXPECT_EQ(recs[f].line, line);
    EXPECT_EQ(recs[f].level, level);
    const int drawn = level == 0 || line == 0 ? 0 : letters(line == 0xE100 ? kLine1 : kLine2);
    EXPECT_EQ(recs[f].oam_end, 0x0200 + 4 * drawn);
  }
  EXPECT_GT(freed1, 0);
  EXPECT_GT(freed2, 0);
  EXPECT_EQ(clears, (std::vector<LogEntry>{{kTagSlotClear, kFirst, static_cast<uint16_t>(freed1), 0},
                                           {kTagSlotClear, kSecond, static_cast<uint16_t>(freed2), 0}}));

  // The script's sounds and loop: with count 2 the 16-frame pose runs twice
  // (sound $31 after each), then sound $32 and the 32-frame pose, then the
  // restart: on a member's k-th script frame, $31 when k mod 64 is 16 or 32,
  // $32 when it is 32.
  std::vector<LogEntry> expected_sounds;
  for (int f = 0; f < roll_from; ++f) {
    for (const auto& [spawn, freed, slot] :
         {std::tuple{spawn1, freed1, kFirst}, std::tuple{spawn2, freed2, kSecond}}) {
      if (f < spawn || f > freed) continue;
      const int k = (f - spawn + 1) % 64;
      if (k == 16 || k == 32) expected_sounds.push_back({kTagSound, 0x31, slot, 0});
      if (k == 32) expected_sounds.push_back({kTagSoundAlt2, 0x32, slot, 0});
    }
  }
  EXPECT_EQ(sounds, expected_sounds);

  // Frame 12's sprite table: the first caption, centred at y 200 in the
  // letters' attribute (palette 3: 2 x 3 + 1).
  {
    const std::vector<uint8_t> codes = line_of(kLine1);
    int x = (0x80 - 4 * static_cast<int>(codes.size())) & 0xFF;
    for (size_t i = 0; i < codes.size(); ++i, x += 8) {
      const uint16_t a = static_cast<uint16_t>(0x3000 + 4 * i);
      EXPECT_EQ(o.wram[a], x);
      EXPECT_EQ(o.wram[a + 1], 200);
      EXPECT_EQ(o.wram[a + 2], 0x80 + (codes[i] & 0x7F));
      EXPECT_EQ(o.wram[a + 3], 0x07);
    }
  }

  // The roll: from the countdown's end the line is the roll text; on odd
  // frames it moves up a row; its top line leaves every 24 rows (the first
  // after $E0 rows from $DFFD), and once the last of its 30 lines has left
  // the text is cleared and the end state restarts the game the next frame.
  const int first_odd = roll_from | 1;
  const int last_drop = first_odd + 2 * (0xE0 + 24 * 29 - 1);
  ASSERT_EQ(frames, last_drop + 2);
  for (int f = roll_from; f < frames; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(recs[f].line, f <= last_drop ? kRollText : 0);
    EXPECT_EQ(recs[f].level, 31);
  }
  // Its first frame: the first line alone at the bottom, in the roll's
  // attribute (the letters' palette byte over $30), tiles $80 + code.
  {
    const std::string first = roll_lines().front();
    EXPECT_EQ(recs[roll_from].oam_end, 0x0200 + 4 * letters(first));
    uint16_t a = 0x3100;
    for (char c : first) {
      if (c == ' ') continue;
      EXPECT_EQ(o.wram[a + 2], 0x80 + c);
      EXPECT_EQ(o.wram[a + 3], 0x37);
      a += 4;
    }
    // Letters 8 pixels apart on one row.
    EXPECT_EQ(o.wram[0x3105], o.wram[0x3101]);
    EXPECT_EQ(o.wram[0x3104], o.wram[0x3100] + 8);
  }
  // While rolling, more lines come into view as the text moves up.
  EXPECT_GT(recs[roll_from + 200].oam_end, recs[roll_from].oam_end);
  EXPECT_EQ(recs[last_drop].oam_end, 0x0200);
}

}  // namespace
