/*
 * Runs a modal form that edits a copy of the controls record and writes it back when the player
 * saves. Qel1MacEditControls copies the record into a Qel1ControlsEditor, and EditorDialog turns
 * key, mouse and pad events into changes to that copy. The dialog keeps a flat list of controls
 * whose positions serve as ids for drawing, focus, clicks and key capture. A non-zero response
 * makes the dialog done, and Qel1ControlsEditorFinish then saves the copy, stores the defaults or
 * leaves the record alone. Bindings are held as indexes into item lists that the pop-ups share.
 */
#include "macos/controls_editor.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <set>

#include "macos/frontend_state.h"
#include "macos/pause_menu.h"
#include "macos/preferences.h"
#include "macos/ui_view.h"

// A title's position is the value kept in the record's sources field, so reordering these would
// change what existing records mean.
const char* const kQel1SourceTitles[4] = {"None", "Keyboard", "Gamepad", "Keyboard + Gamepad"};

namespace {

// Set while the dialog runs, so that a second call made from inside the modal loop returns 0
// instead of opening another dialog.
bool s_open = false;

constexpr const char* kMessage = "Controls and Assist";
constexpr const char* kInformative =
    "Pads follow connection order. The left stick also acts as the D-pad.\n"
    "Function keys remain debugger shortcuts. Assist pauses sound during rewind or fast-forward.";
constexpr const char* kAssistTitle = "Enable Assist \xE2\x80\x94 hold Rewind or 3\xC3\x97 Fast-forward";
constexpr const char* kNote =
    "Rewind uses a bounded memory history. Quick save/load also remain available on F11/F12 and in the Game menu.";
// Quick save and quick load always answer their function keys, bound or not.
constexpr const char* kFixedAssistKeys[kQel1AssistActionCount] = {nullptr, nullptr, "F11", "F12"};
constexpr size_t kFieldMaxLength = 8;

const char* sdl_scancode_name(int scancode) { return SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode)); }

// Codes matched here are left out of the keyboard list, which is also what makes a key capture
// reject them: select_tag() finds no item for them.
bool reserved_scancode(int code) {
  // Escape opens the pause menu; the function keys and the Command keys are
  // the front-end's own shortcuts.
  return code == SDL_SCANCODE_ESCAPE || (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12) ||
         code == SDL_SCANCODE_LGUI || code == SDL_SCANCODE_RGUI;
}

// Tags are binding codes, not list positions. Tag 0 is Unbound, so button i gets i + 1: "Y (top)"
// at i = 3 has tag 4.
std::vector<Qel1BindingItem> pad_items() {
  std::vector<Qel1BindingItem> items = {{0, "Unbound"}};
  static const char* const kButtons[15] = {"A (bottom)",
                                           "B (right)",
                                           "X (left)",
                                           "Y (top)",
                                           "Back",
                                           "Guide",
                                           "Start",
                                           "Left stick click",
                                           "Right stick click",
                                           "Left shoulder",
                                           "Right shoulder",
                                           "D-pad up / left stick up",
                                           "D-pad down / left stick down",
                                           "D-pad left / left stick left",
                                           "D-pad right / left stick right"};
  for (int i = 0; i < 15; ++i) items.push_back({i + 1, kButtons[i]});
  static const char* const kAxes[6] = {"Left stick X", "Left stick Y",  "Right stick X",
                                       "Right stick Y", "Left trigger", "Right trigger"};
  // Each axis takes two consecutive codes, minus first. With the base at 100, Right stick Y (axis
  // 3) gets 106 for minus and 107 for plus.
  for (int axis = 0; axis < 6; ++axis) {
    items.push_back({kQel1PadCodeAxisBase + 2 * axis, std::string(kAxes[axis]) + " \xE2\x88\x92"});
    items.push_back({kQel1PadCodeAxisBase + 2 * axis + 1, std::string(kAxes[axis]) + " +"});
  }
  return items;
}

// ---- the dialog's view ----

enum class ControlKind { kSource, kDeadzone, kKey, kPad, kAssistCheck, kAssistKey, kAssistPad, kButton };

