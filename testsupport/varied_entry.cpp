/*
 * Runs a routine again from a varied entry state and reports as text where its outcome departs
 * from the plain run's. expect_same_when_entry_varied settles which variations apply, runs the
 * harness and passes both outcomes to varied_entry_diff, whose empty result means agreement. On a
 * difference it runs the routine with one variation at a time to name those that matter alone,
 * then adds a test failure. The default switch and the name of the last failing test are kept for
 * the whole process.
 */
#include "testsupport/varied_entry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "testsupport/wram_names.h"

namespace qel_test {

namespace {

// digits is a least width, zero padded, not a limit: hex(0x1F, 4) gives "$001F" and hex(0x123, 2)
// gives "$123".
std::string hex(uint32_t v, int digits) {
  char buf[16];
  snprintf(buf, sizeof buf, "$%0*X", digits, v);
  return buf;
}

// The bytes the caller handed over in A, X and Y, by place.
uint8_t entry_byte(const EntrySnapshot& e, int place) {
  // Places 0 and 1 are the low and high byte of A, 2 and 3 those of X, 4 and 5 those of Y. With X
  // = $1234, place 3 gives $12.
  const uint16_t r = place < 2 ? e.a : place < 4 ? e.x : e.y;
  return static_cast<uint8_t>(place % 2 ? r >> 8 : r);
}

// A byte of a register on return: the same in both runs, or in both runs
// what the caller handed over at one place.
bool same_or_handed_back(uint8_t plain, uint8_t varied, const EntrySnapshot& p, const EntrySnapshot& v) {
  if (plain == varied) return true;
  // One place has to explain both runs. A byte that equals the plain run's place 0 and the varied
  // run's place 3, with no place fitting both, still counts as a difference.
  for (int place = 0; place < 6; ++place) {
    if (entry_byte(p, place) == plain && entry_byte(v, place) == varied) return true;
  }
  return false;
}

// Takes a single bit; a mask of several falls through to "?".
const char* variation_name(unsigned bit) {
  switch (bit) {
    case kVaryCarry: return "the carry";
    case kVaryOverflow: return "the overflow";
    case kVaryA: return "A";
    case kVaryX: return "X";
    case kVaryY: return "Y";
    case kVaryDataBank: return "the data bank";
    default: return "?";
  }
}

// The routine's address is needed because the varied data bank is worked out from it.
std::string variation_text(unsigned vary, uint32_t entry) {
  std::string s;
  auto add = [&s](const std::string& part) { s += (s.empty() ? "" : ", ") + part; };
  if (vary & kVaryCarry) add("the carry set");
  if (vary & kVaryOverflow) add("the overflow set");
  if (vary & kVaryA) add("A = " + hex(kVariedA, 4));
  if (vary & kVaryX) add("X = " + hex(kVariedX, 4));
  if (vary & kVaryY) add("Y = " + hex(kVariedY, 4));
  if (vary & kVaryDataBank) add("the data bank " + hex(varied_data_bank(entry), 2));
  return s;
}

// Gives at most one line per memory: how many cells differ and the first of them. The position is
// an element index, not a byte offset, and values print at the element's width, so two digits for
// a byte and four for a 16-bit word.
template <class T>
void diff_cells(std::ostringstream& out, const char* name, const std::vector<T>& p, const std::vector<T>& v) {
  if (p.size() != v.size()) {
    out << name << ": size " << p.size() << " vs " << v.size() << "\n";
    return;
  }
  size_t count = 0, first = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    // The count goes up only for cells that differ, since && stops before it otherwise; it is
    // still 0 just once, at the first difference.
    if (p[i] != v[i] && count++ == 0) first = i;
  }
  if (count != 0) {
    out << name << ": " << count << " differ, first at " << hex(static_cast<uint32_t>(first), 4) << ": "
        << hex(p[first], sizeof(T) * 2) << " vs " << hex(v[first], sizeof(T) * 2) << "\n";
  }
}

void diff_writes(std::ostringstream& out, const char* name, const std::vector<RegisterWrite>& p,
                 const std::vector<RegisterWrite>& v) {
  if (p == v) return;
  size_t i = 0;
  while (i < p.size() && i < v.size() && p[i] == v[i]) ++i;
  out << name << ": " << p.size() << " vs " << v.size() << ", first difference at #" << i;
  // When one list is the start of the other there is no pair to show. Lists of 3 and 5 writes that
  // agree in the first 3 give "first difference at #3" and nothing more.
  if (i < p.size() && i < v.size()) {
    out << ": " << hex(p[i].address, 4) << "=" << hex(p[i].value, 2) << " vs " << hex(v[i].address, 4) << "="
        << hex(v[i].value, 2);
  }
  out << "\n";
}

}  // namespace

