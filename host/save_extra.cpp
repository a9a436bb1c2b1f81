// The save-state extra data of the game.
//
// Layout, after the runtime's device blocks:
//   runner block (120 bytes), always;
//   widescreen block "QWS8" (104 bytes), written always, read for versions 8+;
//   the tile shadow's "WSSH" snapshot, when the block records a size;
//   the video snapshot "QVS1", when the block records a size.
// Whatever is missing, invalid or refused in the widescreen part is rebuilt
// from scratch after the load (Qel1OnStateLoaded). A runner block whose
// values could not have been written by this program makes the whole load
// fail: the CPU flag bytes select bodies and interpreter paths, and the call
// kind and resume address are used as they are.
#include "host/save_extra.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "host/env_switch.h"
#include "host/frame_composer.h"
#include "host/le_bytes.h"
#include "host/margin_proxy.h"
#include "host/qel1_game.h"
#include "host/video_host_state.h"
#include "host/ws_view.h"
#include "ppu/ppu.h"
#include "ppu/ws_shadow.h"
#include "runtime/cpu_memory.h"
#include "runtime/interp_bridge.h"
#include "runtime/rtl.h"
#include "runtime/saveload.h"
#include "runtime/vexa.h"

static_assert(std::endian::native == std::endian::little, "records are stored as held in memory");

using namespace qel1_le;