// One focusable control; its position in controls_ is its id. Kinds that need no player or index
// hold 0 there, and find() has to be given the same 0.
struct Control {
  ControlKind kind;
  int player;  // sources, dead zones, bindings
  int index;   // logical button, assist action, or the button's response
};

// The view and event handler over a Qel1ControlsEditor. Edits go straight into the editor, while
// focus, capture and the pending answer live here.
class EditorDialog : public Qel1UiDialog {
 public:
  explicit EditorDialog(Qel1ControlsEditor* editor) : editor_(editor) {
    // This order is the focus order. Down moves from a button's key to its pad binding and then to
    // the next button, and player 2 follows all of player 1 even when both are drawn side by side.
    for (int p = 0; p < kQel1PlayerCount; ++p) {
      controls_.push_back({ControlKind::kSource, p, 0});
      controls_.push_back({ControlKind::kDeadzone, p, 0});
      for (int i = 0; i < kQel1LogicalButtonCount; ++i) {
        controls_.push_back({ControlKind::kKey, p, i});
        controls_.push_back({ControlKind::kPad, p, i});
      }
    }
    controls_.push_back({ControlKind::kAssistCheck, 0, 0});
    for (int i = 0; i < kQel1AssistActionCount; ++i) {
      controls_.push_back({ControlKind::kAssistKey, 0, i});
      controls_.push_back({ControlKind::kAssistPad, 0, i});
    }
    for (int response : {kQel1EditorSave, kQel1EditorCancel, kQel1EditorRestoreDefaults}) {
      controls_.push_back({ControlKind::kButton, 0, response});
    }
  }

  int response() const { return response_; }
  // Seeds the mask that tick() compares against, so a button already held when the dialog opens
  // does not count as a fresh press.
  void set_last_pad(uint32_t mask) { last_pad_ = mask; }

  bool done() const override { return response_ != 0; }

  void build_frame(Qel1UiForm* form) override {
    form->title = kMessage;
    form->max_width_points = 860;
    form->max_height_points = 640;
  }

  void build_body(const Qel1UiMetrics& metrics, Qel1UiForm* form) override {
    const int columns = metrics.body_columns;
    // add_line() appends through form_, so the pointer is set for the duration of this call and
    // cleared at the end.
    form_ = form;
    heading(kMessage, columns);
    for (const std::string& line : Qel1UiWrap(kInformative, columns)) add_line({label(line, 0, columns)});
    add_line({});
    // From 92 columns the players stand side by side. At 100 columns half is 50, so one block
    // covers columns 0 to 48 and the other 51 to 99, with two blank columns between them.
    const bool wide = columns >= 92;
    const int half = wide ? columns / 2 : columns;
    const int key_width = wide ? 14 : std::clamp(columns / 4, 8, 16);
    if (wide) {
      player_block(0, half - 1, key_width, 0, half + 1);
    } else {
      player_block(0, half, key_width, 0, -1);
      add_line({});
      player_block(1, half, key_width, 0, -1);
    }
    add_line({});
    add_line({control(find(ControlKind::kAssistCheck, 0, 0), 0, columns)});
    if (wide) {
      for (int row = 0; row < 2; ++row) {
        std::vector<Qel1UiItem> items;
        assist_row(row, 0, half - 1, key_width, &items);
        assist_row(row + 2, half + 1, half - 1, key_width, &items);
        add_line(items);
      }
    } else {
      for (int i = 0; i < kQel1AssistActionCount; ++i) {
        std::vector<Qel1UiItem> items;
        assist_row(i, 0, columns, key_width, &items);
        add_line(items);
      }
    }
    for (const std::string& line : Qel1UiWrap(kNote, columns)) add_line({label(line, 0, columns)});
    add_line({});
    add_line({control(find(ControlKind::kButton, 0, kQel1EditorSave), 0, 10),
              control(find(ControlKind::kButton, 0, kQel1EditorCancel), 11, 10),
              control(find(ControlKind::kButton, 0, kQel1EditorRestoreDefaults), 22, 20)});
    form->status = status_text();
    form->hint = "Esc cancel | Return: Save, or on a key binding wait for the new key | Left/Right change | Del unbind";
    form_ = nullptr;
  }

