// Fuzz target: input playback files, the form of both the pad playback
// (VEXARECOMP_INPUT_PLAY) and the host-action playback
// (QEL1_ASSIST_TEST_INPUT), read by Qel1InputPlaybackLoad. The input is the
// file. A loaded playback holds 1 to 16,777,216 masks of at most $FFFFFF and
// hands out 0 outside them; a refused one holds nothing and says why.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "macos/input_playback.h"
#include "testsupport/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qel_test::fuzz_write("playback.txt", data, size);
  if (path.empty()) abort();
  Qel1InputPlayback playback{};
  char message[256] = "";
  const int loaded = Qel1InputPlaybackLoad(path.c_str(), &playback, message, sizeof(message));
  if (!loaded) {
    if (playback.count != 0 || playback.words != nullptr || message[0] == '\0') abort();
    return 0;
  }
  if (playback.count < 0 || playback.count > kQel1InputPlaybackMaxWords) abort();
  if (Qel1InputPlaybackActive(&playback) != (playback.count > 0)) abort();
  for (int64_t n = 0; n < playback.count; ++n) {
    if (playback.words[n] > kQel1InputPlaybackMaxMask) abort();
  }
  if (Qel1InputPlaybackFrame(&playback, -1) != 0 || Qel1InputPlaybackFrame(&playback, playback.count) != 0) abort();
  if (playback.count > 0 && Qel1InputPlaybackWordOr(&playback, playback.count - 1, 0x1234) !=
                                Qel1InputPlaybackFrame(&playback, playback.count - 1)) {
    abort();
  }
  Qel1InputPlaybackFree(&playback);
  return 0;
}