namespace {

// Runner block offsets.
constexpr size_t kRunCpu = 0;
constexpr size_t kRunResumePc = 56;
constexpr size_t kRunDeadline = 64;
constexpr size_t kRunMainCycles = 72;
constexpr size_t kRunApuPace = 80;
constexpr size_t kRunApuSyncCycles = 88;
constexpr size_t kRunApuSyncMaster = 96;
constexpr size_t kRunLastResult = 104;
constexpr size_t kRunFrameCounter = 108;
constexpr size_t kRunStarted = 112;
constexpr size_t kRunHdmaen = 113;
constexpr size_t kRunMemsel = 114;

// Widescreen block offsets.
constexpr uint8_t kWsMagic[4] = {'Q', 'W', 'S', '8'};
constexpr uint32_t kWsVersion = 1;
constexpr size_t kWsVersionAt = 4;
constexpr size_t kWsShadowSize = 8;
constexpr size_t kWsVideoSize = 12;
constexpr size_t kWsShadowLive = 16;
constexpr size_t kWsWorldValid = 17;
constexpr size_t kWsOriginValid = 19;
constexpr size_t kWsIdentityValid = 21;
constexpr size_t kWsResetPending = 22;
constexpr size_t kWsTerrainReady = 23;
constexpr size_t kWsDefinitionBank = 24;
constexpr size_t kWsDecodeX = 25;
constexpr size_t kWsDecodeY = 26;
constexpr size_t kWsBias = 28;
constexpr size_t kWsWorldX = 32;
constexpr size_t kWsWorldY = 40;
constexpr size_t kWsOriginX = 48;
constexpr size_t kWsOriginY = 56;
constexpr size_t kWsSourceLayout = 64;
constexpr size_t kWsGrace = 68;
constexpr size_t kWsIdentity = 72;
constexpr size_t kWsTerrainLayer = kWsIdentity + offsetof(Qel1SceneIdentity, terrain_layer);
static_assert(kWsTerrainLayer == 96);
static_assert(kWsIdentity + sizeof(Qel1SceneIdentity) == kQel1ExtraWidescreenSize);

// Video snapshot offsets.
constexpr uint8_t kVideoMagic[4] = {'Q', 'V', 'S', '1'};
constexpr size_t kVidVersion = 4;
constexpr size_t kVidTotal = 8;
constexpr size_t kVidTerrainReady = 12;
constexpr size_t kVidBaseline = 13;
constexpr size_t kVidContextValid = 14;
constexpr size_t kVidBias = 16;
constexpr size_t kVidPhases = 20;
constexpr size_t kVidContextMode = 228;
constexpr size_t kVidContextLevel = 230;
constexpr size_t kVidContextEntrance = 232;
constexpr size_t kVidCoverage = 240;
constexpr size_t kVidProxySize = 288;
constexpr size_t kVidProxy = 292;
constexpr size_t kVidUnique = kVidCoverage + offsetof(Qel1StreamCoverage, unique);
constexpr size_t kVidRequired = kVidCoverage + offsetof(Qel1StreamCoverage, required);
static_assert(kVidPhases + sizeof(Qel1PlacedActorState::phases) == kVidContextMode);
static_assert(kVidCoverage + sizeof(Qel1StreamCoverage) == kVidProxySize);
static_assert(kVidUnique == 256 && kVidRequired == 257);
static_assert(kVidProxy + kQel1VideoSnapshotProxyMax <= kQel1VideoSnapshotSize);
constexpr uint8_t kMaxCoverageCount = 64;

// Set by Qel1LoadExtra, consumed by Qel1OnStateLoaded of the same load. A
// refused load never reaches Qel1OnStateLoaded, and the runtime puts the live
// console back through Qel1LoadExtra, which sets it; Qel1SaveExtra clears it
// (see there).
uint8_t s_ws_block_restored = 0;

bool is_bit(uint8_t v) { return v <= 1; }

// Values that a block written by this program always has.
bool runner_block_sound(const uint8_t* block) {
  CpuState c;
  memcpy(&c, block + kRunCpu, sizeof(c));
  const uint8_t flags[] = {c.flag_m, c.flag_x, c.flag_e, c.flag_n, c.flag_v, c.flag_z, c.flag_c, c.flag_i, c.flag_d};
  for (uint8_t f : flags) {
    if (!is_bit(f)) return false;
  }
  if (c.call_kind != kCallKindOther && c.call_kind != kCallKindJsr && c.call_kind != kCallKindJsl) return false;
  return get32(block + kRunResumePc) <= 0xFFFFFF;
}

void fill_runner_block(uint8_t* block) {
  CpuState c = g_cpu;
  c.ram = nullptr;
  memcpy(block + kRunCpu, &c, sizeof(c));
  const Qel1FrameRunnerState r = Qel1GetFrameRunnerState();
  put32(block + kRunResumePc, r.resume_pc);
  put64(block + kRunDeadline, r.deadline);
  put64(block + kRunMainCycles, g_main_cpu_cycles_estimate);
  put64(block + kRunApuPace, g_apu_pace_cycles_estimate);
  put64(block + kRunApuSyncCycles, g_apu_last_sync_cycles);
  put64(block + kRunApuSyncMaster, g_apu_last_sync_master);
  put32(block + kRunLastResult, static_cast<uint32_t>(r.last_result));
  put32(block + kRunFrameCounter, vexa_frame_counter);
  block[kRunStarted] = r.started;
  block[kRunHdmaen] = g_vexarecomp_last_hdmaen;
  block[kRunMemsel] = g_memsel;
}

void apply_runner_block(const uint8_t* block) {
  memcpy(&g_cpu, block + kRunCpu, sizeof(g_cpu));
  g_cpu.ram = g_ram;
  Qel1FrameRunnerState r;
  r.started = block[kRunStarted] != 0 ? 1 : 0;
  r.deadline = get64(block + kRunDeadline);
  r.resume_pc = get32(block + kRunResumePc);
  r.last_result = static_cast<int32_t>(get32(block + kRunLastResult));
  Qel1SetFrameRunnerState(r);
  g_main_cpu_cycles_estimate = get64(block + kRunMainCycles);
  g_apu_pace_cycles_estimate = get64(block + kRunApuPace);
  g_apu_last_sync_cycles = get64(block + kRunApuSyncCycles);
  g_apu_last_sync_master = get64(block + kRunApuSyncMaster);
  vexa_frame_counter = get32(block + kRunFrameCounter);
  g_vexarecomp_last_hdmaen = block[kRunHdmaen];
  g_memsel = block[kRunMemsel];
}

void fill_widescreen_block(uint8_t* block) {
  const Qel1FrameComposerState& c = *Qel1VideoFrameComposer();
  memcpy(block, kWsMagic, sizeof(kWsMagic));
  put32(block + kWsVersionAt, kWsVersion);
  block[kWsShadowLive] = c.shadow_live;
  block[kWsWorldValid] = c.world_valid[0];
  block[kWsWorldValid + 1] = c.world_valid[1];
  block[kWsOriginValid] = c.origin_valid[0];
  block[kWsOriginValid + 1] = c.origin_valid[1];
  block[kWsIdentityValid] = c.identity_valid;
  block[kWsResetPending] = c.reset_pending;
  block[kWsTerrainReady] = static_cast<uint8_t>(Qel1VideoTerrainReady());
  block[kWsDefinitionBank] = c.definition_bank;
  block[kWsDecodeX] = static_cast<uint8_t>(c.decode_tile_offset_x);
  block[kWsDecodeY] = static_cast<uint8_t>(c.decode_tile_offset_y);
  put32(block + kWsBias, static_cast<uint32_t>(Qel1VideoPresentationBias()));
  for (int i = 0; i < 2; ++i) {
    put32(block + kWsWorldX + 4 * i, static_cast<uint32_t>(c.world_x[i]));
    put32(block + kWsWorldY + 4 * i, static_cast<uint32_t>(c.world_y[i]));
    put32(block + kWsOriginX + 4 * i, static_cast<uint32_t>(c.shadow_origin_x[i]));
    put32(block + kWsOriginY + 4 * i, static_cast<uint32_t>(c.shadow_origin_y[i]));
  }
  put32(block + kWsSourceLayout, static_cast<uint32_t>(c.source_layout));
  put32(block + kWsGrace, static_cast<uint32_t>(c.grace));
  memcpy(block + kWsIdentity, &c.identity, sizeof(c.identity));
}

bool widescreen_block_acceptable(const uint8_t* block) {
  const uint32_t shadow = get32(block + kWsShadowSize);
  const uint32_t video = get32(block + kWsVideoSize);
  const uint8_t layer = block[kWsTerrainLayer];
  return memcmp(block, kWsMagic, sizeof(kWsMagic)) == 0 && get32(block + kWsVersionAt) == kWsVersion &&
         get32(block + kWsSourceLayout) <= 2 && get32(block + kWsGrace) <= 2 && shadow >= 1 &&
         shadow <= kQel1ShadowSnapshotMax && video >= 1 && video <= kQel1VideoSnapshotMax &&
         (layer <= 3 || layer == 255);
}

void apply_widescreen_block(const uint8_t* block) {
  Qel1FrameComposerState& c = *Qel1VideoFrameComposer();
  c.shadow_live = block[kWsShadowLive] != 0;
  c.world_valid[0] = block[kWsWorldValid] != 0;
  c.world_valid[1] = block[kWsWorldValid + 1] != 0;
  c.origin_valid[0] = block[kWsOriginValid] != 0;
  c.origin_valid[1] = block[kWsOriginValid + 1] != 0;
  c.identity_valid = block[kWsIdentityValid] != 0;
  c.reset_pending = block[kWsResetPending] != 0;
  c.definition_bank = block[kWsDefinitionBank];
  c.decode_tile_offset_x = static_cast<int8_t>(block[kWsDecodeX]);
  c.decode_tile_offset_y = static_cast<int8_t>(block[kWsDecodeY]);
  for (int i = 0; i < 2; ++i) {
    c.world_x[i] = static_cast<int32_t>(get32(block + kWsWorldX + 4 * i));
    c.world_y[i] = static_cast<int32_t>(get32(block + kWsWorldY + 4 * i));
    c.shadow_origin_x[i] = static_cast<int32_t>(get32(block + kWsOriginX + 4 * i));
    c.shadow_origin_y[i] = static_cast<int32_t>(get32(block + kWsOriginY + 4 * i));
  }
  c.source_layout = static_cast<int32_t>(get32(block + kWsSourceLayout));
  c.grace = static_cast<int32_t>(get32(block + kWsGrace));
  // A source without its definition bank cannot be decoded: drop it.
  if (c.source_layout != 0 && c.definition_bank == 0) {
    c.shadow_live = 0;
    c.source_layout = 0;
    c.grace = 0;
    c.decode_tile_offset_x = 0;
    c.decode_tile_offset_y = 0;
  }
  memcpy(&c.identity, block + kWsIdentity, sizeof(c.identity));
  Qel1VideoSetPresentationBias(static_cast<int32_t>(get32(block + kWsBias)));
  Qel1VideoSetTerrainReady(block[kWsTerrainReady] != 0);
}

// Reads the widescreen part of a version 8+ state; true when it was restored.
bool load_widescreen(SaveLoadStream* stream) {
  uint8_t block[kQel1ExtraWidescreenSize] = {};
  saveload_transfer(stream, block, sizeof(block));
  if (!widescreen_block_acceptable(block)) return false;
  const uint32_t shadow_size = get32(block + kWsShadowSize);
  const uint32_t video_size = get32(block + kWsVideoSize);
  uint8_t* shadow = static_cast<uint8_t*>(malloc(shadow_size));
  uint8_t* video = static_cast<uint8_t*>(malloc(video_size));
  bool ok = shadow != nullptr && video != nullptr;
  if (ok) {
    saveload_transfer(stream, shadow, shadow_size);
    saveload_transfer(stream, video, video_size);
    // Nothing from a stream that failed on the way is applied.
    ok = !stream->error && WsShadowSnapshotLoad(shadow, shadow_size) &&
         Qel1VideoSnapshotLoad(video, video_size) != 0;
  }
  free(shadow);
  free(video);
  if (ok) apply_widescreen_block(block);
  return ok;
}

}  // namespace