  void key_down(const SDL_KeyboardEvent& key) override {
    const bool repeat = key.repeat != 0;
    // A pending capture takes the next fresh key press whole, so Tab, Return or an arrow can be
    // bound instead of acting on the dialog. Repeats are dropped because the Return that began the
    // capture may still be held and would otherwise bind itself.
    if (capturing_ >= 0) {
      if (repeat) return;
      Qel1BindingPopup* popup = popup_of(controls_[capturing_]);
      // Escape leaves the binding as it was. For other keys select_tag() looks up the scancode,
      // and when the list has no such item the old binding stays and the key's name is kept for
      // the status line.
      if (key.keysym.sym != SDLK_ESCAPE && popup != nullptr && !popup->select_tag(key.keysym.scancode)) {
        refused_key_ = SDL_GetScancodeName(key.keysym.scancode);
        if (refused_key_.empty()) refused_key_ = "that key";
      }
      capturing_ = -1;
      return;
    }
    refused_key_.clear();
    const Control* focused = focused_control();
    switch (key.keysym.sym) {
      case SDLK_ESCAPE:
        // An Escape that has just ended a capture may still be held; ignoring its repeats stops it
        // from cancelling the dialog too.
        if (!repeat) response_ = kQel1EditorCancel;
        return;
      case SDLK_TAB:
        move_focus((key.keysym.mod & KMOD_SHIFT) ? -1 : 1);
        return;
      case SDLK_DOWN: move_focus(1); return;
      case SDLK_UP: move_focus(-1); return;
      case SDLK_RIGHT: step(1); return;
      case SDLK_LEFT: step(-1); return;
      case SDLK_PAGEDOWN: step(10); return;
      case SDLK_PAGEUP: step(-10); return;
      case SDLK_SPACE:
        if (!repeat) click();
        return;
      case SDLK_RETURN:
      case SDLK_KP_ENTER:
        if (repeat) return;
        // Return presses a focused button, starts a capture on a keyboard binding, and saves from
        // anywhere else, including a gamepad binding or the dead-zone field.
        if (focused != nullptr && focused->kind == ControlKind::kButton) {
          click();
        } else if (focused != nullptr && (focused->kind == ControlKind::kKey || focused->kind == ControlKind::kAssistKey)) {
          capturing_ = focus_;
        } else {
          response_ = kQel1EditorSave;  // the dialog's default button
        }
        return;
      case SDLK_DELETE:
      case SDLK_BACKSPACE:
        // Deleting takes one character off the dead-zone text but resets a binding to tag 0,
        // Unbound, at once. Other controls have no pop-up and are left alone.
        if (focused != nullptr && focused->kind == ControlKind::kDeadzone) {
          std::string& text = editor_->deadzones[focused->player];
          if (!text.empty()) text.pop_back();
        } else if (Qel1BindingPopup* popup = focused != nullptr ? popup_of(*focused) : nullptr) {
          popup->select_tag(0);
        }
        return;
      default:
        break;
    }
    if (focused != nullptr && focused->kind == ControlKind::kDeadzone) {
      const SDL_Keycode code = key.keysym.sym;
      char c = 0;
      if (code >= SDLK_0 && code <= SDLK_9) c = static_cast<char>('0' + (code - SDLK_0));
      // SDL numbers the keypad digits 1 to 9 and then 0, so 0 lies outside this range and needs
      // its own test.
      if (code >= SDLK_KP_1 && code <= SDLK_KP_9) c = static_cast<char>('1' + (code - SDLK_KP_1));
      if (code == SDLK_KP_0) c = '0';
      if (code == SDLK_MINUS || code == SDLK_KP_MINUS) c = '-';
      std::string& text = editor_->deadzones[focused->player];
      if (c != 0 && text.size() < kFieldMaxLength) text.push_back(c);
    }
  }

