// The credits script commands (sound effects, repeat count, repeat), the
// routines the credits data reach by address, and the closing text roll:
// each against the interpreter on its listing, with the stated effects
// (sounds, script positions, counters, speeds, the roll's sprite entries)
// computed here from the stated rules; and deadline cuts.
#include <algorithm>

#include "game/end_credits/tests/script_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace credits_script;

constexpr uint16_t kSlot = 10;
constexpr uint16_t kReader = 0xB8F9, kFrameItem = 0xB8FA, kSoundA = 0xBB09, kSoundB = 0xBB27;
constexpr uint16_t kStart = 0xB8CB, kStartNew = 0xB8BA;

// A stand-in reader at $81:D8F9: logs its entry with Y and the repeat
// counter, then reads items on until the byte $7F: a frame item (byte below
// $80, then a pose word) is logged with its pose; a command byte goes to the
// handler that the table at $81:D9E6 names, with Y on the command byte.
const char* const kReaderStub = R"(
  org $81:D8F9
  PHA
  LDA #$0002
  JSL $C3:F000
  LDA #$B8F9
  JSL $C3:F000
  TYA
  JSL $C3:F000
  LDA $14F9,X
  JSL $C3:F000
  PLA
  rd_item: LDA $0000,Y
  AND #$00FF
  CMP #$007F
  BEQ rd_end
  CMP #$0080
  BCS rd_command
  LDA #$0001
  JSL $C3:F000
  LDA #$B8FA
  JSL $C3:F000
  LDA $0001,Y
  JSL $C3:F000
  INY
  INY
  INY
  BRA rd_item
  rd_command: SEC
  SBC #$0080
  ASL A
  TAX
  JMP ($D9E6,X)
  rd_end: RTL
)";

void image(DiffHarness& h) {
  place_all(h);
  h.place(kReaderStub);
  // Commands $80-$83: the two sounds, the count, the repeat.
  put_words(h, 0x81D9E6, {0xD9A3, 0xD9B4, 0xD9C5, 0xD9D5});
  // The sound routines log their id and the effect; "X and Y come back
  // unchanged", A and the carry do not.
  const unsigned sound = qel_test::kSpoilA | qel_test::kSetCarry;
  qel_test::place_stubs(h, {log_stub(0xBFFB09, kSoundA, "", false, true, {}, sound),
                            log_stub(0xBFFB27, kSoundB, "", false, true, {}, sound)});
  h.set_caller_bank(0xC2);
}

// The stated meaning of a script of frames and the four commands, read from
// `at` to the byte $7F: the log the stand-in reader and the sounds make.
std::vector<uint16_t> stated_log(const std::vector<uint8_t>& script, uint16_t base, uint16_t at, uint16_t counter) {
  std::vector<uint16_t> log = {kReader, at, counter};
  uint16_t y = at;
  for (int guard = 0; guard < 10000; ++guard) {
    const uint8_t b = script[y - base];
    const auto operand_word = [&] { return static_cast<uint16_t>(script[y - base + 1] | script[y - base + 2] << 8); };
    if (b == 0x7F) return log;
    if (b < 0x80) {
      log.push_back(kFrameItem);
      log.push_back(operand_word());
      y = static_cast<uint16_t>(y + 3);
      continue;
    }
    switch (b) {
      case 0x80:
      case 0x81:
        log.push_back(b == 0x80 ? kSoundA : kSoundB);
        log.push_back(script[y - base + 1]);
        y = static_cast<uint16_t>(y + 2);
        break;
      case 0x82:
        counter = script[y - base + 1];
        y = static_cast<uint16_t>(y + 2);
        break;
      case 0x83: {
        const uint16_t target = operand_word();
        counter = static_cast<uint16_t>(counter - 1);
        y = counter != 0 ? target : static_cast<uint16_t>(y + 3);
        break;
      }
    }
    log.push_back(kReader);
    log.push_back(y);
    log.push_back(counter);
  }
  return log;
}

uint32_t handler_of(uint8_t command) {
  const uint32_t handlers[] = {0x81D9A3, 0x81D9B4, 0x81D9C5, 0x81D9D5};
  return handlers[command - 0x80];
}

struct ScriptCase {
  const char* name;
  std::vector<uint8_t> script;  // at $81:A000
  uint16_t counter;             // $14F9 before
};

