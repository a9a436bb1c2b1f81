// Player gravity, slow fall and contact ageing: each entry against the
// interpreter on the listing's bytes, cut by deadlines at its given blocks;
// the speeds and contact words checked against the stated sums, limits and
// nibble moves computed here, for the stated cases, every speed or word, and
// frames of contact history.
#include "game/physics/tests/physics_fixture.h"

#include <vector>

namespace {

using namespace physics_test;

constexpr uint32_t kGravity = 0xBFAF38, kStandard49 = 0xBFAF49, kStandard4E = 0xBFAF4E, kAdd = 0xBFAF56,
                   kBareReturn = 0xBFAF68, kSlowFall = 0xBFAF69, kAge = 0xBFA89A;
constexpr uint16_t kSlot = 4;  // the second character's slot
constexpr uint16_t kDown = 0x0400;

// The speed change with its floor: the 16-bit sum, held at $F800 only when
// its sign bit is set and it is below $F800.
uint16_t with_floor(uint16_t speed, uint16_t change) {
  const uint16_t sum = static_cast<uint16_t>(speed + change);
  return (sum & 0x8000) && sum < 0xF800 ? 0xF800 : sum;
}
// The slow fall: -12 with the limit -$140, or -$200 with Down held.
uint16_t slow_fall(uint16_t speed, bool down) {
  const uint16_t limit = down ? 0xFE00 : 0xFEC0;
  const uint16_t sum = static_cast<uint16_t>(speed - 12);
  return (sum & 0x8000) && sum < limit ? limit : sum;
}
// The ageing: bits 0-7 to 8-15, bits 4-7 also to 0-3, bits 4-7 clear.
uint16_t aged(uint16_t w) {
  const uint16_t low = w & 0xFF, posted = (w >> 4) & 0xF;
  return static_cast<uint16_t>(low << 8 | posted);
}

class PlayerGravityTest : public PhysicsTest {
 protected:
  // The character `index`'s gravity set-up on the actor kSlot; the other
  // character's words differ, so that a wrong index shows.
  static void set_character(uint16_t index, uint16_t flags, uint16_t gravity_word, uint16_t held) {
    set16(wram::Sprite_CurrentSlot, kSlot);
    set16(wram::Player_CharIndex, index);
    set16(static_cast<uint16_t>(wram::Player_CharFlags + index), flags);
    set16(static_cast<uint16_t>(wram::Player_Gravity + index), gravity_word);
    set16(static_cast<uint16_t>(wram::Player_HeldButtons + index), held);
    const uint16_t other = static_cast<uint16_t>(2 - index);
    set16(static_cast<uint16_t>(wram::Player_CharFlags + other), static_cast<uint16_t>(flags ^ 0x0002));
    set16(static_cast<uint16_t>(wram::Player_Gravity + other), 0x0333);
    set16(static_cast<uint16_t>(wram::Player_HeldButtons + other), static_cast<uint16_t>(held ^ kDown));
  }
};

TEST_F(PlayerGravityTest, GravityUsesTheCharactersOwnWordOnlyWithItsFlag) {
  struct Case {
    uint16_t flags, gravity_word, speed, after;
  };
  const Case cases[] = {
      {0x0000, 0x0008, 0x0000, 0xFF90}, {0x0000, 0x0008, 0x0200, 0x0190}, {0x0000, 0x0008, 0xF840, 0xF800},
      {0x0000, 0x0008, 0xF800, 0xF800}, {0xFFFD, 0x0008, 0x0000, 0xFF90}, {0x0002, 0x0008, 0x0000, 0x0008},
      {0x0002, 0x0008, 0xFFF8, 0x0000}, {0x0002, 0x0008, 0xF7F0, 0xF800}, {0x0006, 0xFF00, 0xF900, 0xF800},
      {0x0000, 0x0008, 0x8010, 0x7FA0}, {0x0002, 0x8000, 0x0010, 0xF800}, {0x0002, 0x0000, 0xF000, 0xF800},
  };
  for (const uint16_t index : {0, 2}) {
    for (const Case c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << "char " << index << " flags " << c.flags << " word "
                                      << c.gravity_word << " speed " << c.speed);
      EXPECT_EQ(with_floor(c.speed, (c.flags & 2) ? c.gravity_word : 0xFF90), c.after);
      const auto start = [&](CpuState& st) {
        set_character(index, c.flags, c.gravity_word, 0);
        set_field(wram::Sprite_YSpeed, kSlot, c.speed);
        st.x = 0x0030;
        st.y = 0x0030;
      };
      const MachineOutcome o = run(kGravity, start);
      expect_declared(kGravity, start, {.results = {qel_test::field_cells(wram::Sprite_YSpeed, kSlot)}});
      EXPECT_EQ(field(o, wram::Sprite_YSpeed, kSlot), c.after);
      EXPECT_EQ(o.a, c.after);
      EXPECT_EQ(o.x, kSlot);
      EXPECT_EQ(o.y, index);
    }
  }
}

