// Fuzz target: the UI script (QEL1_UI_SCRIPT) read from its file by
// Qel1UiScriptLoadFromEnvironment, then played tick by tick (SDL's event
// queue is not started, so the key presses it plays go nowhere). The input is
// the file. A refused script holds no steps and says why; a loaded one plays
// out within 4,096 ticks or is left. A shot's file is taken away at once, as
// the screenshot's taker would.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "macos/ui_script.h"
#include "testsupport/fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QEL1_UI_SCRIPT", (qel_test::fuzz_scratch() + "/ui_script.txt").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (qel_test::fuzz_write("ui_script.txt", data, size).empty()) abort();
  char message[256] = "";
  if (!Qel1UiScriptLoadFromEnvironment(message, sizeof(message))) {
    if (message[0] == '\0' || Qel1UiScriptPending() != 0) abort();
    return 0;
  }
  Qel1UiScriptSetShotWaitForTests([](const char* wanted_path) { remove(wanted_path); });
  for (int tick = 0; tick < 4096 && Qel1UiScriptPending() > 0; ++tick) {
    Qel1UiScriptTick();
  }
  (void)Qel1UiScriptPadMask();
  ui_script_reset_process_state_for_tests();
  return 0;
}
