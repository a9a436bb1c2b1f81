// The eight level vertical-blank parts: body against the interpreter on the
// same listing with recording stand-ins for every service they call, the DMA
// start word, the scroll arithmetic and clamps, and the effects of $80:8E38
// and $80:8F28.
#include "game/boot/boot_level_vblank_parts.bodies.h"
#include "game/boot/boot_level_vblank_parts.image.h"
#include "game/boot/tests/boot_fixture.h"
#include "game/boot/tests/vblank_services.h"
#include "game/wram.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "ppu/ppu.h"

namespace {

using namespace boot_test;

// Every service appends its number to a list at $1F02 (count at $1F00) and
// leaves A, X, Y and the carry spoiled; the HDMA words and colour block
// $80:8C08 and the colour upload $80:B749 "leave X and Y unchanged".
const char* const kServices = R"(
    org $81:8CB0
    LDA #$0001
    JMP $FF80
    org $81:883F
    LDA #$0002
    JMP $FF80
    org $81:8A6F
    LDA #$0003
    JMP $FF80
    org $81:FF80
    LDX $1F00
    STA $1F02,X
    INX
    INX
    STX $1F00
    LDY #$C3C3          // the services keep no register
    SEC
    RTL

    org $80:A2CD
    LDA #$0004
    JMP $FF80
    org $80:8C08
    LDA #$0005
    JMP $FFA0
    org $80:89A0
    LDA #$0006
    JMP $FF80
    org $80:B749
    LDA #$0007
    JMP $FFA0
    org $80:B1BA
    LDA #$0008
    JMP $FF80
    org $80:B490
    LDA #$0009
    JMP $FF80
    org $80:FF80
    LDX $1F00
    STA $1F02,X
    INX
    INX
    STX $1F00
    LDY #$C3C3
    SEC
    RTS
    org $80:FFA0
    PHX
    LDX $1F00
    STA $1F02,X
    INX
    INX
    STX $1F00
    PLX
    SEC
    RTS

    // Player_GetIndexOffset_Far: the player's slot offset in Y, A and the
    // carry spoiled; "X, D and the data bank unchanged"
    org $80:9B9C
    LDY $1F20
    LDA #$C3C3
    SEC
    RTL

    org $80:8F20        // the flash colours
    dw $1111, $2222, $3333, $4444
)";

const qel_test::RoutineRow kRoutines[] = {
#include "game/boot/boot_level_vblank_parts.routine_rows.inc"
};

struct Camera {
  uint16_t x = 0x0345, y = 0x0078;
};

// What a part may change: the registers of the common skeleton and its own
// (the routines' table), its outputs besides them ("the byte $7F:1C28 and DP $4C
// ($80:8E38), the low byte of $1E1D ($80:8E38), and the player's
// Sprite_XPos/Sprite_XSub ($80:8F28)"), and the stand-ins' list.
qel_test::DeclaredChanges part_changes(uint32_t entry) {
  using qel_test::wram_cells;
  qel_test::DeclaredChanges d{.results = {wram_cells(0x1F00, 14)},
                              .io = {0x420B, 0x420C, 0x2100, 0x210D, 0x210E, 0x210F, 0x2110}};
  auto io = [&d](std::initializer_list<uint16_t> more) { d.io.insert(d.io.end(), more); };
  switch (entry) {
    case 0x808C6C:
    case 0x808D43: io({0x2112, 0x2109}); break;
    case 0x808DB4: io({0x4352, 0x4353, 0x4362, 0x4363, 0x2111, 0x2112}); break;
    case 0x808E38:
      io({0x2111, 0x2112, 0x2132, 0x212C, 0x212D, 0x2130, 0x2131, 0x2121, 0x2122});
      d.results.push_back(wram_cells(0x7F1C28, 1));
      d.results.push_back(qel_test::dp_cells(0x4C));
      d.results.push_back(wram_cells(wram::Level_FlashCountdown, 1));
      break;
    case 0x808F28:
      for (const uint16_t slot : {2, 4, 6}) {
        d.results.push_back(qel_test::field_cells(wram::Sprite_XPos, slot));
        d.results.push_back(qel_test::field_cells(wram::Sprite_XSub, slot));
      }
      break;
    case 0x808FFE: io({0x2111, 0x2112, 0x2113}); break;
    default: break;
  }
  return d;
}

class LevelVblankPartsTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::boot_level_vblank_parts}, kRoutines);
    h.place(kServices);
  }

  void level(Camera c, std::function<void()> more = [] {}) {
    h.on_start([c, more](CpuState& cpu) {
      cpu.db = 0x80;  // the flash colours are "the eight bytes from $8F20 of the data bank", in bank $80
      // What the parts read besides the camera, none of it on unless a case
      // says so: the start word, the effect flags, the flash countdown, DP
      // $2A, the left bound; and the stand-ins' list empty.
      for (const uint16_t at : {wram::DMA_EnableMasks, wram::Level_Mode, wram::Level_FlashCountdown, uint16_t{0x002A},
                                wram::Player_LeftBoundOn, uint16_t{0x1F00}, uint16_t{0x1F20}}) {
        qel_test::set_wram16(0x7E0000u + at, 0);
      }
      qel_test::set_wram16(0x7E0000 + wram::Camera_X, c.x);
      qel_test::set_wram16(0x7E0000 + wram::Camera_Y, c.y);
      qel_test::set_wram8(0x7E0897, 0x5D);
      qel_test::set_wram16(0x7E0000 + wram::Screen_Brightness, 0x000F);
      qel_test::set_wram16(0x7E1DF5, 0x1357);
      qel_test::set_wram16(0x7E1DF7, 0x2468);
      qel_test::set_wram16(0x7E1DF9, 0x0033);
      more();
    });
  }

  static std::vector<uint8_t> bytes(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
  static std::vector<uint16_t> services(const MachineOutcome& o) {
    std::vector<uint16_t> list;
    for (uint16_t i = 0; i < word(o, 0x1F00); i += 2) list.push_back(word(o, 0x1F02 + i));
    return list;
  }
};

// Every part: its services in order, the forced blank ended with the
// brightness, BG1 from the camera's bytes, and its own BG2 and BG3 values.
TEST_F(LevelVblankPartsTest, ScrollRegistersFollowTheCamera) {
  struct Part {
    uint32_t entry;
    std::vector<uint16_t> services;
  };
  const Part parts[] = {{0x808C6C, {5, 1, 2, 3, 4}}, {0x808CDC, {1, 2, 3, 4, 6}}, {0x808D43, {1, 2, 3, 4, 5}},
                        {0x808DB4, {1, 2, 3, 4}},    {0x808E38, {1, 2, 3, 4}},    {0x808F28, {1, 2, 3, 4}},
                        {0x808F9C, {1, 2, 3, 4, 7, 8}}, {0x808FFE, {1, 2, 3, 4, 9}}};
  for (const Camera c : {Camera{0x0345, 0x0078}, Camera{0xFFFF, 0x00F7}, Camera{0x1000, 0x00F8}, Camera{0x0001, 0x0200}}) {
    for (const Part& p : parts) {
      SCOPED_TRACE(testing::Message() << std::hex << p.entry << " camera " << c.x << "," << c.y);
      level(c);
      const MachineOutcome o = run_both(h, p.entry);
      qel_test::expect_declared_changes(h, p.entry, part_changes(p.entry));
      EXPECT_EQ(services(o), p.services);
      EXPECT_EQ(writes_to(o, 0x2100), (std::vector<uint8_t>{0x0F}));
      EXPECT_EQ(writes_to(o, 0x210D), bytes(c.x));
      EXPECT_EQ(writes_to(o, 0x210E), bytes(c.y));
      const uint16_t clamped = (c.y >> 3) >= 31 ? 31 : c.y >> 3;
      const uint16_t v = static_cast<int16_t>(c.y - 0x011F) < 0 ? c.y : 0x011F;
      const uint16_t three_halves = static_cast<uint16_t>(c.x + (c.x >> 1));
      switch (p.entry) {
        case 0x808C6C:
        case 0x808D43:
          EXPECT_EQ(writes_to(o, 0x210F), bytes(c.x >> 1));
          EXPECT_EQ(writes_to(o, 0x2110), bytes(c.y >> (p.entry == 0x808C6C ? 2 : 3)));
          EXPECT_EQ(writes_to(o, 0x2112), (std::vector<uint8_t>{0x68, 0x24}));
          EXPECT_EQ(writes_to(o, 0x2109), (std::vector<uint8_t>{0x33}));
          break;
        case 0x808CDC:
        case 0x808F9C:
          EXPECT_EQ(writes_to(o, 0x210F), bytes(c.x >> 1));
          EXPECT_EQ(writes_to(o, 0x2110), bytes(clamped));
          break;
        case 0x808DB4:
          EXPECT_EQ(writes_to(o, 0x2110), (std::vector<uint8_t>{0xFF, 0xFF}));
          EXPECT_EQ(writes_to(o, 0x2111), bytes(three_halves));
          EXPECT_EQ(writes_to(o, 0x2112), bytes(c.y));
          break;
        case 0x808E38:
          EXPECT_EQ(writes_to(o, 0x2110), bytes(v >> 3));
          EXPECT_EQ(writes_to(o, 0x2111), bytes(three_halves));
          EXPECT_EQ(writes_to(o, 0x2112), (std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(c.y >> 8)}));
          EXPECT_EQ(word(o, 0x4C), v);
          break;
        case 0x808F28:
          EXPECT_EQ(writes_to(o, 0x2110), (std::vector<uint8_t>{0x04, 0x00}));
          break;
        case 0x808FFE:
          EXPECT_TRUE(writes_to(o, 0x210F).empty());
          EXPECT_EQ(writes_to(o, 0x2111), bytes(c.x >> 1));
          EXPECT_EQ(writes_to(o, 0x2112), bytes(c.y));
          EXPECT_EQ(writes_to(o, 0x2113), (std::vector<uint8_t>{static_cast<uint8_t>(c.y >> 8), 0x5D}));
          break;
      }
    }
  }
}

