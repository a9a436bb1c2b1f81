#include "testsupport/state_fuzz.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "audio/apu.h"
#include "audio/dsp.h"
#include "audio/spc.h"
#include "ppu/ppu.h"
#include "runtime/cart.h"
#include "runtime/hash.h"
#include "runtime/rtl.h"
#include "runtime/saveload.h"
#include "runtime/savestate.h"
#include "runtime/vexa.h"
#include "testsupport/rom_image.h"
#include "testsupport/state_layout.h"
#include "testsupport/test_env.h"

namespace qel_test {

namespace {

using Bytes = std::vector<uint8_t>;

// The game's extra data: a length byte and that many bytes; eight of them
// carry the frame counter and a game value.
uint32_t s_game_value = 0;

void fuzz_save_extra(SaveLoadStream* s) {
  uint8_t length = 8;
  saveload_transfer(s, &length, 1);
  saveload_transfer(s, &vexa_frame_counter, 4);
  saveload_transfer(s, &s_game_value, 4);
}

void fuzz_load_extra(SaveLoadStream* s, int) {
  uint8_t length = 0;
  saveload_transfer(s, &length, 1);
  uint8_t bytes[255];
  saveload_transfer(s, bytes, length);
  if (s->error || length != 8) return;
  memcpy(&vexa_frame_counter, bytes, 4);
  memcpy(&s_game_value, bytes + 4, 4);
}

const RtlGameInfo kFuzzGame = {"FuzzGame", nullptr, nullptr, nullptr, "fz", fuzz_save_extra, fuzz_load_extra, nullptr};

// A state saved into memory that is kept from one save to the next.
struct SavedState {
  Bytes bytes;  // never shrinks
  size_t length = 0;
  bool operator==(const SavedState& other) const {
    return length == other.length && memcmp(bytes.data(), other.bytes.data(), length) == 0;
  }
};

Bytes s_baseline;             // the baseline state
SavedState s_baseline_saved;  // what the console saves right after loading it
Bytes s_input;                // the baseline, edited in place for one input
SavedState s_saved[2];        // saves of the console after a load
bool s_console_is_baseline = false;
std::vector<uint32_t> s_frame;
constexpr int kFramePitch = 448;

// The console's state into out; false when it does not save.
bool save_into(SavedState* out) {
  out->length = out->bytes.empty() ? 0 : RtlSaveSnapshotToMemory(out->bytes.data(), out->bytes.size());
  if (out->length == 0) {
    const size_t needed = RtlSaveSnapshotToMemory(nullptr, 0);
    out->bytes.resize(needed + needed / 4);
    out->length = RtlSaveSnapshotToMemory(out->bytes.data(), out->bytes.size());
  }
  return out->length != 0;
}

Bytes save_state() {
  SavedState state;
  if (!save_into(&state)) return {};
  state.bytes.resize(state.length);
  return state.bytes;
}

void set_up_activity() {
  std::mt19937 rng(1);
  VexaSystem* v = g_vexa;
  // Picture: mode 1 with every layer and sprites on, random memories.
  for (uint8_t* p = reinterpret_cast<uint8_t*>(&v->ppu->mem); p < reinterpret_cast<uint8_t*>(&v->ppu->mem + 1); ++p) {
    *p = static_cast<uint8_t>(rng());
  }
  const uint8_t writes[][2] = {{0x00, 0x0F}, {0x05, 0x09}, {0x07, 0x10}, {0x08, 0x20}, {0x09, 0x30},
                               {0x0B, 0x21}, {0x0C, 0x03}, {0x2C, 0x1F}, {0x2D, 0x04}, {0x31, 0x22}};
  for (const auto& w : writes) ppu_write(v->ppu, w[0], w[1]);
  // Sound: random audio RAM, every voice keyed on, echo on, the SPC700 idling.
  Apu* apu = v->apu;
  for (uint8_t& b : apu->ram) b = static_cast<uint8_t>(rng());
  apu->ram[0x0200] = 0x2F;
  apu->ram[0x0201] = 0xFE;
  apu->ipl_mapped = 0;
  apu->spc->pc = 0x0200;
  const uint8_t dsp_writes[][2] = {{0x6C, 0x00}, {0x5D, 0x01}, {0x6D, 0x40}, {0x7D, 0x02}, {0x0C, 0x60},
                                   {0x1C, 0x60}, {0x2C, 0x40}, {0x3C, 0x40}, {0x4D, 0xFF}, {0x0D, 0x30}};
  for (const auto& w : dsp_writes) dsp_write(apu->dsp, w[0], w[1]);
  for (int voice = 0; voice < 8; ++voice) {
    const uint8_t base = static_cast<uint8_t>(voice << 4);
    dsp_write(apu->dsp, base | 0x0, 0x40);
    dsp_write(apu->dsp, base | 0x1, 0x40);
    dsp_write(apu->dsp, base | 0x3, static_cast<uint8_t>(0x08 + voice));
    dsp_write(apu->dsp, base | 0x4, static_cast<uint8_t>(voice));
    dsp_write(apu->dsp, base | 0x5, 0x8F);
    dsp_write(apu->dsp, base | 0xF, static_cast<uint8_t>(rng()));
  }
  dsp_write(apu->dsp, 0x4C, 0xFF);
  for (uint32_t i = 0; i < v->cart->ram_size; ++i) v->cart->ram[i] = static_cast<uint8_t>(rng());
  for (uint32_t i = 0; i < kWramSize; ++i) v->ram[i] = static_cast<uint8_t>(rng());
  s_game_value = 0x1234567;
}

// Regions of the baseline state that an edit aims at, so that small blocks
// (registers, latches, counters) are hit as often as the large memories.
struct Region {
  size_t first;
  size_t length;
};

std::vector<Region> state_regions(const StateLayout& at, size_t size) {
  return {
      {0, 16},                                       // header: magic, version, payload length, checksum
      {StateLayout::kCpu, 24},                       // CPU registers
      {StateLayout::kApu, 65536},                    // audio RAM
      {StateLayout::kApuTail, 40},                   // audio processor registers
      {StateLayout::kDsp, 884},                      // S-DSP registers, voices, echo
      {StateLayout::kDspCounts, 12},                 // S-DSP ring counts
      {StateLayout::kSpc, 15},                       // SPC700
      {StateLayout::kDma, 216},                      // DMA
      {StateLayout::kPpu, 72},                       // picture unit tag and registers
      {StateLayout::kPpuMemories, 66592},            // picture unit memories
      {StateLayout::kPpi, 46},                       // picture unit latches
      {StateLayout::kSram, at.sram},                 // save RAM
      {at.timing(), 40},                             // timing
      {at.wram(), 131072},                           // WRAM
      {at.wram_port(), 11},                          // WRAM port, joypads
      {at.image(), 40},                              // the image's identity
      {at.extra(), size > at.extra() ? size - at.extra() : 1},  // the game's data
      {0, size},                                     // anywhere
  };
}

struct StateView {
  const uint8_t* data;
  size_t size;
};

std::vector<Region> s_regions;                    // of the baseline
std::vector<std::pair<size_t, uint8_t>> s_undo;  // edited bytes of s_input and their baseline values

// The state the input stands for: the input itself, or s_input (which holds
// the baseline between inputs) edited in place until undo_edits.
StateView build_input(const uint8_t* data, size_t size) {
  if (size == 0) return {s_baseline.data(), s_baseline.size()};
  if (data[0] & 1) return {data + 1, size - 1};
  Bytes& state = s_input;
  const auto set = [](size_t offset, uint8_t value) {
    s_undo.emplace_back(offset, s_input[offset]);
    s_input[offset] = value;
  };
  if (size >= 2 && data[1] != 0) set(4, static_cast<uint8_t>(data[1] % 13));
  bool seal_edited = false;
  for (size_t i = 5; i + 4 <= size; i += 4) {
    const Region& r = s_regions[data[i] % s_regions.size()];
    const size_t offset = r.first + (data[i + 1] | data[i + 2] << 8) % r.length;
    if (offset < state.size()) set(offset, data[i + 3]);
    seal_edited |= offset >= StateLayout::kLength && offset < StateLayout::kCpu;
  }
  // Edits reach the device loaders of a checksummed version only with a
  // checksum that matches them; an input that edits the length or the
  // checksum itself meets the loader's check of them.
  const uint32_t version = static_cast<uint32_t>(state[4] | state[5] << 8 | state[6] << 16) |
                           static_cast<uint32_t>(state[7]) << 24;
  if (!seal_edited && version >= kStateVersionChecksum && !s_undo.empty()) {
    const uint32_t sum = lane_checksum32(state.data() + StateLayout::kCpu, state.size() - StateLayout::kCpu);
    const uint32_t payload = static_cast<uint32_t>(state.size() - StateLayout::kCpu);
    for (int i = 0; i < 4; ++i) {
      set(StateLayout::kLength + i, static_cast<uint8_t>(payload >> (8 * i)));
      set(StateLayout::kChecksum + i, static_cast<uint8_t>(sum >> (8 * i)));
    }
  }
  size_t length = state.size();
  if (size >= 5) {
    const size_t cut = data[2] | data[3] << 8 | data[4] << 16;
    if (cut != 0 && cut < length) length = cut;
  }
  return {state.data(), length};
}

void undo_edits() {
  for (auto it = s_undo.rbegin(); it != s_undo.rend(); ++it) s_input[it->first] = it->second;
  s_undo.clear();
}

// Audio clocks run after each load: 32 S-DSP samples, enough for every voice
// to decode two sample blocks and for the echo to read and write its ring.
constexpr int kApuClocksPerInput = 1024;

void run_audio() {
  Apu* apu = g_vexa->apu;
  for (int i = 0; i < kApuClocksPerInput; ++i) apu_cycle(apu);
}

void draw_lines() {
  Ppu* ppu = g_vexa->ppu;
  PpuSetExtraSpace(ppu, kPpuMaxExtra);
  PpuBeginDrawing(ppu, s_frame.data(), kFramePitch * 4, kPpuRenderWidened | kPpuRenderSpriteLimitsGrow);
  // Line 0 and four lines spread over the picture: the lines differ only by
  // the line number the renderer sees, and drawing dominates the time of an
  // input.
  ppu_runLine(ppu, 0);
  for (int y = 1; y <= kPpuVisibleLines; y += 56) ppu_runLine(ppu, y);
}

bool fail(const char* what) {
  fprintf(stderr, "[state-fuzz] %s\n", what);
  return false;
}

}  // namespace

void state_fuzz_init() {
  reset_runtime();
  RtlRegisterGame(&kFuzzGame);
  RomImage image;
  image.set_sram_size_code(3);
  const Bytes bytes = image.bytes();
  if (VexaInit(bytes.data(), static_cast<uint32_t>(bytes.size())) == nullptr) {
    fprintf(stderr, "[state-fuzz] no console\n");
    return;
  }
  native_cpu();
  set_up_activity();
  for (int i = 0; i < 2; ++i) RtlRunFrame(0);
  s_baseline = save_state();
  if (!s_baseline.empty() && RtlLoadSnapshotFromMemory(s_baseline.data(), s_baseline.size()) == 1) {
    s_console_is_baseline = save_into(&s_baseline_saved);
  }
  s_input = s_baseline;
  s_regions = state_regions(StateLayout{g_vexa->cart->ram_size}, s_baseline.size());
  s_undo.reserve(4096);
  s_frame.assign(static_cast<size_t>(kFramePitch) * kPpuVisibleLines, 0);
}

bool state_fuzz_one(const uint8_t* data, size_t size) {
  if (g_vexa == nullptr || s_baseline_saved.length == 0) return fail("not initialised");
  // A refused load leaves the baseline in place (checked below), so only an
  // accepted one needs it loaded again.
  if (!s_console_is_baseline) {
    if (RtlLoadSnapshotFromMemory(s_baseline.data(), s_baseline.size()) != 1) return fail("baseline refused");
    s_console_is_baseline = true;
  }
  const StateView input = build_input(data, size);
  const int loaded_input = RtlLoadSnapshotFromMemory(input.data, input.size);
  undo_edits();
  if (loaded_input != 1) {
    // The console must be the baseline still; running it would only repeat
    // what the baseline input runs.
    if (!save_into(&s_saved[0]) || !(s_saved[0] == s_baseline_saved)) {
      s_console_is_baseline = false;
      return fail("refused load changed the console");
    }
    return true;
  }
  s_console_is_baseline = false;
  SavedState& loaded = s_saved[0];
  SavedState& again = s_saved[1];
  if (!save_into(&loaded)) return fail("loaded console does not save");
  if (RtlLoadSnapshotFromMemory(loaded.bytes.data(), loaded.length) != 1) return fail("saved state refused");
  if (!save_into(&again) || !(again == loaded)) return fail("save, load, save differs");
  run_audio();
  draw_lines();
  return true;
}

void state_fuzz_shutdown() {
  vexa_free(g_vexa);
  g_vexa = nullptr;
  s_baseline.clear();
  s_baseline_saved = SavedState{};
  s_input.clear();
  s_console_is_baseline = false;
}

}  // namespace qel_test
