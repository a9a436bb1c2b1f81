// Real callees in place of a fixture's stubs: a fixture's stub list without
// the entries whose listings a test places instead, and the sound-effect
// starts themselves (the channel chosen by the level type, the effect kept
// in DP $F5) with only the command handshake below them as a stub, since it
// waits on the sound processor's echo.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "game/animation/animation_engine.bodies.h"
#include "game/animation/animation_engine.image.h"
#include "game/sound_driver/sound_driver_sfx.bodies.h"
#include "game/sprites/sprites_hitboxes.bodies.h"
#include "game/sprites/sprites_hitboxes.image.h"
#include "game/sprites/sprites_overlap.bodies.h"
#include "game/sprites/sprites_overlap.image.h"
#include "game/sound_driver/sound_driver_sfx.image.h"
#include "game/tests/sound_command.h"
#include "testsupport/axy_call.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"

namespace qel_test {

// The stubs but those at the given entries.
inline std::vector<Stub> stubs_except(const std::vector<Stub>& stubs, std::initializer_list<uint32_t> real) {
  std::vector<Stub> kept;
  for (const Stub& s : stubs) {
    if (std::find(real.begin(), real.end(), s.at) == real.end()) kept.push_back(s);
  }
  return kept;
}

inline const RoutineRow kSoundStartRoutines[] = {
#include "game/sound_driver/sound_driver_sfx.routine_rows.inc"
};

// The four sound-effect starts ($BF:FAF6, $BF:FB09, $BF:FB27, $BF:FB3A and
// their near entries) as listed, the handshake as a stub that logs `logs`
// (the tag, then A, X and Y unless given; in the fixture's stub places) and
// gives what it gives: the next token in Sound_CommandToken (DP $00) and in
// A's low half; A's high half, X, Y, P and the data bank kept.
inline void place_real_sound_starts(DiffHarness& h, const std::vector<Logged>& logs = kLogAXY,
                                    const StubPlaces& places = {}) {
  place_listings(h, {&qel_listing::sound_driver_sfx}, kSoundStartRoutines);
  place_stubs(h, {sound_command_stub(logs)}, places);
}

// The channel each start sends its effect on, as the level type chooses it.
inline uint16_t sound_channel(uint32_t start, uint16_t level_type) {
  const bool five = level_type == 5;
  switch (start & 0xFFFF) {
    case 0xFAF6: return five ? 6 : 4;
    case 0xFB09: return five ? 4 : 5;
    case 0xFB27: return five ? 5 : 6;
    default: return 7;
  }
}

// The level animation engine ($BE:80AF start, $BE:80E1 advance) as listed,
// stepping scripts of frame entries only (no opcode, no hook) placed in the
// ROM image as a test lays them out.
inline const RoutineRow kAnimationEngineRoutines[] = {
#include "game/animation/animation_engine.routine_rows.inc"
};
inline void place_real_animation_engine(DiffHarness& h) {
  place_listings(h, {&qel_listing::animation_engine}, kAnimationEngineRoutines);
}

// A frame entry of a script: its duration (0-127 units) and its pose word.
struct AnimFrame {
  uint8_t duration;
  uint16_t pose;
};
// The entries at `at`, three bytes each, in bank $BE.
inline std::string frame_script_source(uint32_t at, const std::vector<AnimFrame>& frames) {
  std::vector<uint8_t> bytes;
  for (const AnimFrame& f : frames) {
    bytes.push_back(f.duration);
    bytes.push_back(static_cast<uint8_t>(f.pose));
    bytes.push_back(static_cast<uint8_t>(f.pose >> 8));
  }
  return bytes_source(at, bytes);
}

// An actor's animation words as the stated advance changes them: the
// timer loses the 8.8 speed; above 0 the frame goes on; otherwise entries
// are read from `next`, each adding its duration x 256, until the account
// is 0 or more, and that entry's pose is shown. Scripts of frames only.
struct AnimModel {
  uint16_t timer = 0, speed = 0x0100, next = 0, pose = 0;
  void advance(uint32_t script_at, const std::vector<AnimFrame>& frames) {
    timer = static_cast<uint16_t>(timer - speed);
    if (timer != 0 && (timer & 0x8000) == 0) return;
    for (;;) {
      const AnimFrame& f = frames.at((next - (script_at & 0xFFFF)) / 3);
      timer = static_cast<uint16_t>(timer + (f.duration << 8));
      next = static_cast<uint16_t>(next + 3);
      if ((timer & 0x8000) == 0) {
        pose = f.pose;
        return;
      }
    }
  }
};

}  // namespace qel_test

namespace qel_test {

// The real box routines (hitbox records, overlap tests and scans).
inline const RoutineRow kBoxRoutines[] = {
#include "game/sprites/sprites_hitboxes.routine_rows.inc"
#include "game/sprites/sprites_overlap.routine_rows.inc"
};
inline void place_real_box_routines(DiffHarness& h) {
  place_listings(h, {&qel_listing::sprites_hitboxes, &qel_listing::sprites_overlap}, kBoxRoutines);
}

// The pose table at $BB:8000, read at pose / 2: poses[i] names the box
// record at $BB:9100 + 8 i, `records` the words from $BB:9100 on. At the
// first pose itself (what an unhalved pose id would read) stands the
// record after the last one, so a reading without the shift finds another
// box.
inline void place_pose_boxes(DiffHarness& h, std::initializer_list<uint16_t> poses,
                             const std::vector<uint16_t>& records) {
  uint16_t record = 0x9100;
  for (const uint16_t pose : poses) {
    h.place(words_source(0xBB8000 + pose / 2, {record}));
    record = static_cast<uint16_t>(record + 8);
  }
  h.place(words_source(0xBB8000 + *poses.begin(), {record}));
  h.place(words_source(0xBB9100, records));
}

}  // namespace qel_test