  void clicked(int id, int button, double) override {
    if (id < 0 || id >= static_cast<int>(controls_.size())) return;
    // A click drops a pending capture without changing the binding. The focus moves first because
    // click() and step() act on the focused control.
    capturing_ = -1;
    focus_ = id;
    const Control& c = controls_[id];
    if (c.kind == ControlKind::kButton || c.kind == ControlKind::kAssistCheck) {
      click();
    } else if (c.kind != ControlKind::kDeadzone) {
      step(button == SDL_BUTTON_RIGHT ? -1 : 1, /*wrap=*/true);
    }
  }

  void tab_clicked(int) override {}

  void tick(bool key_window) override {
    const uint32_t mask = Qel1MacPauseMenuController();
    const uint32_t pressed = mask & ~last_pad_;
    // Updated before the early return, so a button pressed during a key capture or while the
    // window is not the key window does not fire later if still held.
    last_pad_ = mask;
    if (!key_window || capturing_ >= 0) return;
    if (pressed & kQel1SnapB) {
      response_ = kQel1EditorCancel;
      return;
    }
    if (pressed & kQel1SnapDpadDown) {
      move_focus(1);
    } else if (pressed & kQel1SnapDpadUp) {
      move_focus(-1);
    }
    // Runs after the focus move, so Down and A arriving in one tick act on the newly focused
    // control. Pop-ups and fields ignore click(); on the pad they change with left and right.
    if (pressed & kQel1SnapA) click();
    if (pressed & kQel1SnapDpadRight) {
      step(1);
    } else if (pressed & kQel1SnapDpadLeft) {
      step(-1);
    }
  }

  void quit() override { response_ = kQel1EditorCancel; }

 private:
  static Qel1UiItem label(const std::string& text, int column, int width) {
    Qel1UiItem item;
    item.text = text;
    item.column = column;
    item.width = std::max(1, width);
    return item;
  }

  void add_line(std::vector<Qel1UiItem> items) {
    for (const Qel1UiItem& item : items) {
      if (item.focused) form_->focus_line = static_cast<int>(form_->lines.size());
    }
    form_->lines.push_back({std::move(items)});
  }

  void heading(const std::string& text, int columns) {
    Qel1UiItem item = label(text, 0, columns);
    item.kind = Qel1UiKind::kHeading;
    add_line({item});
  }

  // control() uses the result as an index without a check, so a control asked for during drawing
  // has to be one the constructor added.
  int find(ControlKind kind, int player, int index) const {
    for (size_t i = 0; i < controls_.size(); ++i) {
      const Control& c = controls_[i];
      if (c.kind == kind && c.player == player && c.index == index) return static_cast<int>(i);
    }
    return -1;
  }

  const Control* focused_control() const {
    return focus_ >= 0 && focus_ < static_cast<int>(controls_.size()) ? &controls_[focus_] : nullptr;
  }

  Qel1BindingPopup* popup_of(const Control& c) {
    switch (c.kind) {
      case ControlKind::kKey: return &editor_->keys[c.player][c.index];
      case ControlKind::kPad: return &editor_->pads[c.player][c.index];
      case ControlKind::kAssistKey: return &editor_->assist_keys[c.index];
      case ControlKind::kAssistPad: return &editor_->assist_pads[c.index];
      default: return nullptr;
    }
  }

  // The drawn control of id at the column and width.
  Qel1UiItem control(int id, int column, int width) {
    const Control& c = controls_[id];
    Qel1UiItem item = label("", column, width);
    item.id = id;
    item.focused = id == focus_;
    switch (c.kind) {
      case ControlKind::kSource:
        item.kind = Qel1UiKind::kPopup;
        item.text = kQel1SourceTitles[std::clamp(editor_->sources[c.player], 0, 3)];
        break;
      case ControlKind::kDeadzone:
        item.kind = Qel1UiKind::kField;
        item.text = editor_->deadzones[c.player];
        break;
      case ControlKind::kAssistCheck:
        item.kind = Qel1UiKind::kCheckbox;
        item.text = kAssistTitle;
        item.checked = editor_->assist;
        break;
      case ControlKind::kButton:
        item.kind = Qel1UiKind::kButton;
        item.text = c.index == kQel1EditorSave     ? "Save"
                    : c.index == kQel1EditorCancel ? "Cancel"
                                                   : "Restore Defaults";
        break;
      default:
        item.kind = Qel1UiKind::kPopup;
        item.text = id == capturing_ ? "press a key..." : popup_title(c);
        break;
    }
    return item;
  }

