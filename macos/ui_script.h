// QEL1_UI_SCRIPT: plays key presses and game-pad states into the program's
// own event handling, for runs without a player (headless runs under SDL's
// dummy drivers, where no real key reaches the window), and holds the
// program still where a screenshot is to be taken.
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
//   shot NAME         a screenshot: once the window shows the latest
//                     picture, the empty file "NAME.wanted" appears in the
//                     script's folder, and the program stands still (no
//                     frame, no step, no present) until that file is gone
//                     (whoever takes the screenshot removes it) or a minute
//                     has passed. NAME is 1 to 64 letters, digits, "-", "_".
//
// A tick is one pass of the host loop's event polling (once per host frame,
// every 16 ms while paused) or one turn of an open dialog's loop (60 a
// second). Each tick plays at most one key press or shot; "pad" steps take
// no tick.
//
// Once a script is loaded from the variable, the notices (macos/notice.h) run
// on its ticks, 60 to the second, instead of the steady clock: a banner stays
// for kQel1NoticeSeconds * 60 ticks, so that a script sees the same banners at
// any speed of the machine.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kQel1UiScriptTicksPerSecond = 60;

// Loads QEL1_UI_SCRIPT when it is set and not empty. True when it is unset or
// loaded; false with the reason (the file cannot be read, a line is not a
// step) in message.
bool Qel1UiScriptLoadFromEnvironment(char* message, size_t message_size);
// Loads the steps from text (replacing any earlier script); shots go to the
// current folder.
bool Qel1UiScriptLoadText(const char* text, char* message, size_t message_size);

// One tick: plays the next step when it is due.
void Qel1UiScriptTick();
// Whether a script is loaded (one that has played all its steps too): the
// run then plays without a player.
bool Qel1UiScriptLoaded();
// The pad mask the script holds (0 without a script).
uint32_t Qel1UiScriptPadMask();
// Steps not yet played (0 without a script).
size_t Qel1UiScriptPending();
// The ticks since the script was loaded, in seconds (60 ticks to the second).
double Qel1UiScriptSeconds();

// How a shot waits for its screenshot (tests): called with the path of the
// ".wanted" file, once it exists; null restores the wait for its removal.
void Qel1UiScriptSetShotWaitForTests(void (*wait)(const char* wanted_path));
// Forgets the script (tests).
void ui_script_reset_process_state_for_tests();