size_t Qel1VideoSnapshotSize() { return kQel1VideoSnapshotSize; }

int Qel1VideoSnapshotSave(void* buffer, size_t capacity) {
  if (buffer == nullptr || capacity < kQel1VideoSnapshotSize) return 0;
  const size_t proxy_size = Qel1MarginProxySnapshotSize();
  if (proxy_size > kQel1VideoSnapshotProxyMax) return 0;
  uint8_t image[kQel1VideoSnapshotSize] = {};
  const Qel1PlacedActorState& pa = g_qel1_placed_actors;
  memcpy(image, kVideoMagic, sizeof(kVideoMagic));
  put32(image + kVidVersion, 2);
  put32(image + kVidTotal, kQel1VideoSnapshotSize);
  image[kVidTerrainReady] = static_cast<uint8_t>(Qel1VideoTerrainReady());
  image[kVidBaseline] = pa.baseline_taken;
  image[kVidContextValid] = pa.context_valid;
  put32(image + kVidBias, static_cast<uint32_t>(Qel1VideoPresentationBias()));
  memcpy(image + kVidPhases, pa.phases, sizeof(pa.phases));
  put16(image + kVidContextMode, pa.context_mode);
  put16(image + kVidContextLevel, pa.context_level);
  put16(image + kVidContextEntrance, pa.context_entrance);
  memcpy(image + kVidCoverage, &g_qel1_stream_coverage, sizeof(g_qel1_stream_coverage));
  put32(image + kVidProxySize, static_cast<uint32_t>(proxy_size));
  if (!Qel1MarginProxySnapshotSave(image + kVidProxy, proxy_size)) return 0;
  memcpy(buffer, image, sizeof(image));
  return 1;
}

