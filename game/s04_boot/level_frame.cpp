// The level frame: the level's vertical-blank part and logic part, chosen by
// Level_Number from Level_FrameTable ($80:C5BD, four bytes per level: the
// vertical-blank part's address, then the logic part's, both in bank $80).
#include <cstdint>

#include "game/bodies.h"
#include "runtime/body_kit.h"

// The targets known for the table words; anything else goes to the runtime.
#define QEL_LEVEL_VBLANK_PARTS                                                                                  \
  0x808C6C, 0x808CDC, 0x808D43, 0x808DB4, 0x808E38, 0x808F28, 0x808F9C, 0x808FFE, 0x80905C, 0x8090C3, 0x809137, \
      0x809196, 0x8091F5, 0x809326, 0x8093B5, 0x809446, 0x8094CC, 0x809543, 0x8095B6, 0x809604, 0x8096C4
#define QEL_LEVEL_LOGIC_PARTS                                                                                   \
  0x809728, 0x809756, 0x80978C, 0x8097C1, 0x8097EC, 0x809821, 0x809842, 0x80986C, 0x809897, 0x8098CC, 0x8098FC, \
      0x80992F, 0x809964, 0x809993, 0x8099B7, 0x8099DB, 0x809A02, 0x809AA8

namespace {

// LDA $3E ; ASL A ; ASL A ; TAX: X = Level_Number x 4, the level's entry in
// the frame table.
void level_entry_index(kit::Body& b) {
  b.lda(b.dp(0x3E));
  b.asl_a();
  b.asl_a();
  b.tax();
}

}  // namespace

// The vertical-blank part by JSR ($C5BD,X), then the logic part by
// JMP ($C5BF,X) with X pulled back from the stack: the logic part is the one
// of the level number read before the call, whatever the upload part changed.
uint32_t CODE_809713_M0X0(CpuState* st) {
  BODY("CODE_809713_M0X0", 0x809713);
  RUN(0x809713, 22);
  level_entry_index(b);
  b.phx();
  CALL_JSR_COMPUTED(0x809719, b.table_target(0xC5BD), QEL_LEVEL_VBLANK_PARTS);
  RUN(0x80971C, 11);
  b.plx();
  JUMP_COMPUTED(0x80971D, b.table_target(0xC5BF), QEL_LEVEL_LOGIC_PARTS);
}

// The vertical-blank part only, by JMP ($C5BD,X).
uint32_t CODE_809720_M0X0(CpuState* st) {
  BODY("CODE_809720_M0X0", 0x809720);
  RUN(0x809720, 16);
  level_entry_index(b);
  JUMP_COMPUTED(0x809725, b.table_target(0xC5BD), QEL_LEVEL_VBLANK_PARTS, QEL_LEVEL_LOGIC_PARTS);
}