// The DMA start word: zero starts nothing and turns HDMA off; a set low
// byte starts channel 0 as it was left before the part.
TEST_F(LevelVblankPartsTest, TheStartWordStartsDmaAndHdma) {
  for (const uint16_t start : {0x0000, 0x0601}) {
    SCOPED_TRACE(start);
    level({}, [start] {
      qel_test::set_wram16(0x7E0000 + wram::DMA_EnableMasks, start);
      cpu_write8(&g_cpu, 0x80, 0x2115, 0x80);
      cpu_write16(&g_cpu, 0x80, 0x2116, 0x2000);
      cpu_write16(&g_cpu, 0x80, 0x4300, 0x1801);
      cpu_write16(&g_cpu, 0x80, 0x4302, 0x8F20);
      cpu_write8(&g_cpu, 0x80, 0x4304, 0x80);
      cpu_write16(&g_cpu, 0x80, 0x4305, 0x0004);
      cpu_write8(&g_cpu, 0x80, 0x420C, 0xFF);
    });
    const MachineOutcome o = run_both(h, 0x808F28);
    EXPECT_EQ(g_vexarecomp_last_hdmaen, start >> 8);
    EXPECT_EQ(o.vram[0x2000], start ? 0x1111 : 0);
  }
}

// $80:8E38: camera Y from $011F on gives BG2 $0023 and BG3 $1F with the
// camera's high byte.
TEST_F(LevelVblankPartsTest, FlashPartClampsItsVerticalScroll) {
  for (const uint16_t y : {0x011E, 0x011F, 0x01FF, 0x0200}) {
    SCOPED_TRACE(y);
    level({0, y});
    const MachineOutcome o = run_both(h, 0x808E38);
    const uint16_t v = y < 0x011F ? y : 0x011F;
    EXPECT_EQ(writes_to(o, 0x2110), bytes(v >> 3));
    EXPECT_EQ(writes_to(o, 0x2112), (std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(y >> 8)}));
  }
}

// The frame parity picks $7F:1C28; the fixed colour follows camera X in
// 256-pixel steps: 0 0 1 1 2 2 3 3 3 3 2 2 1 1 0 0, every 4,096 pixels.
TEST_F(LevelVblankPartsTest, FixedColourRampAlongCameraX) {
  const uint8_t ramp[16] = {0, 0, 1, 1, 2, 2, 3, 3, 3, 3, 2, 2, 1, 1, 0, 0};
  for (int step = 0; step < 18; ++step) {
    SCOPED_TRACE(step);
    level({static_cast<uint16_t>(step * 0x100 + 0x80), 0}, [step] {
      qel_test::set_wram16(0x7E0000 + wram::Level_Mode, 0x0008);
      qel_test::set_wram16(0x7E002A, static_cast<uint16_t>(step));
    });
    const MachineOutcome o = run_both(h, 0x808E38);
    EXPECT_EQ(writes_to(o, 0x2132), (std::vector<uint8_t>{static_cast<uint8_t>(0xE0 + ramp[step % 16])}));
    EXPECT_EQ(o.wram[0x11C28], (step & 1) ? 3 : 1);
    EXPECT_TRUE(writes_to(o, 0x212C).empty());
  }
}

