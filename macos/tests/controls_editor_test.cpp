// The controls editor: the binding pop-ups' items, the dead-zone field, the
// three answers and the bindings they store, and the dialog driven by keys.
#include "macos/controls_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "macos/tests/frontend_window.h"

namespace {

using frontend_test::FrontendWindow;

bool same_controls(const Qel1Controls& a, const Qel1Controls& b) { return memcmp(&a, &b, sizeof(a)) == 0; }

// Scancodes 4, 5 and 6 share a name; 7 has none; 41 (Escape), 60 (F3) and
// 227 (left Command) have names but are never offered.
const char* twin_names(int scancode) {
  switch (scancode) {
    case 4:
    case 5:
    case 6: return "Same";
    case 8: return "Other";
    case 41: return "Escape";
    case 60: return "F3";
    case 227: return "Left GUI";
    default: return "";
  }
}

TEST(ControlsEditorItems, RepeatedNamesGetAlternateTitles) {
  const std::vector<Qel1BindingItem> items = Qel1KeyBindingItemsNamed(&twin_names);
  ASSERT_EQ(items.size(), 5u);
  const std::pair<int, std::string> expected[] = {
      {0, "Unbound"}, {4, "Same"}, {5, "Same (alternate)"}, {6, "Same (alternate) (alternate)"}, {8, "Other"}};
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].tag, expected[i].first);
    EXPECT_EQ(items[i].title, expected[i].second);
  }
}

// The keyboard items are exactly the valid key codes, in ascending order,
// each title once.
TEST(ControlsEditorItems, KeyboardItemsAreTheValidKeyCodes) {
  const std::vector<Qel1BindingItem>& items = Qel1KeyBindingItems();
  std::vector<int> valid;
  for (int code = 0; code <= 600; ++code) {
    if (Qel1KeyCodeValid(code)) valid.push_back(code);
  }
  std::vector<int> tags;
  std::set<std::string> titles;
  for (const Qel1BindingItem& item : items) {
    tags.push_back(item.tag);
    EXPECT_TRUE(titles.insert(item.title).second) << item.title;
  }
  EXPECT_EQ(tags, valid);
  EXPECT_EQ(items[0].title, "Unbound");
  for (int reserved : {41, 58, 69, 227, 231}) {
    EXPECT_EQ(std::count(tags.begin(), tags.end(), reserved), 0) << reserved;
  }
}

TEST(ControlsEditorItems, GamepadItems) {
  const std::vector<Qel1BindingItem>& items = Qel1PadBindingItems();
  ASSERT_EQ(items.size(), 28u);
  std::map<int, std::string> by_tag;
  for (const Qel1BindingItem& item : items) {
    EXPECT_TRUE(Qel1PadCodeValid(item.tag)) << item.tag;
    by_tag[item.tag] = item.title;
  }
  EXPECT_EQ(by_tag.size(), 28u);
  EXPECT_EQ(by_tag[0], "Unbound");
  EXPECT_EQ(by_tag[1], "A (bottom)");
  EXPECT_EQ(by_tag[7], "Start");
  EXPECT_EQ(by_tag[15], "D-pad right / left stick right");
  EXPECT_EQ(by_tag[100], "Left stick X \xE2\x88\x92");
  EXPECT_EQ(by_tag[103], "Left stick Y +");
  EXPECT_EQ(by_tag[109], "Left trigger +");
  EXPECT_EQ(by_tag[111], "Right trigger +");
}

TEST(ControlsEditorItems, DeadzoneFieldIsHeldToItsRange) {
  const struct {
    const char* text;
    int value;
  } cases[] = {{"25", 25}, {"150", 100}, {"-5", 0}, {"abc", 0}, {"", 0}, {"  42x", 42},
               {"+7", 7},  {"100", 100}, {"0", 0}, {"99999999999999999999", 100}, {"7-3", 7}};
  for (const auto& c : cases) EXPECT_EQ(Qel1DeadzoneFromText(c.text), c.value) << '"' << c.text << '"';
}

TEST(ControlsEditorItems, BindingPopups) {
  Qel1BindingPopup key(kQel1BindingKeyboard, SDL_SCANCODE_Z);
  EXPECT_EQ(key.tag(), SDL_SCANCODE_Z);
  EXPECT_EQ(key.title(), "Z");
  EXPECT_FALSE(key.select_tag(SDL_SCANCODE_ESCAPE));
  EXPECT_EQ(key.tag(), SDL_SCANCODE_Z);
  Qel1BindingPopup unknown(kQel1BindingGamepad, 99);  // no such item: the first
  EXPECT_EQ(unknown.tag(), 0);
  unknown.step(-3);
  EXPECT_EQ(unknown.tag(), 0);
  unknown.step(100);
  EXPECT_EQ(unknown.tag(), 111);
}

class ControlsEditor : public FrontendWindow {
 protected:
  static Qel1Controls defaults() {
    Qel1Controls c;
    Qel1ControlsDefault(&c);
    return c;
  }
  static Qel1Controls stored() {
    platform_prefs_reload();
    Qel1Controls c;
    Qel1MacLoadControls(&c);
    return c;
  }
};

