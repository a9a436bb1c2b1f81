// The kit the tests of game routines are built from: a synthetic image with
// the routines' listings and stubs for their callees of other families, a
// call log the stubs append to, runs that carry work RAM from call to call
// (interpreted and as bodies, which must agree), and deadline cuts spread
// over a run. docs/testing.md shows how a family's tests use it.
//
//   $C3:00FD        where the next stub's code goes (3 bytes)
//   $C3:0100 ...    the stubs' code (each stub's own jump stays at its callee's address)
//   $C3:F000        the logger (A appended to the log; A, X, Y and P kept)
//   $7F:7FFE        the log's byte count
//   $7F:8000 ...    the entries: the number of logged words, the tag, the words
//
// A stub, for example the gravity step at $BF:B12B, which the routines reach
// by JSR and whose callers must not rely on X or Y:
//
//   qel_test::Stub{.at = 0xBFB12B, .near = true, .logs = {qel_test::kLogA, qel_test::log_dp(0x82)},
//                  .work = " LDX $82; STZ $0EF1,X", .spoils = qel_test::kSpoilX | qel_test::kSpoilY}
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "testsupport/body_checks.h"
#include "testsupport/call_log.h"
#include "testsupport/diff_harness.h"
#include "testsupport/listing_image.h"
#include "testsupport/wram_machine.h"
#include "testsupport/wram_pattern.h"