MachineOutcome run_script(const ScriptCase& c) {
  qel_test::reset_runtime();
  DiffHarness h;
  image(h);
  h.rom().put(0x81A000, c.script);
  h.on_start([&c](CpuState& cpu) {
    put(wram::Sprite_CurrentSlot, kSlot);
    put_slot(kRepeat, kSlot, c.counter);
    // As the reader's dispatch enters a handler: "Y = position of the
    // command byte, X = the table index", the stepper's data bank $81.
    cpu.x = static_cast<uint16_t>(2 * (c.script[0] - 0x80));
    cpu.y = 0xA000;
    cpu.db = 0x81;
  });
  // The script begins with a command: its routine is entered as the
  // reader's dispatch enters it, and the stand-in reader reads on.
  const MachineOutcome o = run_both(h, handler_of(c.script[0]), {.call_kind = kCallKindJsl});
  // From the pattern: only the sprite's repeat counter (and the log).
  qel_test::expect_declared_changes(h, handler_of(c.script[0]), {.results = {qel_test::field_cells(kRepeat, kSlot)}},
                                    {.call_kind = kCallKindJsl});
  return o;
}

TEST(CreditsScriptCommands, EndCreditsPlayTheirSoundsAndLoops) {
  const ScriptCase cases[] = {
      {"count 3, repeat: the stretch three times, then on",
       {0x82, 0x03, 0x05, 0x11, 0x00, 0x80, 0x21, 0x83, 0x02, 0xA0, 0x05, 0x99, 0x00, 0x7F},
       0x0000},
      {"sound 0 and the item after it in the same call", {0x80, 0x00, 0x01, 0x42, 0x00, 0x7F}, 0x0000},
      {"only the low byte of the operand", {0x81, 0xFF, 0x81, 0x7E, 0x7F}, 0x0000},
      {"a count set inside the stretch replaces the outer one",
       {0x82, 0x03, 0x01, 0x01, 0x00, 0x82, 0x01, 0x83, 0x02, 0xA0, 0x7F},
       0x0000},
      {"count 1: one pass, no jump back", {0x82, 0x01, 0x02, 0x33, 0x00, 0x83, 0x02, 0xA0, 0x7F}, 0x0000},
      {"repeat with a running counter", {0x83, 0x05, 0xA0, 0x7F, 0x7F, 0x80, 0x09, 0x7F}, 0x0002},
      {"counter 0 wraps to $FFFF and jumps", {0x83, 0x05, 0xA0, 0x7F, 0x7F, 0x81, 0x0A, 0x7F}, 0x0000},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MachineOutcome o = run_script(c);
    // The stated log without the reader's first entry, which the command
    // entered here stands for.
    const std::vector<uint16_t> stated = stated_log(c.script, 0xA000, 0xA000, c.counter);
    EXPECT_EQ(logged(o), std::vector<uint16_t>(stated.begin() + 3, stated.end()));
    EXPECT_EQ(o.x, kSlot);  // every command reloads X from DP $82
  }
}

TEST(CreditsScriptCommands, RepeatCountReadsTwoOneZeroAfterTheRepeats) {
  const ScriptCase c = {"", {0x82, 0x03, 0x05, 0x11, 0x00, 0x83, 0x02, 0xA0, 0x7F}, 0x0000};
  const MachineOutcome o = run_script(c);
  const std::vector<uint16_t> log = logged(o);
  // The reader's entries: the start, after the count, after each repeat.
  std::vector<uint16_t> counters, positions;
  for (size_t i = 0; i + 2 < log.size();) {
    if (log[i] == kReader) {
      positions.push_back(log[i + 1]);
      counters.push_back(log[i + 2]);
      i += 3;
    } else {
      i += 2;
    }
  }
  EXPECT_EQ(counters, (std::vector<uint16_t>{3, 2, 1, 0}));
  EXPECT_EQ(positions, (std::vector<uint16_t>{0xA002, 0xA002, 0xA002, 0xA008}));
  EXPECT_EQ(slot_word(o, kRepeat, kSlot), 0);
}

// ---- The routines reached by address ----

void start_image(DiffHarness& h) {
  place_all(h);
  // The script starters log their id, A and the X speed as they find it.
  // The script starts: X = the slot after them ("X = Sprite_NewSlot" for
  // the second), nothing else kept.
  qel_test::place_stubs(
      h, {log_stub(0x81D8CB, kStart, "LDX $82", false, true, {qel_test::log_field(0x0E89)}, kSpoilAllButX),
          log_stub(0x81D8BA, kStartNew, "LDX $86", false, true, {qel_test::log_dp(0x86)}, kSpoilAllButX)});
  h.set_caller_bank(0xC2);
}

