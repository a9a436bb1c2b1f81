// A differential harness for recompiled routines: the same guest code, placed
// in a synthetic image with the test assembler, is run once interpreted and
// once through its hand-written body, and everything the two runs leave
// behind is compared: registers, flags, CPU cycles, WRAM (the stack
// included), VRAM, CGRAM, OAM, every write that reached a B-bus device (picture
// unit, audio ports, WRAM port) in order, the DMA registers and the CPU's
// internal registers.
//
// Every run boots a fresh console from the image and goes through the
// scheduler as a frame would: a small caller placed at $xx:FF00 of a chosen
// bank calls the routine (JSR or JSL), then waits (WAI). The body way bounces
// into the routine's body from that call; the interpreted way excludes the
// routine from bouncing, so the interpreter runs it (its callees still bounce
// into their bodies when they have one, in both ways). With a deadline the
// frame yields where the master clock passes it, and the following frames
// resume there until the caller's WAI is reached.
//
//   qel_test::DiffHarness h;
//   h.place(R"(org $80:9000
//              LDA #$1234; STA $10; JSR $9100; RTS)");
//   h.add_routine(0x809000, MyRoutine_M0X0);
//   h.on_start([](CpuState& c) { c.x = 4; });
//   auto interpreted = h.run(0x809000, {.way = qel_test::RunWay::Interpreted});
//   auto compiled = h.run(0x809000);
//   EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "tools/asm816/asm816.h"
#include "testsupport/listing_image.h"
#include "testsupport/rom_image.h"
#include "testsupport/wram_pattern.h"

namespace qel_test {

struct RegisterWrite {
  uint16_t address;
  uint8_t value;
  bool operator==(const RegisterWrite&) const = default;
};

// The machine as the routine's caller hands it over: the registers after the
// start state was applied, and work RAM then.
struct EntrySnapshot {
  uint16_t a = 0, x = 0, y = 0, s = 0, d = 0;
  uint8_t db = 0, flag_c = 0, flag_v = 0;
  std::vector<uint8_t> wram;
};

// What a run leaves behind.
struct MachineOutcome {
  // Registers and flags (each flag 0 or 1).
  uint16_t a = 0, x = 0, y = 0, s = 0, d = 0;
  uint8_t db = 0, pb = 0;
  uint8_t flag_n = 0, flag_v = 0, flag_m = 0, flag_x = 0, flag_d = 0, flag_i = 0, flag_z = 0, flag_c = 0, flag_e = 0;
  uint64_t cycles = 0;        // CPU cycles: the documented counts, the same both ways
  uint64_t master_clock = 0;  // bodies charge per run, the interpreter per access: compared only on request
  std::vector<uint8_t> wram;
  std::vector<uint16_t> vram, cgram, oam;  // oam: the low table, then the high table's 16 words
  std::vector<RegisterWrite> bbus_writes;  // $2100-$21FF, in order
  std::vector<RegisterWrite> io_writes;    // the CPU's own registers ($4016, $4200-$421F, $4300-$437F), in order
  std::vector<uint8_t> dma_registers;      // the eight channels as the DMA record holds them
  std::vector<uint8_t> cpu_registers;      // $4200-$421F state: timers, IRQ enables, multiplier, divider
  uint8_t memsel = 0;

  // How the run went.
  int frames = 0;                // scheduler runs it took
  std::vector<uint32_t> yields;  // where each frame that hit its deadline stopped
  uint32_t stop_pc = 0;          // where the last scheduler run stopped
  bool finished = false;         // the caller's WAI was reached
  uint64_t dispatch_hits = 0, dispatch_misses = 0;
  uint64_t tier_hits = 0;        // interpreter fallbacks entered
  uint64_t interpreted_instructions = 0;

