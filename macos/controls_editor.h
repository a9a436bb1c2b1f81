// The controls editor: a modal dialog in which the player sets, for both
// players, the input source, the analog dead zone and the keyboard and
// game-pad binding of each of the twelve logical buttons, and the keyboard and
// pad bindings of the four assist actions with the assist switch. "Save"
// reads everything back into the live bindings and stores them, "Restore
// Defaults" stores the default bindings at once, "Cancel" leaves the bindings
// as they were.
//
// Qel1ControlsEditor is the dialog's model (its pop-ups, fields and checkbox
// and the three answers); Qel1MacEditControls runs it, drawn by the
// front-end's own view (macos/ui_view.h).
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "macos/input_mapping.h"

// One item of a binding pop-up: the binding code it stands for and its title.
struct Qel1BindingItem {
  int tag;
  std::string title;
};

enum Qel1BindingPopupKind { kQel1BindingKeyboard = 0, kQel1BindingGamepad = 1 };

using Qel1ScancodeNameFn = const char* (*)(int scancode);

// The keyboard pop-up's items: "Unbound" (0), then every scancode 1..511
// with a name (from name) that is not Escape, F1-F12 or a Command key, in
// ascending order and titled with its name; a title that the list already
// holds gets " (alternate)" appended until it is new.
std::vector<Qel1BindingItem> Qel1KeyBindingItemsNamed(Qel1ScancodeNameFn name);
// The same with SDL's scancode names (built once).
const std::vector<Qel1BindingItem>& Qel1KeyBindingItems();
// The game-pad pop-up's items: "Unbound", the 15 buttons (1..15), then the
// six axes' minus and plus directions (100..111).
const std::vector<Qel1BindingItem>& Qel1PadBindingItems();

// A binding pop-up: its items and the selected one.
class Qel1BindingPopup {
 public:
  Qel1BindingPopup() = default;
  // Binding: the pop-up of the kind with the item of tag current selected
  // (the first item when no item has that tag).
  Qel1BindingPopup(Qel1BindingPopupKind kind, int current);

  Qel1BindingPopupKind kind() const { return kind_; }
  const std::vector<Qel1BindingItem>& items() const;
  int index() const { return index_; }
  int tag() const { return items()[index_].tag; }
  const std::string& title() const { return items()[index_].title; }
  // Selects the item of the tag; false (selection kept) when none has it.
  bool select_tag(int tag);
  // Moves the selection by delta items, held between the first and the last.
  void step(int delta);

 private:
  Qel1BindingPopupKind kind_ = kQel1BindingKeyboard;
  int index_ = 0;
};

// A binding pop-up of the kind showing current.
Qel1BindingPopup Binding(int current, Qel1BindingPopupKind kind);

// The title the keyboard pop-up of an assist action (kQel1AssistNames order)
// shows: its item's, except that an unbound quick save or quick load key
// shows "F11" or "F12", the key that does it all the same.
std::string Qel1AssistKeyTitle(int action, const Qel1BindingPopup& popup);

// The source pop-up's items.
extern const char* const kQel1SourceTitles[4];

// The dead-zone field's text read as an integer (leading blanks, a sign and
// digits; anything else ends the number; no digits read as 0), held to 0..100.
int Qel1DeadzoneFromText(const std::string& text);

// The dialog's answers (first, second and third button).
enum Qel1EditorResponse { kQel1EditorSave = 1000, kQel1EditorCancel = 1001, kQel1EditorRestoreDefaults = 1002 };

struct Qel1ControlsEditor {
  int sources[kQel1PlayerCount] = {};          // source pop-up index
  std::string deadzones[kQel1PlayerCount];     // the dead-zone text fields
  Qel1BindingPopup keys[kQel1PlayerCount][kQel1LogicalButtonCount];
  Qel1BindingPopup pads[kQel1PlayerCount][kQel1LogicalButtonCount];
  Qel1BindingPopup assist_keys[kQel1AssistActionCount];
  Qel1BindingPopup assist_pads[kQel1AssistActionCount];
  bool assist = false;

  // The controls as the dialog first shows them.
  explicit Qel1ControlsEditor(const Qel1Controls& controls);
  // What "Save" reads back.
  void read_back(Qel1Controls* out) const;
};

// Applies an answer: "Save" reads the dialog back, "Restore Defaults" puts
// the default bindings in; both store the record (Qel1MacSaveControls) and
// return 1. "Cancel" returns 0 and leaves the record alone.
int Qel1ControlsEditorFinish(int response, const Qel1ControlsEditor& editor, Qel1Controls* controls);

// Runs the dialog on the record: 1 when it was changed and saved, 0 when the
// player cancelled.
int Qel1MacEditControls(Qel1Controls* controls);
bool Qel1MacControlsEditorIsOpen();

// Clears the open flag (tests).
void controls_editor_reset_process_state_for_tests();
