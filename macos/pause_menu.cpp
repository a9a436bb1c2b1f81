/*
 * Runs the modal pause menu over the game. build_pages fills a model of pages and widgets,
 * PauseMenuDialog draws the current page from it and passes keys, clicks and pad buttons back, and
 * Qel1PauseMenu holds the draft settings, the page and the focus. A changed slider or popup goes
 * through changed(), which updates the draft, hands it to the host and then refreshes the widgets
 * from the draft; buttons and the checkbox go through action(). build() must run before the dialog
 * is shown. s_open keeps a second menu from opening while the modal loop runs.
 */
#include "macos/pause_menu.h"

#include <algorithm>
#include <cstring>

#include "macos/frontend_state.h"
#include "macos/input.h"
#include "macos/menus.h"
#include "macos/ui_script.h"
#include "macos/ui_view.h"

namespace {

bool s_open = false;

const char* const kCredits =
    "QEL1Recomp runs Quillomar's own program, recompiled ahead of time into native code, on an emulation of the "
    "Vexa console's processor, picture, sound and memory. It carries no game data: it plays from your own verified "
    "ROM image. Settings, saves and replacement music stay on this computer.";

// Finds a setting by its key; -1 means there is no such field, and callers then leave the draft
// and the widget alone.
int field_index(const std::string& key) {
  for (int i = 0; i < kQel1GraphicsFieldCount; ++i) {
    if (key == kFields[i].key) return i;
  }
  return -1;
}

// Searching backwards from position 0 can match only at the start, so the rest of the string isn't
// scanned.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Which controls the draft lets the player change: the CRT's own settings
// only on the CRT television, the upscaler only on the flat panel, the
// reconstruct settings only with the reconstruct upscaler on the flat panel.
bool enabled_for(const std::string& key, const Qel1GraphicsSettings& draft) {
  if (starts_with(key, "crt.")) return draft.display == 1;
  if (key == "upscaler") return draft.display == 0;
  if (key == "reconstruct_mode" || key == "strength" || key == "softness" || key == "shading") {
    return draft.display == 0 && draft.upscaler == 2;
  }
  return true;
}

// The page builder: the layout helpers of the panel, in page order.
struct PageBuilder {
  std::vector<Qel1PausePage>* pages;

  // The reference holds only until the next page() call, since growing the vector may move the
  // pages.
  Qel1PausePage& page(const char* title) {
    pages->push_back(Qel1PausePage{title, {}});
    return pages->back();
  }
  Qel1PausePage& current() { return pages->back(); }
  void heading(const char* title) { add(Qel1PauseWidgetKind::kHeading, title); }
  void text(const char* paragraph, int height) { add(Qel1PauseWidgetKind::kText, paragraph).height = height; }
  // A label's position is the value stored in the draft: "Reconstruct" is third in the upscaler
  // list, so it is 2, the number enabled_for tests. Reordering labels would change what saved
  // values mean.
  void popup(const char* key, const char* title, std::vector<std::string> labels) {
    Qel1PauseWidget& w = add(Qel1PauseWidgetKind::kPopup, title);
    w.key = key;
    w.labels = std::move(labels);
  }
  void slider(const char* key, const char* title, int maximum) {
    Qel1PauseWidget& w = add(Qel1PauseWidgetKind::kSlider, title);
    w.key = key;
    // A window scale of 0 would make no sense, so that slider starts at 1; the others start at 0.
    w.minimum = strcmp(key, "window_scale") == 0 ? 1 : 0;
    w.maximum = maximum;
  }
  void button(const char* title, int tag) { add(Qel1PauseWidgetKind::kButton, title).tag = tag; }
  void checkbox(const char* title, int tag) { add(Qel1PauseWidgetKind::kCheckbox, title).tag = tag; }

