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
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "runtime/rtl.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace screens_fixture {

using qel_test::DiffHarness;
using qel_test::expect_same_when_cut;
using qel_test::MachineOutcome;
using qel_test::RunOptions;
using qel_test::RunWay;
using qel_test::run_both;
using qel_test::writes_to;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kPictureRoutines[] = {
#include "game/level_flow/level_flow_picture_screen.routines.inc"
};
inline const qel_test::RoutineRow kLoaderRoutines[] = {
#include "game/level_flow/level_flow_screen_loaders.routines.inc"
};
inline const qel_test::RoutineRow kPlayModeRoutines[] = {
#include "game/level_flow/level_flow_play_mode.routines.inc"
};
#undef QEL_ROUTINE

constexpr uint32_t kCallerWait = 0x80FF03;  // the WAI behind the test caller's JSR
constexpr uint32_t kLogIndex = 0x7FC000;    // next free offset of the log
constexpr uint32_t kLog = 0x7FC002;         // the log's words
constexpr uint32_t kPads = 0xC10000;        // pad 1's new presses for frame counter n at + 2n

// Log ids.
enum : uint16_t {
  kOff = 0xC955, kReset = 0x8261, kPictureInit = 0xA8AD, kOrder = 0xA1F4, kFill = 0xC1E4, kVram = 0x99AD,
  kPalette = 0x99F1, kSong = 0x9036, kPrime = 0xCC94, kInstall = 0xC1C9, kPadsRead = 0xC157,
  kNewGameReset = 0x8288, kProgressFill = 0x923E, kTitle = 0xC9B4, kMenu = 0xF70E, kWorldMap = 0xE165,
};

inline std::string hex24(uint32_t a) {
  char text[16];
  std::snprintf(text, sizeof(text), "$%02X:%04X", static_cast<unsigned>(a >> 16 & 0xFF),
                static_cast<unsigned>(a & 0xFFFF));
  return text;
}

// The recorder at $C0:0100 (JSL): appends A to the log; keeps A, X, Y, P, DB.
inline const char* recorder_source() {
  return R"(
    org $C0:0100
    PHP
    REP #$30
    PHX
    PHA
    LDA $7F:C000
    TAX
    LDA $01,S
    STA $7F:C002,X
    INX
    INX
    TXA
    STA $7F:C000
    PLA
    PLX
    PLP
    RTL
  )";
}

// A stand-in at `at`: logs `id`, then the registers named in `regs`, runs
// `extra` (16-bit registers, A as on entry) and returns by RTS (`near`) or RTL.
inline std::string log_stub(uint32_t at, uint16_t id, const char* regs = "", const std::string& extra = "",
                            bool near = false) {
  std::ostringstream out;
  out << "org " << hex24(at) << "\nPHP\nREP #$30\nPHA\nLDA #$" << std::hex << std::uppercase << id
      << "\nJSL $C0:0100\n";
  for (const char* r = regs; *r; ++r) {
    if (*r == 'A') out << "LDA $01,S\nJSL $C0:0100\n";
    if (*r == 'X') out << "TXA\nJSL $C0:0100\n";
    if (*r == 'Y') out << "TYA\nJSL $C0:0100\n";
  }
  out << "PLA\n" << extra << "\nPLP\n" << (near ? "RTS" : "RTL") << "\n";
  return out.str();
}

// A screen a frame or loader leaves to: logs its id and returns to the test
// caller's wait (its return address written back on a fresh stack).
inline std::string exit_stub(uint32_t at, uint16_t id) {
  std::ostringstream out;
  out << "org " << hex24(at) << "\nREP #$30\nLDA $7F:C000\nTAX\nLDA #$" << std::hex << std::uppercase << id
      << "\nSTA $7F:C002,X\nINX\nINX\nTXA\nSTA $7F:C000\nLDA #$FF02\nSTA $01FE\nLDX #$01FD\nTXS\nRTS\n";
  return out.str();
}

