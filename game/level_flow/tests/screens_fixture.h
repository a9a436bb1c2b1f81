// Fixture of the screen tests of the level flow (picture screen, the three
// screen loaders with interpreted frames, the play-mode choice): the
// listings' bytes and bodies, a call log in bank $7F that the stand-ins
// append to, stand-ins for every callee of other families, the screens the
// frames leave to, and a machine carried from frame to frame.
//
// A stand-in logs its id (the low word of its address) and, where asked,
// A, X and Y. A screen a frame leaves to logs its id and returns to the
// test's caller of the frame (which the frame's own stack reset abandoned),
// so a run that leaves stops at the caller's wait.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "game/level_flow/level_flow_picture_screen.bodies.h"
#include "game/level_flow/level_flow_play_mode.bodies.h"
#include "game/level_flow/level_flow_screen_loaders.bodies.h"
#include "game/fades/fades_brightness.image.h"
#include "game/level_flow/level_flow_picture_screen.image.h"
#include "game/level_flow/level_flow_play_mode.image.h"
#include "game/level_flow/level_flow_screen_loaders.image.h"
#include "game/tests/fixture_names.h"
#include "game/tests/screen_callees.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "runtime/rtl.h"
#include "testsupport/body_checks.h"
#include "testsupport/carried_screen.h"
#include "testsupport/axy_call.h"
#include "testsupport/game_fixture.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace screens_fixture {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kPictureRoutines[] = {
#include "game/level_flow/level_flow_picture_screen.routine_rows.inc"
};
inline const qel_test::RoutineRow kLoaderRoutines[] = {
#include "game/level_flow/level_flow_screen_loaders.routine_rows.inc"
};
inline const qel_test::RoutineRow kPlayModeRoutines[] = {
#include "game/level_flow/level_flow_play_mode.routine_rows.inc"
};

constexpr uint32_t kCallerWait = 0x80FF03;  // the WAI behind the test caller's JSR
constexpr uint32_t kPads = 0xC10000;        // pad 1's new presses for frame counter n at + 2n

// Log tags (the low words of the callees' addresses).
enum : uint16_t {
  kOff = 0xC955, kReset = 0x8261, kPictureInit = 0xA8AD, kOrder = 0xA1F4, kFill = 0xC1E4, kVram = 0x99AD,
  kPalette = 0x99F1, kSong = 0x9036, kPrime = 0xCC94, kInstall = 0xC1C9, kPadsRead = 0xC157,
  kNewGameReset = 0x8288, kProgressFill = 0x923E, kTitle = 0xC9B4, kMenu = 0xF70E, kWorldMap = 0xE165,
};

// A screen a frame or loader leaves to: logs its tag and returns to the test
// caller's wait (its return address written back on a fresh stack). It
// stands in place, so that its RTS stays in the caller's bank.
inline qel_test::Stub exit_stub(uint32_t at) {
  return {.at = at, .work = " REP #$30; LDA #$FF02; STA $01FE; LDX #$01FD; TXS; RTS", .in_place = true};
}

// Stand-ins for the callees shared by the screens. Each logs its tag and
// the registers it is handed where the text names them as arguments, and
// leaves A, X, Y and the carry spoiled, as callees that keep nothing.
inline void place_stubs(DiffHarness& h) {
  using qel_test::Stub;
  const unsigned all = qel_test::kSpoilAll;
  qel_test::place_stubs(
      h, {
             // Screen off: data bank $80, HDMA off, forced blank; it returns with
             // "16-bit A and index registers".
             Stub{.at = 0x80C955, .near = true,
                  .work = qel_test::wide_work(" PEA $8080; PLB; PLB; SEP #$20; STZ $420C; LDA #$8F; STA $2100; REP #$20") +
                          "\n REP #$30",
                  .spoils = all},
             // The work-RAM reset: DP $4A-$FF and $0687-$1FFF cleared.
             Stub{.at = 0xB88261, .work = qel_test::wide_work(qel_test::kWorkRamResetWork), .spoils = all},
             Stub{.at = 0x80A8AD, .near = true, .spoils = all},
             // The draw order reset: "near return, X = $34".
             Stub{.at = 0x80A1F4, .near = true, .work = " LDX #$0034",
                  .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
             // The map fill: "near return, 16-bit A".
             Stub{.at = 0x80C1E4, .near = true, .logs = {qel_test::kLogA}, .work = " REP #$20", .spoils = all},
             Stub{.at = 0xB999AD, .logs = qel_test::kLogAXY, .spoils = all},
             Stub{.at = 0xB999F1, .logs = qel_test::kLogAXY, .spoils = all},
             Stub{.at = 0xB99036, .logs = {qel_test::kLogA}, .spoils = all},
             // The sprite-table upload set-up leaves "16-bit A".
             Stub{.at = 0x80CC94, .near = true, .work = " REP #$20", .spoils = all},
             Stub{.at = 0xB88288, .spoils = all},
             Stub{.at = 0xB8923E, .spoils = all},
             // The pads: pad 1's new presses of this frame from the script at $C1:0000;
             // it "returns with a 16-bit accumulator holding the new-press word of
             // the controlling pad".
             Stub{.at = 0x80C157, .near = true,
                  .work = qel_test::wide_work(" LDA $28; ASL A; TAX; LDA $C1:0000,X; STA $0504") + "\n REP #$20",
                  .spoils = qel_test::kSpoilX | qel_test::kSpoilY | qel_test::kSetCarry},
             // The NMI-routine install: logs the routine, stores it as the NMI vector
             // and returns to the loader's caller.
             Stub{.at = 0x80C1C9, .near = true, .logs = {qel_test::kLogA}, .work = qel_test::wide_work(" STA $1C"),
                  .spoils = all},
             exit_stub(0x80C9B4),
             exit_stub(0x80F70E),
             exit_stub(0x80E165),
         });
}

// Pad 1's new presses for the frames counted 0, 1, 2, ... (the counter's
// value when the pads are read).
inline void put_pads(DiffHarness& h, const std::vector<uint16_t>& presses) {
  std::vector<uint8_t> bytes(2 * 0x0600, 0);
  for (size_t n = 0; n < presses.size() && n < 0x0600; ++n) {
    bytes[2 * n] = static_cast<uint8_t>(presses[n]);
    bytes[2 * n + 1] = static_cast<uint8_t>(presses[n] >> 8);
  }
  h.rom().put(kPads, bytes);
}

inline uint16_t word_at(const MachineOutcome& o, uint32_t address) { return qel_test::wram_word(o, address); }
inline uint8_t byte_at(const MachineOutcome& o, uint32_t address) { return qel_test::wram_byte(o, address); }
inline void put(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000 + address, value); }