// Returns a reference, so a test program turns the second run on by assigning to the call's
// result.
bool& vary_entry_by_default() {
  static bool on = false;
  return on;
}

// Appends to one stream, in a fixed order, a line or block for each part of the state that
// differs. not_compared affects only A, X, Y, the carry, the overflow and the data bank; own_stack
// affects only the work-RAM comparison.
std::string varied_entry_diff(const MachineOutcome& p, const MachineOutcome& v, unsigned not_compared,
                              uint16_t own_stack) {
  std::ostringstream out;
  auto field = [&](const char* name, uint32_t x, uint32_t y, int digits) {
    if (x != y) out << name << ": " << hex(x, digits) << " vs " << hex(y, digits) << "\n";
  };
  const EntrySnapshot& pe = p.entry;
  const EntrySnapshot& ve = v.entry;
  const char* regs[] = {"A", "X", "Y"};
  const unsigned bits[] = {kVaryA, kVaryX, kVaryY};
  const uint16_t pr[] = {p.a, p.x, p.y}, vr[] = {v.a, v.x, v.y};
  for (int r = 0; r < 3; ++r) {
    if (not_compared & bits[r]) continue;
    // The two bytes are judged apart, so a routine that loads only A's low byte passes: the low
    // bytes are equal and each high byte is the one its run was entered with.
    const bool lo = same_or_handed_back(static_cast<uint8_t>(pr[r]), static_cast<uint8_t>(vr[r]), pe, ve);
    const bool hi = same_or_handed_back(static_cast<uint8_t>(pr[r] >> 8), static_cast<uint8_t>(vr[r] >> 8), pe, ve);
    if (!lo || !hi) out << regs[r] << " on return: " << hex(pr[r], 4) << " vs " << hex(vr[r], 4) << "\n";
  }
  // Differing carries are accepted only if each run returns the carry it was entered with. A
  // routine that inverts the carry is therefore reported.
  if (!(not_compared & kVaryCarry) && p.flag_c != v.flag_c && !(p.flag_c == pe.flag_c && v.flag_c == ve.flag_c)) {
    out << "carry on return: " << int(p.flag_c) << " vs " << int(v.flag_c) << "\n";
  }
  if (!(not_compared & kVaryOverflow) && p.flag_v != v.flag_v && !(p.flag_v == pe.flag_v && v.flag_v == ve.flag_v)) {
    out << "overflow on return: " << int(p.flag_v) << " vs " << int(v.flag_v) << "\n";
  }
  if (!(not_compared & kVaryDataBank) && p.db != v.db && !(p.db == pe.db && v.db == ve.db)) {
    field("data bank on return", p.db, v.db, 2);
  }
  // From here on nothing is excused for having been handed back; these must be equal outright.
  field("S", p.s, v.s, 4);
  field("D", p.d, v.d, 4);
  field("PB", p.pb, v.pb, 2);
  field("M", p.flag_m, v.flag_m, 1);
  field("Xf", p.flag_x, v.flag_x, 1);
  field("Dec", p.flag_d, v.flag_d, 1);
  field("I", p.flag_i, v.flag_i, 1);
  field("E", p.flag_e, v.flag_e, 1);
  if (p.cycles != v.cycles) out << "cycles: " << p.cycles << " vs " << v.cycles << "\n";
  if (p.finished != v.finished) out << "finished: " << p.finished << " vs " << v.finished << "\n";
  // Only the lengths are printed, so lists of equal length with different contents show the same
  // number twice.
  if (p.yields != v.yields) out << "yields: " << p.yields.size() << " vs " << v.yields.size() << "\n";
  field("memsel", p.memsel, v.memsel, 2);

  // Work RAM but the stack page below the caller's stack pointer (and below
  // the routine's own stack).
  if (p.wram.size() != v.wram.size()) {
    out << "WRAM: size " << p.wram.size() << " vs " << v.wram.size() << "\n";
  } else {
    // The skipped range is the 256 bytes ending at the plain run's entry S, used directly as a
    // work-RAM offset and cut off at 0. S = $1FFF skips $1F00 to $1FFF; S = $0080 skips $0000 to
    // $0080.
    const uint32_t stack_top = pe.s, stack_bottom = pe.s >= 0xFF ? pe.s - 0xFFu : 0u;
    const uint32_t own_top = own_stack, own_bottom = own_stack >= 0xFF ? own_stack - 0xFFu : 0u;
    size_t count = 0;
    std::ostringstream cells;
    for (uint32_t i = 0; i < p.wram.size(); ++i) {
      if (p.wram[i] == v.wram[i] || (i >= stack_bottom && i <= stack_top)) continue;
      // An own_stack of 0 means the routine has no stack of its own; without this test, offset 0
      // would be skipped.
      if (own_stack != 0 && i >= own_bottom && i <= own_top) continue;
      // Counting goes on past the eighth cell while listing stops, so the heading gives the full
      // total. The cells go to a stream of their own because that heading is printed before them.
      if (count++ < 8) cells << "  " << wram_label(i) << ": " << hex(p.wram[i], 2) << " vs " << hex(v.wram[i], 2) << "\n";
    }
    if (count != 0) out << "WRAM: " << count << " bytes differ\n" << cells.str() << (count > 8 ? "  ...\n" : "");
  }
  diff_cells(out, "VRAM", p.vram, v.vram);
  diff_cells(out, "CGRAM", p.cgram, v.cgram);
  diff_cells(out, "OAM", p.oam, v.oam);
  diff_cells(out, "DMA registers", p.dma_registers, v.dma_registers);
  diff_cells(out, "CPU registers", p.cpu_registers, v.cpu_registers);
  diff_writes(out, "B-bus writes", p.bbus_writes, v.bbus_writes);
  diff_writes(out, "CPU register writes", p.io_writes, v.io_writes);
  return out.str();
}

