// Placeholders for the parts around the game integration that are built in
// later steps: the streaming hooks' camera-initialisation pair (complete, so
// that the interpreter hooks behave as in the game), the prefetch guard's
// per-frame observation, the margin proxies' snapshot (an empty proxy set),
// HD replacement (off) and the widescreen trace (not configured).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/env_switch.h"
#include "host/frame_composer.h"
#include "host/hd_scene.h"
#include "host/le_bytes.h"
#include "host/margin_proxy.h"
#include "host/prefetch_guard.h"
#include "host/ws_hooks.h"
#include "host/ws_trace.h"
#include "host/ws_view.h"

// ---- widescreen streaming hooks: the camera initialisation ----

namespace {

uint16_t wram_word(uint32_t offset) { return static_cast<uint16_t>(g_ram[offset] | g_ram[offset + 1] << 8); }

bool experimental_widening() { return qel1_env_on("QEL1_ENABLE_EXPERIMENTAL_CARTRIDGE_WIDENING"); }
bool stream_debug() { return qel1_env_is_one("QEL1_STREAM_DEBUG"); }

// Every scene but mode 1, level 9, entrance 6.
bool scene_eligible() { return !(wram_word(0x0032) == 1 && wram_word(0x0030) == 9 && wram_word(0x003E) == 6); }

}  // namespace

uint16_t Qel1VideoInitialBackstep(CpuState* cpu, uint16_t native) {
  const bool eligible = scene_eligible();
  const bool wide = g_ws_active != 0 && cpu != nullptr && experimental_widening() && eligible;
  if (stream_debug()) {
    fprintf(stderr, "stream: backstep native=%04x wide=%u scene_eligible=%u\n", native, wide ? 1u : 0u,
            eligible ? 1u : 0u);
  }
  if (!wide) return native;
  if (native == 256) return 368;
  if (native == 264) return 376;
  return native;
}

uint16_t Qel1VideoInitialColumnCount(CpuState* cpu, uint16_t native) {
  const bool eligible = scene_eligible();
  const bool wide = g_ws_active != 0 && cpu != nullptr && experimental_widening() && eligible;
  const bool debug = stream_debug();
  if (debug) {
    fprintf(stderr, "stream: count native=%04x wide=%u scene_eligible=%u\n", native, wide ? 1u : 0u,
            eligible ? 1u : 0u);
  }
  Qel1StreamCoverage& c = g_qel1_stream_coverage;
  c.initial_count_calls += 1;
  if (!wide) {
    c.initial_count_rejected += 1;
    return native;
  }
  if (native != 32 && native != 33) return native;
  const uint8_t required = native == 32 ? 46 : 47;
  const uint32_t calls = c.initial_count_calls, rejected = c.initial_count_rejected, selects = c.selector_calls;
  c = Qel1StreamCoverage{};
  c.initial_count_calls = calls;
  c.initial_count_rejected = rejected;
  c.selector_calls = selects;
  c.required = required;
  if (debug) {
    fprintf(stderr, "stream: begin required=%u mode=%04x level=%04x entrance=%04x\n", required, wram_word(0x0032),
            wram_word(0x0030), wram_word(0x003E));
  }
  return required;
}

// ---- placed-actor prefetch guard ----

void Qel1VideoObserveActorPool(const uint8_t*) {}

// ---- margin proxies: no proxies yet, but a blob of the final layout ----

namespace {
constexpr size_t kProxyBlobSize = 920;
constexpr uint8_t kProxyHeader[16] = {'M', 'P', 'X', '1', 1, 0, 0, 0, 0x98, 0x03, 0, 0, 8, 0, 0, 0};
constexpr size_t kProxySceneValid = 22;
}  // namespace

void Qel1MarginProxyReset() {}

size_t Qel1MarginProxySnapshotSize() { return kProxyBlobSize; }

bool Qel1MarginProxySnapshotSave(void* buffer, size_t size) {
  if (buffer == nullptr || size < kProxyBlobSize) return false;
  memset(buffer, 0, kProxyBlobSize);
  memcpy(buffer, kProxyHeader, sizeof(kProxyHeader));
  return true;
}

bool Qel1MarginProxySnapshotLoad(const void* blob, size_t size) {
  if (blob == nullptr || size != kProxyBlobSize) return false;
  const uint8_t* b = static_cast<const uint8_t*>(blob);
  return memcmp(b, kProxyHeader, sizeof(kProxyHeader)) == 0 && qel1_le::get16(b + kProxySceneValid) < 2;
}

// ---- HD replacement: off ----

bool Qel1HdPrepare(Ppu*, const uint8_t*, int32_t) { return false; }
void Qel1HdCaptureLine(Ppu*, int) {}
void Qel1HdFinish(Ppu*) {}

// ---- widescreen trace: not configured ----

bool Qel1WsTraceEnabled() { return false; }
void Qel1WsTraceEmit(const Qel1WsTraceRecord*) {}