  EntrySnapshot entry;  // the state the routine was called with (not compared)
};

// The differences between two outcomes, one per line; empty when they agree.
// Master clocks are compared only when asked.
std::string outcome_diff(const MachineOutcome& expected, const MachineOutcome& actual, bool compare_master_clock = false);

// What a run may vary of the entry state the caller hands over, before the
// case's own start state is applied (so whatever that sets stays the case's):
// the carry and the overflow the other way from the plain start, A, X and Y
// at values no routine loads, the data bank a bank of the same memory map
// whose ROM half differs from the plain start's and the routine's own.
enum EntryVariation : unsigned {
  kVaryNothing = 0,
  kVaryCarry = 1u << 0,
  kVaryOverflow = 1u << 1,
  kVaryA = 1u << 2,
  kVaryX = 1u << 3,
  kVaryY = 1u << 4,
  kVaryDataBank = 1u << 5,
};
constexpr unsigned kVaryEntry = kVaryCarry | kVaryOverflow | kVaryA | kVaryX | kVaryY | kVaryDataBank;
// The registers of a varied entry; each of their six bytes differs from the others.
constexpr uint16_t kVariedA = 0x9D3B, kVariedX = 0x8E17, kVariedY = 0x8C29;
// The data bank of a varied entry for the routine at `entry`: $81, or $82
// for a routine of bank $01/$81 (the plain start's bank is $80).
uint8_t varied_data_bank(uint32_t entry);

enum class RunWay {
  Body,         // the routine's body, bounced into from the caller
  Interpreted,  // the routine in the interpreter (excluded from bouncing)
};

struct RunOptions {
  RunWay way = RunWay::Body;
  uint8_t call_kind = kCallKindJsr;  // how the caller enters the routine (JSR or JSL)
  uint64_t deadline = 0;             // master-clock point of the first frame's deadline; 0 = none
  int max_frames = 16;
  // For a routine that never returns (it ends in a wait loop): the run ends
  // when the interpreter first stands at this address (its low 23 bits), and
  // the outcome is the machine at that moment. 0 = the caller's WAI ends it.
  uint32_t stop_at = 0;
  // The entry state varied as these EntryVariation bits say (see run_both).
  unsigned vary = kVaryNothing;
  // What the text hands the routine beyond the case's start state: these
  // EntryVariation bits are never varied (say why, with the text's words).
  unsigned entry_inputs = kVaryNothing;
  // What the text says comes back changed with nothing in it for the caller
  // (EntryVariation bits of A, X, Y, the carry, the overflow, the data
  // bank): the varied run does not compare it on return (say why, with the
  // text's words).
  unsigned returns_nothing_in = kVaryNothing;
  // For a routine that moves S to a stack of its own (a frame routine's
  // "S := $02FE"): the page below this address holds what was pushed there,
  // which the varied run leaves out as it does the caller's stack page.
  // 0 = none.
  uint16_t own_stack = 0;
  // Work RAM filled with the pattern before the start state (see
  // expect_declared_changes).
  bool patterned = false;
};

// The live machine as an outcome (for tests that drive the runtime themselves).
MachineOutcome capture_machine();

class DiffHarness {
 public:
  // Guest code goes into a 4 MiB HiROM image unless told otherwise.
  explicit DiffHarness(RomMap map = RomMap::HiRom);

  RomImage& rom() { return rom_; }
  // Assembles `source` and places it in the image (throws AsmError).
  AsmResult place(const std::string& source, const AsmSymbols& symbols = {});
  // Places the bytes of a routine listing (the code its bodies were made from).
  void place(const ListingImage& listing);

  // Lists a routine's bodies in the harness's dispatch table. Routines not
  // listed run in the interpreter whenever they are reached.
  void add_routine(uint32_t pc24, RecompBody m0x0, RecompBody m0x1 = nullptr, RecompBody m1x0 = nullptr,
                   RecompBody m1x1 = nullptr);
  const std::vector<RecompDispatchEntry>& table() const { return table_; }

  // Runs after every boot, before the routine: registers, flags, WRAM. The
  // state starts in native mode with m = x = 0, S = $01FF, D = 0, DB = $80.
  // The hook stays until the next on_start, so it also prepares the runs made
  // after the loop that set it (a cut run after a case loop starts from the
  // last case): it holds copies of what it reads that ends before the
  // harness's last run (capture a loop's case as [c], never [&c]).
  void on_start(std::function<void(CpuState&)> prepare) { prepare_ = std::move(prepare); }

  // Where the caller lives: $bank:FF00. By default the routine's own bank
  // (JSR needs it); a JSL caller may live in any bank.
  void set_caller_bank(uint8_t bank) { caller_bank_ = bank; }
  uint32_t caller_address(uint32_t entry) const;

  // One run of the routine at `entry` from the start state.
  MachineOutcome run(uint32_t entry, const RunOptions& options = {});

  // The master clock at which the caller's call reaches `entry` (the same
  // both ways): a deadline of entry_clock + the first run's cycles x the
  // clock rate makes the body yield at its second run.
  uint64_t entry_clock(uint32_t entry, uint8_t call_kind = kCallKindJsr);

  // Boots a fresh console from the image with the table installed and the
  // start state applied (what every run does first); for tests that drive
  // the runtime themselves. `vary` and `patterned` as in RunOptions.
  void boot(uint32_t entry, uint8_t call_kind, unsigned vary = kVaryNothing, bool patterned = false);

  // Direct-page words the placed stubs leave spoiled as their callees'
  // scratch (offsets from the caller's direct page).
  void note_stub_scratch(uint8_t offset);
  const std::vector<uint8_t>& stub_scratch() const { return stub_scratch_; }

 private:
  RomImage rom_;
  std::vector<RecompDispatchEntry> table_;
  std::function<void(CpuState&)> prepare_;
  int caller_bank_ = -1;
  std::vector<uint8_t> stub_scratch_;
  EntrySnapshot entry_;
};

}  // namespace qel_test