void expect_same_when_entry_varied(DiffHarness& h, uint32_t entry, const MachineOutcome& plain, RunOptions options) {
  // A variation the case asks for replaces the default rather than adding to it.
  unsigned vary = options.vary != kVaryNothing ? options.vary : vary_entry_by_default() ? kVaryEntry : kVaryNothing;
  // Declared inputs are taken out even of a variation the case asked for. If nothing is left,
  // there is no second run.
  vary &= ~options.entry_inputs;
  if (vary == kVaryNothing) return;
  // options is this function's own copy, so these changes do not reach the caller.
  options.way = RunWay::Body;
  options.entry_inputs = kVaryNothing;
  options.vary = vary;
  const unsigned not_compared = options.returns_nothing_in;
  const std::string diff = varied_entry_diff(plain, h.run(entry, options), not_compared, options.own_stack);
  if (diff.empty()) return;
  // Which part of the variation matters is tried out once a test: a long
  // test that fails frame after frame names it on its first failure.
  static std::string tried_in;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "";
  const bool try_each = name != tried_in;
  tried_in = name;
  std::string depends;
  // Walks the bits by doubling, which relies on kVaryDataBank being the highest variation bit.
  // Each bit in use costs one more run of the routine.
  for (unsigned bit = 1; try_each && bit <= kVaryDataBank; bit <<= 1) {
    if (!(vary & bit)) continue;
    options.vary = bit;
    if (!varied_entry_diff(plain, h.run(entry, options), not_compared, options.own_stack).empty()) {
      depends += std::string(depends.empty() ? "" : ", ") + variation_name(bit);
    }
  }
  // ADD_FAILURE does not end the test, so later frames are still checked. "these together" appears
  // when the trials were made and no single variation brought a difference.
  ADD_FAILURE() << "entered with " << variation_text(vary, entry) << ", the routine at " << hex(entry & 0xFFFFFF, 6)
                << " ends otherwise than entered as the case starts it; it depends on "
                << (!try_each ? "what the test's first such failure names" : depends.empty() ? "these together" : depends)
                << ". Where the text hands the routine this, the case's start state sets it (or names it in "
                   "RunOptions::entry_inputs), with the text's words.\n"
                << diff;
}

}  // namespace qel_test
