// Save states: layout and sizes, bit-identical round trips, the older layouts,
// refusal of bad, truncated and corrupt states with the console untouched, the
// audio resynchronisation, slot files, and "save.srm" with its backup and the
// migration of the older location.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/apu.h"
#include "audio/audio_output.h"
#include "audio/dsp.h"
#include "audio/spc.h"
#include "ppu/ppu.h"
#include "runtime/cart.h"
#include "runtime/dma.h"
#include "runtime/hash.h"
#include "runtime/rtl.h"
#include "runtime/saveload.h"
#include "runtime/savestate.h"
#include "runtime/vexa.h"
#include "testsupport/named_pipe.h"
#include "testsupport/rom_image.h"
#include "testsupport/state_layout.h"
#include "testsupport/test_env.h"
#include "testsupport/test_terminal.h"
#include "testsupport/write_faults.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Layout = qel_test::StateLayout;

// The same state in an older layout: no payload length and checksum below
// 11, no image identity below 10, no picture-unit latches below 9, no serial
// joypad bytes below 7, the 48-byte timing block below 6.
Bytes to_version(const Bytes& current, const Layout& at, uint32_t version) {
  const Bytes v10 = qel_test::state_without_checksum(current);
  if (version == 10) return v10;
  // Without the checksum every block starts 8 bytes earlier.
  constexpr size_t kShift = kStateChecksumHeaderSize - kStateHeaderSize;
  const auto at10 = [&](size_t offset) { return v10.begin() + static_cast<long>(offset - kShift); };
  // Version 9: the same offsets up to the joypads, the game's data right after them.
  Bytes v9(v10.begin(), at10(at.image()));
  v9.insert(v9.end(), at10(at.extra()), v10.end());
  const auto at9 = [&](size_t offset) { return v9.begin() + static_cast<long>(offset - kShift); };
  Bytes out(v9.begin(), at9(at.kPpi));
  if (version >= 9) out.insert(out.end(), at9(at.kPpi), at9(at.kSram));
  out.insert(out.end(), at9(at.kSram), at9(at.timing()));
  const auto timing = at9(at.timing());
  if (version >= 6) {
    out.insert(out.end(), timing, timing + 40);
  } else {
    out.insert(out.end(), timing, timing + 4);
    out.insert(out.end(), 12, 0xEE);  // reserved, ignored
    out.insert(out.end(), timing + 8, timing + 40);
  }
  out.insert(out.end(), at9(at.wram()), at9(at.joypads()));
  if (version >= 7) out.insert(out.end(), at9(at.joypads()), at9(at.image()));
  out.insert(out.end(), at9(at.image()), v9.end());
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(version >> (8 * i));
  return out;
}

// What the lines about "save.srm" say after its path when a folder or a named
// pipe holds the name.
const std::string kFolderThere =
    ": a folder stands there, not a save file (remove or rename it so the game can write its save there)";
const std::string kPipeThere =
    ": a named pipe stands there, not a save file (remove or rename it so the game can write its save there)";

// A game whose extra data is a length-prefixed block holding the frame counter.
struct GameLog {
  int load_extra_calls = 0;
  int load_extra_version = -1;
  int loaded_calls = 0;
  int loaded_version = -1;
};
GameLog g_log;

void save_counter(SaveLoadStream* s) {
  uint8_t length = 4;
  saveload_transfer(s, &length, 1);
  saveload_transfer(s, &vexa_frame_counter, 4);
}
void load_counter(SaveLoadStream* s, int version) {
  ++g_log.load_extra_calls;
  g_log.load_extra_version = version;
  uint8_t length = 0;
  saveload_transfer(s, &length, 1);
  uint8_t bytes[255] = {};
  saveload_transfer(s, bytes, length);
  if (!s->error && length == 4) memcpy(&vexa_frame_counter, bytes, 4);
}
void state_loaded(int version) {
  ++g_log.loaded_calls;
  g_log.loaded_version = version;
}
const RtlGameInfo kGame = {"Quillo", nullptr, nullptr, nullptr, "ql", save_counter, load_counter, state_loaded};

// Everything a state holds, captured from the live console.
struct Captured {
  CpuRegisterFile cpu;
  Bytes apu_ram;
  uint8_t ipl, dsp_address, opcode_cycles_left;
  uint32_t clock;
  uint8_t in[6], out[4];
  ApuTimer timers[3];
  std::unique_ptr<DspState> dsp;
  uint8_t spc[15];
  Bytes dma;
  PpuRegisters ppu_regs;
  std::unique_ptr<PpuMemories> ppu_mem;
  std::vector<int64_t> ppu_latches;
  Bytes sram;
  VexaTiming timing;
  uint32_t wram_port;
  uint8_t joy[7];
  Bytes wram;
};

std::vector<int64_t> ppu_latches(const Ppu* p) {
  return {p->vram_address,    p->vram_increment_high, p->vram_remap_mode, p->vram_increment,  p->vram_read_buffer,
          p->cgram_address,   p->cgram_second_byte,   p->cgram_latch,     p->oam_address,     p->oam_high_table,
          p->oam_second_byte, p->oam_latch,           p->time_over,       p->range_over,      p->scroll_latch,
          p->hscroll_latch,   p->mosaic_start_line,   p->mode7_latch,     p->mode7_origin_x,  p->mode7_origin_y,
          p->frame_field,     p->overscan,            p->interlace,       p->h_counter_latch, p->v_counter_latch,
          p->h_counter_second, p->v_counter_second,   p->counters_latched};
}

Captured capture_console() {
  const VexaSystem* v = g_vexa;
  Captured c;
  c.cpu = *v->cpu;
  c.apu_ram.assign(v->apu->ram, v->apu->ram + 0x10000);
  c.ipl = v->apu->ipl_mapped;
  c.dsp_address = v->apu->dsp_address;
  c.opcode_cycles_left = v->apu->opcode_cycles_left;
  c.clock = v->apu->clock;
  memcpy(c.in, v->apu->input_ports, 6);
  memcpy(c.out, v->apu->output_ports, 4);
  memcpy(c.timers, v->apu->timers, sizeof(c.timers));
  c.dsp = std::make_unique<DspState>(v->apu->dsp->st);
  const Spc* s = v->apu->spc;
  const uint8_t spc[15] = {s->a, s->x, s->y, s->sp, static_cast<uint8_t>(s->pc), static_cast<uint8_t>(s->pc >> 8),
                           s->c, s->z, s->v, s->n, s->i, s->h, s->p, s->b, s->stopped};
  memcpy(c.spc, spc, sizeof(spc));
  const uint8_t* dma = reinterpret_cast<const uint8_t*>(v->dma->channel);
  c.dma.assign(dma, dma + kDmaSavedSize);
  c.ppu_regs = v->ppu->regs;
  c.ppu_mem = std::make_unique<PpuMemories>(v->ppu->mem);
  c.ppu_latches = ppu_latches(v->ppu);
  c.sram.assign(v->cart->ram, v->cart->ram + v->cart->ram_size);
  c.timing = v->timing;
  c.wram_port = v->wram_port_address;
  const uint8_t joy[7] = {v->joy_strobe, v->joy_read_count[0], v->joy_read_count[1],
                          static_cast<uint8_t>(v->joy_latch[0]), static_cast<uint8_t>(v->joy_latch[0] >> 8),
                          static_cast<uint8_t>(v->joy_latch[1]), static_cast<uint8_t>(v->joy_latch[1] >> 8)};
  memcpy(c.joy, joy, sizeof(joy));
  c.wram.assign(v->ram, v->ram + kWramSize);
  return c;
}

void expect_same_console(const Captured& a, const Captured& b, bool with_ppu_latches = true) {
  EXPECT_EQ(memcmp(&a.cpu, &b.cpu, sizeof(a.cpu)), 0) << "CPU registers";
  EXPECT_EQ(a.apu_ram, b.apu_ram) << "audio RAM";
  EXPECT_EQ(a.ipl, b.ipl);
  EXPECT_EQ(a.dsp_address, b.dsp_address);
  EXPECT_EQ(a.opcode_cycles_left, b.opcode_cycles_left);
  EXPECT_EQ(a.clock, b.clock);
  EXPECT_EQ(memcmp(a.in, b.in, 6), 0) << "input ports";
  EXPECT_EQ(memcmp(a.out, b.out, 4), 0) << "output ports";
  EXPECT_EQ(memcmp(a.timers, b.timers, sizeof(a.timers)), 0) << "timers";
  EXPECT_EQ(memcmp(a.dsp.get(), b.dsp.get(), sizeof(DspState)), 0) << "S-DSP";
  EXPECT_EQ(memcmp(a.spc, b.spc, sizeof(a.spc)), 0) << "SPC700";
  EXPECT_EQ(a.dma, b.dma) << "DMA";
  EXPECT_EQ(memcmp(&a.ppu_regs, &b.ppu_regs, sizeof(PpuRegisters)), 0) << "PPU registers";
  EXPECT_EQ(memcmp(a.ppu_mem.get(), b.ppu_mem.get(), sizeof(PpuMemories)), 0) << "PPU memories";
  if (with_ppu_latches) {
    EXPECT_EQ(a.ppu_latches, b.ppu_latches) << "PPU latches";
  }
  EXPECT_EQ(a.sram, b.sram) << "save RAM";
  EXPECT_EQ(memcmp(&a.timing, &b.timing, sizeof(VexaTiming)), 0) << "timing";
  EXPECT_EQ(a.wram_port, b.wram_port);
  EXPECT_EQ(memcmp(a.joy, b.joy, sizeof(a.joy)), 0) << "joypads";
  EXPECT_EQ(a.wram, b.wram) << "WRAM";
}