// The standard entries give -$70 for the second character's slot and any
// other; the add entry adds whatever A holds, with the floor.
TEST_F(PlayerGravityTest, StandardEntriesAndTheAddWithFloor) {
  for (const uint32_t entry : {kStandard49, kStandard4E}) {
    for (const uint16_t slot : {2, 4, 6, 0x30}) {
      for (const uint16_t speed : {0x0000, 0x0070, 0xF850, 0x8000}) {
        SCOPED_TRACE(testing::Message() << std::hex << entry << " slot " << slot << " speed " << speed);
        const MachineOutcome o = run(entry, [&](CpuState& st) {
          set16(wram::Sprite_CurrentSlot, 0x0008);  // not read
          set_field(wram::Sprite_YSpeed, slot, speed);
          st.x = slot;
          st.y = 0x1357;
        });
        EXPECT_EQ(field(o, wram::Sprite_YSpeed, slot), with_floor(speed, 0xFF90));
        EXPECT_EQ(field(o, wram::Sprite_YSpeed, 8), 0);
        EXPECT_EQ(o.x, slot);
        EXPECT_EQ(o.y, 0x1357);
      }
    }
  }
  struct Add {
    uint16_t a, speed;
  };
  for (const Add c : {Add{0x0100, 0x0000}, Add{0xF000, 0x0000}, Add{0x7FFF, 0x8000}, Add{0xFFFF, 0xF800},
                      Add{0x0001, 0xF7FF}, Add{0x8000, 0x8000}}) {
    const MachineOutcome o = run(kAdd, [&](CpuState& st) {
      set_field(wram::Sprite_YSpeed, kSlot, c.speed);
      st.a = c.a;
      st.x = kSlot;
    });
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, kSlot), with_floor(c.speed, c.a)) << std::hex << c.a << " " << c.speed;
    EXPECT_EQ(o.a, with_floor(c.speed, c.a));
  }
}

TEST_F(PlayerGravityTest, GravityOfEverySpeedFollowsTheSum) {
  boot_for_calls(kGravity);
  for (const uint16_t flags : {0x0000, 0x0002}) {
    for (const uint16_t gravity_word : {0x0008, 0xFFE0}) {
      set_character(2, flags, gravity_word, 0);
      for (uint32_t sp = 0; sp <= 0xFFFF; ++sp) {
        set_field(wram::Sprite_YSpeed, kSlot, static_cast<uint16_t>(sp));
        ASSERT_EQ(call_native(CODE_BFAF38_M0X0, kGravity), 0u);
        ASSERT_EQ(get_field(wram::Sprite_YSpeed, kSlot), with_floor(static_cast<uint16_t>(sp), flags ? gravity_word : 0xFF90))
            << std::hex << sp;
      }
    }
  }
}