int Qel1VideoSnapshotLoad(const void* buffer, size_t size) {
  if (buffer == nullptr) return 0;
  const uint8_t* b = static_cast<const uint8_t*>(buffer);
  if (size == kQel1VideoSnapshotSize) {
    if (memcmp(b, kVideoMagic, sizeof(kVideoMagic)) != 0 || get32(b + kVidVersion) != 2 ||
        get32(b + kVidTotal) != kQel1VideoSnapshotSize) {
      return 0;
    }
    const uint32_t proxy_size = get32(b + kVidProxySize);
    if (proxy_size != Qel1MarginProxySnapshotSize() || proxy_size > kQel1VideoSnapshotProxyMax) return 0;
    if (b[kVidUnique] > kMaxCoverageCount || b[kVidRequired] > kMaxCoverageCount) return 0;
    if (!Qel1MarginProxySnapshotLoad(b + kVidProxy, proxy_size)) return 0;
  } else if (size == kQel1VideoSnapshotV1Size) {
    if (memcmp(b, kVideoMagic, sizeof(kVideoMagic)) != 0 || get32(b + kVidVersion) != 1 ||
        get32(b + kVidTotal) != kQel1VideoSnapshotV1Size) {
      return 0;
    }
    // Older snapshots carry no proxies.
    Qel1MarginProxyReset();
    if (b[kVidUnique] > kMaxCoverageCount || b[kVidRequired] > kMaxCoverageCount) return 0;
  } else {
    return 0;
  }

  Qel1PlacedActorState& pa = g_qel1_placed_actors;
  memcpy(pa.phases, b + kVidPhases, sizeof(pa.phases));
  pa.baseline_taken = b[kVidBaseline] != 0;
  pa.context_valid = b[kVidContextValid] != 0;
  pa.context_mode = get16(b + kVidContextMode);
  pa.context_level = get16(b + kVidContextLevel);
  pa.context_entrance = get16(b + kVidContextEntrance);
  memcpy(&g_qel1_stream_coverage, b + kVidCoverage, sizeof(g_qel1_stream_coverage));
  Qel1VideoSetTerrainReady(b[kVidTerrainReady] != 0);
  Qel1VideoSetPresentationBias(static_cast<int32_t>(get32(b + kVidBias)));
  pa.pending_snapshot = 0;
  pa.pending_slot = 0;
  memset(pa.reported_once, 0, sizeof(pa.reported_once));
  return 1;
}

