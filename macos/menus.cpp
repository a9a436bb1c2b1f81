/*
 * Keeps a model of the menu bar and carries out the commands behind its items. A static row table
 * gives each item its title, key equivalent and tag, and a per-tag state table, filled once at
 * installation, holds the title, check mark and enabled state that the two update functions
 * rewrite. A key press is turned into a tag, the tag is checked against the item's state, and one
 * switch then performs the command on the shared front-end state. Graphics, aspect, edge and
 * full-screen changes adjust the live record, save it and redraw or refresh the title. Commands
 * that interrupt play silence rumble and audio first, then reset the audio timeline, the host
 * actions and the pacing.
 */
#include "macos/menus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/hd_services.h"
#include "host/message_text.h"
#include "host/qel1_game.h"
#include "host/rom_verify.h"
#include "host/tassa.h"
#include "host/ws_view.h"
#include "macos/audio_pump.h"
#include "macos/controls_editor.h"
#include "macos/diagnostics.h"
#include "macos/folder_lock.h"
#include "macos/frontend_state.h"
#include "macos/haptics.h"
#include "macos/host_loop.h"
#include "macos/host_video.h"
#include "macos/input.h"
#include "macos/metal_presenter.h"
#include "macos/msu1_chooser.h"
#include "macos/pause_menu.h"
#include "macos/preferences.h"
#include "macos/program_switch.h"
#include "macos/rewind.h"
#include "macos/save_ram.h"
#include "platform/preferences.h"

namespace {

constexpr unsigned kCmd = kQel1MenuCommand;
constexpr const char* kApp = "QEL1Recomp";

}  // namespace

