// The pause menu: a panel laid over the game window while the game is
// paused, with seven pages ("Game", "Graphics", "Settings", "Controls",
// "Assist", "Mods", "Credits") of graphics, window, audio, assist and
// save-slot settings, buttons for the common commands and a short credits
// page. Every change takes effect at once behind the panel and is saved at
// once; closing the panel only decides whether the game resumes.
//
// Qel1PauseMenu is the panel's model: its pages and widgets, the draft
// settings the controls show and edit, and the rules for refreshing,
// changing, acting and polling the pad. Qel1MacShowPauseMenu runs it as a
// modal dialog drawn by the front-end's own view (macos/ui_view.h), driven by
// keyboard, mouse or game pad.
//
// Main thread only.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "macos/graphics_settings.h"
#include "macos/input_mapping.h"

// The pause menu's pad mask: the buttons held on the first and second game
// controllers, with the bits of a pad snapshot's buttons (Qel1SnapshotButton,
// macos/input_mapping.h).

// Button tags of the pause menu's own: resume, the assist checkbox, restore
// the graphics defaults. Every other tag is a menu command.
constexpr int kQel1PauseTagResume = 0;
constexpr int kQel1PauseTagRestoreDefaults = 1000;
constexpr int kQel1PauseTagAssist = 1001;

enum class Qel1PauseWidgetKind { kHeading, kText, kPopup, kSlider, kButton, kCheckbox };

struct Qel1PauseWidget {
  Qel1PauseWidgetKind kind;
  std::string title;                // heading, paragraph, option title, button or checkbox title
  std::string key;                  // pop-ups and sliders: the kFields key of their field
  std::vector<std::string> labels;  // pop-up items
  int minimum = 0;                  // slider range
  int maximum = 0;
  int tag = -1;                     // buttons and the checkbox
  int height = 0;                   // paragraphs: height in points
  int value = 0;                    // pop-up index, slider value, checkbox state
  std::string value_label;          // sliders: "55%", "3×"
  bool enabled = true;
};

struct Qel1PausePage {
  std::string title;
  std::vector<Qel1PauseWidget> widgets;
};

class Qel1PauseMenu {
 public:
  // draft starts as a copy of settings; controls are the live bindings.
  Qel1PauseMenu(const Qel1GraphicsSettings& settings, Qel1Controls* controls);

  // The pages and their widgets; selects the "Graphics" page when asked;
  // focuses the first control of the selected page; refreshes.
  void build(bool graphics_page);
  // Controls from the draft (values, value labels, enabled states), the
  // assist checkbox from the live bindings, the status from the status text.
  void refresh();
  // A pop-up or slider took a value: into the draft (a CRT preset loads its
  // values, any other CRT change makes the preset "Custom"), clamped, applied
  // through Qel1MacApplyGraphics (which copies back what is live), refreshed.
  void changed(const std::string& key, int value);
  // A button or the checkbox: 0 resumes, 1000 restores the graphics
  // defaults, 1001 switches assist; any other tag runs the menu command
  // (1, quit, also closes the panel).
  void action(int tag);
  // One 1/60 s poll of the pad mask (key_window: the panel, not a dialog in
  // front of it, takes input): B or Guide pressed, or Start and Back held
  // together anew, close; shoulders switch pages; d-pad up and down move the
  // focus, A clicks, d-pad left and right step the focused control.
  void pollPad(uint32_t mask, bool key_window);

  // Focus: an index into the selected page's widgets, -1 for none. Focus
  // moves over the enabled pop-ups, sliders, buttons and the checkbox, and
  // wraps around.
  int focus() const { return focus_; }
  void set_focus(int widget);
  void focus_next();
  void focus_previous();
  // Clicks the focused button or checkbox.
  void click_focused();
  // +1 / -1: a slider by 5 within its range, a pop-up by one item within its
  // items; then changed() with the (possibly unchanged) value.
  void step_focused(int direction);

  int selected_page() const { return page_; }
  void select_page(int page);
  void next_page(int direction);  // wraps around

  // The modal loop's end: stopped by Escape, the pad, "Resume Game", "Quit".
  void stop() { stopped_ = true; }
  bool stopped() const { return stopped_; }
  bool resumeGame() const { return resume_game_; }

  uint32_t lastPad() const { return last_pad_; }
  void setLastPad(uint32_t mask) { last_pad_ = mask; }

  const std::vector<Qel1PausePage>& pages() const { return pages_; }
  const Qel1GraphicsSettings& draft() const { return draft_; }
  // The pop-up or slider of a field key; null for none.
  const Qel1PauseWidget* widget(const std::string& key) const;
  const std::string& status() const { return status_; }

 private:
  Qel1PauseWidget* find(const std::string& key);
  bool focusable(int widget) const;
  void move_focus(int direction);

  Qel1GraphicsSettings draft_;
  Qel1Controls* controls_;
  std::vector<Qel1PausePage> pages_;
  std::string status_;
  uint32_t last_pad_ = 0;
  bool resume_game_ = false;
  bool stopped_ = false;
  int page_ = 0;
  int focus_ = -1;
};

// Runs the pause menu over the window until it closes; true when the player
// chose "Resume Game". False at once without a window or while it is open.
bool Qel1MacShowPauseMenu(SDL_Window* window, const Qel1GraphicsSettings* settings, Qel1Controls* controls,
                          int graphics_page);
bool Qel1MacPauseMenuIsOpen();
// Updates SDL's controller state and returns the pad mask of the open
// controllers (and of the UI script, macos/ui_script.h).
uint32_t Qel1MacPauseMenuController();

// Clears the open flag (tests).
void pause_menu_reset_process_state_for_tests();
