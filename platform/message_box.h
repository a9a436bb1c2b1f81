// Simple message boxes for the player, with standard error as the fallback.
//
// A box is only tried when a display can show one: not when message boxes are
// switched off (tests), not under SDL's "dummy" or "offscreen" video drivers,
// and not when neither DISPLAY nor WAYLAND_DISPLAY names a display. Otherwise
// SDL_ShowSimpleMessageBox is used, which blocks until the player closes it.
#pragma once

#include <cstddef>
#include <string>

struct SDL_Window;

// The width, in characters, of a box's lines: SDL's boxes do not wrap text
// themselves, and a longer line makes a box wider than the screen.
constexpr size_t kPlatformMessageBoxTextWidth = 72;

// Breaks each line of text into lines of at most width characters at spaces;
// a longer word breaks after a slash (a path's folders), and one without a
// slash that fits keeps a line of its own, whole.
std::string platform_wrap_text(const std::string& text, size_t width);
// The text as a box shows it: every paragraph wrapped to
// kPlatformMessageBoxTextWidth (the line on standard error keeps the text
// as it was given).
std::string platform_message_box_text(const char* text);

enum class PlatformMessageLevel { kError, kWarning, kInformation };

// Whether a message box can be shown now.
bool platform_message_box_available();

// Shows a box with the title and text (platform_message_box_text), parented
// to the window when one is given. When no box can be shown, writes "title: text\n" to standard error
// instead. Returns true when a box was shown.
bool platform_show_message_box(PlatformMessageLevel level, const char* title, const char* text, SDL_Window* parent);

// Reports a failure the way the front-end's error path does: always the line
// "title: text\n" on standard error, and a box as well when one can be shown.
// Returns true when a box was shown.
bool platform_show_error(const char* title, const char* text, SDL_Window* parent);

// Switches message boxes on or off for the whole process (tests switch them
// off so that nothing waits for a click). On by default.
void platform_set_message_boxes_enabled(bool enabled);

// A box waits for a click that a signal cannot give: while one is shown,
// SIGINT and SIGTERM end the program at once with this exit status, the one
// the box leads to (0 until set), and a box SDL shows from a child process
// ends with the program. Outside boxes the signals keep their handlers
// (SDL's turn them into a quit request).
void platform_set_message_box_exit_status(int status);
int platform_message_box_exit_status();