// Row order is menu order only; the tag identifies an item, so tags need not ascend (31 stands
// beside 15). A tag may appear in one row only, because installation stores titles by tag and a
// second row would replace the first.
const Qel1MenuEntry kQel1MenuBar[] = {
    {kApp, nullptr, "About QEL1Recomp", SDLK_UNKNOWN, 0, 0},
    {kApp, nullptr, nullptr, SDLK_UNKNOWN, 0, 0},
    {kApp, nullptr, "Hide QEL1Recomp", SDLK_h, kCmd, 0},
    {kApp, nullptr, "Hide Others", SDLK_h, kCmd | kQel1MenuOption, 0},
    {kApp, nullptr, "Show All", SDLK_UNKNOWN, 0, 0},
    {kApp, nullptr, nullptr, SDLK_UNKNOWN, 0, 0},
    {kApp, nullptr, "Quit QEL1Recomp", SDLK_q, kCmd, 1},
    {"Game", nullptr, "Controls and Assist\xE2\x80\xA6", SDLK_COMMA, kCmd, 2},
    {"Game", nullptr, "Pause", SDLK_p, kCmd, 3},
    {"Game", nullptr, "Step One Frame", SDLK_PERIOD, kCmd, 4},
    {"Game", nullptr, nullptr, SDLK_UNKNOWN, 0, 0},
    {"Game", nullptr, "Quick Save State", SDLK_s, kCmd, 5},
    {"Game", nullptr, "Quick Load State", SDLK_l, kCmd, 6},
    {"Game", nullptr, nullptr, SDLK_UNKNOWN, 0, 0},
    {"Game", nullptr, "Export Repro Bundle", SDLK_UNKNOWN, 0, 7},
    {"Game", nullptr, "Pause Menu\xE2\x80\xA6", SDLK_UNKNOWN, 0, 30},
    {"Mods", nullptr, "Tassomar", SDLK_d, kCmd | kQel1MenuShift, 8},
    {"Mods", nullptr, "Upscaled HD Textures (Verdanth only)", SDLK_h, kCmd | kQel1MenuShift, 9},
    {"Music", nullptr, "Choose MSU-1 Music Pack\xE2\x80\xA6", SDLK_UNKNOWN, 0, 10},
    {"Music", nullptr, "Disable Replacement Music", SDLK_UNKNOWN, 0, 11},
    {"View", nullptr, "Graphics Settings\xE2\x80\xA6", SDLK_UNKNOWN, 0, 29},
    {"View", nullptr, "Enter Full Screen", SDLK_f, kCmd | kQel1MenuControl, 12},
    {"View", "Upscaler", "Smooth (Linear)", SDLK_UNKNOWN, 0, 13},
    {"View", "Upscaler", "Sharp Bilinear", SDLK_UNKNOWN, 0, 14},
    {"View", "Upscaler", "Pixel Sharp (Nearest)", SDLK_UNKNOWN, 0, 15},
    {"View", "Upscaler", "Reconstruct", SDLK_UNKNOWN, 0, 31},
    {"View", "Display", "Flat Panel", SDLK_UNKNOWN, 0, 32},
    {"View", "Display", "CRT Television", SDLK_UNKNOWN, 0, 33},
    {"View", "Phosphor Colors", "Raw", SDLK_UNKNOWN, 0, 34},
    {"View", "Phosphor Colors", "CRT", SDLK_UNKNOWN, 0, 35},
    {"View", "Phosphor Colors", "Composite", SDLK_UNKNOWN, 0, 36},
    {"View", "Phosphor Colors", "Trinitron", SDLK_UNKNOWN, 0, 37},
    {"View", nullptr, nullptr, SDLK_UNKNOWN, 0, 0},
    {"View", "Aspect Ratio", "Native 4:3 (256x224)", SDLK_UNKNOWN, 0, 16},
    {"View", "Aspect Ratio", "Widescreen 16:10 (308x224)", SDLK_UNKNOWN, 0, 17},
    {"View", "Aspect Ratio", "Widescreen 16:9 (342x224)", SDLK_UNKNOWN, 0, 18},
    {"View", "Level Edge", "Reflect Terrain Past the Wall", SDLK_UNKNOWN, 0, 25},
    {"View", "Level Edge", "Black Past the Wall", SDLK_UNKNOWN, 0, 26},
    {"View", "Level Edge", "Shift View Inward at the Wall", SDLK_UNKNOWN, 0, 27},
    {"View", "Level Edge", "Glide View Inward at the Wall", SDLK_UNKNOWN, 0, 28},
    {"View", "Layers", "Composite", SDLK_UNKNOWN, 0, 19},
    {"View", "Layers", "BG1 Only", SDLK_UNKNOWN, 0, 20},
    {"View", "Layers", "BG2 Only", SDLK_UNKNOWN, 0, 21},
    {"View", "Layers", "BG3 Only", SDLK_UNKNOWN, 0, 22},
    {"View", "Layers", "Sprites Only", SDLK_UNKNOWN, 0, 23},
    {"View", nullptr, nullptr, SDLK_UNKNOWN, 0, 0},
    {"View", nullptr, "Provenance Overlay", SDLK_UNKNOWN, 0, 24},
};
// Counts every row, separators and tag 0 items included, so loops over the table must test the tag
// themselves.
const size_t kQel1MenuBarCount = sizeof(kQel1MenuBar) / sizeof(kQel1MenuBar[0]);

