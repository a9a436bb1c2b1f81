// The player's whole input in place of an input stub: Player_ProcessInput
// ($BF:B27C) with every button handler and step of the player_input
// listings, and the input-mode tables of the image that the handlers jump
// through (ten tables of 19 words, one per input mode, from $BF:C1C5) as a
// test lays them out. A handler's callees outside the input listings stay
// whatever the test places at them: lay the tables so that the steps of the
// mode a test runs in reach only what it sets up.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "game/player_input/player_input_carrying.bodies.h"
#include "game/player_input/player_input_carrying.image.h"
#include "game/player_input/player_input_common_steps.bodies.h"
#include "game/player_input/player_input_common_steps.image.h"
#include "game/player_input/player_input_horizontal.bodies.h"
#include "game/player_input/player_input_horizontal.image.h"
#include "game/player_input/player_input_input_dispatch.bodies.h"
#include "game/player_input/player_input_input_dispatch.image.h"
#include "game/player_input/player_input_jump_buttons.bodies.h"
#include "game/player_input/player_input_jump_buttons.image.h"
#include "game/player_input/player_input_riding_press.bodies.h"
#include "game/player_input/player_input_riding_press.image.h"
#include "game/player_input/player_input_select.bodies.h"
#include "game/player_input/player_input_select.image.h"
#include "game/player_input/player_input_start_lr.bodies.h"
#include "game/player_input/player_input_start_lr.image.h"
#include "game/player_input/player_input_vertical.bodies.h"
#include "game/player_input/player_input_vertical.image.h"
#include "game/player_input/player_input_y_dash.bodies.h"
#include "game/player_input/player_input_y_dash.image.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/call_log.h"

namespace qel_test {

inline const RoutineRow kInputRoutines[] = {
#include "game/player_input/player_input_carrying.routine_rows.inc"
#include "game/player_input/player_input_common_steps.routine_rows.inc"
#include "game/player_input/player_input_horizontal.routine_rows.inc"
#include "game/player_input/player_input_input_dispatch.routine_rows.inc"
#include "game/player_input/player_input_jump_buttons.routine_rows.inc"
#include "game/player_input/player_input_riding_press.routine_rows.inc"
#include "game/player_input/player_input_select.routine_rows.inc"
#include "game/player_input/player_input_start_lr.routine_rows.inc"
#include "game/player_input/player_input_vertical.routine_rows.inc"
#include "game/player_input/player_input_y_dash.routine_rows.inc"
};

inline const ListingImage* const kInputListings[] = {
    &qel_listing::player_input_input_dispatch, &qel_listing::player_input_vertical,
    &qel_listing::player_input_horizontal,     &qel_listing::player_input_common_steps,
    &qel_listing::player_input_jump_buttons,   &qel_listing::player_input_y_dash,
    &qel_listing::player_input_carrying,       &qel_listing::player_input_riding_press,
    &qel_listing::player_input_start_lr,       &qel_listing::player_input_select,
};

// The input-mode tables: Left, Right, Up, Down, A, B, Y, Select, neither
// Left nor Right, neither Up nor Down.
inline constexpr uint16_t kInputModeTables[] = {0xC1C5, 0xC1EB, 0xC211, 0xC237, 0xC25D,
                                                0xC283, 0xC2A9, 0xC2CF, 0xC2F5, 0xC31B};
constexpr uint16_t kInputEmptyStep = 0xBA39;  // the common step that returns at once

// One entry of the tables: in input mode `mode`, table `table` names `step`.
struct InputModeStep {
  uint16_t table, mode, step;
};

// The ten tables as assembler source: every entry the empty step but those
// given.
inline std::string input_mode_tables_source(std::initializer_list<InputModeStep> steps) {
  std::string s;
  for (const uint16_t table : kInputModeTables) {
    s += "org $BF:" + hex_word(table) + "\n";
    for (uint16_t mode = 0; mode < 19; ++mode) {
      uint16_t step = kInputEmptyStep;
      for (const InputModeStep& e : steps) {
        if (e.table == table && e.mode == mode) step = e.step;
      }
      s += "dw $" + hex_word(step) + "\n";
    }
  }
  return s;
}

}  // namespace qel_test
