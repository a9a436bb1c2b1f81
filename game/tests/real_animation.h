// The player's animation requests through the real start wrappers and the
// real animation engine (their listings and bodies), for the tests of a
// family that calls them. Two harnesses hold the same image: `h` every
// body (the engine's and the family's), `plain` none, so a run through the
// bodies is checked against the whole image interpreted. Each animation
// number a test names gets a script of one long frame whose pose is
// $0100 + the number: the pose an actor ends with tells which number the
// engine started on it, and the actor's animation word which number it kept.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "game/animation/tests/animation_fixture.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/game_fixture.h"

namespace qel_test {

// The pose of the script given to animation `n`.
constexpr uint16_t real_animation_pose(uint16_t n) { return static_cast<uint16_t>(0x0100 + n); }

class RealAnimationScene {
 public:
  anim_test::Machines m;

  // `numbers`: the animation numbers that get a one-frame script (their
  // scripts from $BE:F800 on, 16 bytes apart).
  explicit RealAnimationScene(std::initializer_list<uint16_t> numbers) {
    uint16_t at = 0xF800;
    for (const uint16_t n : numbers) {
      anim_test::Script s(at);
      s.frame(0x7F, real_animation_pose(n));
      m.put(s);
      m.animation(n, at);
      at = static_cast<uint16_t>(at + 0x10);
    }
  }

  // A family's listings in both harnesses, its bodies in `h`.
  template <size_t N>
  void place(std::initializer_list<const ListingImage*> listings, const RoutineRow (&rows)[N]) {
    for (DiffHarness* d : {&m.h, &m.plain}) {
      for (const ListingImage* l : listings) d->place(*l);
    }
    add_routines(m.h, rows);
  }
  // Stubs (with the kit's logger) or assembler source in both harnesses.
  void place_stubs(const std::vector<Stub>& stubs) {
    qel_test::place_stubs(m.h, stubs);
    qel_test::place_stubs(m.plain, stubs);
  }
  void place_source(const std::string& source) {
    m.h.place(source);
    m.plain.place(source);
  }

  // The routine at `entry` from `prepare`'s start (with an empty call log),
  // interpreted in `plain` and through the bodies in `h`; both must end
  // alike. The bodies' outcome.
  MachineOutcome run(uint32_t entry, const std::function<void(CpuState&)>& prepare, RunOptions options = {}) {
    m.on_start([prepare](CpuState& c) {
      set_wram16(kCallLogCount, 0);
      prepare(c);
    });
    return run_both(m.plain, m.h, entry, options);
  }
};

// The animation an actor's slot ended with: the number the engine kept and
// the pose its script's first frame showed.
struct ActorAnimation {
  uint16_t animation, pose;
  bool operator==(const ActorAnimation&) const = default;
};
QEL_TEST_PRINTABLE_ROW(ActorAnimation)

inline ActorAnimation actor_animation(const MachineOutcome& o, uint16_t slot) {
  return {word(o, static_cast<uint16_t>(wram::Sprite_Animation + slot)),
          word(o, static_cast<uint16_t>(wram::Sprite_Pose + slot))};
}

// The animation the engine starts for the player's number `n` on character
// `char_index` (0 the lead, 2 the second, whose numbers are n + $68).
inline ActorAnimation started_player_animation(uint16_t n, uint16_t char_index) {
  const uint16_t kept = static_cast<uint16_t>(char_index == 0 ? n : n + 0x68);
  return {kept, real_animation_pose(kept)};
}

}  // namespace qel_test