// Fills every saved field with random values in the range the loaders keep.
void scramble_console(uint32_t seed) {
  std::mt19937 rng(seed);
  auto byte = [&] { return static_cast<uint8_t>(rng()); };
  auto fill = [&](void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) static_cast<uint8_t*>(p)[i] = byte();
  };
  VexaSystem* v = g_vexa;
  fill(v->cpu, sizeof(CpuRegisterFile));
  v->cpu->e = 0;

  Apu* apu = v->apu;
  fill(apu->ram, sizeof(apu->ram));
  apu->ipl_mapped = byte() & 1;
  apu->dsp_address = byte();
  apu->clock = static_cast<uint32_t>(rng());
  fill(apu->input_ports, 6);
  fill(apu->output_ports, 4);
  for (ApuTimer& t : apu->timers) {
    t = {byte(), byte(), byte(), static_cast<uint8_t>(byte() & 0x0F), static_cast<uint8_t>(byte() & 1)};
  }
  apu->opcode_cycles_left = byte();
  DspState& st = apu->dsp->st;
  fill(&st, sizeof(st));
  st.fir_index &= 7;
  st.even_toggle &= 1;
  st.ring_read = st.ring_write - static_cast<uint32_t>(rng() % kDspRingFrames);
  for (DspVoice& voice : st.voices) voice.header_flags &= 3;
  Spc* spc = apu->spc;
  spc->a = byte();
  spc->x = byte();
  spc->y = byte();
  spc->sp = byte();
  spc->pc = static_cast<uint16_t>(rng());
  for (uint8_t* flag : {&spc->c, &spc->z, &spc->v, &spc->n, &spc->i, &spc->h, &spc->p, &spc->b, &spc->stopped}) {
    *flag = byte() & 1;
  }

  Dma* dma = v->dma;
  fill(dma->channel, sizeof(dma->channel));
  for (DmaChannel& c : dma->channel) {
    c.mode &= 7;
    c.step_index &= 3;
  }
  dma->idle_steps = (rng() % 32) * 2;
  dma->in_progress = byte() & 1;

  Ppu* p = v->ppu;
  fill(&p->regs, sizeof(p->regs));
  p->regs.wsel[3] = 0;
  fill(&p->mem, sizeof(p->mem));
  p->vram_address = static_cast<uint16_t>(rng());
  p->vram_remap_mode = byte() & 3;
  p->vram_increment = byte();
  p->vram_read_buffer = static_cast<uint16_t>(rng());
  p->cgram_address = byte();
  p->cgram_latch = byte();
  p->oam_address = byte();
  p->oam_latch = byte();
  p->scroll_latch = byte();
  p->hscroll_latch = byte();
  p->mosaic_start_line = byte();
  p->mode7_latch = byte();
  p->mode7_origin_x = static_cast<int32_t>(rng());
  p->mode7_origin_y = static_cast<int32_t>(rng());
  p->h_counter_latch = static_cast<uint16_t>(rng());
  p->v_counter_latch = static_cast<uint16_t>(rng());
  for (uint8_t* flag : {&p->vram_increment_high, &p->cgram_second_byte, &p->oam_high_table, &p->oam_second_byte,
                        &p->time_over, &p->range_over, &p->frame_field, &p->overscan, &p->interlace,
                        &p->h_counter_second, &p->v_counter_second, &p->counters_latched}) {
    *flag = byte() & 1;
  }

  fill(v->cart->ram, v->cart->ram_size);
  VexaTiming& t = v->timing;
  fill(&t, sizeof(t));
  t.h = static_cast<uint16_t>(rng() % kVexaMasterPerLine);
  t.v = static_cast<uint16_t>(rng() % kVexaLinesPerFrame);
  t.apu_catchup_cycles = static_cast<double>(rng() % 5000) / 7.0;
  fill(v->ram, kWramSize);
  v->wram_port_address = static_cast<uint32_t>(rng()) & 0x1FFFF;
  v->joy_strobe = byte() & 1;
  v->joy_read_count[0] = byte();
  v->joy_read_count[1] = byte();
  v->joy_latch[0] = static_cast<uint16_t>(rng());
  v->joy_latch[1] = static_cast<uint16_t>(rng());
}

// A save that fails reports 0 bytes: that is a failure of the test, not an
// empty state to compare with another empty one.
Bytes save_to_memory() {
  const size_t size = RtlSaveSnapshotToMemory(nullptr, 0);
  EXPECT_GT(size, kStateHeaderSize) << "the state could not be measured";
  Bytes state(size);
  EXPECT_EQ(RtlSaveSnapshotToMemory(state.data(), state.size()), size) << "the state could not be written";
  return state;
}

// The reason a load of the file at `path` gives for refusing it (the line
// the load prints on standard output is not looked at here).
std::string refusal_reason(const std::string& path) {
  char reason[512] = "x";
  testing::internal::CaptureStdout();
  EXPECT_EQ(RtlLoadSnapshotWithReason(path.c_str(), reason, sizeof(reason)), 0) << path;
  testing::internal::GetCapturedStdout();
  return reason;
}

class SaveStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    g_log = GameLog{};
  }
  void TearDown() override {
    vexa_free(g_vexa);
    g_vexa = nullptr;
  }

  // A console over a synthetic image with 1 KiB << `sram_code` of save RAM,
  // or none for code 0.
  void boot(uint8_t sram_code) {
    qel_test::RomImage image;
    image.set_sram_size_code(sram_code);
    if (sram_code == 0) image.set_cart_type(0x00);  // ROM only
    const Bytes bytes = image.bytes();
    ASSERT_NE(VexaInit(bytes.data(), static_cast<uint32_t>(bytes.size())), nullptr);
    qel_test::native_cpu();
  }
  // The same with the test game, its save hooks and extra data, registered first.
  void boot_game(uint8_t sram_code) {
    RtlRegisterGame(&kGame);
    boot(sram_code);
  }
};

TEST_F(SaveStateTest, MeasuredSizeEqualsWrittenSizeAndShortBuffersFail) {
  boot(0);
  const size_t measured = RtlSaveSnapshotToMemory(nullptr, 0);
  EXPECT_EQ(measured, 297384u);
  Bytes exact(measured);
  EXPECT_EQ(RtlSaveSnapshotToMemory(exact.data(), exact.size()), measured);
  EXPECT_EQ(memcmp(exact.data(), "SLTR\x0b\x00\x00\x00", 8), 0);
  // The payload's length and checksum (lane_checksum32 of the payload; its
  // own tests check it against its description).
  const auto word = [&](size_t at) {
    return static_cast<uint32_t>(exact[at] | exact[at + 1] << 8 | exact[at + 2] << 16) |
           static_cast<uint32_t>(exact[at + 3]) << 24;
  };
  EXPECT_EQ(word(Layout::kLength), measured - kStateChecksumHeaderSize);
  EXPECT_EQ(word(Layout::kChecksum),
            lane_checksum32(exact.data() + kStateChecksumHeaderSize, measured - kStateChecksumHeaderSize));
  EXPECT_EQ(memcmp(exact.data() + Layout::kPpu, "PPU0", 4), 0);
  EXPECT_EQ(memcmp(exact.data() + Layout::kPpi, "PPI0", 4), 0);
  Bytes short_one(measured - 1);
  EXPECT_EQ(RtlSaveSnapshotToMemory(short_one.data(), short_one.size()), 0u);
  Bytes tiny(7);
  EXPECT_EQ(RtlSaveSnapshotToMemory(tiny.data(), tiny.size()), 0u);

  // Save RAM and the game's extra data add their bytes.
  vexa_free(g_vexa);
  g_vexa = nullptr;
  boot_game(3);
  const size_t with_both = RtlSaveSnapshotToMemory(nullptr, 0);
  EXPECT_EQ(with_both, 297384u + 8192u + 5u);
  Bytes buffer(with_both);
  EXPECT_EQ(RtlSaveSnapshotToMemory(buffer.data(), buffer.size()), with_both);
}

TEST_F(SaveStateTest, SaveChangeLoadGivesABitIdenticalConsole) {
  boot_game(1);
  scramble_console(1);
  vexa_frame_counter = 1234;
  const Captured saved = capture_console();
  const Bytes state = save_to_memory();
  EXPECT_EQ(g_vexa->cpu->e, 0);

  scramble_console(2);
  vexa_frame_counter = 5;
  ASSERT_EQ(RtlLoadSnapshotFromMemory(state.data(), state.size()), 1);
  expect_same_console(saved, capture_console());
  EXPECT_EQ(vexa_frame_counter, 1234u);
  EXPECT_EQ(g_log.load_extra_calls, 1);
  EXPECT_EQ(g_log.loaded_calls, 1);
  EXPECT_EQ(g_log.loaded_version, 11);
  // Saving the loaded console gives the same stream again.
  EXPECT_EQ(save_to_memory(), state);
  // The register file's emulation flag is stored but a loaded console always
  // runs in native mode.
  Bytes emulation = state;
  emulation[Layout::kCpu + offsetof(CpuRegisterFile, e)] = 1;
  qel_test::reseal_state(&emulation);
  ASSERT_EQ(RtlLoadSnapshotFromMemory(emulation.data(), emulation.size()), 1);
  EXPECT_EQ(g_vexa->cpu->e, 0);
}

TEST_F(SaveStateTest, FileFormWritesTheSameStreamAndLoadsIt) {
  boot_game(1);
  qel_test::TempDir dir;
  scramble_console(3);
  const Captured saved = capture_console();
  const std::string path = dir.file("slot.sav");
  ASSERT_EQ(RtlSaveSnapshot(path.c_str()), 1);
  EXPECT_EQ(qel_test::read_file(path), save_to_memory());
  EXPECT_EQ(qel_test::temporaries_beside(path), std::vector<std::string>{});
  scramble_console(4);
  ASSERT_EQ(RtlLoadSnapshot(path.c_str()), 1);
  expect_same_console(saved, capture_console());
  EXPECT_EQ(RtlLoadSnapshot(dir.file("missing.sav").c_str()), 0);
  EXPECT_EQ(RtlSaveSnapshot(dir.file("no/such/dir.sav").c_str()), 0);
}

TEST_F(SaveStateTest, OlderLayoutsLoad) {
  boot_game(1);
  const Layout at{g_vexa->cart->ram_size};
  scramble_console(5);
  vexa_frame_counter = 77;
  const Captured saved = capture_console();
  const Bytes current = save_to_memory();
  ASSERT_EQ(current.size(), at.extra() + 5);
  EXPECT_STREQ(RtlLastLoadWarning(), "");

  for (uint32_t version : {4u, 5u, 6u, 7u, 8u, 9u, 10u}) {
    SCOPED_TRACE(version);
    scramble_console(100 + version);
    vexa_frame_counter = 0;
    g_log = GameLog{};
    const Bytes old = to_version(current, at, version);
    ASSERT_EQ(RtlLoadSnapshotFromMemory(old.data(), old.size()), 1);
    // A state below 10 names no image: it loads, with the warning. Version
    // 10 names its image and has no checksum: it loads as it always did.
    EXPECT_STREQ(RtlLastLoadWarning(),
                 version >= 10 ? ""
                               : "the state was saved by an older version of the program and does not name its game "
                                 "image; it was loaded without that check");
    Captured now = capture_console();
    // What the older layouts do not hold: the picture unit's latches restart,
    // the serial joypads are idle, timing bytes 4-7 are not in the old block.
    if (version < 9) {
      EXPECT_EQ(g_vexa->ppu->vram_increment, 1);
      EXPECT_EQ(g_vexa->ppu->oam_address, g_vexa->ppu->regs.oamaddl);
      EXPECT_EQ(g_vexa->ppu->vram_read_buffer, g_vexa->ppu->mem.vram[0]);
    }
    if (version < 7) {
      for (uint8_t b : now.joy) EXPECT_EQ(b, 0);
      memcpy(now.joy, saved.joy, sizeof(now.joy));
    }
    if (version < 6) memcpy(now.timing.reserved4, saved.timing.reserved4, 4);
    expect_same_console(saved, now, version >= 9);
    EXPECT_EQ(g_log.load_extra_calls, version >= 5 ? 1 : 0);
    EXPECT_EQ(vexa_frame_counter, version >= 5 ? 77u : 0u);
    EXPECT_EQ(g_log.loaded_version, static_cast<int>(version));
    // A state that ends right after the devices loads without the game's part.
    g_log = GameLog{};
    const Bytes devices_only(old.begin(), old.end() - 5);
    ASSERT_EQ(RtlLoadSnapshotFromMemory(devices_only.data(), devices_only.size()), 1);
    EXPECT_EQ(g_log.load_extra_calls, 0);
  }
  // The warning belongs to the load that gave it.
  ASSERT_EQ(RtlLoadSnapshotFromMemory(current.data(), current.size()), 1);
  EXPECT_STREQ(RtlLastLoadWarning(), "");
}

