// Fuzz target: start-up scripts (Qel1ScriptLoad), then the engine running the
// loaded steps. The input is the script file. The engine runs at most 4,096
// calls against a work RAM whose bytes follow a fixed pattern and whose first
// 256 bytes count the calls, so that waits both end and time out; every
// status line and request it hands out must be well formed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/script_run.h"
#include "runtime/cpu_state.h"
#include "testsupport/fuzz_input.h"

namespace {

std::vector<uint8_t> s_wram;

bool bounded_text(const char* text, size_t limit) { return text == nullptr || strnlen(text, limit + 1) <= limit; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  s_wram.resize(kWramSize);
  for (size_t i = 0; i < s_wram.size(); ++i) s_wram[i] = static_cast<uint8_t>(i * 37 ^ i >> 8);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qel_test::fuzz_write("startup.txt", data, size);
  if (path.empty()) abort();
  char message[256] = "";
  const int loaded = Qel1ScriptLoad(path.c_str(), message, sizeof(message));
  if (!loaded) {
    if (message[0] == '\0' || Qel1ScriptActive() || Qel1ScriptError()[0] == '\0') abort();
    return 0;
  }
  char status[256];
  for (uint32_t call = 0; call < 4096 && Qel1ScriptActive() && !Qel1ScriptFinished(); ++call) {
    memset(s_wram.data(), static_cast<int>(call & 0xFF), 256);
    Qel1ScriptRequest request{};
    bool failed = false;
    Qel1ScriptNextInput(s_wram.data(), &request, &failed);
    if (!bounded_text(request.checkpoint, 64) || !bounded_text(request.save_state_path, 4096) ||
        !bounded_text(request.load_state_path, 4096)) {
      abort();
    }
    const int n = Qel1ScriptStatus(status, sizeof(status));
    if (n < 0 || strlen(status) >= sizeof(status)) abort();
    if (failed) break;
  }
  Qel1ScriptFree();
  if (Qel1ScriptActive()) abort();
  return 0;
}
