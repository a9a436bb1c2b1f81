// The whole program in lock-step beside the interpreter: two consoles on one
// cartridge image, driven frame by frame by the program's own frame runner
// (RtlRunFrame) with the same pad input. Console A runs the program's dispatch
// table (through the entry log), console B an empty one, so that B interprets
// every routine. After every frame the two are compared: work RAM, VRAM,
// CGRAM, OAM, the picture unit's registers and latches, the DMA channels, the
// console's internal registers, the audio ports and the CPU registers. The
// first difference stops the run and is reported with the frame, the first
// differing address, both values and the routines A entered natively last.
//
// Where the bodies deliberately differ from the instructions (a bounded table
// transfer past its table's end, testsupport/bound_sites.h), both consoles'
// interpreters do as the bodies do: B everywhere, A where it interprets the
// rest of a routine after a yield.
//
// The runtime keeps one global instance of each device, so each console runs
// in a process of its own (forked from the caller); the caller compares.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qel_lockstep {

// What the consoles run, set up in each console's process after the console
// has been created from the image and before its first frame.
struct Road {
  std::string name;
  // The cartridge image, shared by the roads made from one (a road is
  // copied into the processes of its consoles).
  std::shared_ptr<const std::vector<uint8_t>> image;
  uint32_t frames = 0;
  // Puts the console into the road's start (a WRAM state, a loaded save
  // state); null starts from the reset vector.
  std::function<void()> prepare;
  // The pad word (RtlRunFrame's) of a frame, given the frame's number and
  // the work RAM both consoles ended the previous frame with.
  std::function<uint32_t(uint32_t frame, const uint8_t* wram)> pads;
  // Run in console A only, after each of its frames (to check the runner).
  std::function<void(uint32_t frame)> after_native_frame;
};

// Frames in a row that may end without a comparison (a console still at
// work at the frame's end, past its deadline; the longest work of the road,
// a level's load, spans about 25). Past it, one console at rest while the
// other is still at work is a difference (the two took different ways), and
// both still at work fail the stretch: they went into work that never
// settles, and frames not compared test nothing. A stretch that ends
// without a single comparison fails too, however short.
constexpr uint32_t kUncomparedLimit = 60;

struct Difference {
  uint32_t frame = 0;
  std::string region;     // "WRAM", "VRAM", "CPU", ...
  std::string where;      // the first differing address or field
  std::string a_value;    // console A (native)
  std::string b_value;    // console B (interpreted)
};

struct Outcome {
  bool completed = false;          // every frame ran and compared equal
  uint32_t frames = 0;             // frames run in both consoles
  uint32_t compared = 0;           // frames whose end states were compared
  size_t routines_entered = 0;     // records console A entered natively
  size_t records = 0;              // records of A's dispatch table
  uint64_t native_entries = 0;     // body entries in A
  std::vector<Difference> differences;  // the first frame's differences (empty when none)
  std::string report;              // the full report of the first difference or failure
  std::string failure;             // a console died or never settled
  std::vector<uint8_t> entered;    // per record: 1 when A entered it
  std::vector<uint32_t> record_addresses;  // per record: its address
};

Outcome run_lockstep(const Road& road);

// A save state taken inside a road: a console that interprets the whole
// program, as console B does, runs the road's first `frames` frames and
// saves its whole state. Empty
// when the console failed. Another road starts from it with
// load_start_state in its prepare step.
std::vector<uint8_t> state_after(const Road& road, uint32_t frames);
// Loads a state made by state_after into the running console; false
// when the load was refused.
bool load_start_state(const std::vector<uint8_t>& state);

// Several roads at once, each in a process of its own (with its two
// consoles): their outcomes in the roads' order.
std::vector<Outcome> run_lockstep_all(const std::vector<Road>& roads);

// The roads taken together: frames and comparisons added, the records that
// any of them entered natively, their differences added.
Outcome combined(const std::vector<Outcome>& outcomes);

// "lock-step: FRAMES frames, ROUTINES routines entered natively of RECORDS, N differences"
std::string summary_line(const Outcome& outcome);

}  // namespace qel_lockstep