namespace {

// The item table, indexed by tag; present[tag] tells which tags have an item.
struct MenuBar {
  // While this is false, item() returns null for every tag, which turns each mark, title and
  // enable change into a no-op.
  bool installed = false;
  // Indexed directly by tag, 1 to 37; slot 0 stays unused.
  Qel1MenuItemState items[kQel1MenuTagCount] = {};
  bool present[kQel1MenuTagCount] = {};
};
MenuBar s_bar;

// The one gate to the state table: null before installation, for a tag out of range and for a tag
// without a row. Callers can therefore pass any number.
Qel1MenuItemState* item(int tag) {
  if (!s_bar.installed || tag < 1 || tag >= kQel1MenuTagCount || !s_bar.present[tag]) return nullptr;
  return &s_bar.items[tag];
}

void mark(int tag, bool on) {
  if (Qel1MenuItemState* i = item(tag)) i->marked = on;
}

void enable(int tag, bool on) {
  if (Qel1MenuItemState* i = item(tag)) i->enabled = on;
}

// Keeps the pointer and not a copy of the text, so the title must outlive the model; the callers
// here pass string literals.
void retitle(int tag, const char* title) {
  if (Qel1MenuItemState* i = item(tag)) i->title = title;
}

// Reduces SDL's modifier state to the four menu bits. Left and right keys count the same, and Caps
// Lock or Num Lock is dropped, so that the exact comparison in Qel1MacMenuShortcutTag still
// matches while a lock is on.
unsigned menu_modifiers(uint16_t sdl_modifiers) {
  unsigned m = 0;
  if (sdl_modifiers & KMOD_GUI) m |= kQel1MenuCommand;
  if (sdl_modifiers & KMOD_SHIFT) m |= kQel1MenuShift;
  if (sdl_modifiers & KMOD_ALT) m |= kQel1MenuOption;
  if (sdl_modifiers & KMOD_CTRL) m |= kQel1MenuControl;
  return m;
}

// True only for a non-empty string value; a missing preference or one of another type counts as no
// music pack.
bool msu1_directory_stored() {
  const PlatformPrefValue* stored = platform_prefs_get(kQel1PrefMsu1Directory);
  return stored != nullptr && stored->type == PlatformPrefType::kString && !stored->text.empty();
}

// Prepares the current picture and puts it on the screen.
void show_current_picture() {
  PreparePresentation();
  PresentRenderer();
}

// Gives one clamped value to the video code, the presenter and the saved record so that they
// agree. The upper clamp also keeps the index into the policy names at 3 or below.
void set_edge_policy(int policy) {
  Qel1FrontendState& f = g_frontend;
  const uint32_t edge = static_cast<uint32_t>(std::min(policy, 3));
  Qel1VideoSetEdgePolicy(edge);
  Qel1MacSetWidescreenEdge(edge);
  f.graphics.edge = static_cast<int32_t>(edge);
  Qel1MacSaveGraphics(&f.graphics);
  Qel1SetStatus("level edge: %s", kQel1EdgePolicyNames[edge]);
  UpdateTitle();
}

void edit_controls() {
  StopControllerRumble();
  Qel1AudioPauseDevice();
  Qel1MacEditControls(&g_host_input.controls);
  // Rewind records are kept only while assist is enabled, so switching it off in the editor drops
  // them.
  if (!g_host_input.controls.assistEnabled) ClearRewind();
  ResetAudioTimeline();
  // Both action words are cleared so that host actions from before the editor opened are not
  // carried into the next frame.
  g_host_input.previous_host_actions = 0;
  g_host_input.host_actions = 0;
  g_host_pacing.pacing_reset_request = 1;
  UpdateTitle();
}

void choose_music_pack() {
  // The returned string belongs to this function and is released with free. On null the status
  // text is left alone and only the title is refreshed.
  if (char* directory = Qel1MacChooseMsu1()) {
    Qel1SetStatus("%s", "music pack installed; restart QEL1Recomp to apply");
    free(directory);
  }
  UpdateTitle();
}

// A switch that is not made: the box says why, the status line keeps it
// (set after the box, whose own write of the saves may report in the
// status), and the game goes on.
void refuse_switch(const std::string& status, const std::string& box) {
  ShowError("Unable to switch programs", box.c_str());
  Qel1SetStatus("%s", status.c_str());
  UpdateTitle();
}

// The switch ends this program once the other one has started: first
// whatever would leave the player without a game or without the game's
// latest saving.
void switch_program() {
  Qel1FrontendState& f = g_frontend;
  // The target is whichever program is not running now: 0 asks for the main one, 1 for the
  // variant.
  const int to_variant = Qel1TassaIsVariant() ? 0 : 1;
  const std::string target = to_variant ? kQel1TassaVariantName : kQel1TassaMainName;
  // The other program reads the game's saves as this one leaves them: saves
  // that cannot be written stay in this game, which goes on and tries again.
  if (!Qel1SaveRamFlush()) {
    refuse_switch(target + " was not started: the game's saves could not be written",
                  Qel1WrapText(target + " was not started: switching would end the game as quitting now would.",
                               kQel1RefusalTextWidth) +
                      "\n\n" + Qel1SaveRamPendingText());
    return;
  }
  // The other program refuses a save folder that another copy holds, and
  // this one would have quit already.
  const std::string folder = Qel1OtherProgramSaveFolder();
  // An empty folder name skips the check, and the switch is then tried without it.
  if (!folder.empty() && Qel1SaveFolderInUse(folder)) {
    refuse_switch(target + " cannot start: its save folder is in use (" + folder + ")",
                  "The folder for " + target + "'s saves and quick saves is in use:\n\n" + folder + "\n\n" +
                      Qel1WrapText("Another " + target + " is running with this folder, and it would refuse to "
                                   "start. Quit that one first; the game goes on here.",
                                   kQel1RefusalTextWidth));
    return;
  }
  // Ends this program once the other one has started; else it says why not.
  Qel1TassaSwitchAndRelaunch(to_variant, kQel1TassaVariantName, kQel1TassaMainName, f.status, sizeof(f.status));
  // Reached only when the switch failed. The reason is copied out of the status buffer first,
  // because showing the box may write a new status over it.
  const std::string reason = f.status;
  refuse_switch(reason, reason);
}

// Commands 31 to 37: one field of a copy of the live record, applied.
void apply_graphics_field(int tag) {
  // Works on a copy because Qel1MacApplyGraphics finds changes by comparing its argument with the
  // live record; an edit made in the live record itself would look like no change. Tag 33 gives
  // display 1, tag 36 gives screen 2.
  Qel1GraphicsSettings copy = g_frontend.graphics;
  if (tag == 31) {
    copy.upscaler = 2;
  } else if (tag == 32 || tag == 33) {
    copy.display = tag - 32;
  } else {
    copy.screen = tag - 34;
  }
  Qel1MacApplyGraphics(&copy);
}

// The emulated picture re-centred for a new width: each row keeps its middle.
void recentre_picture(int old_width, int new_width) {
  // Static because it holds a whole picture, which makes this function usable from one thread
  // only.
  static uint32_t scratch[kQel1PicturePixels];
  // Clearing first leaves zero pixels in the margins when the picture grows wider.
  memset(scratch, 0, sizeof(scratch));
  const int copy = std::min(old_width, new_width);
  // Going from 342 to 256 skips 43 pixels at the left of each row and copies 256. Going from 256
  // to 342 copies 256 pixels to columns 43 to 298. One of the two offsets is always 0.
  const int from = old_width > new_width ? (old_width - new_width) / 2 : 0;
  const int to = new_width > old_width ? (new_width - old_width) / 2 : 0;
  for (int y = 0; y < kQel1PictureHeight; ++y) {
    memcpy(scratch + static_cast<size_t>(y) * new_width + to, g_frame_pixels + static_cast<size_t>(y) * old_width + from,
           static_cast<size_t>(copy) * 4);
  }
  // The rows go through the scratch picture because the row length changes: widening in place
  // would overwrite rows that have not been read yet.
  memcpy(g_frame_pixels, scratch, static_cast<size_t>(new_width) * kQel1PictureHeight * 4);
}

}  // namespace