// A state names the image it was made from; on another image (the other
// program's, another version of the game) it is refused with both digests'
// beginnings, and the console stays as it was. A file's warning names it.
TEST_F(SaveStateTest, AStateOfAnotherImageIsRefused) {
  qel_test::TempDir dir;
  const std::string path = dir.file("slot.state");
  boot_game(1);
  const std::string first = qel_test::to_hex(cart_rom_digest(g_vexa->cart), 32);
  scramble_console(7);
  ASSERT_EQ(RtlSaveSnapshot(path.c_str()), 1);
  const Bytes state = qel_test::read_file(path);
  const Layout at{g_vexa->cart->ram_size};
  EXPECT_EQ(memcmp(state.data() + at.image(), "IMG0\x20\x00\x00\x00", 8), 0);
  EXPECT_EQ(qel_test::to_hex(state.data() + at.image() + 8, 32), first);
  vexa_free(g_vexa);
  g_vexa = nullptr;

  // The same console on an image that differs in one byte.
  qel_test::RomImage other;
  other.set_sram_size_code(1);
  other.put(0xC08000, {0x42});
  const Bytes bytes = other.bytes();
  ASSERT_NE(VexaInit(bytes.data(), static_cast<uint32_t>(bytes.size())), nullptr);
  qel_test::native_cpu();
  const std::string second = qel_test::to_hex(cart_rom_digest(g_vexa->cart), 32);
  ASSERT_NE(first, second);
  scramble_console(8);
  const Captured live = capture_console();
  g_log = GameLog{};
  testing::internal::CaptureStdout();
  EXPECT_EQ(RtlLoadSnapshot(path.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Save file " + path + ": made from another game image\n");
  EXPECT_EQ(refusal_reason(path), path + " was saved from another game image (SHA-256 " + first.substr(0, 16) +
                                      "...), not the one running (SHA-256 " + second.substr(0, 16) + "...)");
  EXPECT_EQ(RtlLoadSnapshotFromMemory(state.data(), state.size()), 0);
  expect_same_console(live, capture_console());
  EXPECT_EQ(g_log.loaded_calls, 0);
  EXPECT_STREQ(RtlLastLoadWarning(), "");

  // The same state without its identity (version 9) loads, with the warning
  // naming the file.
  const Bytes v9 = to_version(state, at, 9);
  qel_test::write_file(path, v9);
  ASSERT_EQ(RtlLoadSnapshotWithReason(path.c_str(), nullptr, 0), 1);
  EXPECT_EQ(std::string(RtlLastLoadWarning()),
            path + " was saved by an older version of the program and does not name its game image; it was loaded "
                   "without that check");
  // A damaged identity block is a damaged state, not another image (also
  // with a checksum that matches the damage).
  Bytes tag = state;
  tag[at.image() + 1] = 'X';
  qel_test::reseal_state(&tag);
  qel_test::write_file(path, tag);
  EXPECT_EQ(refusal_reason(path), path + " is damaged or cut short (" + std::to_string(tag.size()) + " bytes)");
}

// A state of an image with another save RAM size has every block after the
// save RAM elsewhere: it still names its image, and is refused as a state of
// another image (version 10 without the checksum too, and one without the
// game's extra data), not as a damaged one. A state of the running image cut
// short stays a damaged one.
TEST_F(SaveStateTest, AStateOfAnImageWithAnotherSaveRamSizeIsToldAsFromAnotherImage) {
  // Save RAM size codes (1 KiB << code, 0 none) of the image saved from and
  // of the running one.
  const struct {
    uint8_t saved, running;
  } cases[] = {{3, 1}, {3, 5}, {3, 0}, {0, 3}, {9, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.saved) + " on " + std::to_string(c.running));
    qel_test::TempDir dir;
    const std::string path = dir.file("slot.state");
    const std::string old_path = dir.file("old.state");
    const std::string bare_path = dir.file("bare.state");
    boot_game(c.saved);
    const std::string saved_from = qel_test::to_hex(cart_rom_digest(g_vexa->cart), 32);
    scramble_console(11);
    ASSERT_EQ(RtlSaveSnapshot(path.c_str()), 1);
    const Bytes state = qel_test::read_file(path);
    const Bytes v10 = qel_test::state_without_checksum(state);
    qel_test::write_file(old_path, v10);
    // The same without the game's extra data: the identity ends the state.
    Bytes bare(state.begin(), state.end() - 5);
    qel_test::reseal_state(&bare);
    qel_test::write_file(bare_path, bare);
    // On the image it was saved from, a version 10 state cut within WRAM is
    // damaged.
    const std::string cut_path = dir.file("cut.state");
    const size_t cut = Layout{g_vexa->cart->ram_size}.wram() + 1000 - 8;
    qel_test::write_file(cut_path, Bytes(v10.begin(), v10.begin() + static_cast<long>(cut)));
    EXPECT_EQ(refusal_reason(cut_path), cut_path + " is damaged or cut short (" + std::to_string(cut) + " bytes)");
    vexa_free(g_vexa);
    g_vexa = nullptr;

    boot_game(c.running);
    const std::string ours = qel_test::to_hex(cart_rom_digest(g_vexa->cart), 32);
    ASSERT_NE(ours, saved_from);
    scramble_console(12);
    const Captured live = capture_console();
    g_log = GameLog{};
    for (const std::string& file : {path, old_path, bare_path}) {
      SCOPED_TRACE(file);
      testing::internal::CaptureStdout();
      EXPECT_EQ(RtlLoadSnapshot(file.c_str()), 0);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "Save file " + file + ": made from another game image\n");
      EXPECT_EQ(refusal_reason(file), file + " was saved from another game image (SHA-256 " + saved_from.substr(0, 16) +
                                          "...), not the one running (SHA-256 " + ours.substr(0, 16) + "...)");
    }
    EXPECT_EQ(RtlLoadSnapshotFromMemory(state.data(), state.size()), 0);
    expect_same_console(live, capture_console());
    EXPECT_EQ(g_log.loaded_calls, 0);
    vexa_free(g_vexa);
    g_vexa = nullptr;
  }
}

// Each bad header is refused with its own line on standard output and its
// own reason: an empty file or one from a newer program is not called a
// legacy format.
TEST_F(SaveStateTest, BadHeadersAreRefusedWithTheirReasons) {
  boot(1);
  const Bytes good = save_to_memory();
  struct Case {
    const char* name;
    Bytes state;
    const char* line;    // after "Save file <path>: "
    const char* reason;  // after the path
  };
  std::vector<Case> cases;
  Bytes v12 = good;
  v12[4] = 12;
  cases.push_back({"version 12", v12, "state version 12 is newer than this program reads",
                   " was saved by a newer program (state version 12; this one reads 4 to 11)"});
  Bytes v3 = good;
  v3[4] = 3;
  cases.push_back({"version 3", v3, "state version 3 is older than this program reads",
                   " has state version 3, older than this program reads (4 to 11)"});
  Bytes magic = good;
  magic[0] = 's';
  cases.push_back({"magic", magic, "not a save state of this program",
                   " is not a save state of this program (it does not begin with \"SLTR\")"});
  cases.push_back({"seven bytes", Bytes(good.begin(), good.begin() + 7), "not a save state of this program",
                   " is not a save state of this program (it does not begin with \"SLTR\")"});
  cases.push_back({"empty", Bytes(), "empty", " is empty"});
  scramble_console(6);
  const Bytes before = save_to_memory();
  qel_test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RtlLoadSnapshotFromMemory(c.state.data(), c.state.size()), 0);
    const std::string path = dir.file("bad.sav");
    qel_test::write_file(path, c.state);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RtlLoadSnapshot(path.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Save file " + path + ": " + c.line + "\n");
    EXPECT_EQ(refusal_reason(path), path + c.reason);
    EXPECT_EQ(save_to_memory(), before);
  }
  EXPECT_EQ(RtlLoadSnapshotFromMemory(nullptr, 100), 0);
}

