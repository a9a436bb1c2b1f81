// Shared pieces of the player input tests: the input listings with their
// bodies, stubs that record their calls in a WRAM log, and a run through the
// bodies against the same image run wholly in the interpreter.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "game/player_input/player_input_horizontal.bodies.h"
#include "game/player_input/player_input_input_dispatch.bodies.h"
#include "game/player_input/player_input_vertical.bodies.h"
#include "game/player_input/player_input_horizontal.image.h"
#include "game/player_input/player_input_input_dispatch.image.h"
#include "game/player_input/player_input_vertical.image.h"
#include "game/boot/tests/boot_fixture.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "runtime/rtl.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/stub_source.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace player_input_test {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kPlayerInputRoutines[] = {
#include "game/player_input/player_input_horizontal.routine_rows.inc"
#include "game/player_input/player_input_input_dispatch.routine_rows.inc"
#include "game/player_input/player_input_vertical.routine_rows.inc"
};

inline std::string hex4(uint32_t v) { return qel_test::hex_word(v); }

// A bank $BF address.
constexpr uint32_t bf(uint16_t a) { return 0xBF0000u | a; }

inline void place_input_code(DiffHarness& h) {
  h.place(qel_listing::player_input_input_dispatch);
  h.place(qel_listing::player_input_vertical);
  h.place(qel_listing::player_input_horizontal);
}

// One row of the input-mode tables (19 words at `row` in bank $BF): mode m
// leads to steps[m % steps.size()].
inline std::string mode_row(uint16_t row, const std::vector<uint16_t>& steps) {
  std::string s = "org $BF:" + hex4(row) + "\n";
  for (int m = 0; m < 19; ++m) s += "dw $" + hex4(steps[static_cast<size_t>(m) % steps.size()]) + "\n";
  return s;
}

inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }

// WRAM $0000-$1FFF as a previous frame left it (`state`), the stack page
// excepted: the next frame of a recorded sequence starts from it.
inline void carry_over(const std::vector<uint8_t>& state) {
  for (uint32_t i = 0; i < 0x2000; i += 2) {
    if (i >= 0x0100 && i < 0x0200) continue;  // the stack
    qel_test::set_wram16(0x7E0000u + i, static_cast<uint16_t>(state[i] | state[i + 1] << 8));
  }
}
// The pads of a recorded sequence, frame by frame from `seed`: pad 1 holds
// each of `chords` for `hold` frames, now and then a random word instead;
// pad 2 holds a random word. What a pad newly presses is what it holds and
// did not hold the frame before.
struct RecordedPads {
  uint32_t seed;
  std::span<const uint16_t> chords;
  int hold;
  uint16_t held[2] = {0, 0}, prev[2] = {0, 0};

  // The pads of frame `f` (frames in order from 0).
  void next_frame(int f) {
    prev[0] = held[0];
    prev[1] = held[1];
    seed = seed * 1103515245u + 12345u;
    held[0] = (seed >> 28) < 3 ? static_cast<uint16_t>((seed >> 8) & 0xFFF0)
                               : chords[static_cast<size_t>(f / hold) % chords.size()];
    held[1] = static_cast<uint16_t>((seed >> 12) & 0xFFF0);
  }
  // The joypad words as the frame's pad read leaves them.
  void write() const {
    set16(wram::Joypad1Held, held[0]);
    set16(wram::Joypad2Held, held[1]);
    set16(wram::Joypad1New, static_cast<uint16_t>(held[0] & ~prev[0]));
    set16(wram::Joypad2New, static_cast<uint16_t>(held[1] & ~prev[1]));
  }
};

inline uint16_t get16(uint16_t address) { return qel_test::wram16(0x7E0000u + address); }
inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t index) {
  return word(o, static_cast<uint16_t>(base + index));
}

// The call log the stubs write (the kit's, in bank $7E): a count of bytes
// at kLogIndex, the entries from kLog; read as one stream of words, each
// entry's id followed by what its stub logs.
constexpr uint16_t kLogIndex = 0x1FF0;
constexpr uint16_t kLog = 0x1F00;
inline constexpr qel_test::StubPlaces kPlaces{.log_count = 0x7E0000u + kLogIndex, .log_base = 0x7E0000u + kLog};
inline std::string logger() { return qel_test::logger_source(kPlaces); }

// A stub at `address` (bank $BF) that logs `id`, runs `before` and `extra`
// (assembler statements) and returns by RTS, its code apart from the entry
// (the entries lie close together). Without either it comes back
// with A, X, Y and the carry spoiled; with them, with A and X spoiled before
// `extra` runs.
inline std::string recording_stub(uint32_t address, uint16_t id, const std::string& extra = "",
                                  const std::string& before = "") {
  const bool plain = extra.empty() && before.empty();
  return qel_test::stub_source_apart({.at = 0xBF0000u | (address & 0xFFFF),
                                .near = true,
                                .work = plain ? "" : before + "\n LDA #$" + hex4(qel_test::kSpoiledA) + "; LDX #$" +
                                                         hex4(qel_test::kSpoiledX) + "\n" + extra,
                                .spoils = plain ? qel_test::kSpoilAll : qel_test::kKeepAll,
                                .tag = id},
                               kPlaces);
}

