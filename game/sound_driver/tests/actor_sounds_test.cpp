// The effects the game chooses: the contact counter (effect 8, then extra
// lives), the defeat sound by actor type, the effect pair and the deferred
// effect paced by the frame counter.
#include "game/sound_driver/tests/sound_fixture.h"
#include "game/wram.h"
#include "testsupport/game_fixture.h"

namespace {

using namespace sound_test;

class ActorSoundsTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    place(h, {&qel_listing::sound_driver_actor_sounds, &qel_listing::sound_driver_sfx, &qel_listing::sound_driver_command});
    // One extra life, which keeps none of A, X, Y and the carry.
    qel_test::place_stubs(h, {{.at = 0xB6A84B, .work = " INC $0575", .spoils = qel_test::kSpoilAll}});
    add_sound_routines(h);
  }

  void state(uint16_t level_type, std::function<void()> more) {
    h.on_start([level_type, more](CpuState& c) {
      PortResponder::install(0x29, 0xFF);
      g_ram[wram::Sound_CommandToken] = 0x29;
      qel_test::set_wram16(0x7E0000 + wram::Level_Type, level_type);
      qel_test::set_wram16(0x7E0000 + wram::Sprite_CurrentSlot, 0x0008);
      c.x = 0x0008;
      more();
    });
  }

  // What a start changes: "DP $F5-$F6 hold the effect number" and the
  // token, with `more` besides.
  static qel_test::DeclaredChanges sound_changes(std::vector<qel_test::Cells> more = {}) {
    more.push_back(qel_test::wram_cells(wram::Sound_EffectNumber));
    more.push_back(token_cell());
    return {.results = more, .io = kCommandPorts};
  }

  static std::vector<uint16_t> commands() {
    std::vector<uint16_t> words;
    uint8_t ports[4] = {0, 0, 0, 0};
    for (const PortWrite& w : PortResponder::log()) {
      ports[w.port] = w.value;
      if (w.port == 0) words.push_back(static_cast<uint16_t>(ports[2] << 8 | ports[1]));
    }
    return words;
  }
};

// Counter 0-6: effect 8 on the second alternate channel and the counter
// goes up; counter 7: an extra life, no effect, the counter stays, X is
// reloaded from DP $82.
TEST_F(ActorSoundsTest, ContactCounterSevenGivesALife) {
  for (uint16_t counter = 0; counter <= 8; ++counter) {
    for (const uint16_t type : {5, 1}) {
      SCOPED_TRACE(testing::Message() << counter << " type " << type);
      state(type, [counter] { qel_test::set_wram16(0x7E0000 + wram::Sound_ContactCounter, counter); });
      const MachineOutcome o = run_both_with_ports(h, 0xBFFA68, {.call_kind = kCallKindJsl});
      if (counter < 7) {
        EXPECT_EQ(commands(), (std::vector<uint16_t>{static_cast<uint16_t>((type == 5 ? 0x0500 : 0x0600) | 8)}));
        EXPECT_EQ(word(o, wram::Sound_ContactCounter), counter + 1);
        EXPECT_EQ(word(o, 0x0575), 0);
      } else {
        EXPECT_TRUE(commands().empty());
        EXPECT_EQ(word(o, wram::Sound_ContactCounter), counter);
        EXPECT_EQ(word(o, 0x0575), 1);
        EXPECT_EQ(o.x, 0x0008);
      }
      // From the pattern: the counter $1E17 and the extra life's count (the
      // stub's work), besides the start's own words.
      run_declared_with_ports(h, 0xBFFA68,
                              sound_changes({qel_test::wram_cells(wram::Sound_ContactCounter), qel_test::wram_cells(0x0575)}),
                              {.call_kind = kCallKindJsl});
    }
  }
}

// The defeat sound by actor type, in the table's order; another type sends
// nothing; Y holds the slot.
TEST_F(ActorSoundsTest, DefeatSoundByActorType) {
  struct Case {
    uint16_t type, effect;
  };
  const Case cases[] = {{0x05, 0x49}, {0x4D, 0x43}, {0x46, 0x53}, {0x1A, 0x42}, {0x68, 0x28},
                        {0x29, 0x1D}, {0x19, 0x0F}, {0x50, 0x48}, {0x0F, 0},    {0x00, 0}};
  for (const Case& c : cases) {
    for (const uint16_t type : {5, 2}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.type << " level type " << type);
      state(type, [c] { qel_test::set_wram16(0x7E0000 + wram::Sprite_Type + 8, c.type); });
      const MachineOutcome o = run_both_with_ports(h, 0xBFFA85, {.call_kind = kCallKindJsl});
      if (c.effect != 0) {
        EXPECT_EQ(commands(), (std::vector<uint16_t>{static_cast<uint16_t>((type == 5 ? 0x0400 : 0x0500) | c.effect)}));
      } else {
        EXPECT_TRUE(commands().empty());
      }
      EXPECT_EQ(o.y, 0x0008);
      run_declared_with_ports(h, 0xBFFA85, sound_changes(), {.call_kind = kCallKindJsl});
    }
  }
}

// Effects 10 and 11 in that order, the second after the first's echo.
TEST_F(ActorSoundsTest, EffectPairInOrder) {
  for (const uint16_t type : {5, 3}) {
    state(type, [] {});
    run_both_with_ports(h, 0xBFFAE7, {.call_kind = kCallKindJsl});
    EXPECT_EQ(commands(), type == 5 ? (std::vector<uint16_t>{0x040A, 0x050B}) : (std::vector<uint16_t>{0x050A, 0x060B}));
    EXPECT_EQ(PortResponder::tokens(), (std::vector<uint8_t>{0xA9, 0x29}));
    run_declared_with_ports(h, 0xBFFAE7, sound_changes(), {.call_kind = kCallKindJsl});
  }
}

// The deferred effect plays on frames whose counter is a multiple of 8 and
// is cleared; other frames leave it; the low byte alone is the effect, so
// $8000 plays effect 0.
TEST_F(ActorSoundsTest, DeferredEffectOnEveryEighthFrame) {
  struct Case {
    uint16_t frame, pending;
    bool plays;
  };
  const Case cases[] = {{8, 0x8033, true},  {16, 0x8033, true}, {24, 0x8000, true}, {9, 0x8033, false},
                        {15, 0x8033, false}, {0, 0x80FF, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frame << " " << std::hex << c.pending);
    state(1, [c] {
      qel_test::set_wram16(0x7E0000 + wram::FrameCounter, c.frame);
      qel_test::set_wram16(0x7E0000 + wram::Sound_PendingEffect, c.pending);
    });
    const MachineOutcome o = run_both_with_ports(h, 0xBFFD09, {.call_kind = kCallKindJsl});
    if (c.plays) {
      EXPECT_EQ(commands(), (std::vector<uint16_t>{static_cast<uint16_t>(0x0600 | (c.pending & 0xFF))}));
      EXPECT_EQ(word(o, wram::Sound_PendingEffect), 0);
    } else {
      EXPECT_TRUE(commands().empty());
      EXPECT_EQ(word(o, wram::Sound_PendingEffect), c.pending);
    }
    // From the pattern: `Sound_PendingEffect` cleared, besides the start's words.
    run_declared_with_ports(h, 0xBFFD09, sound_changes({qel_test::wram_cells(wram::Sound_PendingEffect)}),
                            {.call_kind = kCallKindJsl});
  }
}

}  // namespace