// With bit 2 of $1E15 and $1E1D = 3: three frames show colour 0 from table
// entries 2, 1, 0 with all layers off; then the layers stay at $1304/$A422.
TEST_F(LevelVblankPartsTest, FlashCountsDownThroughTheColourTable) {
  const uint16_t colours[] = {0x3333, 0x2222, 0x1111};
  for (int frame = 0; frame < 4; ++frame) {
    SCOPED_TRACE(frame);
    level({}, [frame] {
      qel_test::set_wram16(0x7E0000 + wram::Level_Mode, 0x0004);
      qel_test::set_wram16(0x7E0000 + wram::Level_FlashCountdown, static_cast<uint16_t>(3 - frame));
    });
    const MachineOutcome o = run_both(h, 0x808E38);
    if (frame < 3) {
      EXPECT_EQ(o.cgram[0], colours[frame]);
      EXPECT_EQ(writes_to(o, 0x212C), (std::vector<uint8_t>{0x04, 0x00}));
      EXPECT_EQ(writes_to(o, 0x2131), (std::vector<uint8_t>{0xA4, 0x00}));
      EXPECT_EQ(word(o, wram::Level_FlashCountdown), 2 - frame);
    } else {
      EXPECT_EQ(o.cgram[0], 0);
      EXPECT_EQ(writes_to(o, 0x212C), (std::vector<uint8_t>{0x04}));
      EXPECT_EQ(writes_to(o, 0x212D), (std::vector<uint8_t>{0x13}));
    }
  }
}

// $80:8F28: with the bound on, a player at or left of $B080 is put at
// $B080 with the fraction $8000; right of it, or with the bound off, the
// position stays.
TEST_F(LevelVblankPartsTest, PlayerLeftBound) {
  struct Case {
    uint16_t on, x;
    bool moved;
  };
  for (const Case c : {Case{1, 0xB080, true}, Case{1, 0x1234, true}, Case{1, 0xB081, false}, Case{0, 0x1234, false}}) {
    SCOPED_TRACE(testing::Message() << c.on << " " << std::hex << c.x);
    level({}, [c] {
      qel_test::set_wram16(0x7E0000 + wram::Player_LeftBoundOn, c.on);
      qel_test::set_wram16(0x7E1F20, 0x0006);
      qel_test::set_wram16(0x7E0000 + wram::Sprite_XPos + 6, c.x);
      qel_test::set_wram16(0x7E0000 + wram::Sprite_XSub + 6, 0x1200);
    });
    const MachineOutcome o = run_both(h, 0x808F28);
    EXPECT_EQ(word(o, wram::Sprite_XPos + 6), c.moved ? 0xB080 : c.x);
    EXPECT_EQ(word(o, wram::Sprite_XSub + 6), c.moved ? 0x8000 : 0x1200);
  }
}

// ---- with the services themselves ---------------------------------------------

// The parts with their services as listed in place of the stand-ins (the
// flash colours at $8F20 stay the image's): the frame's queues as the logic
// left them, the start word's channel 0, a colour block waiting at $7F:0000 ($1E01 set), level type 2,
// the player's left bound on for player 2 of a two-player game, the light
// far left of the view.
class LevelVblankPartsRealServicesTest : public LevelVblankPartsTest {
 protected:
  void SetUp() override {
    LevelVblankPartsTest::SetUp();
    boot_test::place_real_vblank_services(h);
  }
  static uint8_t block_byte(int i) { return static_cast<uint8_t>((i * 3 + 1) & 0x7F); }
  // The word at $7F:0000 + `at`.
  static uint16_t block_word(int at) { return static_cast<uint16_t>(block_byte(at) | block_byte(at + 1) << 8); }
};

