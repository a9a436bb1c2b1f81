#include "macos/frontend_reset.h"

#include "macos/desktop_color_filter.h"
#include "macos/frame_pacer.h"
#include "platform/paths.h"

void frontend_reset_process_state_for_tests() {
  frame_pacer_reset_process_state_for_tests();
  Qel1DesktopColorFilterSetLutOps(nullptr);
  platform_set_user_data_dir_override(nullptr);
}