inline std::vector<uint16_t> call_log(const MachineOutcome& o) { return qel_test::read_log_words(o.wram, kPlaces); }

// A test of input routines: `h` with the bodies the test adds, the image
// `place_all` lays out (the same in both machines), and the run through
// the bodies against that image run wholly by the interpreter.
class InputCodeTest : public ::testing::Test {
 protected:
  DiffHarness h;
  std::string stubs;

  void SetUp() override { qel_test::reset_runtime(); }
  // Routines that a test replaces by stubs: their bodies stay out of the
  // dispatch table, so both ways run the stub.
  virtual std::vector<uint32_t> stubbed() const { return {}; }
  // The routines of `rows` but those stubbed().
  template <size_t N>
  void add_unstubbed(const qel_test::RoutineRow (&rows)[N]) {
    const std::vector<uint32_t> out = stubbed();
    for (const qel_test::RoutineRow& r : rows) {
      if (std::find(out.begin(), out.end(), r.address) == out.end()) {
        h.add_routine(r.address, r.bodies[0], r.bodies[1], r.bodies[2], r.bodies[3]);
      }
    }
  }
  virtual void place_all(DiffHarness& d) const = 0;
  // Where the stubs' log lies.
  virtual qel_test::StubPlaces log_places() const { return kPlaces; }

  // The routine at `entry` through its bodies, against the same image run
  // wholly by the interpreter; both must agree.
  MachineOutcome run(uint32_t entry, const std::function<void(CpuState&)>& start, uint8_t kind = kCallKindJsr) {
    place_all(h);
    return boot_test::run_against_code(h, [this](DiffHarness& d) { place_all(d); }, start, entry, {.call_kind = kind});
  }

  // The same run from work RAM filled with the pattern (the start sets its
  // words over it): every byte changed and every register written must be
  // declared in `d` (the stubs' log allowed).
  MachineOutcome run_declared(uint32_t entry, const std::function<void(CpuState&)>& start,
                              qel_test::DeclaredChanges d, uint8_t kind = kCallKindJsr) {
    place_all(h);
    const qel_test::StubPlaces places = log_places();
    // The pattern leaves the log's byte count non-zero: it is emptied first.
    const auto emptied = [start, places](CpuState& c) {
      qel_test::set_wram16(places.log_count, 0);
      start(c);
    };
    const MachineOutcome o = boot_test::run_against_code(h, [this](DiffHarness& r) { place_all(r); }, emptied, entry,
                                                         {.call_kind = kind, .patterned = true});
    d.log_count = places.log_count;
    d.log_base = places.log_base;
    EXPECT_EQ(qel_test::undeclared_changes(h, o, d), "");
    return o;
  }
  template <class Scene>
  MachineOutcome run_scene_declared(uint16_t entry, const Scene& s, const qel_test::DeclaredChanges& d,
                                    std::optional<uint16_t> mode = std::nullopt) {
    return run_declared(bf(entry), [s, mode](CpuState&) {
      apply(s);
      if (mode) set16(wram::Player_InputMode, *mode);
    }, d);
  }

  // WRAM $0000-$1FFF as the last carried frame left it (empty before the
  // first frame of a sequence).
  std::vector<uint8_t> carried;

  // One frame of a sequence through the routine at `entry` in input mode
  // `mode` (in A): its world is what the frame before left (carry_over), or
  // what `first` lays out on the first frame; then `frame` sets the frame's
  // own words. What the frame leaves is carried to the next.
  MachineOutcome carried_frame(uint32_t entry, uint16_t mode, const std::function<void()>& first,
                               const std::function<void()>& frame) {
    const MachineOutcome o = run(entry, [&](CpuState& st) {
      if (carried.empty()) {
        first();
      } else {
        carry_over(carried);
      }
      frame();
      st.a = mode;
    });
    carried.assign(o.wram.begin(), o.wram.begin() + 0x2000);
    return o;
  }

  // The routine at `entry` in bank $BF for a test's scene: its work RAM as
  // the `apply` beside the scene's type lays it out (then the input mode
  // word `mode`, where given), and A, X and Y holding values the routine
  // must not rely on.
  template <class Scene>
  MachineOutcome run_scene(uint16_t entry, const Scene& s, std::optional<uint16_t> mode = std::nullopt) {
    return run(bf(entry), [s, mode](CpuState& st) {
      apply(s);
      if (mode) set16(wram::Player_InputMode, *mode);
      st.a = 0x7777;
      st.x = 0x6666;
      st.y = 0x5555;
    });
  }
};

// A test with the input code, the stubs it chooses and every input body.
class PlayerInputTest : public InputCodeTest {
 protected:
  void SetUp() override {
    InputCodeTest::SetUp();
    add_unstubbed(kPlayerInputRoutines);
  }

  void place_all(DiffHarness& d) const override {
    place_input_code(d);
    if (!stubs.empty()) d.place(logger() + stubs);
  }
};

}  // namespace player_input_test
