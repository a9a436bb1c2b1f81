// Fuzz target: the import of an outside emulator's state bundle
// (Qel1ImportQuorraState) over a complete, valid baseline bundle
// (fuzz/quorra_bundle.h). The input is a list of parts (testsupport/
// fuzz_input.h) standing for the bundle's files in the order of kFiles; a
// file without a part stays the baseline's. A part is a JSON file as it is;
// for an image, the part's first byte is 0 to write the rest over the start
// of the baseline image (which keeps its size), else the rest is the file.
// A refused bundle must leave every console byte an import may change as it
// was; after an accepted one the audio processor runs 1,024 clocks and the
// picture unit draws five lines.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz/quorra_bundle.h"
#include "runtime/savestate.h"
#include "testsupport/fuzz_input.h"

namespace {

constexpr const char* kFiles[] = {"manifest.json", "master.json", "cpu65816.json",    "spc700.json",
                                  "ppu.json",      "dsp.json",    "wram.bin",         "spc-ram.bin",
                                  "vram.bin",      "cgram.bin",   "io-registers.bin", "oam.bin"};
constexpr size_t kFileCount = sizeof(kFiles) / sizeof(kFiles[0]);
constexpr size_t kFirstImage = 6;

std::map<std::string, std::vector<uint8_t>> s_baseline;
std::vector<uint8_t> s_console;  // the console before any import, as a state
qel_test::FuzzFolder* s_bundle = nullptr;  // rewrites only the files that change
std::vector<uint8_t> s_file;
std::vector<uint32_t> s_frame;
qel_test::ConsoleImage s_before, s_after;
bool s_before_taken = false;

void draw_lines() {
  Ppu* ppu = g_vexa->ppu;
  PpuSetExtraSpace(ppu, kPpuMaxExtra);
  PpuBeginDrawing(ppu, s_frame.data(), 448 * 4, kPpuRenderWidened);
  ppu_runLine(ppu, 0);
  for (int y = 1; y <= kPpuVisibleLines; y += 56) ppu_runLine(ppu, y);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qel_test::reset_runtime();
  if (VexaInit(nullptr, 0) == nullptr) abort();
  recomp_dispatch_set_view({qel_test::kBundleDispatchTable, std::size(qel_test::kBundleDispatchTable)});
  s_baseline = qel_test::BundleFiles().files();
  s_bundle = new qel_test::FuzzFolder("bundle");
  for (const auto& [name, bytes] : s_baseline) {
    if (s_bundle->put(name, bytes.data(), bytes.size()).empty()) abort();
  }
  s_console.resize(RtlSaveSnapshotToMemory(nullptr, 0));
  if (s_console.empty() || RtlSaveSnapshotToMemory(s_console.data(), s_console.size()) != s_console.size()) abort();
  s_frame.assign(448 * kPpuVisibleLines, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<qel_test::FuzzPart> parts = qel_test::fuzz_parts(data, size, kFileCount);
  for (size_t i = 0; i < kFileCount; ++i) {
    const std::vector<uint8_t>& baseline = s_baseline[kFiles[i]];
    const uint8_t* file = baseline.data();
    size_t length = baseline.size();
    if (i < parts.size()) {
      const qel_test::FuzzPart& part = parts[i];
      if (i < kFirstImage) {
        file = part.data;
        length = part.size;
      } else if (part.size > 0 && part.data[0] == 0) {
        s_file = baseline;
        memcpy(s_file.data(), part.data + 1, std::min(s_file.size(), part.size - 1));
        file = s_file.data();
      } else {
        file = part.size > 0 ? part.data + 1 : nullptr;
        length = part.size > 0 ? part.size - 1 : 0;
      }
    }
    if (s_bundle->put(kFiles[i], file, length).empty()) abort();
  }
  // The console as it was before this input: a refused import leaves it so,
  // an accepted one is followed by loading the first state again.
  if (!s_before_taken) s_before.capture();
  s_before_taken = true;
  char message[256] = "x";
  const bool imported = Qel1ImportQuorraState(s_bundle->path().c_str(), message, sizeof(message));
  if (imported != (message[0] == '\0')) abort();
  if (!imported) {
    s_after.capture();
    if (s_after.bytes != s_before.bytes) abort();
  } else {
    for (int i = 0; i < 1024; ++i) apu_cycle(g_vexa->apu);
    draw_lines();
    if (RtlLoadSnapshotFromMemory(s_console.data(), s_console.size()) != 1) abort();
    s_before_taken = false;
  }
  return 0;
}