 private:
  // Adds to the last page, so page() must have been called first. The reference lasts until the
  // next add, which is why the helpers fill in their fields at once.
  Qel1PauseWidget& add(Qel1PauseWidgetKind kind, const char* title) {
    Qel1PauseWidget w;
    w.kind = kind;
    w.title = title;
    current().widgets.push_back(std::move(w));
    return current().widgets.back();
  }
};

// Appends the pages, so build() clears the list first. Their order counts: build() opens index 1
// for graphics, and number keys 1 to 7 pick the pages in this order.
void build_pages(std::vector<Qel1PausePage>* pages) {
  PageBuilder b{pages};
  b.page("Game");
  b.heading("Quillomar");
  b.text("Escape resumes the game. Graphics changes preview immediately behind this window.", 44);
  b.button("Resume Game", kQel1PauseTagResume);
  // Plain numbers are host commands, which action() passes on unchanged. Here and on the Assist
  // page, 5 and 6 are the same two commands; 1 also closes the menu.
  b.button("Quick Save", 5);
  b.button("Quick Load", 6);
  b.button("Quit to Desktop", 1);
  b.text("Keyboard: Escape opens this menu. Controller: Guide or Start + Back. D-pad moves focus; A selects; B "
         "resumes; shoulders switch tabs.",
         60);

  b.page("Graphics");
  b.heading("Display");
  b.popup("display", "Display", {"Flat panel", "CRT television"});
  b.popup("upscaler", "Upscaler", {"Nearest (pixel exact)", "Bilinear", "Reconstruct", "Sharp bilinear"});
  b.popup("screen", "Phosphor colors", {"Raw", "CRT", "Composite", "Trinitron"});
  b.heading("HD scenery");
  b.slider("hd_polish", "Edge cleanup", 100);
  b.slider("hd_finish", "Grounded finish", 100);
  b.text("Edge cleanup softens verified scenery silhouettes. Grounded finish adds a filmic curve and stable "
         "luminance grain; 33% is the original finish and 100% is 3\xC3\x97 strength. Zero shows raw HD art. F10 "
         "compares HD with the original.",
         58);
  b.heading("Reconstruct");
  b.popup("reconstruct_mode", "Detail",
          {"Sharp pixels only", "+ Dither decoding", "+ Diagonal edges", "+ Level-2 slopes", "+ Level-3 slopes"});
  b.slider("strength", "Edge strength", 100);
  b.slider("softness", "Softness", 100);
  b.slider("shading", "Smooth shading", 100);
  b.text("Reconstruct decodes dithers and softens shading while preserving outlines. CRT television uses its own "
         "beam simulation.",
         44);
  b.heading("CRT television");
  // "Custom" must stay at index 3, the value changed() sets when another CRT control is altered.
  b.popup("crt.preset", "Tube preset", {"Living room", "Studio monitor", "Soft", "Custom"});
  b.slider("crt.scanlines", "Scanlines", 100);
  b.slider("crt.sharpness", "Sharpness", 100);
  b.popup("crt.mask", "Phosphor mask", {"None", "Aperture grille, fine", "Aperture grille, coarse", "Slot mask"});
  b.slider("crt.mask_strength", "Mask strength", 100);
  b.slider("crt.glow", "Glow", 100);
  b.slider("crt.halation", "Halation", 100);
  b.slider("crt.curvature", "Curvature", 100);
  b.text("The beam and phosphor mask fade out at small window sizes. Settings are remembered automatically.", 44);

  b.page("Settings");
  b.slider("window_scale", "Window scale", 4);
  b.popup("fullscreen", "Window mode", {"Windowed", "Full screen"});
  b.popup("aspect", "Aspect ratio", {"4:3 (Native)", "16:10", "16:9"});
  b.popup("edge", "Level edge", {"Reflect terrain", "Black margins", "Shift inward", "Glide inward"});
  b.heading("Audio");
  b.popup("audio_enabled", "Audio", {"Muted", "Enabled"});
  b.slider("volume", "Volume", 100);
  b.button("Choose Replacement Music\xE2\x80\xA6", 10);
  b.button("Disable Replacement Music", 11);
  b.button("Restore Graphics and Audio Defaults", kQel1PauseTagRestoreDefaults);

  b.page("Controls");
  b.heading("Players and Assist bindings");
  b.text("Configure both players\xE2\x80\x99 keyboard and gamepad bindings, controller sources, and analog "
         "deadzones.",
         48);
  b.button("Configure Controls\xE2\x80\xA6", 2);
  b.text("F7 pauses; F8 steps a paused frame. F11 / Super+S saves; F12 / Super+L loads. Alt+Return toggles full "
         "screen.",
         66);

  b.page("Assist");
  // refresh() and action() take a checkbox to be the Assist switch without looking at its key or
  // title, so this widget kind stands for that one setting.
  b.checkbox("Enable Rewind and Fast-forward", kQel1PauseTagAssist);
  b.text("Default bindings: hold Backspace to rewind or Tab for 3\xC3\x97 fast-forward. Gamepads use the left and "
         "right triggers. Sound is muted during either action.",
         66);
  b.popup("state_slot", "Save slot", {"Slot 1 (Quick Save)", "Slot 2", "Slot 3", "Slot 4", "Slot 5"});
  b.button("Save Selected Slot", 5);
  b.button("Load Selected Slot", 6);
  b.text("Slot 1 uses your existing quicksave. Loading clears rewind history; save files remain separate from "
         "cartridge saves.",
         48);

  b.page("Mods");
  b.heading("Upscaled HD Textures");
  b.button("Toggle HD Textures \xE2\x80\x94 Verdanth only", 9);
  b.text("This preview currently covers the first level, Verdanth, plus its connected bonus, hoard, and treehouse "
         "rooms. Unsupported scenes keep the original game textures.",
         68);
  b.heading("Tassomar");
  b.button("Switch Zorbo / Tassa", 8);
  b.text("Tassa uses the verified built-in character mod and a separate save directory. Switching restarts into the "
         "selected runtime.",
         60);

  b.page("Credits");
  b.heading("Quillomar \xE2\x80\x94 Native Recompilation");
  b.text(kCredits, 150);
}

// ---- the panel's view: the model drawn and driven through the UI view ----

class PauseMenuDialog : public Qel1UiDialog {
 public:
  // The menu is borrowed, not owned, and must outlive the dialog; Qel1MacShowPauseMenu declares it
  // first for that reason.
  explicit PauseMenuDialog(Qel1PauseMenu* menu) : menu_(menu) {}