TEST(CreditsScriptCommands, RoutinesOfTheCreditsDataStartScriptsAndSetSpeeds) {
  const struct {
    uint32_t routine;
    uint16_t attr;
    std::vector<uint16_t> log;  // the starter's id, A, then DP $86 or the X speed it found
    uint16_t speed, attr_after;
  } cases[] = {
      {0x81E889, 0x0000, {kStart, 0xE1BC, 0x1111}, 0x0200, 0x0000},
      {0x81E889, 0x4000, {kStart, 0xE1BC, 0x1111}, 0xFE00, 0x4000},
      {0x81E889, 0xBFFF, {kStart, 0xE1BC, 0x1111}, 0x0200, 0xBFFF},
      {0x81EAAF, 0x0000, {kStart, 0xE1BC, 0xFE00}, 0xFE00, 0x0000},
      {0x81EBA5, 0x4000, {kStart, 0xEBAC, 0x1111}, 0x1111, 0x4000},
      {0x81ED81, 0x0000, {kStartNew, 0xED9B, 0x0012}, 0x1111, 0x0000},
      {0x81EE8A, 0x4321, {}, 0x1111, 0x0321},
      {0x81EE8A, 0x0321, {}, 0x1111, 0x4321},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "$" << c.routine << " attr $" << c.attr);
    qel_test::reset_runtime();
    DiffHarness h;
    start_image(h);
    h.on_start([&c](CpuState& cpu) {
      put(wram::Sprite_CurrentSlot, kSlot);
      put(wram::Sprite_NewSlot, 0x0002);
      put_word(kPairSecond, 0x0012);
      put_slot(kXSpeed, kSlot, 0x1111);
      put_slot(wram::Sprite_OamAttr, kSlot, c.attr);
      cpu.x = kSlot;
      cpu.db = 0x81;
    });
    const MachineOutcome o = run_both(h, c.routine, {.call_kind = kCallKindJsl});
    EXPECT_EQ(logged(o), c.log);
    EXPECT_EQ(slot_word(o, kXSpeed, kSlot), c.speed);
    EXPECT_EQ(slot_word(o, wram::Sprite_OamAttr, kSlot), c.attr_after);
    EXPECT_EQ(low(o, wram::Sprite_CurrentSlot), kSlot);
    if (c.routine == 0x81ED81) {
      EXPECT_EQ(low(o, wram::Sprite_NewSlot), 0x0012);
      EXPECT_EQ(o.x, 0x0012);
    }
  }
}

// ---- The text roll ----

struct Entry {
  uint16_t position, tile;
  bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << std::hex << "(pos $" << e.position << " tile $" << e.tile << ")";
}

struct Roll {
  uint16_t state, top, pos, end;
  std::vector<Entry> entries;
};

// The stated roll step on a text placed at `base`.
Roll stated_roll(const std::vector<uint8_t>& text, uint16_t base, Roll r, uint16_t attr, uint16_t counter) {
  const auto at = [&](uint32_t address) -> uint8_t {
    return address - base < text.size() ? text[address - base] : 0x00;
  };
  const auto last_index = [&](uint16_t line) {
    uint16_t k = 0;
    while (!(at(static_cast<uint16_t>(line + k)) & 0x80)) ++k;
    return k;
  };
  if (r.top == r.end) {
    r.state = 0;
    return r;
  }
  uint16_t line = r.top;
  if (counter & 1) {
    const uint16_t old = r.pos;
    r.pos = static_cast<uint16_t>(r.pos - 0x0100);
    if (old < 0x0100) {
      line = static_cast<uint16_t>(line + last_index(line) + 1);
      if (at(line) == 0) {
        ++line;
        r.pos = static_cast<uint16_t>(r.pos + 0x1800);
      }
      r.pos = static_cast<uint16_t>(r.pos + 0x1800);
      r.top = line;
      if (r.top == r.end) return r;
    }
  }
  uint16_t pen = r.pos;
  for (;;) {
    const uint16_t k = last_index(line);
    pen = static_cast<uint16_t>(pen + ((k * 4) ^ 0x007F));
    for (uint16_t y = 0; y <= k; ++y) {
      const uint16_t c = at(static_cast<uint16_t>(line + y)) & 0x7F;
      if (c == 0x20) {
        pen = static_cast<uint16_t>(pen + 8);
      } else {
        r.entries.push_back({static_cast<uint16_t>(pen - 0x0800), static_cast<uint16_t>(c + attr)});
        pen = static_cast<uint16_t>(pen + 8);
      }
    }
    uint16_t y = static_cast<uint16_t>(k + 1);
    uint16_t a = static_cast<uint16_t>((pen & 0xFF00) + 0x17FD);
    if (a >= 0xE800) return r;
    pen = a;
    if (at(static_cast<uint16_t>(line + y)) == 0) {
      ++y;
      if (at(static_cast<uint16_t>(line + y)) == 0) return r;
      a = static_cast<uint16_t>(pen + 0x1800);
      if (a >= 0xE800) return r;
      pen = a;
    }
    line = static_cast<uint16_t>(line + y);
  }
}