// Stand-ins for the callees shared by the screens.
inline void place_stubs(DiffHarness& h) {
  h.place(recorder_source());
  // Screen off: data bank $80, HDMA off, forced blank.
  h.place(log_stub(0x80C955, kOff, "", "PHK\nPLB\nSEP #$20\nSTZ $420C\nLDA #$8F\nSTA $2100\nREP #$20", true));
  // The work-RAM reset: DP $4A-$FF and $0687-$1FFF cleared.
  h.place(log_stub(0xB88261, kReset, "", R"(
    SEP #$20
    LDX #$00B5
    dp: STZ $4A,X
    DEX
    BPL dp
    LDX #$1978
    low: STZ $0687,X
    DEX
    BPL low
    REP #$20)"));
  h.place(log_stub(0x80A8AD, kPictureInit, "", "", true));
  h.place(log_stub(0x80A1F4, kOrder, "", "", true));
  h.place(log_stub(0x80C1E4, kFill, "A", "", true));
  h.place(log_stub(0xB999AD, kVram, "AXY"));
  h.place(log_stub(0xB999F1, kPalette, "AXY"));
  h.place(log_stub(0xB99036, kSong, "A"));
  h.place(log_stub(0x80CC94, kPrime, "", "", true));
  h.place(log_stub(0xB88288, kNewGameReset));
  h.place(log_stub(0xB8923E, kProgressFill));
  // The pads: pad 1's new presses of this frame from the script at $C1:0000.
  h.place(log_stub(0x80C157, kPadsRead, "", "LDA $28\nASL A\nTAX\nLDA $C1:0000,X\nSTA $0504", true));
  // The NMI-routine install: logs the routine, stores it as the NMI vector
  // and returns to the loader's caller.
  h.place(log_stub(0x80C1C9, kInstall, "A", "STA $1C", true));
  h.place(exit_stub(0x80C9B4, kTitle));
  h.place(exit_stub(0x80F70E, kMenu));
  h.place(exit_stub(0x80E165, kWorldMap));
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

inline uint16_t word_at(const MachineOutcome& o, uint32_t address) {
  const uint32_t i = address >= 0x7E0000 ? address - 0x7E0000 : address;
  return static_cast<uint16_t>(o.wram[i] | o.wram[i + 1] << 8);
}
inline uint8_t byte_at(const MachineOutcome& o, uint32_t address) {
  return o.wram[address >= 0x7E0000 ? address - 0x7E0000 : address];
}
inline void put(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000 + address, value); }

inline std::vector<uint16_t> logged(const MachineOutcome& o) {
  std::vector<uint16_t> log;
  for (uint16_t i = 0; i < word_at(o, kLogIndex); i += 2) log.push_back(word_at(o, kLog + i));
  return log;
}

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
class Screen {
 public:
  Screen(bool bodies, const std::function<void(DiffHarness&, bool)>& image) : bodies_(bodies) { image(h_, bodies); }

  // A loader from a machine prepared by `start`.
  const MachineOutcome& load(uint32_t entry, const std::function<void(CpuState&)>& start) {
    h_.on_start(start);
    return keep(h_.run(entry, {.way = way(), .max_frames = 8, .stop_at = kCallerWait}));
  }
  // One frame of the routine at `entry`; `resume` is the address behind its
  // wait, or 0 when the frame is expected to leave the screen.
  const MachineOutcome& frame(uint32_t entry, uint32_t resume) {
    h_.on_start([this](CpuState& c) { restore(c); });
    return keep(h_.run(entry, options(resume)));
  }
  RunOptions options(uint32_t resume) const {
    return {.way = way(), .max_frames = 8, .stop_at = resume ? resume : kCallerWait};
  }
  void set(uint16_t address, uint16_t value) {
    wram_[address] = static_cast<uint8_t>(value);
    wram_[address + 1] = static_cast<uint8_t>(value >> 8);
  }
  uint16_t get(uint16_t address) const { return static_cast<uint16_t>(wram_[address] | wram_[address + 1] << 8); }
  const MachineOutcome& last() const { return last_; }
  DiffHarness& harness() { return h_; }
  void restore(CpuState& c) const {
    std::memcpy(g_ram, wram_.data(), wram_.size());
    qel_test::set_wram16(kLogIndex, 0);
    for (uint16_t ch = 0; ch < 8; ++ch) {
      for (uint16_t reg = 0; reg < 0x0C; ++reg) {
        cpu_write8(&c, 0x00, static_cast<uint16_t>(0x4300 | ch << 4 | reg), dma_[ch * 12 + reg]);
      }
    }
  }

 private:
  RunWay way() const { return bodies_ ? RunWay::Body : RunWay::Interpreted; }
  const MachineOutcome& keep(MachineOutcome o) {
    last_ = std::move(o);
    EXPECT_TRUE(last_.finished);
    wram_ = last_.wram;
    dma_ = last_.dma_registers;
    return last_;
  }

  bool bodies_;
  DiffHarness h_;
  MachineOutcome last_;
  std::vector<uint8_t> wram_, dma_;
};

// Both ways side by side; every run must leave the same machine, the bodies
// with fewer interpreted instructions. The body's run is the last, so the
// live machine is the body's.
struct Both {
  explicit Both(const std::function<void(DiffHarness&, bool)>& image) : ref(false, image), body(true, image) {}
  const MachineOutcome& load(uint32_t entry, const std::function<void(CpuState&)>& start) {
    ref.load(entry, start);
    const MachineOutcome& o = body.load(entry, start);
    EXPECT_EQ(qel_test::outcome_diff(ref.last(), o), "");
    EXPECT_LT(o.interpreted_instructions, ref.last().interpreted_instructions);
    return o;
  }
  const MachineOutcome& frame(uint32_t entry, uint32_t resume) {
    ref.frame(entry, resume);
    const MachineOutcome& o = body.frame(entry, resume);
    EXPECT_EQ(qel_test::outcome_diff(ref.last(), o), "") << "frame counter " << body.get(wram::FrameCounter);
    EXPECT_LT(o.interpreted_instructions, ref.last().interpreted_instructions);
    return o;
  }
  void set(uint16_t address, uint16_t value) {
    ref.set(address, value);
    body.set(address, value);
  }
  Screen ref, body;
};

}  // namespace screens_fixture