TEST_F(PlayerGravityTest, SlowFallPullsWeaklyWithItsLimits) {
  struct Case {
    uint16_t speed, held, after;
  };
  const Case cases[] = {
      {0x0000, 0x0000, 0xFFF4}, {0x0100, 0x0000, 0x00F4}, {0xFEC8, 0x0000, 0xFEC0}, {0xFEC8, kDown, 0xFEBC},
      {0xFE00, 0x0000, 0xFEC0}, {0xFE00, kDown, 0xFE00}, {0xF000, kDown, 0xFE00},   {0xFECC, 0xFBFF, 0xFEC0},
      {0x800B, 0x0000, 0x7FFF}, {0x800C, 0x0000, 0xFEC0}, {0x000B, 0xFFFF, 0xFFFF}, {0xFE0C, 0xFFFF, 0xFE00},
  };
  for (const uint16_t index : {0, 2}) {
    for (const Case c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << "char " << index << " speed " << c.speed << " held " << c.held);
      EXPECT_EQ(slow_fall(c.speed, c.held & kDown), c.after);
      const auto start = [&](CpuState& st) {
        set_character(index, 0, 0, c.held);
        set16(wram::Debug_Mode, 0);
        set16(wram::SlowFall_Limit, 0x1111);
        set_field(wram::Sprite_YSpeed, kSlot, c.speed);
        st.x = 0x0032;
      };
      const MachineOutcome o = run(kSlowFall, start);
      // DP $4C holds the limit.
      expect_declared(kSlowFall, start,
                      {.results = {qel_test::field_cells(wram::Sprite_YSpeed, kSlot)},
                       .scratch = {qel_test::wram_cells(wram::SlowFall_Limit)}});
      EXPECT_EQ(field(o, wram::Sprite_YSpeed, kSlot), c.after);
      EXPECT_EQ(o.a, c.after);
      EXPECT_EQ(o.x, kSlot);
      EXPECT_EQ(o.y, index);
      EXPECT_EQ(word(o, wram::SlowFall_Limit), (c.held & kDown) ? 0xFE00 : 0xFEC0);
    }
  }
  // While Debug_Mode is not 0 nothing changes but A (Debug_Mode) and the
  // flags; the return goes through the bare return.
  for (const uint16_t debug : {1, 2, 0x8000}) {
    const MachineOutcome o = run(kSlowFall, [&](CpuState& st) {
      set_character(0, 0, 0, kDown);
      set16(wram::Debug_Mode, debug);
      set16(wram::SlowFall_Limit, 0x1111);
      set_field(wram::Sprite_YSpeed, kSlot, 0x0000);
      st.x = 0x0032;
      st.y = 0x0044;
    });
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, kSlot), 0);
    EXPECT_EQ(word(o, wram::SlowFall_Limit), 0x1111);
    EXPECT_EQ(o.a, debug);
    EXPECT_EQ(o.x, 0x0032);
    EXPECT_EQ(o.y, 0x0044);
  }
  const MachineOutcome bare = run(kBareReturn, [](CpuState& st) { st.a = 0x1234; });
  EXPECT_EQ(bare.a, 0x1234);
}

TEST_F(PlayerGravityTest, SlowFallOfEverySpeedFollowsTheSum) {
  boot_for_calls(kSlowFall);
  for (const uint16_t held : {uint16_t{0x0000}, kDown}) {
    set_character(0, 0, 0, held);
    for (uint32_t sp = 0; sp <= 0xFFFF; ++sp) {
      set_field(wram::Sprite_YSpeed, kSlot, static_cast<uint16_t>(sp));
      ASSERT_EQ(call_native(CODE_BFAF69_M0X0, kSlowFall), 0u);
      ASSERT_EQ(get_field(wram::Sprite_YSpeed, kSlot), slow_fall(static_cast<uint16_t>(sp), held != 0)) << std::hex << sp;
    }
  }
}

TEST_F(PlayerGravityTest, AgeingMovesTheNibbles) {
  struct Case {
    uint16_t before, after;
  };
  for (const Case c : {Case{0x0001, 0x0100}, Case{0x0103, 0x0300}, Case{0x0010, 0x1001}, Case{0x1234, 0x3403},
                       Case{0xFFFF, 0xFF0F}, Case{0x0000, 0x0000}, Case{0x8000, 0x0000}, Case{0x00F0, 0xF00F}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.before);
    EXPECT_EQ(aged(c.before), c.after);
    const auto start = [&](CpuState& st) {
      set16(wram::Sprite_CurrentSlot, 20);
      set_field(wram::Sprite_ContactFlags, 20, c.before);
      set_field(wram::Sprite_ContactFlags, 22, 0x4444);
      st.x = 0x0002;
    };
    const MachineOutcome o = run(kAge, start);
    // DP $76 is left holding the old low byte times 256.
    expect_declared(kAge, start,
                    {.results = {qel_test::field_cells(wram::Sprite_ContactFlags, 20)},
                     .scratch = {qel_test::wram_cells(wram::Contact_AgeScratch)}});
    EXPECT_EQ(field(o, wram::Sprite_ContactFlags, 20), c.after);
    EXPECT_EQ(field(o, wram::Sprite_ContactFlags, 22), 0x4444);
    EXPECT_EQ(o.a, c.after);
    EXPECT_EQ(o.flag_z, c.after == 0 ? 1 : 0);
    EXPECT_EQ(o.flag_n, c.after >> 15);
    EXPECT_EQ(o.x, 20);
    EXPECT_EQ(o.y, c.before);
    EXPECT_EQ(word(o, wram::Contact_AgeScratch), (c.before & 0xFF) << 8);
  }
  boot_for_calls(kAge);
  set16(wram::Sprite_CurrentSlot, 6);
  for (uint32_t w = 0; w <= 0xFFFF; ++w) {
    set_field(wram::Sprite_ContactFlags, 6, static_cast<uint16_t>(w));
    ASSERT_EQ(call_native(Sprite_CycleCollisionFlags_M0X0, kAge), 0u);
    ASSERT_EQ(get_field(wram::Sprite_ContactFlags, 6), aged(static_cast<uint16_t>(w))) << std::hex << w;
  }
}

