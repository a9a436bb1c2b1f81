// Sound-effect starts: the channel of every entry for Level_Type 5 against
// the other values, near and far forms, X kept, effect 0, repeated starts.
#include "game/sound_driver/tests/sound_fixture.h"
#include "game/wram.h"

namespace {

using namespace sound_test;

class SfxTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    place(h, {&qel_listing::sound_driver_sfx, &qel_listing::sound_driver_command});
    add_sound_routines(h);
  }
};

// Level_Type 5: the entries use channels 4, 6, 5, 7; any other type (4 and
// 6 included): 5, 4, 6, 7. The near and far forms agree; X survives though
// it carries the command word; DP $F5 keeps the effect; A ends with the
// channel in its high half and the token in its low half.
TEST_F(SfxTest, ChannelByLevelTypeForEveryEntry) {
  struct Entry {
    uint32_t near_entry, far_entry;
    uint8_t channel_type5, channel_other;
  };
  const Entry entries[] = {{0xBFFB0D, 0xBFFB09, 4, 5},
                           {0xBFFAFA, 0xBFFAF6, 6, 4},
                           {0xBFFB2B, 0xBFFB27, 5, 6},
                           {0xBFFB3E, 0xBFFB3A, 7, 7}};
  for (const uint16_t type : {5, 0, 4, 6}) {
    for (const Entry& e : entries) {
      for (const bool far : {false, true}) {
        const uint16_t effect = type == 0 ? 0x00 : 0x2D;
        SCOPED_TRACE(testing::Message() << "type " << type << " entry " << std::hex << (far ? e.far_entry : e.near_entry));
        h.on_start([type, effect](CpuState& c) {
          PortResponder::install(0x81, 0xFF);
          g_ram[wram::Sound_CommandToken] = 0x81;
          qel_test::set_wram16(0x7E0000 + wram::Level_Type, type);
          c.a = effect;
          c.x = 0xBEEF;
          c.y = 0x0102;
        });
        const MachineOutcome o = run_both_with_ports(h, far ? e.far_entry : e.near_entry,
                                                     {.call_kind = far ? kCallKindJsl : kCallKindJsr});
        const uint8_t channel = type == 5 ? e.channel_type5 : e.channel_other;
        EXPECT_EQ(PortResponder::log(), (std::vector<PortWrite>{{2, channel}, {1, static_cast<uint8_t>(effect)}, {0, 0x01}}));
        EXPECT_EQ(o.x, 0xBEEF);
        EXPECT_EQ(o.y, 0x0102);
        EXPECT_EQ(word(o, wram::Sound_EffectNumber), effect);
        EXPECT_EQ(o.a, channel << 8 | 0x01);
        EXPECT_EQ(o.s, 0x01FF);
        // From the pattern: "DP $F5-$F6 hold the effect number", the token
        // and the command's ports alone change.
        run_declared_with_ports(h, far ? e.far_entry : e.near_entry,
                                {.results = {qel_test::wram_cells(wram::Sound_EffectNumber), token_cell()},
                                 .io = kCommandPorts},
                                {.call_kind = far ? kCallKindJsl : kCallKindJsr});
      }
    }
  }
}

// Two starts of the same effect on the same channel: two commands with
// different tokens, the second sent after the first was echoed.
TEST_F(SfxTest, RepeatedStartsAreTwoCommands) {
  h.boot(0xBFFB0D, kCallKindJsr);
  PortResponder::install(0x29, 0xFF);
  g_ram[wram::Sound_CommandToken] = 0x29;
  for (int i = 0; i < 2; ++i) {
    g_cpu.a = 0x0011;
    EXPECT_EQ(call_native(Sound_QueueSFX_M0X0, 0xBFFB0D), 0u);
  }
  EXPECT_EQ(PortResponder::tokens(), (std::vector<uint8_t>{0xA9, 0x29}));
  const std::vector<PortResponder::Transfer> t = PortResponder::transfers();
  EXPECT_EQ(t[0].data, t[1].data);
}

}  // namespace