  std::string popup_title(const Control& c) {
    return c.kind == ControlKind::kAssistKey ? Qel1AssistKeyTitle(c.index, *popup_of(c)) : popup_of(c)->title();
  }

  // A player's column: source, dead zone, headings and the twelve rows.
  void player_block(int player, int width, int key_width, int column, int second_column) {
    // A second column of 0 or more draws both players on the same lines and ignores the player
    // argument; -1 draws just the given player.
    const int players = second_column >= 0 ? kQel1PlayerCount : 1;
    std::vector<Qel1UiItem> source, deadzone, headings;
    std::vector<std::vector<Qel1UiItem>> rows(kQel1LogicalButtonCount);
    for (int k = 0; k < players; ++k) {
      const int p = second_column >= 0 ? k : player;
      const int c = k == 0 ? column : second_column;
      // Takes what the name, the key pop-up and the gap leave: width 49 with key width 14 gives 49
      // - 8 - 14 - 1 = 26.
      const int pad_width = std::max(4, width - 8 - key_width - 1);
      source.push_back(label("Player " + std::to_string(p + 1), c, 9));
      source.push_back(control(find(ControlKind::kSource, p, 0), c + 9, std::max(4, width - 9)));
      deadzone.push_back(label("Deadzone %", c, 11));
      deadzone.push_back(control(find(ControlKind::kDeadzone, p, 0), c + 11, 6));
      headings.push_back(label("Keyboard", c + 8, key_width));
      headings.push_back(label("Gamepad", c + 8 + key_width + 1, pad_width));
      for (int i = 0; i < kQel1LogicalButtonCount; ++i) {
        rows[i].push_back(label(kLogicalNames[i], c, 7));
        rows[i].push_back(control(find(ControlKind::kKey, p, i), c + 8, key_width));
        rows[i].push_back(control(find(ControlKind::kPad, p, i), c + 8 + key_width + 1, pad_width));
      }
    }
    add_line(source);
    add_line(deadzone);
    add_line(headings);
    for (auto& row : rows) add_line(row);
  }

  void assist_row(int action, int column, int width, int key_width, std::vector<Qel1UiItem>* items) {
    const int pad_width = std::max(4, width - 13 - key_width - 1);
    items->push_back(label(kQel1AssistNames[action], column, 12));
    items->push_back(control(find(ControlKind::kAssistKey, 0, action), column + 13, key_width));
    items->push_back(control(find(ControlKind::kAssistPad, 0, action), column + 13 + key_width + 1, pad_width));
  }

  std::string status_text() {
    const Control* c = focused_control();
    if (!refused_key_.empty()) return refused_key_ + " cannot be bound: it belongs to the program's own shortcuts.";
    if (c == nullptr) return "";
    const std::string who = c->kind == ControlKind::kAssistKey || c->kind == ControlKind::kAssistPad
                                ? std::string(kQel1AssistNames[c->index])
                                : "Player " + std::to_string(c->player + 1) + " " + kLogicalNames[c->index];
    switch (c->kind) {
      case ControlKind::kKey:
      case ControlKind::kAssistKey:
        if (focus_ == capturing_) return "Press the key for " + who + " (Escape keeps the old one).";
        return who + " key: " + popup_title(*c);
      case ControlKind::kPad:
      case ControlKind::kAssistPad:
        return who + " gamepad: " + popup_of(*c)->title();
      default:
        return "";
    }
  }

  void move_focus(int direction) {
    const int count = static_cast<int>(controls_.size());
    focus_ = focus_ < 0 ? (direction > 0 ? 0 : count - 1) : ((focus_ + direction) % count + count) % count;
  }

  void click() {
    const Control* c = focused_control();
    if (c == nullptr) return;
    // A button's index is its response value, so storing it makes done() true.
    if (c->kind == ControlKind::kButton) response_ = c->index;
    if (c->kind == ControlKind::kAssistCheck) editor_->assist = !editor_->assist;
  }