void Qel1SaveExtra(SaveLoadStream* stream) {
  // No load is under way while the extra data is saved, so a set flag is the
  // one left by the restore after a refused load. The runtime saves the live
  // extra data at the start of every load: without this, a following load
  // that carries no extra data (version 4, or a state ending after the
  // devices) would keep the stale widescreen state instead of resetting it.
  s_ws_block_restored = 0;
  uint8_t runner[kQel1ExtraRunnerSize] = {};
  fill_runner_block(runner);
  saveload_transfer(stream, runner, sizeof(runner));

  uint8_t block[kQel1ExtraWidescreenSize] = {};
  fill_widescreen_block(block);

  uint8_t* shadow = nullptr;
  size_t shadow_size = WsShadowSnapshotSize();
  if (shadow_size >= 1 && shadow_size <= kQel1ShadowSnapshotMax) {
    shadow = static_cast<uint8_t*>(malloc(shadow_size));
    if (shadow == nullptr || !WsShadowSnapshotSave(shadow, shadow_size)) {
      free(shadow);
      shadow = nullptr;
    }
  }
  if (shadow == nullptr) shadow_size = 0;
  put32(block + kWsShadowSize, static_cast<uint32_t>(shadow_size));

  uint8_t video[kQel1VideoSnapshotSize];
  const size_t video_size = Qel1VideoSnapshotSave(video, sizeof(video)) ? kQel1VideoSnapshotSize : 0;
  put32(block + kWsVideoSize, static_cast<uint32_t>(video_size));

  saveload_transfer(stream, block, sizeof(block));
  if (shadow_size != 0) saveload_transfer(stream, shadow, shadow_size);
  if (video_size != 0) saveload_transfer(stream, video, video_size);
  free(shadow);
}

void Qel1LoadExtra(SaveLoadStream* stream, int version) {
  s_ws_block_restored = 0;
  uint8_t runner[kQel1ExtraRunnerSize] = {};
  saveload_transfer(stream, runner, sizeof(runner));
  if (!runner_block_sound(runner)) {
    // The runtime restores the console it had before this load.
    stream->error = 1;
    return;
  }
  apply_runner_block(runner);
  if (version < 8) return;
  s_ws_block_restored = load_widescreen(stream) ? 1 : 0;
}

void Qel1OnStateLoaded(int version) {
  g_cpu.ram = g_ram;
  g_apu_last_sync_master = g_cpu.master_clock;
  if (g_vexa != nullptr) g_vexa->beam_sync_clock = g_cpu.master_clock;
  interp_bridge_set_master_deadline(0);

  // States up to version 8 do not carry the VRAM address step settings: use
  // those of $2115 = $80 (step 1 after the high byte, no remapping).
  if (version <= 8 && g_ppu != nullptr) {
    g_ppu->vram_increment_high = 1;
    g_ppu->vram_remap_mode = 0;
    g_ppu->vram_increment = 1;
  }

  const bool cold = qel1_env_on("QEL1_WS_COLD_STATE_LOAD");
  if (!cold && s_ws_block_restored) {
    s_ws_block_restored = 0;
    return;
  }
  Qel1ResetWidescreenShadow();
  Qel1VideoResetPlacedActorPhases();
  s_ws_block_restored = 0;
}

bool Qel1ExtraWidescreenRestored() { return s_ws_block_restored != 0; }

void save_extra_reset_process_state_for_tests() { s_ws_block_restored = 0; }