  bool done() const override { return menu_->stopped(); }

  void build_frame(Qel1UiForm* form) override {
    form->title = "QEL1Recomp \xE2\x80\x94 Paused";
    for (const Qel1PausePage& page : menu_->pages()) form->tabs.push_back(page.title);
    form->selected_tab = menu_->selected_page();
  }

  // Lays out the current page in character columns, with titles in the left third and controls in
  // the rest. 80 columns give a title width of 24 (26 before the clamp), controls at column 25 and
  // 55 columns for them; the min and max keep at least one column for a control in a very narrow
  // window. Each control's id is its widget index, which clicked() gets back.
  void build_body(const Qel1UiMetrics& metrics, Qel1UiForm* form) override {
    const int columns = metrics.body_columns;
    const int title_width = std::clamp(columns / 3, 8, 24);
    const int control_column = std::min(title_width + 1, columns - 1);
    const int control_width = std::max(1, columns - control_column);
    const std::vector<Qel1PauseWidget>& widgets = menu_->pages()[menu_->selected_page()].widgets;
    for (size_t i = 0; i < widgets.size(); ++i) {
      const Qel1PauseWidget& w = widgets[i];
      const int id = static_cast<int>(i);
      const bool focused = menu_->focus() == id;
      // Taken before the widget's line is added, so the present line count is that line's index.
      // Headings, which may add a blank line first, can't have the focus.
      if (focused) form->focus_line = static_cast<int>(form->lines.size());
      Qel1UiItem item;
      item.id = id;
      item.enabled = w.enabled;
      item.focused = focused;
      switch (w.kind) {
        case Qel1PauseWidgetKind::kHeading:
          if (!form->lines.empty()) form->lines.emplace_back();
          form->lines.push_back({{label(Qel1UiKind::kHeading, w.title, 0, columns)}});
          break;
        case Qel1PauseWidgetKind::kText:
          for (const std::string& line : Qel1UiWrap(w.title, columns)) {
            form->lines.push_back({{label(Qel1UiKind::kLabel, line, 0, columns)}});
          }
          break;
        case Qel1PauseWidgetKind::kPopup:
        case Qel1PauseWidgetKind::kSlider: {
          const bool popup = w.kind == Qel1PauseWidgetKind::kPopup;
          item.kind = popup ? Qel1UiKind::kPopup : Qel1UiKind::kSlider;
          item.column = control_column;
          item.width = control_width;
          item.value = w.value;
          item.minimum = w.minimum;
          item.maximum = w.maximum;
          item.value_text = w.value_label;
          // A value outside the labels leaves the text empty instead of reading past the list.
          if (popup && w.value >= 0 && w.value < static_cast<int>(w.labels.size())) item.text = w.labels[w.value];
          Qel1UiItem title = label(Qel1UiKind::kLabel, w.title, 0, title_width);
          title.enabled = w.enabled;
          form->lines.push_back({{title, item}});
          break;
        }
        case Qel1PauseWidgetKind::kButton:
          item.kind = Qel1UiKind::kButton;
          item.text = w.title;
          item.width = std::min(columns, 40);
          form->lines.push_back({{item}});
          break;
        case Qel1PauseWidgetKind::kCheckbox:
          item.kind = Qel1UiKind::kCheckbox;
          item.text = w.title;
          item.width = columns;
          item.checked = w.value != 0;
          form->lines.push_back({{item}});
          break;
      }
    }
    form->status = menu_->status();
    form->hint = "Esc close | Up/Down move | Left/Right change | Return select | PgUp/PgDn page";
  }

