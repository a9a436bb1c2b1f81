// The real sound-effect starts of bank $BF in the animation engine's test
// machines, in place of the stand-ins at their entries: each start keeps the
// effect in DP $F5, picks its channel by Level_Type (DP $32: 5 against every
// other value) and hands channel x 256 | effect in X to the port command at
// $8A:B1AA. The command itself is stood in by a stub, since its handshake
// needs the sound CPU on the other side of the ports: it logs X at kSoundLog
// as the stand-ins logged their words (a log word is now channel x 256 |
// effect) and gives what the command gives (game/tests/sound_command.h):
// the next token in Sound_CommandToken and in A's low half, the rest kept.
#pragma once

#include <cstdint>

#include "game/animation/tests/animation_fixture.h"
#include "game/sound_driver/sound_driver_sfx.bodies.h"
#include "game/sound_driver/sound_driver_sfx.image.h"
#include "game/tests/real_callees.h"

namespace anim_test {

using qel_test::kSoundStartRoutines;

constexpr uint32_t kSoundStartAlt = 0xBFFAF6, kSoundStart = 0xBFFB09, kSoundStartAlt2 = 0xBFFB27;
constexpr uint16_t kLevelType = 0x0032, kSoundEffectCell = 0x00F5;

inline void use_real_sound_starts(DiffHarness& d) {
  d.place(qel_listing::sound_driver_sfx);
  d.place("org $8A:B1AA\n PHP; REP #$30; PHA; TXA; JSL $BF:F000; PLA; PLP\n" + qel_test::kSoundCommandWork + "\n RTL\n");
}

inline void use_real_sound_starts(Machines& m) {
  for (DiffHarness* d : {&m.h, &m.plain}) use_real_sound_starts(*d);
  qel_test::add_routines(m.h, kSoundStartRoutines);
}

// The command word the start at `entry` sends for `effect` under
// `level_type`: the effects start on channel 4 when Level_Type is 5, else 5;
// the first alternate on 6, else 4; the second alternate on 5, else 6.
inline uint16_t sound_command(uint32_t entry, uint16_t level_type, uint8_t effect) {
  return static_cast<uint16_t>(qel_test::sound_channel(entry, level_type) << 8 | effect);
}

// Level types that tell the stated equality with 5 from a byte reading
// ($0105), an unsigned or signed order ($0004, $0006, $8005).
inline constexpr uint16_t kLevelTypes[] = {0x0000, 0x0004, 0x0005, 0x0006, 0x0105, 0x8005};

}  // namespace anim_test
