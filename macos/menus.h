// The application menus and the commands they share with the pause menu's
// buttons and the host loop's keys.
//
// Every menu item that does something carries a numeric command tag (1 to
// 37); Qel1MacMenuCommand(tag) performs the command. This platform has no
// global menu bar, so the menu bar is a model: the items with their titles,
// key equivalents and tags (kQel1MenuBar), and per tag the title, check mark
// and enabled state that follow the program's state (Qel1MacUpdateMenuState,
// called by the title refresh after every change). The key equivalents reach
// the items through the game window's key handling (Qel1MacMenuShortcutTag,
// Qel1MacMenuChoose), and disabled items refuse them as a menu would. Items
// without a key equivalent are reached through the pause menu and the host
// loop's own keys.
//
// Commands report their results in the status text. Main thread only.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>

struct Qel1GraphicsSettings;

constexpr int kQel1MenuTagCount = 38;  // tags 1..37 are used

// Modifier bits of a key equivalent.
enum Qel1MenuModifier : unsigned {
  kQel1MenuCommand = 1u << 0,
  kQel1MenuShift = 1u << 1,
  kQel1MenuOption = 1u << 2,
  kQel1MenuControl = 1u << 3,
};

// One row of the menu bar, in menu order. A null title is a separator; a
// submenu names the submenu the item hangs in. Tag 0: a standard application
// item that no command stands behind.
struct Qel1MenuEntry {
  const char* menu;
  const char* submenu;
  const char* title;
  SDL_Keycode key;     // key equivalent, SDLK_UNKNOWN for none
  unsigned modifiers;  // Qel1MenuModifier bits
  int tag;
};
extern const Qel1MenuEntry kQel1MenuBar[];
extern const size_t kQel1MenuBarCount;

// The live state of a tagged item.
struct Qel1MenuItemState {
  const char* title;
  bool marked;
  bool enabled;
};

// Builds the menu bar model once (later calls do nothing): every tagged item
// enabled, unmarked, with its first title.
void Qel1MacInstallMenu();
bool Qel1MacMenuInstalled();
// The state of the item with the tag; null before the menu bar exists or for
// a tag without an item.
const Qel1MenuItemState* Qel1MacMenuItem(int tag);

// Titles, marks and enabled states after a change of state; both do nothing
// before the menu bar exists.
void Qel1MacUpdateMenuState(int paused, int fullscreen, int fullscreen_scaling, int aspect, int edge, int layer_mask,
                            int provenance_overlay, int msu_active, int variant_chosen, int hd_textures);
void Qel1MacUpdateGraphicsMenuState(int display, int upscaler, int screen);

// The tag whose key equivalent is the key with exactly these modifiers (SDL
// modifier state: GUI is Command, Alt is Option), else 0.
int Qel1MacMenuShortcutTag(SDL_Keycode key, uint16_t sdl_modifiers);
// Chooses the item as the menu bar would: performs its command when the menu
// bar exists and the item is enabled. False when refused.
bool Qel1MacMenuChoose(int tag);
// Performs one command; any other tag does nothing.
void Qel1MacMenuCommand(int tag);

// Makes a new graphics record live (refusing what this presentation path
// cannot show, applying aspect, edge, full screen and window scale changes,
// saving it) and copies the live record, as applied, back into settings.
void Qel1MacApplyGraphics(Qel1GraphicsSettings* settings);
// 0 4:3, 1 16:10, 2 16:9: a new picture width, texture and window size; the
// picture stays centred until the next frame. The variant program keeps 4:3.
void SetAspectMode(int mode);
// Desktop full screen on or off; a refusal keeps the old mode and says so in
// the status text. Stores the choice, re-applies the geometry, resizes the
// window when leaving full screen and refreshes the title.
void SetFullscreen(int on);
// Writes a reproduction bundle of the flight recorder; the status text tells
// its path or why there is none.
void ExportRepro();
// Pauses, shows the pause menu (on its "Graphics" page when graphics_page is
// set) and applies its outcome: the game resumes only when "Resume Game" was
// chosen; inputs held at closing do not reach the game until released. Does
// nothing while the pause menu is open or without a game window. Called by
// Escape, the pad's pause chord and the commands 29 and 30.
void OpenPauseMenu(int graphics_page);

// Forgets the menu bar model (tests).
void menus_reset_process_state_for_tests();