void Qel1MacInstallMenu() {
  // A second build would throw away the marks, titles and enabled states set since the first.
  if (s_bar.installed) return;
  s_bar = MenuBar{};
  for (size_t i = 0; i < kQel1MenuBarCount; ++i) {
    const Qel1MenuEntry& e = kQel1MenuBar[i];
    // Separators and standard application items have tag 0 and get no state.
    if (e.tag <= 0 || e.tag >= kQel1MenuTagCount) continue;
    s_bar.present[e.tag] = true;
    s_bar.items[e.tag] = Qel1MenuItemState{e.title, false, true};
  }
  s_bar.installed = true;
}

bool Qel1MacMenuInstalled() { return s_bar.installed; }

// The pointer leads into the live table, so later updates show through it.
const Qel1MenuItemState* Qel1MacMenuItem(int tag) { return item(tag); }

// Recomputes every state it covers from the arguments, without looking at the earlier marks, so it
// can be called after any change and in any number.
void Qel1MacUpdateMenuState(int paused, int fullscreen, int fullscreen_scaling, int aspect, int edge, int layer_mask,
                            int provenance_overlay, int msu_active, int variant_chosen, int hd_textures) {
  if (!s_bar.installed) return;
  retitle(3, paused ? "Resume" : "Pause");
  mark(3, paused != 0);
  enable(4, paused != 0);
  retitle(12, fullscreen ? "Exit Full Screen" : "Enter Full Screen");
  mark(12, fullscreen != 0);
  for (int i = 0; i < 3; ++i) mark(16 + i, aspect == i);
  for (int i = 0; i < 4; ++i) {
    mark(25 + i, edge == i);
    enable(25 + i, aspect != 0);  // 4:3 has no margins
  }
  // All five layer marks are cleared first, then exactly one is set. A mask without an item of its
  // own, such as 255 or 3, is shown as "Composite".
  for (int tag = 19; tag <= 23; ++tag) mark(tag, false);
  switch (layer_mask) {
    case 1: mark(20, true); break;
    case 2: mark(21, true); break;
    case 4: mark(22, true); break;
    case 16: mark(23, true); break;
    default: mark(19, true); break;
  }
  mark(24, provenance_overlay != 0);
  mark(10, msu_active != 0);
  // Also enabled for a pack that is stored but not playing, such as one just chosen that waits for
  // a restart.
  enable(11, msu_active != 0 || msu1_directory_stored());
  mark(8, variant_chosen != 0);
  mark(9, hd_textures != 0);
  // Tags 13 to 15 are also marked by Qel1MacUpdateGraphicsMenuState from the upscaler setting;
  // whichever function runs last decides them.
  mark(13, fullscreen_scaling == 0);
  mark(14, fullscreen_scaling == 1);
  mark(15, fullscreen_scaling == 2);
}

