// QEL1_UI_SCRIPT: plays key presses and game-pad states into the program's
// own event handling, for runs without a player (headless runs under SDL's
// dummy drivers, where no real key reaches the window).
//
// The variable names a text file of steps, one per line; "#" starts a comment
// and blank lines are ignored:
//
//   wait N            let N ticks pass (1 to 100000)
//   key NAME [MOD...] press and release the key with SDL's key name NAME
//                     ("Escape", "Down", "PageDown", "Return", "S", ...);
//                     MOD is any of shift, ctrl, alt, gui
//   pad MASK          from now on the dialogs' pad poll also sees MASK held
//                     (the pause menu's pad mask, decimal or 0x hexadecimal)
//
// A tick is one pass of the host loop's event polling (once per host frame,
// every 16 ms while paused) or one turn of an open dialog's loop (60 a
// second). Each tick plays at most one key press; "pad" steps take no tick.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// Loads QEL1_UI_SCRIPT when it is set and not empty. True when it is unset or
// loaded; false with the reason (the file cannot be read, a line is not a
// step) in message.
bool Qel1UiScriptLoadFromEnvironment(char* message, size_t message_size);
// Loads the steps from text (replacing any earlier script).
bool Qel1UiScriptLoadText(const char* text, char* message, size_t message_size);

// One tick: plays the next step when it is due.
void Qel1UiScriptTick();
// The pad mask the script holds (0 without a script).
uint32_t Qel1UiScriptPadMask();
// Steps not yet played (0 without a script).
size_t Qel1UiScriptPending();

// Forgets the script (tests).
void ui_script_reset_process_state_for_tests();