// A state's header carries the length and checksum of its payload: bytes added
// after the state, a changed byte in the payload or the header, and a cut are
// refused with their reason, and the console stays as it was. A good state
// loads, and so do states from before the checksum (version 10 without a
// warning, 9 with the one for a state that names no image).
TEST_F(SaveStateTest, ADamagedStateIsRefusedByItsLengthAndChecksum) {
  boot_game(1);
  const Layout at{g_vexa->cart->ram_size};
  scramble_console(21);
  vexa_frame_counter = 55;
  const Captured saved = capture_console();
  const Bytes good = save_to_memory();

  struct Case {
    std::string name;
    Bytes state;
    std::string line;    // on standard output; "@" stands for the path
    std::string reason;  // "@" as well
  };
  const auto changed = [&](size_t at_byte, uint8_t bits) {
    Bytes state = good;
    state[at_byte] ^= bits;
    return state;
  };
  const auto with_length = [&](uint32_t length) {
    Bytes state = good;
    qel_test::put_state_word(&state, Layout::kLength, length);
    return state;
  };
  const uint32_t payload = static_cast<uint32_t>(good.size() - kStateChecksumHeaderSize);
  Bytes junk = good;
  std::mt19937 rng(5);
  for (int i = 0; i < 100 * 1024; ++i) junk.push_back(static_cast<uint8_t>(rng()));
  Bytes one_more = good;
  one_more.push_back(0);
  const std::string cut = "Save read error: @\n";
  const std::string flipped = "Save file @: damaged (its checksum does not match)\n";
  const std::string mismatch = "@ is damaged (its contents do not match their checksum)";
  const auto short_reason = [](size_t size) { return "@ is damaged or cut short (" + std::to_string(size) + " bytes)"; };
  const std::vector<Case> cases = {
      {"100 kB of junk after the state", junk, "Save file @: 102400 bytes after the end of the state\n",
       "@ has 102400 bytes after the end of the state it holds"},
      {"one byte after the state", one_more, "Save file @: 1 bytes after the end of the state\n",
       "@ has 1 bytes after the end of the state it holds"},
      {"the last byte missing", Bytes(good.begin(), good.end() - 1), cut, short_reason(good.size() - 1)},
      {"the header alone", Bytes(good.begin(), good.begin() + 16), cut, short_reason(16)},
      {"half a header", Bytes(good.begin(), good.begin() + 12), cut, short_reason(12)},
      {"the first payload byte", changed(Layout::kCpu, 0x01), flipped, mismatch},
      {"a work RAM byte", changed(at.wram() + 1000, 0x40), flipped, mismatch},
      {"the last payload byte", changed(good.size() - 1, 0x80), flipped, mismatch},
      {"a checksum byte", changed(Layout::kChecksum + 3, 0x10), flipped, mismatch},
      {"the length one more", with_length(payload + 1), cut, short_reason(good.size())},
      {"the length one less", with_length(payload - 1), "Save file @: 1 bytes after the end of the state\n",
       "@ has 1 bytes after the end of the state it holds"},
      {"a magic byte", changed(1, 0x02), "Save file @: not a save state of this program\n",
       "@ is not a save state of this program (it does not begin with \"SLTR\")"},
      {"the version's high byte", changed(7, 0x01), "Save file @: state version 16777227 is newer than this program reads\n",
       "@ was saved by a newer program (state version 16777227; this one reads 4 to 11)"},
      // Read as version 10, whose blocks start 8 bytes earlier.
      {"the version 11 made 10", changed(4, 0x01), cut, short_reason(good.size())},
  };
  scramble_console(22);
  vexa_frame_counter = 3;
  const Captured live = capture_console();
  qel_test::TempDir dir;
  const std::string path = dir.file("slot.state");
  const auto with_path = [&](std::string text) {
    for (size_t at_mark; (at_mark = text.find('@')) != std::string::npos;) text.replace(at_mark, 1, path);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_log = GameLog{};
    EXPECT_EQ(RtlLoadSnapshotFromMemory(c.state.data(), c.state.size()), 0);
    qel_test::write_file(path, c.state);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RtlLoadSnapshot(path.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), with_path(c.line));
    EXPECT_EQ(refusal_reason(path), with_path(c.reason));
    expect_same_console(live, capture_console());
    EXPECT_EQ(vexa_frame_counter, 3u);
    EXPECT_EQ(g_log.loaded_calls, 0);
  }

  // The good state, and the same state as the last two versions before the
  // checksum wrote it.
  qel_test::write_file(path, good);
  char reason[256] = "x";
  ASSERT_EQ(RtlLoadSnapshotWithReason(path.c_str(), reason, sizeof(reason)), 1);
  EXPECT_STREQ(reason, "");
  EXPECT_STREQ(RtlLastLoadWarning(), "");
  expect_same_console(saved, capture_console());
  for (uint32_t version : {10u, 9u}) {
    SCOPED_TRACE(version);
    scramble_console(23);
    qel_test::write_file(path, to_version(good, at, version));
    ASSERT_EQ(RtlLoadSnapshotWithReason(path.c_str(), reason, sizeof(reason)), 1) << reason;
    expect_same_console(saved, capture_console(), version >= 9);
    EXPECT_EQ(vexa_frame_counter, 55u);
    EXPECT_EQ(std::string(RtlLastLoadWarning()),
              version == 10 ? "" : path + " was saved by an older version of the program and does not name its game "
                                          "image; it was loaded without that check");
  }
}