void Qel1MacUpdateGraphicsMenuState(int display, int upscaler, int screen) {
  if (!s_bar.installed) return;
  // The upscaler decides the marks of the "Upscaler" items.
  mark(15, upscaler == 0);
  // The stored upscaler numbers do not follow the menu order: 0 is nearest (15), 1 linear (13), 2
  // Reconstruct (31) and 3 sharp bilinear (14).
  mark(13, upscaler == 1);
  mark(31, upscaler == 2);
  mark(14, upscaler == 3);
  // The upscaler can be chosen only for the flat panel; with the CRT display all four items are
  // disabled.
  for (int tag : {13, 14, 15, 31}) enable(tag, display == 0);
  mark(32, display == 0);
  mark(33, display == 1);
  for (int i = 0; i < 4; ++i) mark(34 + i, screen == i);
}

// Looks up the tag only and ignores the enabled state, which Qel1MacMenuChoose checks.
// Command+Shift+H gives 9, while Command+H meets only a tag 0 row and gives 0.
int Qel1MacMenuShortcutTag(SDL_Keycode key, uint16_t sdl_modifiers) {
  // Rows without a key equivalent hold SDLK_UNKNOWN and no modifiers, so without this test an
  // unknown key would match the first tagged one and export a repro bundle (tag 7).
  if (key == SDLK_UNKNOWN) return 0;
  const unsigned modifiers = menu_modifiers(sdl_modifiers);
  for (size_t i = 0; i < kQel1MenuBarCount; ++i) {
    const Qel1MenuEntry& e = kQel1MenuBar[i];
    if (e.tag != 0 && e.key == key && e.modifiers == modifiers) return e.tag;
  }
  return 0;
}

bool Qel1MacMenuChoose(int tag) {
  const Qel1MenuItemState* state = item(tag);
  if (state == nullptr || !state->enabled) return false;
  Qel1MacMenuCommand(tag);
  return true;
}