  // Moving, stepping and paging follow key repeat. Closing, selecting and the number keys need a
  // fresh press, so holding Return doesn't fire a button again and again.
  void key_down(const SDL_KeyboardEvent& key) override {
    const SDL_Keycode code = key.keysym.sym;
    const bool repeat = key.repeat != 0;
    switch (code) {
      case SDLK_ESCAPE:
        if (!repeat) menu_->stop();
        break;
      case SDLK_TAB:
        if (key.keysym.mod & KMOD_SHIFT) {
          menu_->focus_previous();
        } else {
          menu_->focus_next();
        }
        break;
      case SDLK_DOWN: menu_->focus_next(); break;
      case SDLK_UP: menu_->focus_previous(); break;
      case SDLK_RIGHT: menu_->step_focused(1); break;
      case SDLK_LEFT: menu_->step_focused(-1); break;
      case SDLK_RETURN:
      case SDLK_KP_ENTER:
      case SDLK_SPACE:
        if (!repeat) menu_->click_focused();
        break;
      case SDLK_PAGEDOWN: menu_->next_page(1); break;
      case SDLK_PAGEUP: menu_->next_page(-1); break;
      default:
        // SDL's digit key codes are consecutive, so key 3 gives page index 2.
        if (!repeat && code >= SDLK_1 && code <= SDLK_7) menu_->select_page(static_cast<int>(code - SDLK_1));
        break;
    }
  }

  void clicked(int id, int button, double fraction) override {
    const std::vector<Qel1PauseWidget>& widgets = menu_->pages()[menu_->selected_page()].widgets;
    if (id < 0 || id >= static_cast<int>(widgets.size()) || !widgets[id].enabled) return;
    // Must come before the switch, because click_focused() acts on the focused widget and not on
    // the id.
    menu_->set_focus(id);
    const Qel1PauseWidget& w = widgets[id];
    switch (w.kind) {
      case Qel1PauseWidgetKind::kButton:
      case Qel1PauseWidgetKind::kCheckbox:
        menu_->click_focused();
        break;
      case Qel1PauseWidgetKind::kPopup: {
        // A click chooses the next item (a right click the previous one).
        const int count = static_cast<int>(w.labels.size());
        // Going back is done as count - 1 steps forward, which keeps the sum from turning
        // negative: with four labels, a right click at 0 gives (0 + 3) % 4 = 3. Clicks wrap
        // around, while step_focused() stops at the ends.
        const int step = button == SDL_BUTTON_RIGHT ? count - 1 : 1;
        menu_->changed(w.key, (w.value + step) % count);
        break;
      }
      case Qel1PauseWidgetKind::kSlider:
        // Adding 0.5 before the cast rounds to the nearest step: halfway along the window scale, 1
        // to 4, gives 1 + int(1.5 + 0.5) = 3.
        menu_->changed(w.key, w.minimum + static_cast<int>(fraction * (w.maximum - w.minimum) + 0.5));
        break;
      default:
        break;
    }
  }

