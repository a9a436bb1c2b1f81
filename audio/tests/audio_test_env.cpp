/*
 * Gathers the resets of four audio modules into one function and registers it at static
 * initialisation as a hook for the shared test reset.
 */
#include "audio/tests/audio_test_env.h"

#include "audio/audio_hooks.h"
#include "testsupport/reset_hooks.h"

namespace audio_test {

void reset_audio_process_state() {
  apu_reset_process_state_for_tests();
  audio_trace_reset_process_state_for_tests();
  audio_output_reset_process_state_for_tests();
  msu1_reset_process_state_for_tests();
}

static qel_test::ResetHookRegistrar s_reset(&reset_audio_process_state);

}  // namespace audio_test