// Does not look at the menu model: a direct call performs the command even when its item is
// disabled or no menu bar exists. Commands that depend on state must test it here.
void Qel1MacMenuCommand(int tag) {
  Qel1FrontendState& f = g_frontend;
  switch (tag) {
    case 1:
      f.quit_request = true;
      UpdateTitle();
      break;
    case 2:
      edit_controls();
      break;
    case 3:
      Qel1TogglePause();
      UpdateTitle();
      break;
    case 4:
      // Tested again here although the menu item is disabled while the game runs, since direct
      // calls skip that check.
      if (f.paused) f.single_step_request = true;
      UpdateTitle();
      break;
    case 5:
      Qel1HostQuickSave();
      break;
    case 6:
      Qel1HostQuickLoad();
      break;
    case 7:
      ExportRepro();
      break;
    case 8:
      switch_program();
      break;
    case 9:
      Qel1ToggleHdTextures(false);
      UpdateTitle();
      break;
    case 10:
      choose_music_pack();
      break;
    case 11:
      Qel1MacClearMsu1();
      Qel1SetStatus("%s", "replacement music disabled after restart");
      UpdateTitle();
      break;
    case 12:
      SetFullscreen(f.fullscreen ? 0 : 1);
      break;
    case 13:
    case 14:
    case 15:
      // Tags 13, 14 and 15 become 0, 1 and 2, the same numbers by which Qel1MacUpdateMenuState
      // marks them.
      SetFullscreenScaling(tag - 13);
      break;
    case 16:
    case 17:
    case 18:
      SetAspectMode(tag - 16);
      break;
    case 19:
    case 20:
    case 21:
    case 22:
    case 23: {
      // Indexed by tag - 19, so tag 23 gives 16. The values must match the cases in
      // Qel1MacUpdateMenuState, or the wrong layer item is marked.
      static const uint32_t kMasks[] = {255, 1, 2, 4, 16};
      Qel1DebugSetLayerMask(kMasks[tag - 19]);
      UpdateTitle();
      break;
    }
    case 24:
      Qel1DebugSetProvenanceOverlay(Qel1DebugProvenanceOverlay() ? 0 : 1);
      UpdateTitle();
      break;
    case 25:
    case 26:
    case 27:
    case 28:
      set_edge_policy(tag - 25);
      break;
    case 29:
      OpenPauseMenu(1);
      break;
    case 30:
      OpenPauseMenu(0);
      break;
    case 31:
    case 32:
    case 33:
    case 34:
    case 35:
    case 36:
    case 37:
      apply_graphics_field(tag);
      break;
    default:
      break;
  }
}