  void tab_clicked(int tab) override { menu_->select_page(tab); }

  void tick(bool key_window) override { menu_->pollPad(Qel1MacPauseMenuController(), key_window); }

  void quit() override { menu_->stop(); }

 private:
  static Qel1UiItem label(Qel1UiKind kind, const std::string& text, int column, int width) {
    Qel1UiItem item;
    item.kind = kind;
    item.text = text;
    item.column = column;
    item.width = width;
    return item;
  }

  Qel1PauseMenu* menu_;
};

}  // namespace

// The settings are copied into the draft, so the caller's struct isn't changed here. The controls
// pointer is kept and may be null, in which case Assist shows as off.
Qel1PauseMenu::Qel1PauseMenu(const Qel1GraphicsSettings& settings, Qel1Controls* controls)
    : draft_(settings), controls_(controls) {}

void Qel1PauseMenu::build(bool graphics_page) {
  pages_.clear();
  build_pages(&pages_);
  page_ = graphics_page ? 1 : 0;
  // Comes before the focus is placed, since focusable() depends on the enabled flags set here.
  // From -1, focus_next() starts at the top: on the Game page it passes the heading and the text
  // and lands on "Resume Game".
  refresh();
  focus_ = -1;
  focus_next();
}

// Brings the widgets in line with the draft, in place: none is added or removed, so widget indexes
// and the focus keep their meaning.
void Qel1PauseMenu::refresh() {
  for (Qel1PausePage& page : pages_) {
    for (Qel1PauseWidget& w : page.widgets) {
      if (w.kind == Qel1PauseWidgetKind::kCheckbox) {
        w.value = controls_ != nullptr && controls_->assistEnabled != 0 ? 1 : 0;
        continue;
      }
      if (w.kind != Qel1PauseWidgetKind::kPopup && w.kind != Qel1PauseWidgetKind::kSlider) continue;
      const int index = field_index(w.key);
      if (index < 0) continue;
      const int value = *Qel1GraphicsFieldPtr(&draft_, index);
      if (w.kind == Qel1PauseWidgetKind::kPopup) {
        // Only the shown value is limited; the draft keeps its own.
        w.value = std::clamp(value, 0, static_cast<int>(w.labels.size()) - 1);
      } else {
        w.value = value;
        w.value_label = std::to_string(value) + (w.key == "window_scale" ? "\xC3\x97" : "%");
      }
      // Worked out again for every setting, as one can switch others: choosing the CRT television
      // enables the crt. controls and disables the upscaler.
      w.enabled = enabled_for(w.key, draft_);
    }
  }
  status_ = Qel1MacHostStatus();
}

// Headings, texts and buttons have no key, so an empty key finds nothing instead of the first
// heading.
Qel1PauseWidget* Qel1PauseMenu::find(const std::string& key) {
  for (Qel1PausePage& page : pages_) {
    for (Qel1PauseWidget& w : page.widgets) {
      if (!w.key.empty() && w.key == key) return &w;
    }
  }
  return nullptr;
}

const Qel1PauseWidget* Qel1PauseMenu::widget(const std::string& key) const {
  // The cast lets both versions share one search; find() modifies nothing, and the result is const
  // again.
  return const_cast<Qel1PauseMenu*>(this)->find(key);
}

