// An actor run frame after frame through its type main in a synthetic level:
// the first frame from the work RAM a set-up writes, each later one from the
// low work RAM the previous frame's body left, bodies and interpreter
// compared on every frame.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/cut_yields.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace qel_test {

// A fixture's level derives from this, places its image in `h` and then
// calls carry_frames(). Every frame then starts from its picture (the
// first: first_picture(), then the set-up; later ones: the low 8 KiB of the
// last frame's work RAM), then every_picture(), then the change made before
// each frame; the log emptied; `slot` in Sprite_CurrentSlot; and the actor
// loop's state at the type main: D = 0, the data bank `db`, the carry and the
// overflow set (as earlier code may leave them: a missing CLC or CLV shows),
// then entry_registers().
class CarriedLevel {
 public:
  CarriedLevel() = default;
  CarriedLevel(const CarriedLevel&) = delete;
  CarriedLevel& operator=(const CarriedLevel&) = delete;
  virtual ~CarriedLevel() = default;

  // The first frame's work RAM, and a change made before every frame (the
  // scripted player, a hit event that another actor writes).
  void start(std::function<void()> setup) {
    setup_ = std::move(setup);
    carried_.clear();
  }
  void before_each(std::function<void()> between) { between_ = std::move(between); }

  // One frame of the actor through `entry`, the bodies and the interpreter
  // alike; the bodies' work RAM is carried into the next frame.
  MachineOutcome frame(uint32_t entry) {
    const MachineOutcome o = run_both(h, entry, {.call_kind = kCallKindJsl});
    carried_.assign(o.wram.begin(), o.wram.begin() + kCarried);
    return o;
  }

  DiffHarness h;
  uint16_t slot = 8;
  uint8_t db = 0x80;  // the data bank at entry

 protected:
  void carry_frames() {
    h.on_start([this](CpuState& c) {
      if (carried_.empty()) {
        first_picture();
        if (setup_) setup_();
      } else {
        for (uint32_t a = 0; a < kCarried; ++a) set_wram8(0x7E0000u + a, carried_[a]);
      }
      every_picture();
      if (between_) between_();
      clear_live_log();
      set_wram16(0x7E0000u + wram::Sprite_CurrentSlot, slot);
      c.d = 0;
      c.db = db;
      c.flag_c = c.flag_v = 1;
      entry_registers(c);
    });
  }
  virtual void first_picture() {}
  virtual void every_picture() {}
  virtual void entry_registers(CpuState&) {}

  // Frame deadlines spread over one frame from the current picture: every
  // cut ends as the whole frame; the yields inside [lo, hi) fall only on
  // `given`, and each of `must` is among them.
  void expect_cuts_within(uint32_t entry, CutSpread spread, uint32_t lo, uint32_t hi, const std::set<uint32_t>& given,
                          const std::set<uint32_t>& must) {
    const std::vector<uint32_t> yields = cut_all_through(h, entry, spread, {.call_kind = kCallKindJsl});
    expect_yields_within(yields, lo, hi, given, must);
  }

 private:
  static constexpr uint32_t kCarried = 0x2000;
  std::function<void()> setup_, between_;
  std::vector<uint8_t> carried_;
};

// What the stubs of such a level log: the callee's tag and one word (A, or
// what the stub logs in its place).
struct LevelCall {
  uint16_t callee, a;
  bool operator==(const LevelCall&) const = default;
};
QEL_TEST_PRINTABLE_ROW(LevelCall)

// A run's work RAM: the word at `address`, an actor field, the log.
inline uint16_t word_at(const MachineOutcome& o, uint16_t address) { return word(o, address); }
inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) {
  return word_at(o, static_cast<uint16_t>(base + slot));
}
inline std::vector<LevelCall> level_calls(const MachineOutcome& o) { return read_rows<LevelCall>(o.wram); }

}  // namespace qel_test
