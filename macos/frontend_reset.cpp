/*
 * Clears the front-end's process-wide state by calling the reset function of one module after
 * another and handing null to the setters of the tick source, LUT operations, data folder
 * override, failure reporter and present overlay. It keeps no state of its own, so a module with
 * process-wide state is covered only while its reset is called here.
 */
#include "macos/frontend_reset.h"

#include "macos/audio_pump.h"
#include "macos/controls_editor.h"
#include "macos/desktop_color_filter.h"
#include "macos/display_link_pacer.h"
#include "macos/display_ticks.h"
#include "macos/frame_pacer.h"
#include "macos/frontend_state.h"
#include "macos/haptics.h"
#include "macos/host_loop.h"
#include "macos/host_video.h"
#include "macos/input.h"
#include "macos/input_playback.h"
#include "macos/menus.h"
#include "macos/metal_presenter.h"
#include "macos/pause_menu.h"
#include "macos/preferences.h"
#include "macos/rewind.h"
#include "macos/notice.h"
#include "macos/save_ram.h"
#include "macos/ui_script.h"
#include "macos/ui_view.h"
#include "platform/paths.h"
#include "platform/preferences.h"

void frontend_reset_process_state_for_tests() {
  metal_presenter_reset_process_state_for_tests();
  display_link_pacer_reset_process_state_for_tests();
  Qel1MacSetDisplayTickSource(nullptr);
  frame_pacer_reset_process_state_for_tests();
  Qel1DesktopColorFilterSetLutOps(nullptr);
  platform_set_user_data_dir_override(nullptr);
  haptics_reset_process_state_for_tests();
  input_reset_process_state_for_tests();
  input_playback_reset_process_state_for_tests();
  platform_prefs_reset_process_state_for_tests();
  Qel1MacSetPreferencesFailureReporter(nullptr);
  audio_pump_reset_process_state_for_tests();
  rewind_reset_process_state_for_tests();
  save_ram_reset_process_state_for_tests();
  notice_reset_process_state_for_tests();
  host_loop_reset_process_state_for_tests();
  // Overwrites g_frontend without closing anything, so a test must release its window, renderer,
  // ROM and packs beforehand; their pointers are gone after this.
  frontend_state_reset_process_state_for_tests();
  menus_reset_process_state_for_tests();
  pause_menu_reset_process_state_for_tests();
  controls_editor_reset_process_state_for_tests();
  ui_script_reset_process_state_for_tests();
  ui_view_reset_process_state_for_tests();
  Qel1SetPresentOverlay(nullptr);
}