std::vector<uint8_t> text_of(const std::vector<std::string>& lines) {
  std::vector<uint8_t> out;
  for (const std::string& l : lines) {
    if (l.empty()) {
      out.push_back(0x00);
      continue;
    }
    for (size_t i = 0; i < l.size(); ++i) out.push_back(static_cast<uint8_t>(l[i] | (i + 1 == l.size() ? 0x80 : 0)));
  }
  return out;
}

struct RollCase {
  const char* name;
  std::vector<uint8_t> text;  // at $81:EFDE for the short text, else $81:B000
  uint16_t state, top, pos, end, counter;
};

constexpr uint16_t kOam = 0x0240, kAttr = 0x3380;

void roll_image(DiffHarness& h, const RollCase& c) {
  place_all(h);
  h.rom().put(c.state == 1 || c.state == 2 ? 0x81EFDE : 0x81B000, c.text);
  h.set_caller_bank(0xC2);
  h.on_start([&c](CpuState& cpu) {
    put_word(kTextPointer, c.state);
    put_word(kRollPointer, c.top);
    put_word(kRollY, c.pos);
    put_word(kRollEnd, c.end);
    put_word(kTextAttr, kAttr);
    put(wram::FrameCounter, c.counter);
    put(wram::OAM_WritePointer, kOam);
    cpu.db = 0x80;
  });
}

std::vector<Entry> entries_of(const MachineOutcome& o) {
  std::vector<Entry> out;
  for (uint16_t a = kOam; a < low(o, wram::OAM_WritePointer); a += 4) out.push_back({low(o, a), low(o, a + 2)});
  return out;
}

TEST(CreditsTextRoll, RollsTheTextUpAndEndsAtTheEndAddress) {
  const std::vector<uint8_t> credits = text_of({"THE END", "", "A", "TWO WORDS", "", "", "NOT DRAWN"});
  const std::vector<uint8_t> short_text = text_of({"BONUS", "", "GOOD RUN"});
  const uint16_t b = 0xB000;
  const std::vector<uint8_t> longest = text_of({std::string(32, 'W'), "X", std::string(33, 'Y'), "Z"});
  const std::vector<uint8_t> many = text_of({"L1", "L2", "L3", "L4", "L5", "L6", "L7", "L8", "L9", "L10", "L11"});
  const RollCase cases[] = {
      {"request: set up and draw at row $E0 on an even frame", short_text, 1, 0, 0, 0, 0x0010},
      {"request: one row higher on an odd frame", short_text, 1, 0, 0, 0, 0x0011},
      {"running short text, even frame: drawn where it was", short_text, 2, 0xEFDE, 0x80FD, 0xF070, 0x0022},
      {"long text running, odd frame", credits, 0xF071, b, 0x40FD, 0xB100, 0x0023},
      {"drop of a line followed by a blank", credits, 0xF071, b, 0x00FD, 0xB100, 0x0023},
      {"drop of a line without a blank", credits, 0xF071, static_cast<uint16_t>(b + 8), 0x00FD, 0xB100, 0x0001},
      {"drop onto the end address draws nothing", credits, 0xF071, b, 0x00FD, static_cast<uint16_t>(b + 8), 0x0001},
      {"at the end address: the roll ends", credits, 0xF071, static_cast<uint16_t>(b + 8), 0x10FD,
       static_cast<uint16_t>(b + 8), 0x0002},
      {"a 32-character line starts at column 0 and pushes the next a row down", longest, 0xF071, b, 0x30FD,
       0xB100, 0x0000},
      {"drawing stops at row $E8", many, 0xF071, b, 0x20FD, 0xB100, 0x0000},
      {"a space and a last $A0 move the pen but draw nothing", text_of({"A B ", "C"}), 0xF071, b, 0x50FD, 0xB100,
       0x0000},
      {"idle: nothing", credits, 0, b, 0x50FD, 0xB100, 0x0000},
  };
  for (const RollCase& c : cases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    DiffHarness h;
    roll_image(h, c);
    const MachineOutcome o = run_both(h, 0x81EEA1, {.call_kind = kCallKindJsl});
    Roll r = {c.state, c.top, c.pos, c.end, {}};
    if (c.state == 1) r = {2, 0xEFDE, 0xDFFD, 0xF070, {}};
    const uint16_t base = c.state == 1 || c.state == 2 ? 0xEFDE : b;
    const Roll stated = c.state == 0 ? r : stated_roll(c.text, base, r, kAttr, c.counter);
    EXPECT_EQ(word_at(o, kTextPointer), stated.state);
    EXPECT_EQ(word_at(o, kRollPointer), stated.top);
    EXPECT_EQ(word_at(o, kRollY), stated.pos);
    EXPECT_EQ(word_at(o, kRollEnd), stated.end);
    EXPECT_EQ(entries_of(o), stated.entries);
    if (c.state == 1) {
      EXPECT_EQ(word_at(o, kTextAttr), 0x3380);
    }
    EXPECT_EQ(o.db, 0x80);  // the caller's data bank comes back
  }
}