// Every part drains the queues through the services in the stated order
// (the sprite table first, the column before the row) and its own service
// leaves what the text gives it: the colour block of $80:8C08 before the
// palette queue in $80:8C6C and after it in $80:8D43, the fade level's
// block after it, the channel-5 and channel-7 colours, the layers, and the
// left bound on the slot the real player look-up gives (4, not the
// one-player slot 2).
TEST_F(LevelVblankPartsRealServicesTest, EveryPartDrainsTheQueuesThroughTheServices) {
  using Own = std::function<void(const MachineOutcome&)>;
  const auto colours_from = [](const MachineOutcome& o, int first, int last, int at) {
    for (int c = first; c <= last; ++c) EXPECT_EQ(o.cgram[c], block_word(at + 2 * (c - first))) << "colour " << c;
  };
  const Own queued = [](const MachineOutcome& o) { boot_test::VblankQueues::expect_queued_colours(o); };
  struct Case {
    uint32_t entry;
    Own own;
  };
  const Case cases[] = {
      {0x808C6C,
       [&](const MachineOutcome& o) {
         queued(o);
         colours_from(o, 0x10, 0x40, 0);
         colours_from(o, 0x50, 0x7F, 2 * 0x40);
         EXPECT_EQ(word(o, 0x1E01), 0x0000);
         EXPECT_EQ(word(o, 0x1B41), 0x0001);
       }},
      {0x808CDC,
       [&](const MachineOutcome& o) {
         colours_from(o, 0x00, 0x7F, 0);
         EXPECT_EQ(word(o, 0x1E01), 0x0000);
         EXPECT_EQ(writes_to(o, 0x2109), std::vector<uint8_t>{0x78});
       }},
      {0x808D43,
       [&](const MachineOutcome& o) {
         colours_from(o, 0x10, 0x7F, 0);
         EXPECT_EQ(word(o, 0x1E01), 0x0000);
       }},
      {0x808DB4, queued},
      {0x808E38, queued},
      {0x808F28,
       [&](const MachineOutcome& o) {
         queued(o);
         EXPECT_EQ(word(o, wram::Sprite_XPos + 4), 0xB080);
         EXPECT_EQ(word(o, wram::Sprite_XSub + 4), 0x8000);
         EXPECT_EQ(word(o, wram::Sprite_XPos + 2), 0x1234);
         EXPECT_EQ(word(o, wram::Sprite_XSub + 2), 0x1200);
       }},
      {0x808F9C,
       [&](const MachineOutcome& o) {
         queued(o);
         colours_from(o, 17, 31, 2);
         EXPECT_EQ(o.cgram[0], 0x0000);
         EXPECT_EQ(writes_to(o, 0x212D), std::vector<uint8_t>{0x13});  // the light is far: $1300
       }},
      {0x808FFE,
       [&](const MachineOutcome& o) {
         queued(o);
         colours_from(o, 1, 15, 0);
         EXPECT_EQ(o.cgram[0], 0x0000);
         EXPECT_EQ(o.dma_registers[12 + 2] | o.dma_registers[12 + 3] << 8, 0x0320);  // even frame
       }},
  };
  const Camera camera{};
  const boot_test::VblankQueues q{.camera_x = camera.x, .camera_y = camera.y};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.entry);
    level(camera, [q] {
      q.prepare(g_cpu);
      qel_test::set_wram16(0x7E0000 + wram::DMA_EnableMasks, 0x0001);
      for (int i = 0; i < 0x100; ++i) g_ram[0x10000 + i] = block_byte(i);
      qel_test::set_wram16(0x7E1E01, 0x8000);
      qel_test::set_wram16(0x7E0000 + wram::Level_Type, 0x0002);
      qel_test::set_wram16(0x7E0000 + wram::Player_LeftBoundOn, 0x0001);
      qel_test::set_wram16(0x7E0000 + wram::Game_CurrentPlayer, 0x0002);
      for (const uint16_t slot : {2, 4}) {
        qel_test::set_wram16(0x7E0000 + wram::Sprite_XPos + slot, 0x1234);
        qel_test::set_wram16(0x7E0000 + wram::Sprite_XSub + slot, 0x1200);
      }
    });
    const MachineOutcome o = run_both(h, c.entry);
    q.expect_drained(o, true, false);
    EXPECT_EQ(writes_to(o, 0x2100), std::vector<uint8_t>{0x0F});
    c.own(o);
  }
}

}  // namespace