// A state written to a pipe (a recording, another program) goes into it as a
// stream and the pipe stays a pipe; so does "save.srm". A folder where the
// state should go is refused with a line that names it.
TEST_F(SaveStateTest, StatesAndTheSaveFileGoIntoAPipeInPlaceAndAFolderIsRefused) {
  boot_game(1);
  scramble_console(9);
  qel_test::TempDir dir;
  const auto is_pipe = [](const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  };
  {
    qel_test::PipeReader reader(dir.file("state.pipe"));
    ASSERT_EQ(RtlSaveSnapshot(reader.path().c_str()), 1);
    const std::string text = reader.text();
    EXPECT_EQ(Bytes(text.begin(), text.end()), save_to_memory());
    EXPECT_TRUE(is_pipe(reader.path()));
    EXPECT_EQ(qel_test::temporaries_beside(reader.path()), std::vector<std::string>{});
  }
  {
    ASSERT_EQ(RtlSetSaveRoot(dir.path().c_str()), 1);
    memset(g_sram, 0x5C, g_sram_size);
    qel_test::PipeReader reader(dir.file("save.srm"));
    ASSERT_EQ(RtlWriteSram(), 1);
    EXPECT_EQ(reader.text(), std::string(g_sram_size, '\x5C'));
    EXPECT_TRUE(is_pipe(reader.path()));
    EXPECT_FALSE(std::filesystem::exists(reader.path() + ".bak"));
    EXPECT_FALSE(std::filesystem::exists(reader.path() + ".damaged"));
  }
  {
    // A reader that leaves after the first byte: the write fails, and the
    // line says where and why.
    const std::string path = dir.file("short.pipe");
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::thread leaver([fd] {
      pollfd p = {fd, POLLIN, 0};
      char byte;
      while (poll(&p, 1, 10000) == 1 && read(fd, &byte, 1) != 1) {
      }
      close(fd);
    });
    testing::internal::CaptureStdout();
    EXPECT_EQ(RtlSaveSnapshot(path.c_str()), 0);
    leaver.join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Save write error: " + path + " (Broken pipe)\n");
    EXPECT_TRUE(is_pipe(path));
  }
  const std::string folder = dir.file("slot.state");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  testing::internal::CaptureStdout();
  EXPECT_EQ(RtlSaveSnapshot(folder.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed fopen for save: " + folder + " (Is a directory)\n");
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  EXPECT_EQ(qel_test::temporaries_beside(folder), std::vector<std::string>{});
}

// Only a regular file of bounded size is read: a device that never ends
// (/dev/zero), a pipe nobody writes to, a folder and a file over the limit
// are refused at once, with the console untouched.
TEST_F(SaveStateTest, StateFilesAreReadOnlyWhenRegularAndBounded) {
  boot(1);
  scramble_console(3);
  const Bytes before = save_to_memory();
  qel_test::TempDir dir;
  const std::string fifo = dir.file("pipe.state");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = dir.file("large.state");
  {
    Bytes big = before;
    big.resize(kStateFileLimit + 1, 0);
    qel_test::write_file(large, big);
  }
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {"/dev/zero", "/dev/zero is not a regular file"},
      {fifo, fifo + " is not a regular file"},
      {dir.path(), dir.path() + " is not a regular file"},
      {large, large + " is larger than a save state can be (" + std::to_string(kStateFileLimit + 1) + " bytes)"},
      {dir.file("missing.state"), "cannot open " + dir.file("missing.state") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(refusal_reason(c.path), c.reason);
    EXPECT_EQ(save_to_memory(), before);
  }
  // A good file at the same time: read and loaded, with no reason left.
  const std::string good = dir.file("good.state");
  qel_test::write_file(good, before);
  char reason[64] = "x";
  EXPECT_EQ(RtlLoadSnapshotWithReason(good.c_str(), reason, sizeof(reason)), 1);
  EXPECT_STREQ(reason, "");
}

TEST_F(SaveStateTest, TruncatedOrCorruptStatesLeaveTheConsoleUntouched) {
  boot_game(1);
  const Layout at{g_vexa->cart->ram_size};
  scramble_console(7);
  vexa_frame_counter = 42;
  const Bytes good = save_to_memory();

  scramble_console(8);
  vexa_frame_counter = 9;
  // Unsaved state a load would also change: a queued port write, the timeline.
  apu_rebasePortTimeline(g_vexa->apu, 1000);
  ASSERT_TRUE(apu_schedulePortWrite(g_vexa->apu, 2, 0x55, 5000));
  rtl_set_frame_timeline_active(true);
  const Captured live = capture_console();
  const Bytes live_state = save_to_memory();
  g_log = GameLog{};

  struct Case {
    std::string name;
    Bytes state;
  };
  std::vector<Case> cases;
  // Each cut and edit also carries a checksum that matches it, so that the
  // device walk meets it (the checksum's own refusals are tested below).
  const auto sealed = [](Bytes state) {
    if (state.size() >= kStateChecksumHeaderSize) qel_test::reseal_state(&state);
    return state;
  };
  for (size_t cut : {size_t{9}, Layout::kApu + 100, Layout::kDma + 10, Layout::kPpu + 4, Layout::kPpi + 20,
                     at.timing() + 3, at.wram() + 70000, at.joypads() + 6, at.image() + 20}) {
    cases.push_back(
        {"cut at " + std::to_string(cut), sealed(Bytes(good.begin(), good.begin() + static_cast<long>(cut)))});
  }
  Bytes ppu_tag = good;
  ppu_tag[Layout::kPpu + 2] = 'X';
  cases.push_back({"picture-unit tag", sealed(ppu_tag)});
  Bytes ppu_length = good;
  ppu_length[Layout::kPpu + 5] = 0x05;
  cases.push_back({"picture-unit length", sealed(ppu_length)});
  Bytes ppi_tag = good;
  ppi_tag[Layout::kPpi + 3] = '1';
  cases.push_back({"latch block tag", sealed(ppi_tag)});
  Bytes extra = good;
  extra[at.extra()] = 200;  // the game's block claims more bytes than remain
  extra = sealed(extra);
  cases.push_back({"game data", extra});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RtlLoadSnapshotFromMemory(c.state.data(), c.state.size()), 0);
    expect_same_console(live, capture_console());
    EXPECT_EQ(vexa_frame_counter, 9u);
    EXPECT_EQ(apu_portQueueDepth(g_vexa->apu), 1u);
    EXPECT_EQ(g_vexa->apu->anchor_guest_cycle, 1000u);
    EXPECT_TRUE(rtl_apu_frame_timeline_active());
    EXPECT_EQ(vexa_saveload_version(), kStateVersionWritten);
  }
  EXPECT_EQ(g_log.loaded_calls, 0);
  EXPECT_EQ(save_to_memory(), live_state);

  // A file that is cut short is refused with the read-error message.
  qel_test::TempDir dir;
  const std::string path = dir.file("cut.sav");
  qel_test::write_file(path, cases[3].state);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RtlLoadSnapshot(path.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Save read error: " + path + "\n");
  expect_same_console(live, capture_console());
  EXPECT_EQ(refusal_reason(path), path + " is damaged or cut short (" + std::to_string(cases[3].state.size()) + " bytes)");
  // The game's own block refused.
  qel_test::write_file(path, extra);
  EXPECT_EQ(refusal_reason(path), "the game's data in " + path + " is damaged or cut short");
}

TEST_F(SaveStateTest, ALoadResynchronisesTheAudioTimeline) {
  boot_game(1);
  vexa_frame_counter = 7;
  g_vexa->apu->clock = 123456;
  const Bytes state = save_to_memory();
  vexa_frame_counter = 100;
  ASSERT_TRUE(apu_schedulePortWrite(g_vexa->apu, 0, 1, 50));
  rtl_set_frame_timeline_active(true);
  g_cpu.master_clock = 999999;
  g_apu_pace_cycles_estimate = 4096;
  ASSERT_EQ(RtlLoadSnapshotFromMemory(state.data(), state.size()), 1);
  const Apu* apu = g_vexa->apu;
  EXPECT_EQ(apu_portQueueDepth(apu), 0u);
  EXPECT_EQ(apu->anchor_guest_cycle, 7u * kApuCyclesPerFrame);
  EXPECT_EQ(apu->anchor_clock, 123456u);
  EXPECT_EQ(apu->timeline_clock, 123456u);
  EXPECT_FALSE(rtl_apu_frame_timeline_active());
  EXPECT_EQ(g_frame_timeline_origin, 999999u);
  EXPECT_EQ(g_apu_last_sync_cycles, 4096u);
  EXPECT_EQ(g_apu_last_sync_master, 999999u);
  EXPECT_EQ(g_vexa->beam_sync_clock, 999999u);
}

// The host output forgets what it measured before a load: an underflow before
// it would otherwise fade the loaded state's first frames in from silence.
TEST_F(SaveStateTest, ALoadResetsTheHostAudioOutput) {
  boot_game(1);
  const Bytes state = save_to_memory();
  for (const bool load : {true, false}) {
    SCOPED_TRACE(load ? "with a load" : "without");
    audio_output_reset_process_state_for_tests();
    DspState& st = g_vexa->apu->dsp->st;
    st.ring_read = st.ring_write;
    int16_t out[2 * 8];
    RtlRenderAudio(out, 8, 2);  // the ring is empty: an underflow
    if (load) {
      ASSERT_EQ(RtlLoadSnapshotFromMemory(state.data(), state.size()), 1);
    }
    DspState& now = g_vexa->apu->dsp->st;
    now.ring_read = now.ring_write;
    for (int i = 0; i < 3000; ++i) {
      const uint32_t slot = (now.ring_write % kDspRingFrames) * 2;
      now.ring[slot] = now.ring[slot + 1] = 6400;
      ++now.ring_write;
    }
    RtlRenderAudio(out, 8, 2);
    EXPECT_EQ(out[0], load ? 6400 : 0);
  }
}

TEST_F(SaveStateTest, SlotFiles) {
  qel_test::TempDir dir;
  char path[128];
  ASSERT_EQ(RtlSetSaveRoot(dir.path().c_str()), 1);
  ASSERT_EQ(RtlSaveSlotPath(3, path, sizeof(path)), 1);
  EXPECT_EQ(std::string(path), dir.path() + "/save3.sav");
  const RtlGameInfo untitled = {"Quillo", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  RtlRegisterGame(&untitled);
  ASSERT_EQ(RtlSaveSlotPath(4, path, sizeof(path)), 1);
  EXPECT_EQ(std::string(path), dir.path() + "/Quillo_save4.sav");
  RtlRegisterGame(&kGame);
  ASSERT_EQ(RtlSaveSlotPath(5, path, sizeof(path)), 1);
  EXPECT_EQ(std::string(path), dir.path() + "/ql5.sav");
  EXPECT_EQ(RtlSaveSlotPath(5, path, 10), 0);

  boot(1);
  scramble_console(9);
  const Captured saved = capture_console();
  testing::internal::CaptureStdout();
  ASSERT_EQ(RtlSaveLoad(1, 5), 1);
  scramble_console(10);
  ASSERT_EQ(RtlSaveLoad(0, 5), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("*** Saving slot 5: " + dir.path() + "/ql5.sav\n"), std::string::npos);
  EXPECT_NE(out.find("*** Loading slot 5: " + dir.path() + "/ql5.sav\n"), std::string::npos);
  expect_same_console(saved, capture_console());
}

// A quick save makes its folder first.
TEST_F(SaveStateTest, ASlotSaveMakesTheSaveFolder) {
  qel_test::TempDir dir;
  const std::string root = dir.file("new");
  ASSERT_EQ(RtlSetSaveRoot(root.c_str()), 1);
  boot_game(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RtlSaveLoad(1, 2), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::filesystem::is_regular_file(root + "/ql2.sav"));
}

TEST_F(SaveStateTest, SaveRootSetting) {
  struct Case {
    const char* given;
    const char* stored;
  };
  const Case cases[] = {
      {"name///", "name"}, {"/", "/"}, {"a\\/\\", "a"}, {"///", "/"}, {"", "saves"}, {"dir/sub", "dir/sub"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(RtlSetSaveRoot(c.given), 1) << c.given;
    EXPECT_STREQ(RtlSaveRoot(), c.stored) << c.given;
  }
  RtlSetSaveRoot(nullptr);
  EXPECT_STREQ(RtlSaveRoot(), "saves");
  const std::string longest(95, 'x');
  EXPECT_EQ(RtlSetSaveRoot((longest + "//").c_str()), 1);
  EXPECT_EQ(RtlSaveRoot(), longest);
  // A longer path is refused rather than cut into another directory's name.
  EXPECT_EQ(RtlSetSaveRoot((longest + "y").c_str()), 0);
  EXPECT_EQ(RtlSaveRoot(), longest);
  char path[128];
  ASSERT_EQ(RtlSramFilePath(path, sizeof(path)), 1);
  EXPECT_EQ(std::string(path), longest + "/save.srm");
  EXPECT_EQ(RtlSramFilePath(path, 20), 0);
}

// Runs a test body inside a scratch working directory (the older save location
// is relative to it).
class WorkingDirectory {
 public:
  WorkingDirectory() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  qel_test::TempDir dir_;
  std::filesystem::path previous_;
};

TEST_F(SaveStateTest, EnsureSaveDirCreatesSavesFirst) {
  WorkingDirectory cwd;
  ASSERT_EQ(RtlSetSaveRoot("saves/variant"), 1);
  EXPECT_EQ(RtlEnsureSaveDir(), 1);
  EXPECT_TRUE(std::filesystem::is_directory("saves/variant"));
  EXPECT_EQ(RtlEnsureSaveDir(), 1);  // existing is fine
  qel_test::write_text(cwd.file("plain"), "x");
  ASSERT_EQ(RtlSetSaveRoot("plain"), 1);
  EXPECT_EQ(RtlEnsureSaveDir(), 0);  // a file in the way
}

TEST_F(SaveStateTest, WriteSramKeepsTheBackupAndNeverLosesTheFile) {
  boot(1);
  qel_test::TempDir dir;
  ASSERT_EQ(RtlSetSaveRoot(dir.path().c_str()), 1);
  const std::string srm = dir.file("save.srm");
  const std::string bak = srm + ".bak";
  memset(g_sram, 0xA1, g_sram_size);
  ASSERT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(qel_test::read_file(srm), Bytes(g_sram_size, 0xA1));
  EXPECT_FALSE(std::filesystem::exists(bak));
  memset(g_sram, 0xB2, g_sram_size);
  ASSERT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(qel_test::read_file(srm), Bytes(g_sram_size, 0xB2));
  EXPECT_EQ(qel_test::read_file(bak), Bytes(g_sram_size, 0xA1));
  memset(g_sram, 0xC3, g_sram_size);
  ASSERT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(qel_test::read_file(bak), Bytes(g_sram_size, 0xB2));
  EXPECT_EQ(qel_test::temporaries_beside(srm), std::vector<std::string>{});

  // The temporary file cannot be created (a read-only folder), or the disk
  // is full: both files stay as they were.
  for (const auto kind : {qel_test::WriteFault::Kind::kCannotCreate, qel_test::WriteFault::Kind::kDiskFull}) {
    const std::string why = kind == qel_test::WriteFault::Kind::kDiskFull ? "No space left on device"
                                                                          : "Read-only file system";
    SCOPED_TRACE(why);
    qel_test::WriteFault fault(kind, srm);
    memset(g_sram, 0xD4, g_sram_size);
    testing::internal::CaptureStderr();
    char reason[512];
    EXPECT_EQ(RtlWriteSramWithReason(reason, sizeof(reason)), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to write " + srm + ": " + why + "\n");
    EXPECT_EQ(std::string(reason), "Unable to write " + srm + ": " + why);
    EXPECT_EQ(qel_test::read_file(srm), Bytes(g_sram_size, 0xC3));
    EXPECT_EQ(qel_test::read_file(bak), Bytes(g_sram_size, 0xB2));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
              2);
  }

  // A "save.srm.tmp" left by a crash is no obstacle and stays as it was.
  std::filesystem::create_directory(srm + ".tmp");
  memset(g_sram, 0xD4, g_sram_size);
  ASSERT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(qel_test::read_file(srm), Bytes(g_sram_size, 0xD4));
  EXPECT_EQ(qel_test::read_file(bak), Bytes(g_sram_size, 0xC3));
  EXPECT_TRUE(std::filesystem::is_directory(srm + ".tmp"));
  std::filesystem::remove(srm + ".tmp");

  // Something else holds the name: the write fails and leaves it alone, and
  // the line names what stands there and what to do about it.
  std::filesystem::remove(srm);
  std::filesystem::create_directory(srm);
  qel_test::write_text(srm + "/inside", "x");
  testing::internal::CaptureStderr();
  char reason[512];
  EXPECT_EQ(RtlWriteSramWithReason(reason, sizeof(reason)), 0);
  const std::string line = "Unable to write " + srm + kFolderThere;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), line + "\n");
  EXPECT_EQ(std::string(reason), line);
  EXPECT_EQ(std::string(RtlSramRemedy()),
            "Remove or rename the folder that stands where the save file belongs before the next game.");
  EXPECT_TRUE(std::filesystem::is_directory(srm));
}

// A "save.srm" that links into another folder (a synced one) stays a link:
// each write replaces the file it leads to, which the next start reads, and
// the previous save is kept beside the link as "save.srm.bak".
TEST_F(SaveStateTest, ALinkedSaveFileStaysALinkAndItsFileIsUpdated) {
  boot(1);
  qel_test::TempDir dir;
  std::filesystem::create_directories(dir.file("saves"));
  std::filesystem::create_directories(dir.file("synced"));
  ASSERT_EQ(RtlSetSaveRoot(dir.file("saves").c_str()), 1);
  const std::string srm = dir.file("saves/save.srm");
  const std::string synced = dir.file("synced/save.srm");
  ASSERT_EQ(symlink("../synced/save.srm", srm.c_str()), 0);
  for (const uint8_t fill : {0xA1, 0xB2, 0xC3}) {
    memset(g_sram, fill, g_sram_size);
    ASSERT_EQ(RtlWriteSram(), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(srm));
    EXPECT_EQ(qel_test::read_file(synced), Bytes(g_sram_size, fill));
  }
  EXPECT_EQ(qel_test::read_file(srm + ".bak"), Bytes(g_sram_size, 0xB2));
  EXPECT_FALSE(std::filesystem::is_symlink(srm + ".bak"));
  const auto synced_names = std::filesystem::directory_iterator(dir.file("synced"));
  EXPECT_EQ(std::distance(synced_names, std::filesystem::directory_iterator()), 1) << "no temporary is left there";
  memset(g_sram, 0, g_sram_size);
  EXPECT_EQ(RtlReadSram(), 1);
  EXPECT_EQ(Bytes(g_sram, g_sram + g_sram_size), Bytes(g_sram_size, 0xC3));
}

TEST_F(SaveStateTest, ReadSramTakesOnlyAWholeFile) {
  boot(1);
  qel_test::TempDir dir;
  ASSERT_EQ(RtlSetSaveRoot(dir.path().c_str()), 1);
  memset(g_sram, 0x11, g_sram_size);
  EXPECT_EQ(RtlReadSram(), 0);  // no file: unchanged
  EXPECT_EQ(g_sram[0], 0x11);
  const std::string srm = dir.file("save.srm");
  qel_test::write_file(srm, Bytes(g_sram_size - 1, 0x22));
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlReadSram(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error reading " + srm + ": the save file is damaged (it holds " + std::to_string(g_sram_size - 1) +
                " bytes, the save memory " + std::to_string(g_sram_size) + ")\n");
  EXPECT_EQ(Bytes(g_sram, g_sram + g_sram_size), Bytes(g_sram_size, 0x11));
  qel_test::write_file(srm, Bytes(g_sram_size, 0x33));
  EXPECT_EQ(RtlReadSram(), 1);
  EXPECT_EQ(Bytes(g_sram, g_sram + g_sram_size), Bytes(g_sram_size, 0x33));
}

// A damaged "save.srm" (short, empty, longer than the save RAM, no regular
// file) or a missing one: the reader takes the backup with one line on
// standard error, and the next write replaces the damaged file (a pipe is
// written in place instead) without touching the good backup.
TEST_F(SaveStateTest, DamagedSaveRamFallsBackToTheBackupAndNeverReplacesIt) {
  boot(1);
  qel_test::TempDir dir;
  ASSERT_EQ(RtlSetSaveRoot(dir.path().c_str()), 1);
  const std::string srm = dir.file("save.srm");
  const std::string bak = srm + ".bak";
  enum Damage { kShort, kEmpty, kOversized, kFolder, kPipe, kMissing };
  struct Case {
    const char* name;
    Damage damage;
    const char* message;  // "<message><path><why>; using <backup>"
    std::string why;
  };
  const auto holds = [](size_t bytes) {
    return ": the save file is damaged (it holds " + std::to_string(bytes) + " bytes, the save memory " +
           std::to_string(g_sram_size) + ")";
  };
  const Case cases[] = {
      {"short", kShort, "Error reading ", holds(g_sram_size / 2)},
      {"empty", kEmpty, "Error reading ", holds(0)},
      {"1 MB of other bytes", kOversized, "Error reading ", holds(1u << 20)},
      {"a folder", kFolder, "Error reading ", kFolderThere},
      {"a named pipe", kPipe, "Error reading ", kPipeThere},
      {"missing", kMissing, "No ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(srm);
    std::filesystem::remove_all(bak);
    qel_test::write_file(bak, Bytes(g_sram_size, 0x5A));
    switch (c.damage) {
      case kShort: qel_test::write_file(srm, Bytes(g_sram_size / 2, 0x11)); break;
      case kEmpty: qel_test::write_file(srm, Bytes()); break;
      case kOversized: qel_test::write_file(srm, Bytes(1u << 20, 0x11)); break;
      case kFolder: std::filesystem::create_directory(srm); break;
      case kPipe: ASSERT_EQ(mkfifo(srm.c_str(), 0644), 0); break;
      case kMissing: break;
    }
    memset(g_sram, 0x00, g_sram_size);
    testing::internal::CaptureStderr();
    char message[512];
    EXPECT_EQ(RtlReadSramWithReason(message, sizeof(message)), 1);
    const std::string line = std::string(c.message) + srm + c.why + "; using " + bak;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + "\n");
    EXPECT_EQ(std::string(message), line);
    EXPECT_EQ(Bytes(g_sram, g_sram + g_sram_size), Bytes(g_sram_size, 0x5A));

    if (c.damage == kFolder) std::filesystem::remove(srm);
    memset(g_sram, 0x77, g_sram_size);
    if (c.damage == kPipe) {
      // A pipe is never replaced: with nobody reading it the write is
      // refused with its line, and the pipe and the backup stay.
      testing::internal::CaptureStderr();
      EXPECT_EQ(RtlWriteSram(), 0);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to write " + srm + kPipeThere + "\n");
      EXPECT_EQ(std::string(RtlSramRemedy()),
                "Remove or rename the named pipe that stands where the save file belongs before the next game.");
      struct stat st {};
      EXPECT_TRUE(lstat(srm.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
      EXPECT_EQ(qel_test::read_file(bak), Bytes(g_sram_size, 0x5A));
      continue;
    }
    ASSERT_EQ(RtlWriteSram(), 1);
    EXPECT_EQ(qel_test::read_file(srm), Bytes(g_sram_size, 0x77));
    EXPECT_EQ(qel_test::read_file(bak), Bytes(g_sram_size, 0x5A));  // the good backup stays
    EXPECT_FALSE(std::filesystem::exists(srm + ".damaged"));
  }

  // Both damaged: the save RAM stays and the main file is named.
  qel_test::write_file(srm, Bytes(3, 0x11));
  qel_test::write_file(bak, Bytes(4, 0x22));
  memset(g_sram, 0x33, g_sram_size);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlReadSram(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error reading " + srm + holds(3) + "\n");
  EXPECT_EQ(Bytes(g_sram, g_sram + g_sram_size), Bytes(g_sram_size, 0x33));
  // Neither a missing main file nor a missing backup is worth a message.
  std::filesystem::remove(srm);
  std::filesystem::remove(bak);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlReadSram(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A socket where "save.srm" belongs is named as a folder or a pipe is: by the
// reading and, when the write is refused, by the writing.
TEST_F(SaveStateTest, ASocketWhereTheSaveFileBelongsIsNamed) {
  boot(1);
  qel_test::TempDir dir;
  ASSERT_EQ(RtlSetSaveRoot(dir.path().c_str()), 1);
  const std::string srm = dir.file("save.srm");
  const std::string clear = " stands there, not a save file (remove or rename it so the game can write its save there)";
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(srm.size(), sizeof(address.sun_path));
  memcpy(address.sun_path, srm.c_str(), srm.size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  char message[512];
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlReadSramWithReason(message, sizeof(message)), 0);
  EXPECT_EQ(RtlWriteSramWithReason(message, sizeof(message)), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error reading " + srm + ": a socket" + clear + "\nUnable to write " + srm + ": a socket" + clear + "\n");
  EXPECT_EQ(std::string(message), "Unable to write " + srm + ": a socket" + clear);
  EXPECT_EQ(std::string(RtlSramRemedy()),
            "Remove or rename the socket that stands where the save file belongs before the next game.");
  close(fd);
}

// The game's saves are never kept in a device: a device where "save.srm"
// belongs (a terminal, /dev/null), or a link to one, takes no save. The
// reading and the writing name what stands there (the link, when the device
// is reached by one: that is what to remove, never the device) and the write
// fails; the device is not even opened, nothing is written into it, and the
// link and the device stay as they were, with nothing left beside them. A
// link to a folder is named as the link it is too.
TEST_F(SaveStateTest, ADeviceWhereTheSaveFileBelongsTakesNoSaveAndIsLeftAsItIs) {
  boot(1);
  qel_test::TempDir dir;
  ASSERT_EQ(RtlSetSaveRoot(dir.path().c_str()), 1);
  const std::string srm = dir.file("save.srm");
  const std::string folder = dir.file("folder");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  qel_test::write_text(folder + "/inside", "x");
  qel_test::TestTerminal terminal;
  ASSERT_TRUE(terminal.ok()) << "no terminal could be made for the test";
  const auto kind_of = [](const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
  };
  struct stat device {};
  ASSERT_EQ(stat(terminal.path().c_str(), &device), 0);
  const struct {
    const char* name;
    std::string link_to;  // empty: a device node of the terminal at the name itself
    const char* obstacle;
  } cases[] = {
      {"a link to a terminal", terminal.path(), "link to a device"},
      {"a link to /dev/null", "/dev/null", "link to a device"},
      {"the terminal's device itself", "", "device"},
      {"a link to a folder", folder, "link to a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.link_to.empty()) {
      if (mknod(srm.c_str(), S_IFCHR | 0600, device.st_rdev) != 0) {
        GTEST_LOG_(INFO) << "no device node can be made here (" << strerror(errno) << "); case left out";
        continue;
      }
    } else {
      ASSERT_EQ(symlink(c.link_to.c_str(), srm.c_str()), 0);
    }
    const std::string target = c.link_to.empty() ? srm : c.link_to;
    const mode_t kind = kind_of(target);
    const std::string there = std::string(": a ") + c.obstacle +
                              " stands there, not a save file (remove or rename it so the game can write its save "
                              "there)";
    memset(g_sram, 0x6B, g_sram_size);
    char message[512];
    char reason[512];
    testing::internal::CaptureStderr();
    EXPECT_EQ(RtlReadSramWithReason(message, sizeof(message)), 0);
    EXPECT_EQ(RtlWriteSramWithReason(reason, sizeof(reason)), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error reading " + srm + there + "\nUnable to write " + srm + there + "\n");
    EXPECT_EQ(std::string(message), "Error reading " + srm + there);
    EXPECT_EQ(std::string(reason), "Unable to write " + srm + there);
    EXPECT_EQ(std::string(RtlSramRemedy()), std::string("Remove or rename the ") + c.obstacle +
                                                " that stands where the save file belongs before the next game.");
    EXPECT_EQ(Bytes(g_sram, g_sram + g_sram_size), Bytes(g_sram_size, 0x6B));
    if (!c.link_to.empty()) {
      EXPECT_EQ(std::filesystem::read_symlink(srm).string(), c.link_to);
    }
    EXPECT_EQ(kind_of(target), kind);
    EXPECT_EQ(qel_test::names_in(dir.path()), (std::vector<std::string>{"folder", "save.srm"}));
    EXPECT_EQ(terminal.written_so_far().size(), 0u) << "bytes reached the terminal";
    std::filesystem::remove(srm);
  }
  EXPECT_FALSE(terminal.opened());
  EXPECT_EQ(qel_test::names_in(folder), std::vector<std::string>{"inside"});
  EXPECT_EQ(kind_of("/dev/null"), static_cast<mode_t>(S_IFCHR));
}

// A damaged "save.srm" without a good backup is the only copy of what the
// player had: the first write keeps it aside as "save.srm.damaged", and later
// writes rotate as usual. A copy kept by an earlier mishap is never replaced:
// the next damaged file takes the next free name, "save.srm.damaged.2", then
// ".3" (a name held by anything, a dangling link too, is not free).
TEST_F(SaveStateTest, ADamagedSaveRamWithoutABackupIsKeptAside) {
  boot(1);
  qel_test::TempDir dir;
  ASSERT_EQ(RtlSetSaveRoot(dir.path().c_str()), 1);
  const std::string srm = dir.file("save.srm");
  const std::string bak = srm + ".bak";
  const std::string damaged = srm + ".damaged";
  const struct {
    const char* name;
    Bytes main;
    Bytes backup;  // empty: none
  } cases[] = {
      {"short, no backup", Bytes(100, 0x11), Bytes()},
      {"oversized, no backup", Bytes(3 * g_sram_size, 0x12), Bytes()},
      {"short, short backup", Bytes(100, 0x13), Bytes(50, 0x14)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : qel_test::names_in(dir.path())) std::filesystem::remove(dir.file(name));
    qel_test::write_file(srm, c.main);
    if (!c.backup.empty()) qel_test::write_file(bak, c.backup);
    memset(g_sram, 0x66, g_sram_size);
    testing::internal::CaptureStderr();
    ASSERT_EQ(RtlWriteSram(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[saves] the damaged " + srm + " is kept as " + damaged + "\n");
    EXPECT_EQ(qel_test::read_file(damaged), c.main);
    EXPECT_EQ(qel_test::read_file(srm), Bytes(g_sram_size, 0x66));
    EXPECT_EQ(qel_test::read_file(bak), c.backup);  // a damaged backup is not replaced by a damaged file either
    memset(g_sram, 0x67, g_sram_size);
    ASSERT_EQ(RtlWriteSram(), 1);
    EXPECT_EQ(qel_test::read_file(bak), Bytes(g_sram_size, 0x66));
    EXPECT_EQ(qel_test::read_file(damaged), c.main);
  }

  // Later mishaps: each damaged file goes to the next free name.
  for (const std::string& name : qel_test::names_in(dir.path())) std::filesystem::remove(dir.file(name));
  qel_test::write_file(damaged, Bytes(7, 0x01));                  // the first mishap's copy
  ASSERT_EQ(symlink("nowhere", (damaged + ".2").c_str()), 0);     // a name that is taken, though it leads nowhere
  const struct {
    Bytes main;
    std::string kept_as;
  } mishaps[] = {{Bytes(20, 0x21), damaged + ".3"}, {Bytes(30, 0x31), damaged + ".4"}};
  for (const auto& m : mishaps) {
    SCOPED_TRACE(m.kept_as);
    std::filesystem::remove(bak);  // no good backup
    qel_test::write_file(srm, m.main);
    memset(g_sram, 0x68, g_sram_size);
    testing::internal::CaptureStderr();
    ASSERT_EQ(RtlWriteSram(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[saves] the damaged " + srm + " is kept as " + m.kept_as + "\n");
    EXPECT_EQ(qel_test::read_file(m.kept_as), m.main);
    EXPECT_EQ(qel_test::read_file(srm), Bytes(g_sram_size, 0x68));
  }
  EXPECT_EQ(qel_test::read_file(damaged), Bytes(7, 0x01));
  EXPECT_EQ(std::filesystem::read_symlink(damaged + ".2").string(), "nowhere");
  EXPECT_EQ(qel_test::read_file(damaged + ".3"), Bytes(20, 0x21));
}

// A damaged "save.srm" is kept aside under a name that nothing holds at the
// moment it takes it: a file that takes the first free name just before
// (another program's) is left as it is and the copy goes to the next name,
// and so it does where the file system has no hard links. A failure of
// another kind stops the search at once with its reason: the write is
// refused and the damaged file stays where it is.
TEST_F(SaveStateTest, ADamagedSaveRamIsKeptAsideWithoutReplacingAnything) {
  boot(1);
  qel_test::TempDir dir;
  ASSERT_EQ(RtlSetSaveRoot(dir.path().c_str()), 1);
  const std::string srm = dir.file("save.srm");
  const std::string damaged = srm + ".damaged";
  using Kind = qel_test::WriteFault::Kind;
  const Bytes earlier(7, 0x01);  // an earlier mishap's copy
  const Bytes taken(qel_test::WriteFault::kTakenMeanwhileText,
                    qel_test::WriteFault::kTakenMeanwhileText + strlen(qel_test::WriteFault::kTakenMeanwhileText));
  const struct {
    const char* name;
    Kind fault;
    std::string target;
    int error;
    bool earlier_copy;   // "save.srm.damaged" holds an earlier copy
    std::string kept_as;  // empty: the write is refused
    Bytes at_first_name;  // what "save.srm.damaged" holds afterwards
  } cases[] = {
      {"another file takes the free name meanwhile", Kind::kTakenMeanwhile, damaged, 0, false, damaged + ".2", taken},
      {"no hard links, the first name taken", Kind::kCannotLink, "", EPERM, true, damaged + ".2", earlier},
      {"no hard links, the first name free", Kind::kCannotLink, "", EPERM, false, damaged, Bytes(100, 0x11)},
      {"a link that fails with another error", Kind::kCannotLink, "", EIO, false, "", Bytes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : qel_test::names_in(dir.path())) std::filesystem::remove(dir.file(name));
    qel_test::write_file(srm, Bytes(100, 0x11));
    if (c.earlier_copy) qel_test::write_file(damaged, earlier);
    memset(g_sram, 0x68, g_sram_size);
    char reason[1024];
    testing::internal::CaptureStderr();
    {
      qel_test::WriteFault fault(c.fault, c.target, c.error);
      EXPECT_EQ(RtlWriteSramWithReason(reason, sizeof(reason)), c.kept_as.empty() ? 0 : 1);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    if (c.kept_as.empty()) {
      const std::string failure = "Unable to write " + srm + ": the damaged save file cannot be kept aside (" +
                                  strerror(c.error) + ")";
      EXPECT_EQ(said, failure + "\n");
      EXPECT_EQ(std::string(reason), failure);
      EXPECT_EQ(qel_test::read_file(srm), Bytes(100, 0x11));
      EXPECT_EQ(qel_test::names_in(dir.path()), std::vector<std::string>{"save.srm"});
      continue;
    }
    EXPECT_EQ(said, "[saves] the damaged " + srm + " is kept as " + c.kept_as + "\n");
    EXPECT_EQ(qel_test::read_file(c.kept_as), Bytes(100, 0x11));
    EXPECT_EQ(qel_test::read_file(damaged), c.at_first_name);
    EXPECT_EQ(qel_test::read_file(srm), Bytes(g_sram_size, 0x68));
  }
}

// The new save matters more than the copy of the old one: when the previous
// "save.srm" cannot be kept as "save.srm.bak" (a folder there, a file there
// that cannot be replaced, a folder where a linked file's copy belongs), the
// write still puts the whole new save in place, says on standard error that
// the previous version could not be kept and what stands at the backup's
// name, and names that name in what to do; what stands there is left as it
// was. Once the name is clear the next write keeps the previous version
// again, without a word.
TEST_F(SaveStateTest, AnObstacleAtTheBackupsNameCostsTheCopyNotTheSave) {
  boot(1);
  enum Obstacle { kFolder, kUnreplaceableFile, kFolderForALinkedFile };
  const struct {
    const char* name;
    Obstacle obstacle;
    const char* there;  // after "could not be kept as <backup>: "
    const char* what;   // in "Remove or rename the <what> <backup> ..."
  } cases[] = {
      {"a folder", kFolder, "a folder stands there", "folder"},
      {"a file that cannot be replaced", kUnreplaceableFile,
       "the file there cannot be replaced (Operation not permitted)", "file"},
      {"a folder where a linked file's copy belongs", kFolderForALinkedFile, "a folder stands there", "folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qel_test::TempDir dir;
    ASSERT_EQ(RtlSetSaveRoot(dir.path().c_str()), 1);
    const std::string srm = dir.file("save.srm");
    const std::string bak = srm + ".bak";
    std::string written_to = srm;
    if (c.obstacle == kFolderForALinkedFile) {
      written_to = dir.file("synced.srm");
      ASSERT_EQ(symlink(written_to.c_str(), srm.c_str()), 0);
    }
    qel_test::write_file(written_to, Bytes(g_sram_size, 0xA1));
    std::unique_ptr<qel_test::WriteFault> fault;
    if (c.obstacle == kUnreplaceableFile) {
      qel_test::write_file(bak, Bytes(g_sram_size, 0x0B));
      fault = std::make_unique<qel_test::WriteFault>(qel_test::WriteFault::Kind::kCannotReplace, bak, EPERM);
    } else {
      ASSERT_TRUE(std::filesystem::create_directory(bak));
      qel_test::write_text(bak + "/inside", "x");
    }
    memset(g_sram, 0xB2, g_sram_size);
    char reason[512] = "stale";
    testing::internal::CaptureStderr();
    EXPECT_EQ(RtlWriteSramWithReason(reason, sizeof(reason)), 1);
    const std::string warning = "Saved " + srm + ", but its previous version could not be kept as " + bak + ": " + c.there;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), warning + "\n");
    fault.reset();
    EXPECT_STREQ(reason, "");
    EXPECT_EQ(std::string(RtlSramWriteWarning()), warning);
    EXPECT_EQ(std::string(RtlSramRemedy()), std::string("Remove or rename the ") + c.what + " " + bak +
                                                " so that the game can keep the previous version there.");
    EXPECT_EQ(qel_test::read_file(written_to), Bytes(g_sram_size, 0xB2));
    if (c.obstacle == kUnreplaceableFile) {
      EXPECT_EQ(qel_test::read_file(bak), Bytes(g_sram_size, 0x0B));
    } else {
      EXPECT_EQ(qel_test::names_in(bak), std::vector<std::string>{"inside"});
    }
    EXPECT_EQ(qel_test::temporaries_beside(written_to), std::vector<std::string>{});

    std::filesystem::remove_all(bak);
    memset(g_sram, 0xC3, g_sram_size);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RtlWriteSram(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(RtlSramWriteWarning(), "");
    EXPECT_STREQ(RtlSramRemedy(), "");
    EXPECT_EQ(qel_test::read_file(bak), Bytes(g_sram_size, 0xB2));
  }
}

// A "save.srm" that cannot be opened for reading is no damaged file: the
// start tells it by its reason and takes the backup, and the file is never
// moved aside or replaced: every write is refused with the reason, leaving
// the file, the backup and the folder as they were. What to do follows the
// reason: permission to read the file when it is the file's own refusal,
// permission to enter the folder when a folder on the way cannot be entered,
// the removal of a link loop, and for any other reason only that the file be
// made readable (no word of permission). Once it can be read again the next
// write rotates it as usual.
TEST_F(SaveStateTest, ASaveFileThatCannotBeReadIsToldByItsReasonAndLeftAlone) {
  boot(1);
  qel_test::TempDir dir;
  ASSERT_EQ(RtlSetSaveRoot(dir.path().c_str()), 1);
  const std::string srm = dir.file("save.srm");
  const std::string bak = srm + ".bak";
  const std::string left = " (the file is left as it is; the game's saves cannot be written until it can be read)";
  enum Refusal { kFile, kFolder, kLoop };
  const struct {
    const char* name;
    Refusal refusal;
    int error;
    std::string reason;
    std::string remedy;
  } cases[] = {
      {"no read permission", kFile, EACCES, "Permission denied",
       "Give your account permission to read and write " + srm + " before the next game."},
      {"not permitted", kFile, EPERM, "Operation not permitted",
       "Give your account permission to read and write " + srm + " before the next game."},
      {"a folder on the way that cannot be entered", kFolder, EACCES, "Permission denied",
       "Give your account permission to enter the folder " + dir.path() + " before the next game."},
      {"a link loop", kLoop, ELOOP, "Too many levels of symbolic links",
       "Remove the link loop at " + srm + " before the next game."},
      {"too many open files", kFile, EMFILE, "Too many open files",
       "Make sure that " + srm + " can be read before the next game."},
      {"a name too long", kFile, ENAMETOOLONG, "File name too long",
       "Make sure that " + srm + " can be read before the next game."},
  };
  for (const auto& c : cases) {
    for (const bool backup : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (backup ? ", with a good backup" : ", without a backup"));
      for (const std::string& name : qel_test::names_in(dir.path())) std::filesystem::remove(dir.file(name));
      if (c.refusal == kLoop) {
        ASSERT_EQ(symlink("save.srm", srm.c_str()), 0);
      } else {
        qel_test::write_file(srm, Bytes(g_sram_size, 0x5A));
      }
      if (backup) qel_test::write_file(bak, Bytes(g_sram_size, 0x4B));
      std::unique_ptr<qel_test::ReadFault> unreadable;
      if (c.refusal != kLoop) {
        unreadable = std::make_unique<qel_test::ReadFault>(c.refusal == kFolder ? dir.path() : srm, c.error);
      }
      // The backup is behind the same folder.
      const bool from_backup = backup && c.refusal != kFolder;
      memset(g_sram, 0x00, g_sram_size);
      char message[1024];
      testing::internal::CaptureStderr();
      EXPECT_EQ(RtlReadSramWithReason(message, sizeof(message)), from_backup ? 1 : 0);
      const std::string line = "Error reading " + srm + ": " + c.reason + left + (from_backup ? "; using " + bak : "");
      EXPECT_EQ(testing::internal::GetCapturedStderr(), line + "\n");
      EXPECT_EQ(std::string(message), line);
      EXPECT_EQ(Bytes(g_sram, g_sram + g_sram_size), Bytes(g_sram_size, from_backup ? 0x4B : 0x00));

      memset(g_sram, 0x77, g_sram_size);
      char reason[1024];
      for (int attempt = 0; attempt < 2; ++attempt) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(RtlWriteSramWithReason(reason, sizeof(reason)), 0);
        const std::string failure = "Unable to write " + srm + ": it cannot be read (" + c.reason +
                                    "), so it is left as it is";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), failure + "\n");
        EXPECT_EQ(std::string(reason), failure);
        EXPECT_EQ(std::string(RtlSramRemedy()), c.remedy);
      }
      unreadable.reset();
      const std::vector<std::string> names = backup ? std::vector<std::string>{"save.srm", "save.srm.bak"}
                                                    : std::vector<std::string>{"save.srm"};
      EXPECT_EQ(qel_test::names_in(dir.path()), names);
      if (backup) {
        EXPECT_EQ(qel_test::read_file(bak), Bytes(g_sram_size, 0x4B));
      }
      if (c.refusal == kLoop) {
        EXPECT_EQ(std::filesystem::read_symlink(srm).string(), "save.srm");
        continue;
      }
      EXPECT_EQ(qel_test::read_file(srm), Bytes(g_sram_size, 0x5A));
      ASSERT_EQ(RtlWriteSram(), 1);
      EXPECT_EQ(qel_test::read_file(srm), Bytes(g_sram_size, 0x77));
      EXPECT_EQ(qel_test::read_file(bak), Bytes(g_sram_size, 0x5A));
    }
  }
}

// A write that fails because a folder on the way does not exist names the
// save file by its absolute path and the folder that is missing, with the
// advice to make it: the folder a linked "save.srm" leads into, and the
// working folder (the user directory) removed while the game runs, where the
// save root is relative and the system can no longer tell the folder. A link
// on the way that leads nowhere is named as the link it is, with where it
// leads.
TEST_F(SaveStateTest, AMissingFolderOnTheWayIsNamed) {
  boot(1);
  qel_test::TempDir dir;
  const std::string base = std::filesystem::canonical(dir.path()).string();
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::create_directories(base + "/user/saves");
  std::filesystem::current_path(base + "/user");
  ASSERT_EQ(RtlSetSaveRoot("saves"), 1);
  const std::string srm = base + "/user/saves/save.srm";
  memset(g_sram, 0x42, g_sram_size);
  ASSERT_EQ(RtlWriteSram(), 1);

  // A link into a folder that is not there (two levels of it).
  ASSERT_TRUE(std::filesystem::remove(srm));
  ASSERT_EQ(symlink("../../synced/deep/save.srm", srm.c_str()), 0);
  char reason[2048];
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlWriteSramWithReason(reason, sizeof(reason)), 0);
  std::string failure = "Unable to write " + srm + ": it is a link to " + base +
                        "/synced/deep/save.srm, and the folder " + base + "/synced does not exist";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), failure + "\n");
  EXPECT_EQ(std::string(reason), failure);
  EXPECT_EQ(std::string(RtlSramRemedy()), "Make the folder " + base + "/synced that the link leads into, or remove the link " +
                                              srm + ", before the next game.");
  EXPECT_EQ(std::filesystem::read_symlink(srm).string(), "../../synced/deep/save.srm");

  // The folder it leads into is a link that leads nowhere (a drive that is
  // not there): that link is named, with where it leads, and making the
  // folder where it stands could not work.
  ASSERT_EQ(symlink("drive/synced", (base + "/synced").c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlWriteSramWithReason(reason, sizeof(reason)), 0);
  failure = "Unable to write " + srm + ": it is a link to " + base + "/synced/deep/save.srm, and the folder " + base +
            "/synced is a link to " + base + "/drive/synced, which does not exist";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), failure + "\n");
  EXPECT_EQ(std::string(reason), failure);
  EXPECT_EQ(std::string(RtlSramRemedy()), "Make the folder " + base + "/drive/synced that the link " + base +
                                              "/synced leads to, or remove that link, before the next game.");
  ASSERT_TRUE(std::filesystem::remove(srm));

  // The save folder itself is such a link.
  std::filesystem::remove_all(base + "/user/saves");
  ASSERT_EQ(symlink("../elsewhere/saves", (base + "/user/saves").c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlWriteSramWithReason(reason, sizeof(reason)), 0);
  failure = "Unable to write " + srm + ": the folder " + base + "/user/saves is a link to " + base +
            "/elsewhere/saves, which does not exist";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), failure + "\n");
  EXPECT_EQ(std::string(reason), failure);
  EXPECT_EQ(std::string(RtlSramRemedy()), "Make the folder " + base + "/elsewhere/saves that the link " + base +
                                              "/user/saves leads to, or remove that link, before the next game.");
  EXPECT_EQ(std::filesystem::read_symlink(base + "/user/saves").string(), "../elsewhere/saves");

  // The user directory goes while it is the working folder.
  std::filesystem::remove_all(base + "/user");
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlWriteSramWithReason(reason, sizeof(reason)), 0);
  failure = "Unable to write " + srm + ": the folder " + base + "/user does not exist";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), failure + "\n");
  EXPECT_EQ(std::string(reason), failure);
  EXPECT_EQ(std::string(RtlSramRemedy()), "Make sure the folder " + base + "/user exists before the next game.");
  std::filesystem::current_path(previous);
}

// Without a writer a named pipe would block an ordinary open: the older save
// location is skipped at once.
TEST_F(SaveStateTest, ALegacySaveRamThatIsAPipeIsNotRead) {
  WorkingDirectory cwd;
  boot_game(1);
  std::filesystem::create_directory("saves");
  ASSERT_EQ(mkfifo("saves/Quillo.srm", 0644), 0);
  memset(g_sram, 0x44, g_sram_size);
  EXPECT_EQ(RtlReadSram(), 0);
  EXPECT_FALSE(std::filesystem::exists("saves/save.srm"));
  EXPECT_EQ(g_sram[0], 0x44);
}

TEST_F(SaveStateTest, LegacySaveRamMigratesOnce) {
  WorkingDirectory cwd;
  boot_game(1);
  std::filesystem::create_directory("saves");
  Bytes legacy(g_sram_size);
  for (size_t i = 0; i < legacy.size(); ++i) legacy[i] = static_cast<uint8_t>(i * 13);
  qel_test::write_file("saves/Quillo.srm", legacy);

  // Another root: nothing moves.
  ASSERT_EQ(RtlSetSaveRoot("elsewhere"), 1);
  EXPECT_EQ(RtlMigrateLegacySram("Quillo"), 0);
  ASSERT_EQ(RtlSetSaveRoot(nullptr), 1);
  EXPECT_EQ(RtlMigrateLegacySram(""), 0);
  EXPECT_EQ(RtlMigrateLegacySram("save"), 0);  // names the new file itself
  EXPECT_EQ(RtlMigrateLegacySram(std::string(60, 'q').c_str()), 0);  // name too long for the old location

  testing::internal::CaptureStderr();
  ASSERT_EQ(RtlReadSram(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[saves] migrated legacy " + cwd.file("saves/Quillo.srm") +
                                                        " -> " + cwd.file("saves/save.srm") + "\n");
  EXPECT_EQ(Bytes(g_sram, g_sram + g_sram_size), legacy);
  EXPECT_EQ(qel_test::read_file("saves/save.srm"), legacy);
  EXPECT_TRUE(std::filesystem::exists("saves/Quillo.srm"));  // the old file stays

  // Once "save.srm" exists the old file is never copied again.
  qel_test::write_file("saves/Quillo.srm", Bytes(g_sram_size, 0x99));
  EXPECT_EQ(RtlMigrateLegacySram("Quillo"), 0);
  EXPECT_EQ(qel_test::read_file("saves/save.srm"), legacy);
}

}  // namespace