// The stand-ins' log: each call's tag, then the registers it logged.
inline std::vector<uint16_t> logged(const MachineOutcome& o) { return qel_test::read_log_words(o.wram); }

// A DMA register of the outcome ($43cr).
inline uint8_t dma_reg(const MachineOutcome& o, int channel, int reg) { return o.dma_registers[channel * 12 + reg]; }
inline uint16_t dma_word(const MachineOutcome& o, int channel, int reg) {
  return static_cast<uint16_t>(dma_reg(o, channel, reg) | dma_reg(o, channel, reg + 1) << 8);
}

// The 16-bit values written to a register pair as one store each (low byte
// to `address`, high byte to the next register), in order.
inline std::vector<uint16_t> pair_writes(const MachineOutcome& o, uint16_t address) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i + 1 < o.bbus_writes.size(); ++i) {
    if (o.bbus_writes[i].address == address && o.bbus_writes[i + 1].address == address + 1) {
      out.push_back(static_cast<uint16_t>(o.bbus_writes[i].value | o.bbus_writes[i + 1].value << 8));
    }
  }
  return out;
}

// One way of running a screen (bodies or the interpreter alone), the machine
// (work RAM and DMA registers) carried from run to run.
class Screen : public qel_test::CarriedScreen {
 public:
  Screen(bool bodies, const std::function<void(DiffHarness&, bool)>& image) : CarriedScreen(bodies) {
    image(harness(), bodies);
  }

  // A loader from a machine prepared by `start`.
  const MachineOutcome& load(uint32_t entry, const std::function<void(CpuState&)>& start) {
    return run_prepared(entry, start, options(0));
  }
  // One frame of the routine at `entry`; `resume` is the address behind its
  // wait, or 0 when the frame is expected to leave the screen.
  const MachineOutcome& frame(uint32_t entry, uint32_t resume) { return run_carried(entry, options(resume)); }
  RunOptions options(uint32_t resume) const {
    return {.way = way(), .max_frames = 8, .stop_at = resume ? resume : kCallerWait};
  }
};

// Both ways side by side; every run must leave the same machine, the bodies
// with fewer interpreted instructions. The body's run is the last, so the
// live machine is the body's.
struct Both {
  explicit Both(const std::function<void(DiffHarness&, bool)>& image) : ref(false, image), body(true, image) {}
  const MachineOutcome& load(uint32_t entry, const std::function<void(CpuState&)>& start) {
    ref.load(entry, start);
    const MachineOutcome& o = body.load(entry, start);
    qel_test::expect_same_run(ref, o);
    return o;
  }
  const MachineOutcome& frame(uint32_t entry, uint32_t resume) {
    ref.frame(entry, resume);
    const MachineOutcome& o = body.frame(entry, resume);
    qel_test::expect_same_run(ref, o, "frame counter " + std::to_string(body.get(wram::FrameCounter)));
    return o;
  }
  void set(uint16_t address, uint16_t value) {
    ref.set(address, value);
    body.set(address, value);
  }
  Screen ref, body;
};

}  // namespace screens_fixture