// Corrects a clamped copy first, makes it the live record, then runs the setter for each part that
// differs. The caller's record is written only at the end, with what was really applied.
void Qel1MacApplyGraphics(Qel1GraphicsSettings* settings) {
  if (settings == nullptr) return;
  Qel1FrontendState& f = g_frontend;
  Qel1GraphicsSettings copy = *settings;
  Qel1GraphicsClamp(&copy);

  // Reconstruct and the CRT television are the presenter's passes.
  if (!g_host_pacing.metal_presenter_active && (copy.display != 0 || copy.upscaler == 2)) {
    // Both fields are reset together, so asking for the CRT display without the presenter also
    // sets the upscaler back to nearest.
    copy.display = 0;
    copy.upscaler = 0;
    Qel1SetStatus("%s", "Reconstruct and CRT require the Metal presenter.");
  }
  if (copy.screen != f.graphics.screen &&
      !Qel1DesktopColorFilterInit(&f.color_filter, static_cast<uint32_t>(copy.screen))) {
    // The filter stays on the colours still in use.
    copy.screen = f.graphics.screen;
    // The failed call may have left the filter unusable for the old colours, so it is built again
    // for them.
    Qel1DesktopColorFilterInit(&f.color_filter, static_cast<uint32_t>(copy.screen));
  }

  // Read before the live record is replaced; afterwards the old values could no longer be
  // compared.
  const int old_scale = f.graphics.window_scale;
  const int old_audio = f.graphics.audio_enabled;
  // The record is replaced before the setters run because each of them saves the whole live
  // record. Aspect, edge and full screen are compared with the state in force and not with this
  // record, so their changes are still noticed.
  f.graphics = copy;
  Qel1HdMetalSetPolish(f.graphics.hd_polish);
  Qel1HdMetalSetFinish(f.graphics.hd_finish);

  if (f.graphics.aspect != Qel1VideoGetAspect()) SetAspectMode(f.graphics.aspect);
  if (static_cast<uint32_t>(f.graphics.edge) != Qel1VideoGetEdgePolicy()) set_edge_policy(f.graphics.edge);
  if (f.graphics.fullscreen != f.fullscreen) SetFullscreen(f.graphics.fullscreen);
  // In full screen the new scale is only stored; SetFullscreen resizes the window when full screen
  // ends.
  if (f.graphics.window_scale != old_scale && !f.fullscreen) Qel1ResizeWindowForScale();
  // A refused change is not remembered.
  f.graphics.aspect = Qel1VideoGetAspect();
  f.graphics.fullscreen = f.fullscreen;
  if (f.graphics.audio_enabled != old_audio) ResetAudioTimeline();

  // Saved again after the setters, so that the file holds the corrected values and the fields that
  // have no setter.
  Qel1MacSaveGraphics(&f.graphics);
  Qel1MacMetalPresenterSetGraphics(&f.graphics);
  if (f.sdl.texture != nullptr) {
    SDL_SetTextureScaleMode(f.sdl.texture, f.graphics.upscaler != 0 ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
  }
  *settings = f.graphics;
  show_current_picture();
  UpdateTitle();
}

// Builds everything for the new width before giving up the old: the old texture is destroyed only
// once its replacement exists, so a failure leaves a working picture.
void SetAspectMode(int mode) {
  Qel1FrontendState& f = g_frontend;
  if (Qel1TassaIsVariant() && mode != kQel1Aspect4x3) {
    Qel1SetStatus("%s", "Tassa currently uses its validated native 4:3 presentation");
    UpdateTitle();
    return;
  }
  // Choosing the current mode ends here, which keeps the rewind records and the texture.
  if (mode < kQel1Aspect4x3 || mode > kQel1Aspect16x9 || mode == Qel1VideoGetAspect()) return;

  // The rewind records hold pictures of the old width.
  ClearRewind();
  const int old_aspect = Qel1VideoGetAspect();
  const int old_width = f.frame_width;
  // The mode must be set before the width is read, since Qel1VideoWidth takes no mode; a failed
  // texture therefore has to set the old mode back.
  Qel1VideoSetAspect(mode);
  const int width = Qel1VideoWidth();
  SDL_Texture* texture =
      f.sdl.renderer != nullptr ? SDL_CreateTexture(f.sdl.renderer, SDL_PIXELFORMAT_ARGB8888,
                                                    SDL_TEXTUREACCESS_STREAMING, width, kQel1PictureHeight)
                                : nullptr;
  if (texture == nullptr) {
    Qel1VideoSetAspect(old_aspect);
    Qel1SetStatus("aspect change failed: %.180s", f.sdl.renderer == nullptr ? "no renderer" : SDL_GetError());
    UpdateTitle();
    return;
  }
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
  // Must run while the picture still has its old row length, before drawing is started again with
  // the new one.
  recentre_picture(old_width, width);

  if (f.sdl.texture != nullptr) SDL_DestroyTexture(f.sdl.texture);
  f.sdl.texture = texture;
  f.sdl.texture_width = width;
  f.sdl.texture_height = kQel1PictureHeight;
  f.frame_width = width;
  f.graphics.aspect = mode;
  Qel1MacSaveGraphics(&f.graphics);
  // The row length is in bytes, four per pixel: 342 pixels give 1368. Without this call drawing
  // would go on with the old row length and skew the picture.
  Qel1BeginDrawing(g_frame_pixels, static_cast<uint32_t>(width) * 4);
  ApplyPresentationGeometry();
  if (!f.fullscreen) Qel1ResizeWindowForScale();

  Qel1SetStatus("aspect changed to %s (%dx%d)", kQel1AspectNames[mode], width, kQel1PictureHeight);
  g_host_pacing.pacing_reset_request = 1;
  show_current_picture();
  UpdateTitle();
}

// SDL returns 0 on success. After a refusal the remaining steps still run, now with the old mode,
// so the saved record matches the window.
void SetFullscreen(int on) {
  Qel1FrontendState& f = g_frontend;
  const int previous = f.fullscreen;
  f.fullscreen = on != 0 ? 1 : 0;
  if (f.window == nullptr ||
      SDL_SetWindowFullscreen(f.window, f.fullscreen ? static_cast<Uint32>(SDL_WINDOW_FULLSCREEN_DESKTOP) : 0u) != 0) {
    f.fullscreen = previous;
    Qel1SetStatus("fullscreen change failed: %.170s", f.window == nullptr ? "no window" : SDL_GetError());
  }
  f.graphics.fullscreen = f.fullscreen;
  Qel1MacSaveGraphics(&f.graphics);
  ApplyPresentationGeometry();
  if (!f.fullscreen) Qel1ResizeWindowForScale();
  g_host_pacing.pacing_reset_request = 1;
  UpdateTitle();
}

void ExportRepro() {
  char message[256] = "";
  // During a rewind the recorder is first anchored to the current frame. A failure is only
  // printed, and the export is tried all the same.
  if (g_rewind.rewinding &&
      !Qel1FlightRecorderReanchorAfterStateLoad(g_host_pacing.host_frame_counter, message, sizeof(message))) {
    fprintf(stderr, "recorder reanchor failed: %s\n", message);
  }
  char path[1024] = "";
  // The buffer is shared with the step above; clearing it keeps an anchor message out of the
  // export's status text.
  message[0] = '\0';
  if (Qel1FlightRecorderExport(g_host_pacing.host_frame_counter, path, sizeof(path), message, sizeof(message))) {
    Qel1SetStatus("repro: %.180s", path);
  } else {
    Qel1SetStatus("repro failed: %.180s", message);
  }
  g_host_pacing.pacing_reset_request = 1;
  UpdateTitle();
}

// Holds the game while the menu is shown, then puts back the timing and input state. The live
// graphics and controls records are handed to the menu directly.
void OpenPauseMenu(int graphics_page) {
  Qel1FrontendState& f = g_frontend;
  // The panel is drawn into the game window: it needs that window.
  if (Qel1MacPauseMenuIsOpen() || f.window == nullptr) return;

  const int was_paused = f.paused;
  f.paused = 1;
  // A step requested just before must not run once the menu is closed.
  f.single_step_request = false;
  StopControllerRumble();
  Qel1AudioPauseDevice();
  // The three fields are read back from the state in force so that the menu opens with what is on
  // the screen.
  f.graphics.aspect = Qel1VideoGetAspect();
  f.graphics.edge = static_cast<int32_t>(Qel1VideoGetEdgePolicy());
  f.graphics.fullscreen = f.fullscreen;
  Qel1MacMetalPresenterFlush();
  show_current_picture();
  UpdateTitle();

  const bool resume = Qel1MacShowPauseMenu(f.window, &f.graphics, &g_host_input.controls, graphics_page);
  // A game that was already paused stays paused when the menu closes without "Resume Game".
  f.paused = resume ? 0 : was_paused;

  ResetAudioTimeline();
  g_host_input.previous_host_actions = 0;
  g_host_input.host_actions = 0;
  // The input that closed the menu must not act in the game.
  g_host_input.input_latch = 1;
  g_host_pacing.pacing_reset_request = 1;
  // Drops the queued key presses and releases, the two event types in this range; other events
  // stay in the queue.
  SDL_FlushEvents(SDL_KEYDOWN, SDL_KEYUP);
  Qel1MacMetalPresenterSetActive(1);
  show_current_picture();
  UpdateTitle();
}

// Clears the installed flag too, so that Qel1MacInstallMenu builds the model anew.
void menus_reset_process_state_for_tests() { s_bar = MenuBar{}; }