TEST(CreditsTextRoll, StatedPlacementOfTheFirstLines) {
  // Independent of the model above: "A" alone at column 124, row $E0 - 8.
  const RollCase c = {"", text_of({"A", "", "BC"}), 0xF071, 0xB000, 0xDFFD, 0xB100, 0x0000};
  qel_test::reset_runtime();
  DiffHarness h;
  roll_image(h, c);
  const MachineOutcome o = run_both(h, 0x81EED0, {.call_kind = kCallKindJsl});
  const std::vector<Entry> e = entries_of(o);
  ASSERT_EQ(e.size(), 1u);  // the next line would start at row $F8: drawing stops
  EXPECT_EQ(e[0].position, (0xE0 - 8) << 8 | 124);
  EXPECT_EQ(e[0].tile, 'A' + kAttr);
  const RollCase d = {"", text_of({"A", "BC"}), 0xF071, 0xB000, 0x10FD, 0xB100, 0x0000};
  qel_test::reset_runtime();
  DiffHarness h2;
  roll_image(h2, d);
  const MachineOutcome o2 = run_both(h2, 0x81EED0, {.call_kind = kCallKindJsl});
  const std::vector<Entry> e2 = entries_of(o2);
  ASSERT_EQ(e2.size(), 3u);
  EXPECT_EQ(e2[0].position, (0x11 - 8) << 8 | 124);
  EXPECT_EQ(e2[1].position, (0x11 + 24 - 8) << 8 | 120);
  EXPECT_EQ(e2[2].position, (0x11 + 24 - 8) << 8 | 128);
}

TEST(CreditsTextRoll, DeadlineCutsEndAsTheWholeRun) {
  const RollCase c = {"", text_of({"THE END", "", "A", "TWO WORDS", "X"}), 0xF071, 0xB000, 0x00FD, 0xB100, 0x0001};
  qel_test::reset_runtime();
  DiffHarness h;
  roll_image(h, c);
  const std::vector<uint32_t> yields =
      expect_same_when_cut(h, 0x81EEA1, offsets_up_to(20000, 173), {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields.front(), 0x81EEA1u);
  // The commands: cut at their entries.
  const ScriptCase s = {"", {0x82, 0x02, 0x05, 0x11, 0x00, 0x80, 0x21, 0x83, 0x02, 0xA0, 0x7F}, 0};
  qel_test::reset_runtime();
  DiffHarness h2;
  image(h2);
  h2.rom().put(0x81A000, s.script);
  h2.on_start([](CpuState& cpu) {
    put(wram::Sprite_CurrentSlot, kSlot);
    cpu.x = kSlot;
    cpu.y = 0xA000;
    cpu.db = 0x81;
  });
  const std::vector<uint32_t> y2 =
      expect_same_when_cut(h2, 0x81D9C5, offsets_up_to(12000, 101), {.call_kind = kCallKindJsl});
  EXPECT_EQ(y2.front(), 0x81D9C5u);
}

}  // namespace