void Qel1PauseMenu::changed(const std::string& key, int value) {
  const int index = field_index(key);
  if (index < 0) return;
  *Qel1GraphicsFieldPtr(&draft_, index) = value;
  // The preset's own key also starts with "crt.", so it must be tested first or each choice would
  // turn into "Custom". Picking "Soft" applies preset 2; moving the glow slider afterwards sets
  // the preset to 3.
  if (key == "crt.preset") {
    Qel1CrtSettingsApplyPreset(&draft_.crt, value);  // "Custom" keeps the values
  } else if (starts_with(key, "crt.")) {
    draft_.crt.preset = 3;
  }
  // Clamped before the host gets the draft, and refreshed last, so the widgets show the limited
  // value and not the raw one passed in.
  Qel1GraphicsClamp(&draft_);
  Qel1MacApplyGraphics(&draft_);
  refresh();
}

void Qel1PauseMenu::action(int tag) {
  switch (tag) {
    case kQel1PauseTagAssist:
      for (Qel1PausePage& page : pages_) {
        for (Qel1PauseWidget& w : page.widgets) {
          if (w.kind != Qel1PauseWidgetKind::kCheckbox) continue;
          // The flipped value goes to the host at once; the next refresh() reads the state back
          // from the controls.
          w.value = w.value ? 0 : 1;
          Qel1MacAssistEnabled(w.value);
        }
      }
      break;
    case kQel1PauseTagRestoreDefaults:
      // Resets the whole draft, including settings on pages not shown.
      Qel1GraphicsDefault(&draft_);
      Qel1MacApplyGraphics(&draft_);
      refresh();
      break;
    case kQel1PauseTagResume:
      // Makes Qel1MacShowPauseMenu return true. Escape and the pad's B only stop the menu, without
      // setting this.
      resume_game_ = true;
      stop();
      break;
    default:
      Qel1MacMenuCommand(tag);
      if (tag == 1) stop();
      // Fetches the host's status text after the command, so the menu shows what the host now
      // reports.
      refresh();
      break;
  }
}

bool Qel1PauseMenu::focusable(int index) const {
  const std::vector<Qel1PauseWidget>& widgets = pages_[page_].widgets;
  if (index < 0 || index >= static_cast<int>(widgets.size())) return false;
  const Qel1PauseWidget& w = widgets[index];
  return w.enabled && w.kind != Qel1PauseWidgetKind::kHeading && w.kind != Qel1PauseWidgetKind::kText;
}

void Qel1PauseMenu::set_focus(int index) {
  if (focusable(index)) focus_ = index;
}

// Looks for the next focusable widget in the given direction, wrapping at the ends. It tries each
// widget at most once, so a page with nothing to focus ends the loop and leaves the focus as it
// was. With no focus, moving down starts at the first widget and moving up at the last.
void Qel1PauseMenu::move_focus(int direction) {
  if (pages_.empty()) return;
  const int count = static_cast<int>(pages_[page_].widgets.size());
  int index = focus_ >= 0 ? focus_ : (direction > 0 ? -1 : count);
  for (int k = 0; k < count; ++k) {
    // The remainder of a negative number is negative in C++, hence the added count: from 0 going
    // up among 6, -1 becomes 5.
    index = ((index + direction) % count + count) % count;
    if (focusable(index)) {
      focus_ = index;
      return;
    }
  }
}

void Qel1PauseMenu::focus_next() { move_focus(1); }

void Qel1PauseMenu::focus_previous() { move_focus(-1); }

void Qel1PauseMenu::click_focused() {
  if (!focusable(focus_)) return;
  const Qel1PauseWidget& w = pages_[page_].widgets[focus_];
  if (w.kind == Qel1PauseWidgetKind::kButton || w.kind == Qel1PauseWidgetKind::kCheckbox) action(w.tag);
}