  void step(int delta, bool wrap = false) {
    const Control* c = focused_control();
    if (c == nullptr) return;
    if (c->kind == ControlKind::kSource) {
      int& source = editor_->sources[c->player];
      // A remainder keeps the sign of its dividend, hence the added 4: from 0 a right click gives
      // (-1 % 4 + 4) % 4 = 3. Arrow keys pass no wrap and stop at the ends.
      source = wrap ? ((source + delta) % 4 + 4) % 4 : std::clamp(source + delta, 0, 3);
    } else if (c->kind == ControlKind::kDeadzone) {
      std::string& text = editor_->deadzones[c->player];
      // Going through a number normalises odd text: an empty field or "-3" reads as 0, and one
      // step right gives "5". Page Down passes 10 and so adds 50, held to 100.
      text = std::to_string(std::clamp(Qel1DeadzoneFromText(text) + 5 * delta, 0, 100));
    } else if (Qel1BindingPopup* popup = popup_of(*c)) {
      const int count = static_cast<int>(popup->items().size());
      // The pop-up's own step() clamps, so overshooting by the whole count lands exactly on an
      // end: past the last item goes to the first, and before the first goes to the last.
      if (wrap && popup->index() + delta >= count) {
        popup->step(-count);
      } else if (wrap && popup->index() + delta < 0) {
        popup->step(count);
      } else {
        popup->step(delta);
      }
    }
  }

  // Not owned; the editor has to outlive the dialog.
  Qel1ControlsEditor* editor_;
  std::vector<Control> controls_;
  Qel1UiForm* form_ = nullptr;
  int focus_ = 0;
  // Id of the binding waiting for a key, or -1. While it is set, key_down() diverts keys and
  // tick() ignores the pad.
  int capturing_ = -1;
  int response_ = 0;
  uint32_t last_pad_ = 0;
  std::string refused_key_;
};

}  // namespace

std::vector<Qel1BindingItem> Qel1KeyBindingItemsNamed(Qel1ScancodeNameFn name) {
  std::vector<Qel1BindingItem> items = {{0, "Unbound"}};
  std::set<std::string> titles = {"Unbound"};
  for (int code = 1; code <= kQel1MaxScancode; ++code) {
    // A null name function leaves the list with just its Unbound item.
    if (reserved_scancode(code) || name == nullptr) continue;
    const char* text = name(code);
    if (text == nullptr || text[0] == '\0') continue;
    // Of three keys with the same name, the second gets the suffix once and the third twice, so
    // the titles stay distinct.
    std::string title = text;
    while (titles.count(title) != 0) title += " (alternate)";
    titles.insert(title);
    items.push_back({code, title});
  }
  return items;
}

const std::vector<Qel1BindingItem>& Qel1KeyBindingItems() {
  // Pop-ups store positions in this list, not codes, so its order has to stay fixed while they
  // exist.
  static const std::vector<Qel1BindingItem> items = Qel1KeyBindingItemsNamed(&sdl_scancode_name);
  return items;
}

const std::vector<Qel1BindingItem>& Qel1PadBindingItems() {
  static const std::vector<Qel1BindingItem> items = pad_items();
  return items;
}

std::string Qel1AssistKeyTitle(int action, const Qel1BindingPopup& popup) {
  // Changes the shown text alone: the pop-up's tag stays 0, so saving still records the key as
  // unbound.
  if (action >= 0 && action < kQel1AssistActionCount && popup.tag() == 0 && kFixedAssistKeys[action] != nullptr) {
    return kFixedAssistKeys[action];
  }
  return popup.title();
}

// A code that no item carries, such as a function key's scancode, leaves index_ at 0. The binding
// then shows as Unbound and a later Save writes 0 in its place.
Qel1BindingPopup::Qel1BindingPopup(Qel1BindingPopupKind kind, int current) : kind_(kind) { select_tag(current); }

Qel1BindingPopup Binding(int current, Qel1BindingPopupKind kind) { return Qel1BindingPopup(kind, current); }