// Frames of an actor's life: each frame the ageing runs, the collision
// sets this frame's contacts, another actor posts bit 4 for the next frame.
// After every ageing, bits 8-11 hold the previous frame's bits 0-3 and bits
// 0-3 start with what was posted.
TEST_F(PlayerGravityTest, ContactWordKeepsOneFrameOfHistory) {
  struct Frame {
    uint16_t contacts;  // set by this frame's collision (bits 0-3)
    bool posted;        // bit 4 posted by another actor during the frame
  };
  const Frame frames[] = {{0x0001, false}, {0x0000, false}, {0x0002, true}, {0x0003, false},
                          {0x0000, true},  {0x0001, true},  {0x0000, false}, {0x0004, false}};
  boot_for_calls(kAge);
  set16(wram::Sprite_CurrentSlot, kSlot);
  set_field(wram::Sprite_ContactFlags, kSlot, 0);
  uint16_t previous_low = 0, previous_posted = 0;
  for (size_t f = 0; f < std::size(frames); ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    ASSERT_EQ(call_native(Sprite_CycleCollisionFlags_M0X0, kAge), 0u);
    const uint16_t w = get_field(wram::Sprite_ContactFlags, kSlot);
    EXPECT_EQ((w >> 8) & 0xF, previous_low);
    EXPECT_EQ((w >> 12) & 0xF, previous_posted);
    EXPECT_EQ(w & 0x00F0, 0);
    EXPECT_EQ(w & 0x000F, previous_posted);
    const uint16_t now = static_cast<uint16_t>(w | frames[f].contacts | (frames[f].posted ? 0x0010 : 0));
    set_field(wram::Sprite_ContactFlags, kSlot, now);
    previous_low = now & 0xF;
    previous_posted = (now >> 4) & 0xF;
  }
}

// Deadlines at every given block; the tail transfers between the entries
// keep the caller's return.
TEST_F(PlayerGravityTest, DeadlinesAtTheGivenBlocksEndAsTheWholeRun) {
  const std::vector<uint64_t> offsets = qel_test::offsets_every(12, 800);
  struct Cut {
    uint32_t entry;
    uint16_t flags, speed, held, debug, x;
    std::vector<uint32_t> blocks;
  };
  const Cut cuts[] = {
      {kGravity, 0x0000, 0xF840, 0, 0, 0, {0xBFAF38, 0xBFAF4E, 0xBFAF49, 0xBFAF56, 0xBFAF5C, 0xBFAF61, 0xBFAF64}},
      {kGravity, 0x0002, 0x0000, 0, 0, 0, {0xBFAF38, 0xBFAF44, 0xBFAF56, 0xBFAF64}},
      {kStandard4E, 0x0000, 0x0000, 0, 0, 6, {0xBFAF4E, 0xBFAF53, 0xBFAF56, 0xBFAF5C}},
      {kSlowFall, 0x0000, 0xFE00, kDown, 0, 0, {0xBFAF69, 0xBFAF6E, 0xBFAF7F, 0xBFAF84, 0xBFAF8D, 0xBFAF93}},
      {kSlowFall, 0x0000, 0xFE00, 0, 0, 0, {0xBFAF6E, 0xBFAF84, 0xBFAF8D, 0xBFAF91, 0xBFAF93}},
      {kSlowFall, 0x0000, 0x0000, 0, 2, 0, {0xBFAF69, 0xBFAF68}},
      {kAge, 0x0000, 0x0000, 0, 0, 0, {0xBFA89A}},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(testing::Message() << std::hex << c.entry << " speed " << c.speed);
    h.on_start([&](CpuState& st) {
      set_character(2, c.flags, 0x0008, c.held);
      set16(wram::Debug_Mode, c.debug);
      set_field(wram::Sprite_YSpeed, kSlot, c.speed);
      set_field(wram::Sprite_YSpeed, 6, c.speed);
      set_field(wram::Sprite_ContactFlags, kSlot, 0x1234);
      st.x = c.x;
    });
    const std::vector<uint32_t> yields = expect_same_when_cut(h, c.entry, offsets);
    for (const uint32_t b : c.blocks) EXPECT_TRUE(qel_test::has(yields, b)) << std::hex << b;
  }
}

}  // namespace
