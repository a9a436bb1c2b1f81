/*
 * Builds the assembler text of stubs and their logger, places it in a test image, and reads back
 * the log that the stubs leave in work RAM. Stub code calls the logger once for each word, so
 * stubs and logger must be built with the same StubPlaces, as must the functions that read or
 * clear the log. The run helpers copy a machine's RAM into the live one before a run and can carry
 * the result on to the next. The remaining functions cut runs at many deadlines or turn data and
 * stubs into source text.
 */
#include "testsupport/game_fixture.h"
#include "testsupport/stub_source.h"

#include <cstring>
#include <regex>
#include <utility>

#include "runtime/cpu_state.h"
#include "tools/asm816/asm816.h"

namespace qel_test {

// The byte count doubles as the index of the next word: with a count of 4, A goes to log_base + 4
// and the count becomes 6. REP comes before the pushes so that A and X are saved at full width,
// and $01,S is then the pushed A. PLP comes last and brings back the caller's widths and flags.
std::string logger_source(const StubPlaces& p) {
  const std::string count = long_address(p.log_count);
  return "org " + long_address(p.logger) + "\n PHP; REP #$30; PHX; PHA\n LDA " + count +
         "; TAX; LDA $01,S; STA " + long_address(p.log_base) + ",X\n INX; INX; TXA; STA " + count +
         "\n PLA; PLX; PLP; RTL\n";
}

namespace {

// Logs first, then restores A and P so that `work` sees the caller's registers and widths. A stub
// at $BFB12B with two logs and no tag of its own appends $0002, $B12B and the two words; the
// leading count leaves out the tag.
std::string stub_code(const Stub& s, const std::string& logger, const StubPlaces& places) {
  const uint16_t tag = s.tag != 0 ? s.tag : static_cast<uint16_t>(s.at);
  std::string c = " PHP; REP #$30; PHA\n";
  if (s.fresh_log) c += " LDA #$0000; STA " + long_address(places.log_count) + "\n";
  c += " LDA #$" + hex_word(static_cast<uint32_t>(s.logs.size())) + "; JSL " + logger + "\n";
  c += " LDA #$" + hex_word(tag) + "; JSL " + logger + "\n";
  for (const Logged& l : s.logs) c += " " + l.load + "; JSL " + logger + "\n";
  c += " PLA; PLP\n" + s.work + "\ndone:\n";
  const unsigned regs = s.spoils & kSpoilAXY;
  if (regs != 0 || !s.scratch.empty()) {
    // The spoils need 16-bit registers, and PLP then hides the flags that the loads change. If the
    // caller has 8-bit index registers, PLP also clears the high bytes, so X comes back as $005A
    // rather than $5A5A.
    c += " PHP; REP #$30\n";
    if (!s.scratch.empty()) {
      // A is saved around the stores because it may have to survive when kSpoilA is not set. Each
      // store is a word, so it also changes the byte after the listed offset.
      c += " PHA; LDA #$" + hex_word(kSpoiledScratch);
      for (const uint8_t d : s.scratch) c += "; STA $" + hex_byte(d);
      c += "; PLA\n";
    }
    if (s.spoils & kSpoilA) c += " LDA #$" + hex_word(kSpoiledA) + "\n";
    if (s.spoils & kSpoilX) c += " LDX #$" + hex_word(kSpoiledX) + "\n";
    if (s.spoils & kSpoilY) c += " LDY #$" + hex_word(kSpoiledY) + "\n";
    c += " PLP\n";
  }
  // Set after the PLPs, which would otherwise bring the old carry back. With both bits given, CLC
  // comes last and wins.
  if (s.spoils & kSetCarry) c += " SEC\n";
  if (s.spoils & kClearCarry) c += " CLC\n";
  // Code in the stub area ends in RTL even for a near callee: it was entered by JSL from the
  // callee's address, and the RTS there returns to the caller. A far callee's JML pushes nothing,
  // so RTL goes straight back to the caller.
  return c + (s.in_place && s.near ? " RTS\n" : " RTL\n");
}

uint32_t place_stub_code(DiffHarness& h, uint32_t at, const std::string& code) {
  try {
    return h.place("org " + long_address(at) + "\n" + code).end();
  } catch (const AsmError& e) {
    throw AsmError("stub at " + long_address(at) + ": " + e.what());
  }
}

}  // namespace

uint32_t place_stubs(DiffHarness& h, const std::vector<Stub>& stubs, const StubPlaces& places) {
  h.place(logger_source(places));
  const std::string logger = long_address(places.logger);
  // The image keeps, in the 3 bytes before the stubs' code, where the next
  // stub's code goes (0 before the first), so that stubs placed by a later
  // call keep clear of these.
  const uint32_t next_at = places.code - 3;
  uint32_t code = static_cast<uint32_t>(h.rom().get8(next_at)) | static_cast<uint32_t>(h.rom().get8(next_at + 1)) << 8 |
                  static_cast<uint32_t>(h.rom().get8(next_at + 2)) << 16;
  if (code == 0) code = places.code;
  for (const Stub& s : stubs) {
    for (const uint8_t d : s.scratch) h.note_stub_scratch(d);
    if (s.in_place) {
      place_stub_code(h, s.at, stub_code(s, logger, places));
      continue;
    }
    const std::string call = " JSL " + long_address(code) + "; RTS\n";
    if (!s.near) {
      h.place("org " + long_address(s.at) + "\n JML " + long_address(code) + "\n");
    } else if (s.trampoline != 0) {
      h.place("org " + long_address(s.at) + "\n JMP $" + hex_word(s.trampoline) + "\norg " +
              long_address((s.at & 0xFF0000) | s.trampoline) + "\n" + call);
    } else {
      h.place("org " + long_address(s.at) + "\n" + call);
    }
    code = place_stub_code(h, code, stub_code(s, logger, places));
  }
  h.rom().put24(next_at, code);
  return code;
}

std::ostream& operator<<(std::ostream& os, const Call& c) {
  os << "{$" << hex_word(c.tag);
  for (const uint16_t w : c.words) os << " $" << hex_word(w);
  return os << "}";
}

// The mask turns a bank $7E/$7F address into an offset in work RAM: $7F8000 becomes $18000. An
// entry with two words takes 8 bytes (count, tag, words). Where the log's byte count ends inside
// an entry, the words past it are left out, and a rest shorter than 4 bytes is ignored.
std::vector<Call> read_calls(const std::vector<uint8_t>& ram, const StubPlaces& p) {
  std::vector<Call> out;
  const uint32_t base = p.log_base & 0x1FFFF;
  const uint32_t end = base + get(ram, p.log_count & 0x1FFFF);
  for (uint32_t at = base; at + 4 <= end;) {
    const uint16_t n = get(ram, at);
    Call c{get(ram, at + 2), {}};
    at += 4;
    for (uint16_t i = 0; i < n && at + 2 <= end; ++i, at += 2) c.words.push_back(get(ram, at));
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<uint16_t> read_tags(const std::vector<uint8_t>& ram, const StubPlaces& p) {
  std::vector<uint16_t> tags;
  for (const Call& c : read_calls(ram, p)) tags.push_back(c.tag);
  return tags;
}

std::vector<uint16_t> read_log_words(const std::vector<uint8_t>& ram, const StubPlaces& p) {
  std::vector<uint16_t> words;
  for (const Call& c : read_calls(ram, p)) {
    words.push_back(c.tag);
    words.insert(words.end(), c.words.begin(), c.words.end());
  }
  return words;
}

void clear_log(std::vector<uint8_t>& ram, const StubPlaces& p) { put(ram, p.log_count & 0x1FFFF, 0); }

// Zeroing the count is enough, since readers stop where it says; the old entries stay in memory.
void clear_live_log(const StubPlaces& p) {
  g_ram[p.log_count & 0x1FFFF] = 0;
  g_ram[(p.log_count & 0x1FFFF) + 1] = 0;
}

void start_from(DiffHarness& h, const WramMachine& m, std::function<void(CpuState&)> registers) {
  // The lambda holds its own copy of the RAM, so later changes to the machine reach a run only
  // through another start_from.
  h.on_start([start = m.ram, registers = std::move(registers)](CpuState& c) {
    std::memcpy(g_ram, start.data(), start.size());
    if (registers) registers(c);
  });
}

MachineOutcome run_from(DiffHarness& h, GameMachine& m, uint32_t entry, std::function<void(CpuState&)> registers,
                        RunOptions options) {
  // The log must be emptied before start_from copies the RAM, or the run would append to the old
  // entries.
  m.clear_log();
  start_from(h, m, std::move(registers));
  const MachineOutcome o = run_both(h, entry, options);
  m.ram = o.wram;
  return o;
}

std::vector<uint32_t> cut_all_through(DiffHarness& h, uint32_t entry, CutSpread spread, RunOptions options) {
  options.way = RunWay::Interpreted;
  const MachineOutcome whole = h.run(entry, options);
  // The run's length in master clocks, measured from the routine's entry, as the cut offsets are
  // counted from there.
  const uint64_t span = whole.master_clock - h.entry_clock(entry, options.call_kind);
  std::vector<uint64_t> offsets;
  uint64_t o = 0;
  for (uint64_t i = 0; i < spread.dense && o <= span; ++i, o += spread.dense_step) offsets.push_back(o);
  // Goes on from where the dense cuts stopped. With a span of 1000, 100 cuts and no dense ones,
  // the step is 11 and the offsets run from 0 to 1012. The + 1 keeps the step above 0 when the
  // span is shorter than the number of cuts, without which the loop would not end; spread.cuts
  // must not be 0.
  for (; o <= span + 16; o += span / spread.cuts + 1) offsets.push_back(o);
  std::vector<uint32_t> distinct;
  for (const uint32_t y : expect_same_when_cut(h, entry, offsets, options)) {
    if (y != 0 && !has(distinct, y & 0xFFFFFF)) distinct.push_back(y & 0xFFFFFF);
  }
  return distinct;
}

namespace {

// A table at `at` as `directive` lines of `per_line` values, each written
// by `hex`.
template <class Value>
std::string table_source(uint32_t at, const std::vector<Value>& values, const char* directive, size_t per_line,
                         std::string (*hex)(uint32_t)) {
  std::string s = "org " + long_address(at) + "\n";
  for (size_t i = 0; i < values.size(); i += per_line) {
    s += directive;
    // 18 bytes at 16 per line give one line of 16 and one of 2; an empty table leaves just the org
    // line.
    for (size_t j = i; j < values.size() && j < i + per_line; ++j) s += std::string(j > i ? ", $" : " $") + hex(values[j]);
    s += "\n";
  }
  return s;
}

}  // namespace

std::string bytes_source(uint32_t at, const std::vector<uint8_t>& bytes) {
  return table_source(at, bytes, " db", 16, hex_byte);
}

std::string words_source(uint32_t at, const std::vector<uint16_t>& words) {
  return table_source(at, words, " dw", 8, hex_word);
}

std::vector<uint16_t> read_live_log_words(const StubPlaces& p) {
  return read_log_words(std::vector<uint8_t>(g_ram, g_ram + kWramSize), p);
}

// One text holds many stubs: a stub's code with its end label made its own
// (the work's own labels must differ from stub to stub).
static std::string stub_code_own_label(const Stub& s, const StubPlaces& places) {
  // The word boundaries rename both the label and the jumps to it in `work`, but leave longer
  // names that contain "done" alone. The stub's bank and low word make the new label differ by
  // address.
  static const std::regex done("\\bdone\\b");
  return std::regex_replace(stub_code(s, long_address(places.logger), places), done, "done_" + hex_byte(s.at >> 16) + hex_word(s.at));
}

// The text calls the logger without containing it, so the image needs logger_source for the same
// places as well.
std::string stub_source(const Stub& stub, const StubPlaces& places) {
  Stub s = stub;
  s.in_place = true;
  return "org " + long_address(s.at) + "\n" + stub_code_own_label(s, places);
}

std::string stub_source_apart(const Stub& stub, const StubPlaces& places) {
  Stub s = stub;
  s.in_place = false;
  const uint16_t low = static_cast<uint16_t>(s.at);
  // Derives the code's place from the low word alone: for $BFB12B the bank is $C4 + $B = $CF and
  // the offset $12B * 8 = $0958. Neighbouring entries get 8 bytes each, so longer code needs a gap
  // after its entry, and two stubs with the same low word in different banks would land on the
  // same place.
  const uint32_t code = static_cast<uint32_t>(0xC4 + (low >> 12)) << 16 | static_cast<uint32_t>(low & 0x0FFF) << 3;
  const std::string jump = s.near ? " JSL " + long_address(code) + "; RTS\n" : " JML " + long_address(code) + "\n";
  return "org " + long_address(s.at) + "\n" + jump + "org " + long_address(code) + "\n" + stub_code_own_label(s, places);
}

}  // namespace qel_test