const std::vector<Qel1BindingItem>& Qel1BindingPopup::items() const {
  return kind_ == kQel1BindingKeyboard ? Qel1KeyBindingItems() : Qel1PadBindingItems();
}

bool Qel1BindingPopup::select_tag(int tag) {
  // Reserved and nameless scancodes leave gaps in the tags, so a tag cannot serve as a position
  // and the list is searched.
  const std::vector<Qel1BindingItem>& list = items();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].tag == tag) {
      index_ = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

void Qel1BindingPopup::step(int delta) {
  index_ = std::clamp(index_ + delta, 0, static_cast<int>(items().size()) - 1);
}

int Qel1DeadzoneFromText(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) {
    // Capping at INT_MAX after each digit keeps value * 10 within a long long however long the
    // text is. "250" ends as 100 after the final clamp, and "-12" as 0.
    value = std::min<long long>(value * 10 + (text[i++] - '0'), INT_MAX);
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, 0, 100));
}

Qel1ControlsEditor::Qel1ControlsEditor(const Qel1Controls& controls) {
  for (int p = 0; p < kQel1PlayerCount; ++p) {
    sources[p] = std::clamp(controls.sources[p], 0, 3);
    // Shown as stored, without a limit: a record holding 150 displays "150" and becomes 100 when
    // read back.
    deadzones[p] = std::to_string(controls.deadzones[p]);
    for (int i = 0; i < kQel1LogicalButtonCount; ++i) {
      keys[p][i] = Binding(controls.keys[p][i], kQel1BindingKeyboard);
      pads[p][i] = Binding(controls.pads[p][i], kQel1BindingGamepad);
    }
  }
  for (int i = 0; i < kQel1AssistActionCount; ++i) {
    assist_keys[i] = Binding(controls.assistKeys[i], kQel1BindingKeyboard);
    assist_pads[i] = Binding(controls.assistPads[i], kQel1BindingGamepad);
  }
  assist = controls.assistEnabled != 0;
}

void Qel1ControlsEditor::read_back(Qel1Controls* out) const {
  if (out == nullptr) return;
  for (int p = 0; p < kQel1PlayerCount; ++p) {
    out->sources[p] = sources[p];
    out->deadzones[p] = Qel1DeadzoneFromText(deadzones[p]);
    for (int i = 0; i < kQel1LogicalButtonCount; ++i) {
      out->keys[p][i] = keys[p][i].tag();
      out->pads[p][i] = pads[p][i].tag();
    }
  }
  for (int i = 0; i < kQel1AssistActionCount; ++i) {
    out->assistKeys[i] = assist_keys[i].tag();
    out->assistPads[i] = assist_pads[i].tag();
  }
  out->assistEnabled = assist ? 1 : 0;
}

int Qel1ControlsEditorFinish(int response, const Qel1ControlsEditor& editor, Qel1Controls* controls) {
  if (controls == nullptr) return 0;
  if (response == kQel1EditorSave) {
    editor.read_back(controls);
  } else if (response == kQel1EditorRestoreDefaults) {
    // Edits made in the dialog are discarded here; the defaults go straight into the record.
    Qel1ControlsDefault(controls);
  } else {
    return 0;
  }
  Qel1MacSaveControls(controls);
  return 1;
}

int Qel1MacEditControls(Qel1Controls* controls) {
  // The dialog is drawn into the game window; without one it cannot be answered.
  if (controls == nullptr || s_open || g_frontend.window == nullptr) return 0;
  s_open = true;
  // The editor is a copy, so the caller's record stays as it was until Qel1ControlsEditorFinish
  // applies the answer.
  Qel1ControlsEditor editor(*controls);
  EditorDialog dialog(&editor);
  dialog.set_last_pad(Qel1MacPauseMenuController());
  Qel1UiRunModal(&dialog);
  s_open = false;
  return Qel1ControlsEditorFinish(dialog.response(), editor, controls);
}

bool Qel1MacControlsEditorIsOpen() { return s_open; }

void controls_editor_reset_process_state_for_tests() { s_open = false; }