// Sliders move by 5 and popups by one, both stopping at their ends: 98 goes to 100, not 103.
// Buttons and checkboxes ignore it.
void Qel1PauseMenu::step_focused(int direction) {
  if (!focusable(focus_)) return;
  const Qel1PauseWidget& w = pages_[page_].widgets[focus_];
  int value = 0;
  if (w.kind == Qel1PauseWidgetKind::kSlider) {
    value = std::clamp(w.value + 5 * direction, w.minimum, w.maximum);
  } else if (w.kind == Qel1PauseWidgetKind::kPopup) {
    value = std::clamp(w.value + direction, 0, static_cast<int>(w.labels.size()) - 1);
  } else {
    return;
  }
  const std::string key = w.key;  // changed() rewrites the widgets
  changed(key, value);
}

// Ignores a page that doesn't exist; otherwise the focus starts over at the first usable control,
// as an index from the old page means nothing on the new one.
void Qel1PauseMenu::select_page(int page) {
  if (page < 0 || page >= static_cast<int>(pages_.size())) return;
  page_ = page;
  focus_ = -1;
  focus_next();
}

void Qel1PauseMenu::next_page(int direction) {
  const int count = static_cast<int>(pages_.size());
  if (count == 0) return;
  select_page(((page_ + direction) % count + count) % count);
}

void Qel1PauseMenu::pollPad(uint32_t mask, bool key_window) {
  // The mask is remembered even while the window isn't the key one, so a button pressed elsewhere
  // and still held doesn't count as a press on return.
  const uint32_t previous = last_pad_;
  last_pad_ = mask;
  if (!key_window) return;
  // Only buttons that were up at the last poll count: mask 0b0110 after 0b0010 leaves 0b0100.
  const uint32_t pressed = mask & ~previous;
  constexpr uint32_t kChord = kQel1SnapStart | kQel1SnapBack;
  // The chord is compared as a whole because its buttons may go down at different polls: with
  // Start already held, only Back is newly pressed, yet the pair is now complete.
  if ((pressed & (kQel1SnapB | kQel1SnapGuide)) != 0 ||
      ((mask & kChord) == kChord && (previous & kChord) != kChord)) {
    stop();  // the game's earlier pause state comes back
  }
  // Page, focus, select and step are handled in this order, so A pressed together with a shoulder
  // button acts on the new page.
  if (pressed & kQel1SnapRightShoulder) {
    next_page(1);
  } else if (pressed & kQel1SnapLeftShoulder) {
    next_page(-1);
  }
  if (pressed & kQel1SnapDpadDown) {
    focus_next();
  } else if (pressed & kQel1SnapDpadUp) {
    focus_previous();
  }
  if (pressed & kQel1SnapA) click_focused();
  if (pressed & kQel1SnapDpadRight) {
    step_focused(1);
  } else if (pressed & kQel1SnapDpadLeft) {
    step_focused(-1);
  }
}

// Blocks until the menu closes and returns true when the player chose to resume. False also covers
// a refused call: a null window or settings, or a menu already open.
bool Qel1MacShowPauseMenu(SDL_Window* window, const Qel1GraphicsSettings* settings, Qel1Controls* controls,
                          int graphics_page) {
  if (window == nullptr || settings == nullptr || s_open) return false;
  s_open = true;
  Qel1PauseMenu menu(*settings, controls);
  menu.build(graphics_page != 0);
  // Buttons already held do not count as presses.
  menu.setLastPad(Qel1MacPauseMenuController());
  PauseMenuDialog dialog(&menu);
  Qel1UiRunModal(&dialog);
  s_open = false;
  return menu.resumeGame();
}

bool Qel1MacPauseMenuIsOpen() { return s_open; }

uint32_t Qel1MacPauseMenuController() {
  // Polls SDL for fresh button states, then merges the connected controllers, so either player can
  // drive the menu. A button held on one pad hides a press of the same button on another.
  SDL_GameControllerUpdate();
  uint32_t mask = 0;
  for (SDL_GameController* controller : g_host_input.controllers) {
    if (controller == nullptr) continue;
    Qel1PadSnapshot snapshot;
    Qel1FillPadSnapshot(controller, &snapshot);
    mask |= snapshot.buttons;
  }
  return mask | Qel1UiScriptPadMask();
}

void pause_menu_reset_process_state_for_tests() { s_open = false; }