TEST_F(ControlsEditor, SaveReadsEverythingBackAndStoresIt) {
  Qel1Controls controls = defaults();
  Qel1ControlsEditor editor(controls);
  EXPECT_EQ(editor.deadzones[0], "25");
  EXPECT_EQ(editor.sources[0], 3);
  editor.sources[1] = 2;
  editor.deadzones[0] = "150";
  editor.deadzones[1] = "-5";
  ASSERT_TRUE(editor.keys[1][4].select_tag(SDL_SCANCODE_K));
  ASSERT_TRUE(editor.pads[0][0].select_tag(103));
  ASSERT_TRUE(editor.assist_keys[2].select_tag(SDL_SCANCODE_F13));
  editor.assist = true;

  EXPECT_EQ(Qel1ControlsEditorFinish(kQel1EditorSave, editor, &controls), 1);
  EXPECT_EQ(controls.sources[1], 2);
  EXPECT_EQ(controls.deadzones[0], 100);
  EXPECT_EQ(controls.deadzones[1], 0);
  EXPECT_EQ(controls.keys[1][4], SDL_SCANCODE_K);
  EXPECT_EQ(controls.pads[0][0], 103);
  EXPECT_EQ(controls.assistKeys[2], SDL_SCANCODE_F13);
  EXPECT_EQ(controls.assistEnabled, 1);
  EXPECT_TRUE(same_controls(stored(), controls));
}

TEST_F(ControlsEditor, CancelKeepsTheRecordAndRestoreDefaultsStoresThem) {
  Qel1Controls controls = defaults();
  controls.keys[1][0] = SDL_SCANCODE_I;  // player 2 with a key
  controls.deadzones[1] = 60;
  Qel1MacSaveControls(&controls);
  const Qel1Controls before = controls;

  Qel1ControlsEditor editor(controls);
  editor.sources[0] = 0;
  editor.keys[0][0].select_tag(0);
  EXPECT_EQ(Qel1ControlsEditorFinish(kQel1EditorCancel, editor, &controls), 0);
  EXPECT_TRUE(same_controls(controls, before));
  EXPECT_TRUE(same_controls(stored(), before));

  EXPECT_EQ(Qel1ControlsEditorFinish(kQel1EditorRestoreDefaults, editor, &controls), 1);
  EXPECT_TRUE(same_controls(controls, defaults()));
  EXPECT_TRUE(same_controls(stored(), defaults()));
  for (int i = 0; i < kQel1LogicalButtonCount; ++i) EXPECT_EQ(controls.keys[1][i], 0) << i;
}

// The dialog driven by keys: the dead-zone field takes typed digits, Return
// on a key binding waits for the new key (Escape keeps the old one; a
// reserved key is refused), Return elsewhere saves, Escape cancels.
// F11 and F12 quick save and load whatever is bound: an unbound quick save
// or quick load key shows that key, not "Unbound"; other rows show their item.
TEST(ControlsEditorItems, UnboundQuickSaveAndLoadShowTheirFunctionKeys) {
  const struct {
    int action;
    int bound;
    std::string title;
  } cases[] = {
      {2, 0, "F11"},
      {3, 0, "F12"},
      {2, SDL_SCANCODE_K, "K"},
      {0, 0, "Unbound"},
      {1, 0, "Unbound"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Qel1AssistKeyTitle(c.action, Binding(c.bound, kQel1BindingKeyboard)), c.title) << c.action;
  }
}

TEST_F(ControlsEditor, TheDialogDrivenByKeys) {
  Qel1Controls controls = defaults();
  queue_keys({SDLK_DOWN,                                      // player 1's dead zone
              SDLK_BACKSPACE, SDLK_BACKSPACE, SDLK_1, SDLK_5, SDLK_0,  // "150"
              SDLK_DOWN,                                      // player 1's Up key
              SDLK_RETURN, SDLK_k,                            // rebound to K
              SDLK_DOWN, SDLK_DOWN,                           // player 1's Down key
              SDLK_RETURN, SDLK_ESCAPE,                       // kept
              SDLK_DOWN, SDLK_DOWN,                           // player 1's Left key
              SDLK_RETURN, SDLK_F5,                           // refused
              SDLK_DOWN,                                      // player 1's Left pad
              SDLK_DELETE,                                    // unbound
              SDLK_RETURN});                                  // Save
  EXPECT_EQ(Qel1MacEditControls(&controls), 1);
  EXPECT_EQ(controls.deadzones[0], 100);
  EXPECT_EQ(controls.keys[0][0], SDL_SCANCODE_K);
  EXPECT_EQ(controls.keys[0][1], defaults().keys[0][1]);
  EXPECT_EQ(controls.keys[0][2], defaults().keys[0][2]);
  EXPECT_EQ(controls.pads[0][2], 0);
  EXPECT_TRUE(same_controls(stored(), controls));
  EXPECT_FALSE(Qel1MacControlsEditorIsOpen());

  const Qel1Controls before = controls;
  queue_keys({SDLK_LEFT, SDLK_LEFT, SDLK_ESCAPE});  // source changed, then Cancel
  EXPECT_EQ(Qel1MacEditControls(&controls), 0);
  EXPECT_TRUE(same_controls(controls, before));

  // "Restore Defaults" is the third button, after Save and Cancel.
  queue_keys({SDLK_UP, SDLK_RETURN});
  EXPECT_EQ(Qel1MacEditControls(&controls), 1);
  EXPECT_TRUE(same_controls(controls, defaults()));
}

}  // namespace