namespace qel_test {

// ---- what a stub logs ---------------------------------------------------------------

// One logged word: assembler (16-bit registers) that leaves it in A. At that
// point the caller's A is at $01,S and its P at $03,S; X, Y, D and the data
// bank are the caller's, and whatever the code pushes it pulls again.
struct Logged {
  std::string load;
};
inline const Logged kLogA{"LDA $01,S"};            // the whole accumulator (B too in 8-bit mode)
inline const Logged kLogX{"TXA"};
inline const Logged kLogY{"TYA"};
inline const Logged kLogCarry{"LDA $03,S; AND #$0001"};  // 1 set, 0 clear
inline const Logged kLogD{"TDC"};
inline const Logged kLogDataBank{"PHB; PHB; PLA; AND #$00FF"};
// A direct-page word (from the caller's D).
inline Logged log_dp(uint8_t offset) { return {"LDA $" + hex_byte(offset)}; }
// A word at a long address (work RAM is bank $7E/$7F), whatever the data bank.
inline Logged log_word(uint32_t address) { return {"LDA " + long_address(address)}; }
// A word of an actor field array for the actor in the slot at DP $82
// (`base` + the slot, bank $7E), such as Sprite_State.
inline Logged log_field(uint16_t base) { return {"PHX; LDX $82; LDA $7E:" + hex_word(base) + ",X; PLX"}; }

// ---- what a stub leaves changed -----------------------------------------------------

// Registers a stub leaves spoiled on return (after its work), as the real
// callee may; a fixture spoils what the text does not say the callee keeps.
enum Spoil : unsigned {
  kKeepAll = 0,
  kSpoilA = 1u << 0,
  kSpoilX = 1u << 1,
  kSpoilY = 1u << 2,
  kSetCarry = 1u << 3,    // returns with the carry set
  kClearCarry = 1u << 4,  // returns with the carry clear
};
constexpr unsigned kSpoilAXY = kSpoilA | kSpoilX | kSpoilY;
// All a callee that keeps nothing may change (the carry left set).
constexpr unsigned kSpoilAll = kSpoilAXY | kSetCarry;
// What the spoiled registers and direct-page words hold on return.
constexpr uint16_t kSpoiledA = 0xA5A5, kSpoiledX = 0x5A5A, kSpoiledY = 0x3C3C, kSpoiledScratch = 0xC3C3;

// ---- the stubs -----------------------------------------------------------------------

// A stand-in for a callee of another family. At its address a jump leads to
// its code in the stub area (or, `in_place`, the code stands there itself),
// which logs (the tag, then each of `logs`), runs `work` with the caller's
// register widths (assembler; its labels are its own; `BRA done` or `JMP
// done` ends it early), spoils what `spoils` and `scratch` say, and returns
// to the caller (RTS for a callee reached by JSR, else RTL). Work in the
// stub area may also return at once, without the spoils, by RTL.
struct Stub {
  uint32_t at;                       // the callee's entry
  bool near = false;                 // reached by JSR: returns by RTS
  std::vector<Logged> logs = {};     // logged after the tag, in this order
  std::string work = {};             // what the stub does, as the tests rely on it
  unsigned spoils = kKeepAll;        // Spoil bits
  std::vector<uint8_t> scratch = {}; // direct-page words left spoiled
  uint16_t tag = 0;                  // the entry's tag; 0: the low word of `at`
  bool in_place = false;             // the code at `at` (where nothing else is near)
  // For a near callee that stands closer than 5 bytes to the next: the
  // entry holds `JMP trampoline` (3 bytes) and the call to the stub's code
  // stands at the trampoline (an address in the callee's bank; 5 bytes).
  uint16_t trampoline = 0;
  // The log starts afresh at this call, before the entry: for the first
  // callee after the caller has filled all of work RAM (the log with it).
  bool fresh_log = false;
};

// Work written for 16-bit registers, run with them whatever the caller's
// widths; the caller's flags (the carry too) are back afterwards.
inline std::string wide_work(const std::string& work) { return " PHP; REP #$30\n" + work + "\n PLP"; }

// Where the log, the logger and the stubs' code live.
struct StubPlaces {
  uint32_t log_count = kCallLogCount;  // the log's byte count (bank $7E/$7F)
  uint32_t log_base = kCallLogBase;    // its first entry
  uint32_t logger = 0xC3F000;
  uint32_t code = 0xC30100;            // the stubs' code, one after another
};

// The logger's code: appends A to the log; keeps A, X, Y, P and the data bank.
std::string logger_source(const StubPlaces& places = {});

// Places the logger and the stubs (throws AsmError naming a stub whose code
// does not assemble); stubs placed by a later call into the same image go
// after these. Returns the address after the stubs' code.
uint32_t place_stubs(DiffHarness& h, const std::vector<Stub>& stubs, const StubPlaces& places = {});

// ---- the log ----------------------------------------------------------------------

struct Call {
  uint16_t tag = 0;
  std::vector<uint16_t> words;  // as the stub logged them
  bool operator==(const Call&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Call& c);

// The entries of the log in `ram` (work RAM, bank $7F at + $10000).
std::vector<Call> read_calls(const std::vector<uint8_t>& ram, const StubPlaces& places = {});
// Their tags, in order.
std::vector<uint16_t> read_tags(const std::vector<uint8_t>& ram, const StubPlaces& places = {});
// Each entry's tag followed by its words, one stream.
std::vector<uint16_t> read_log_words(const std::vector<uint8_t>& ram, const StubPlaces& places = {});
void clear_log(std::vector<uint8_t>& ram, const StubPlaces& places = {});
// The log of the live machine (g_ram) emptied.
void clear_live_log(const StubPlaces& places = {});

// The entries read into a fixture's row type: an aggregate of uint16_t
// members, the tag first, then the words in logged order (missing words 0,
// extra words dropped), for example
//   struct Call { uint16_t tag, a, slot; bool operator==(const Call&) const = default; };
template <class Row>
std::vector<Row> read_rows(const std::vector<uint8_t>& ram, const StubPlaces& places = {}) {
  static_assert(std::is_trivially_copyable_v<Row> && std::is_aggregate_v<Row> && sizeof(Row) % 2 == 0);
  constexpr size_t kWords = sizeof(Row) / 2;
  std::vector<Row> rows;
  for (const Call& c : read_calls(ram, places)) {
    uint16_t w[kWords] = {};
    w[0] = c.tag;
    for (size_t i = 0; i + 1 < kWords && i < c.words.size(); ++i) w[i + 1] = c.words[i];
    Row r;
    std::memcpy(&r, w, sizeof r);
    rows.push_back(r);
  }
  return rows;
}

// Prints a row type of read_rows as its words in hexadecimal (for failure
// messages): QEL_TEST_PRINTABLE_ROW(Call) after its definition.
#define QEL_TEST_PRINTABLE_ROW(Row)                                                 \
  inline void PrintTo(const Row& row, std::ostream* os) {                          \
    uint16_t w[sizeof(Row) / 2];                                                    \
    std::memcpy(w, &row, sizeof w);                                                 \
    *os << "{";                                                                     \
    for (size_t i = 0; i < sizeof(Row) / 2; ++i) *os << (i ? " $" : "$") << ::qel_test::hex_word(w[i]); \
    *os << "}";                                                                     \
  }

// ---- work RAM carried from run to run ------------------------------------------------

// A machine whose work RAM goes from run to run, with the stubs' log.
struct GameMachine : WramMachine {
  // All of work RAM the pattern (wram_pattern.h), the log empty: for a run
  // whose changes expect_declared_changes checks.
  void fill_with_pattern() { qel_test::fill_with_pattern(ram.data(), ram.size()); }
  std::vector<Call> calls() const { return read_calls(ram); }
  std::vector<uint16_t> tags() const { return read_tags(ram); }
  std::vector<uint16_t> log_words() const { return read_log_words(ram); }
  template <class Row>
  std::vector<Row> rows() const {
    return read_rows<Row>(ram);
  }
  void clear_log() { qel_test::clear_log(ram); }
};

// Every run of `h` starts from the machine's work RAM, then `registers`
// sets what the caller hands the routine (registers, flags, the data bank).
void start_from(DiffHarness& h, const WramMachine& m, std::function<void(CpuState&)> registers = {});

// One call of `entry` from the machine with a fresh log: interpreted and as
// bodies, which must agree (run_both); the machine takes the body run's work
// RAM. Returns the body run's outcome.
MachineOutcome run_from(DiffHarness& h, GameMachine& m, uint32_t entry, std::function<void(CpuState&)> registers = {},
                        RunOptions options = {});

// ---- deadline cuts -------------------------------------------------------------------

// Where the cuts of a run fall: `dense` of them every `dense_step` master
// clocks from the entry (where the entry and its first calls are), then
// `cuts` spread evenly over the whole run and a little past its end.
struct CutSpread {
  uint64_t cuts = 100;
  uint64_t dense = 0;
  uint64_t dense_step = 8;
};
// Every cut ends as the whole interpreted run (expect_same_when_cut).
// Returns the distinct addresses the cut runs first yielded at.
std::vector<uint32_t> cut_all_through(DiffHarness& h, uint32_t entry, CutSpread spread = {}, RunOptions options = {});

inline bool has(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// ---- the image -------------------------------------------------------------------------

// ROM data as assembler source: bytes or words from `at`.
std::string bytes_source(uint32_t at, const std::vector<uint8_t>& bytes);
std::string words_source(uint32_t at, const std::vector<uint16_t>& words);

// A word and a byte of an outcome's work RAM, by offset or bank $7E/$7F address.
inline uint16_t wram_word(const MachineOutcome& o, uint32_t address) { return get(o.wram, address & 0x1FFFF); }
inline uint8_t wram_byte(const MachineOutcome& o, uint32_t address) { return o.wram[address & 0x1FFFF]; }

// ---- the live machine's log ----------------------------------------------------------

// The log of the live machine (g_ram), as read_log_words reads an outcome's:
// for tests that call bodies outside the harness (call_native).
std::vector<uint16_t> read_live_log_words(const StubPlaces& places = {});

}  // namespace qel_test
