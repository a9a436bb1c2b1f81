// The short states: input mode 1 facing right with the physics chain and
// the contact with other actors; the countdown to a lost life with the
// lives counter at $40; the countdown to state $28 moving without terrain;
// the Y speed held at 0 until the screen is dark and the level exit; and
// the one-line states. Every run is the body against the interpreter on
// the same image; the effects are worked out here from the stated rules.
#include "game/player_states/player_states_countdowns.bodies.h"
#include "game/player_states/player_states_countdowns.image.h"
#include "game/player_states/tests/exits_waits_fixture.h"
#include "testsupport/body_checks.h"

namespace exits_waits_fixture {
namespace {

// Checks a group of short player-state handlers by running each from its entry address with its
// callees stubbed. Most tests look at a frame twice: a first run with chosen inputs compares the
// logged calls and the written words with values worked out in the test, and a second run from
// patterned memory lets only the words named in its results list change. A shared hit cell set to
// 1 makes the handlers that check for hit events stop right after that check. The last two tests
// cut the runs short at deadlines and hold the listing to the address ranges of these handlers.
const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_countdowns.routine_rows.inc"
};

// Entry addresses in bank $BF. The frame loop in ACountdownToALostLife calls $BF:9CBD as literal
// text, so that text and kLifeCountdown have to stay equal.
constexpr uint32_t kFacingRight = 0xBF9C28, kAnimOnly = 0xBF9CA2, kGuardedAnim = 0xBF9CA7, kFadeWait = 0xBF9CB5,
                   kLifeCountdown = 0xBF9CBD, kOffset30 = 0xBF9DB1, kDriftCountdown = 0xBF9DB8, kHeldExit = 0xBF9DE6;
// Has to differ from $28, the state the drift countdown passes to; otherwise a kept state and a
// changed one would look the same.
constexpr uint16_t kState = 0x0049;

// Adds the routine rows and the listing of these handlers on top of the base set-up, so that a
// test needs only an entry address and a starting frame.
class CountdownsTest : public ExitsWaitsTest {
 protected:
  void SetUp() override {
    ExitsWaitsTest::SetUp();
    use(kRoutines);
    listings({&qel_listing::player_states_countdowns});
  }
};

// A frame without a hit has to clear bit 14 of the attribute word and zero the extra speed before
// the physics chain runs. The cells kSeenAttr and kSeenExtraSpeed prove the order, since the final
// values alone would also be right if the clearing came after the chain.
TEST_F(CountdownsTest, FacingRightStateClearsTheFlipAndTheExtraSpeedBeforeThePhysics) {
  for (const uint16_t slot : {2, 4}) {
    for (const bool hit : {false, true}) {
      // Bit 14 set among other bits, already clear, and alone: $C123 becomes $8123, $0123 stays as
      // it is and $4000 becomes 0. The first value also shows that bit 15 survives.
      for (const uint16_t attr : {0xC123, 0x0123, 0x4000}) {
        SCOPED_TRACE(testing::Message() << "slot " << slot << " hit " << hit << " attr " << hex4(attr));
        const MachineOutcome o = run(kFacingRight, [=](CpuState& st) {
          enter_handler(st, slot, kState);
          set16(kHitCarry, hit ? 1 : 0);
          set_field(wram::Sprite_OamAttr, slot, attr);
          set_field(wram::Sprite_Var123D, slot, 0x0180);
          // A negative speed shows that the flip is cleared whichever way the character moves, not
          // derived from the direction of the speed.
          set_field(wram::Sprite_XSpeed, slot, 0xFE00);  // moving left
          // The request has to be still waiting after the frame: this state's call list has no
          // step that takes it, and the cell is compared with 1 below.
          set16(0x1E2B, 1);                               // a state request waiting
        });
        const std::vector<Call> log = calls(o);
        for (const Call& c : log) EXPECT_EQ(c.slot, slot);
        // With a hit the frame ends after the first call, so the flip bit and the extra speed must
        // keep their starting values. The continue also skips the patterned run, which therefore
        // covers the frame without a hit only.
        if (hit) {
          EXPECT_EQ(ids(log), tags_of({kHitEvents}));
          EXPECT_EQ(at(o, wram::Sprite_OamAttr, slot), attr);
          EXPECT_EQ(at(o, wram::Sprite_Var123D, slot), 0x0180);
          continue;
        }
        EXPECT_EQ(ids(log), tags_of({kHitEvents, kProcessInput, kChain, kActorContact, kRopeWords}));
        // The input step gets its mode in A, here 1.
        EXPECT_EQ(log[1].a, 1);
        EXPECT_EQ(at(o, wram::Sprite_OamAttr, slot), attr & 0xBFFF);
        EXPECT_EQ(at(o, wram::Sprite_Var123D, slot), 0);
        // The chain found both already cleared.
        EXPECT_EQ(at(o, kSeenAttr), attr & 0xBFFF);
        EXPECT_EQ(at(o, kSeenExtraSpeed), 0);
        EXPECT_EQ(at(o, 0x1E2B), 1);
        // From the pattern: the attribute word and the extra speed alone.
        run_declared(kFacingRight, [=](CpuState& st) {
          enter_handler(st, slot, kState);
          set16(kHitCarry, 0);
          set_field(wram::Sprite_OamAttr, slot, attr);
          set_field(wram::Sprite_Var123D, slot, 0x0180);
          set_field(wram::Sprite_XSpeed, slot, 0xFE00);
          set16(0x1E2B, 1);
        }, {.results = with_stub_cells({qel_test::field_cells(wram::Sprite_OamAttr, slot),
                                        qel_test::field_cells(wram::Sprite_Var123D, slot)})});
      }
    }
  }
}

// The handler counts down first and then decides on the new value: negative goes to the life-lost
// flow alone, exactly $0040 starts the lives counter and then advances the animation, and anything
// else only advances the animation.
TEST_F(CountdownsTest, LifeCountdownShowsTheLivesCounterAt40AndEndsInTheLifeLostFlow) {
  struct Row {
    uint16_t before;
    std::vector<uint16_t> calls;
  };
  // The counts sit at the edges of those tests. 0 wraps to $FFFF and loses the life, while 1
  // becomes 0 and does not. $8000 becomes $7FFF, so the sign is read after the decrement, not
  // before. $0141 becomes $0140, which shows that the whole word is compared with $0040 and not
  // just its low byte.
  const Row rows[] = {{0x0000, tags_of({kLifeLost})},
                      {0xFFFF, tags_of({kLifeLost})},
                      {0x0041, tags_of({kLivesCounter, kAnimAdvance})},
                      {0x0040, tags_of({kAnimAdvance})},
                      {0x0001, tags_of({kAnimAdvance})},
                      {0x8000, tags_of({kAnimAdvance})},
                      {0x0141, tags_of({kAnimAdvance})}};
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " count " << hex4(r.before));
      const MachineOutcome o = run(kLifeCountdown, [=](CpuState& st) {
        enter_handler(st, slot, kState);
        set_field(wram::Sprite_Var1375, slot, r.before);
        // The other character's slot (2 ^ 6 = 4, 4 ^ 6 = 2) holds $0041, the very count that would
        // start the lives counter. A handler using the wrong slot would change this word and, in
        // most rows, make the wrong calls.
        set_field(wram::Sprite_Var1375, slot ^ 6, 0x0041);
      });
      EXPECT_EQ(at(o, wram::Sprite_Var1375, slot), static_cast<uint16_t>(r.before - 1));
      EXPECT_EQ(at(o, wram::Sprite_Var1375, slot ^ 6), 0x0041);
      EXPECT_EQ(ids(calls(o)), r.calls);
      EXPECT_EQ(at(o, wram::Sprite_State, slot), kState);
      // From the pattern: the countdown alone.
      run_declared(kLifeCountdown, [=](CpuState& st) {
        enter_handler(st, slot, kState);
        set_field(wram::Sprite_Var1375, slot, r.before);
      }, {.results = with_stub_cells({qel_test::field_cells(wram::Sprite_Var1375, slot)})});
    }
  }
}

// Entered with a length L, the lives counter starts on frame L - $40 and
// the life-lost flow comes on frame L + 1, and again on each later frame.
TEST_F(CountdownsTest, ACountdownToALostLife) {
  // A small guest program calls the handler once per frame until the frame number reaches $80. It
  // sets the log index back to 0 before each call so that the log does not grow over the 128
  // frames; the results are therefore read from the counter and lost-life cells, not from the call
  // log.
  stubs += "org $C0:2000\n"
           "life_frame: STZ $" + hex4(kLogIndex) + "; INC $" + hex4(kFrame) + "\n"
           "  JSL $BF:9CBD\n"
           "  LDA $" + hex4(kFrame) + "; CMP #$0080; BNE life_frame\n"
           "  RTL\n";
  for (const uint16_t length : {0x0045, 0x0041, 0x0040, 0x0000, 0x0070}) {
    SCOPED_TRACE(hex4(length));
    const MachineOutcome o = run(0xC02000, [length](CpuState& st) {
      enter_handler(st, 2, kState);
      set_field(wram::Sprite_Var1375, 2, length);
    });
    // Length $45 reaches $40 after five decrements, so the counter starts on frame 5. A length of
    // $40 or less is already below $40 after the first decrement, never equals it, and leaves the
    // cell at 0.
    EXPECT_EQ(at(o, kCounterFrame), length > 0x40 ? length - 0x40 : 0);
    EXPECT_EQ(at(o, kLostFrame), 0x80);  // the latest call: the flow comes every frame once below 0
    // Frames L + 1 to $80 each call the flow, which makes $80 - L calls: length $70 gives $10 of
    // them, on frames $71 to $80, and length 0 gives one on every frame.
    EXPECT_EQ(at(o, kLostCalls), 0x80 - length);
  }
}

// Without a hit, one frame sets the trail's read index two entries behind the write index, clears
// the character's contact flags and the camera offset, moves, advances the animation and counts
// down. The state changes to $28 once the count is negative, so a count of 0 still gets this one
// full frame.
TEST_F(CountdownsTest, DriftCountdownMovesWithoutTerrainAndPassesToState28) {
  struct Row {
    const char* what;
    bool hit;
    uint16_t count, write_index;
  };
  // Write indexes 0 and 1 make the subtraction of 2 wrap, and $003E is the highest even index. The
  // counts stand on both sides of the sign change: 1 becomes 0 and keeps the state, 0 becomes
  // $FFFF and changes it, and $FFFF becomes $FFFE and changes it as well.
  const Row rows[] = {{"counting", false, 0x0003, 0x0020}, {"last frame", false, 0x0000, 0x0000},
                      {"write index 1", false, 0x0001, 0x0001}, {"already below 0", false, 0xFFFF, 0x003E},
                      {"hit", true, 0x0000, 0x0000}};
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.what << " slot " << slot);
      const MachineOutcome o = run(kDriftCountdown, [=](CpuState& st) {
        enter_handler(st, slot, kState);
        set16(kHitCarry, r.hit ? 1 : 0);
        set_field(wram::Sprite_Var145D, slot, r.count);
        set16(wram::PartnerTrail_WriteIndex, r.write_index);
        // Differs from the result expected in each row, so an index left alone cannot pass for one
        // that was written.
        set16(wram::PartnerTrail_ReadIndex, 0x0011);
        set_field(wram::Sprite_ContactFlags, slot, 0x0101);
        set_field(wram::Sprite_ContactFlags, slot ^ 6, 0x0101);
        set16(wram::Camera_OffsetX, 0x0030);
      });
      // From the pattern: the trail's read index, the contact flags, the
      // camera offset, the count and the state (and the move's position)
      // alone.
      run_declared(kDriftCountdown, [=](CpuState& st) {
        enter_handler(st, slot, kState);
        set16(kHitCarry, r.hit ? 1 : 0);
        set_field(wram::Sprite_Var145D, slot, r.count);
        set16(wram::PartnerTrail_WriteIndex, r.write_index);
      }, {.results = with_stub_cells({qel_test::wram_cells(wram::PartnerTrail_ReadIndex),
                                      qel_test::field_cells(wram::Sprite_ContactFlags, slot),
                                      qel_test::wram_cells(wram::Camera_OffsetX),
                                      qel_test::field_cells(wram::Sprite_Var145D, slot),
                                      qel_test::field_cells(wram::Sprite_State, slot),
                                      qel_test::field_cells(wram::Sprite_XPos, slot)})});
      const std::vector<Call> log = calls(o);
      for (const Call& c : log) EXPECT_EQ(c.slot, slot);
      // The hit row has count 0, which would otherwise switch the state in this frame. The
      // unchanged count and state show that the hit check comes before the countdown.
      if (r.hit) {
        EXPECT_EQ(ids(log), tags_of({kHitEvents}));
        EXPECT_EQ(at(o, wram::PartnerTrail_ReadIndex), 0x0011);
        EXPECT_EQ(at(o, wram::Sprite_ContactFlags, slot), 0x0101);
        EXPECT_EQ(at(o, wram::Camera_OffsetX), 0x0030);
        EXPECT_EQ(at(o, wram::Sprite_Var145D, slot), r.count);
        EXPECT_EQ(at(o, wram::Sprite_State, slot), kState);
        continue;
      }
      EXPECT_EQ(ids(log), tags_of({kHitEvents, kMove, kAnimAdvance}));
      // The index stays within 0 to $3F: $20 gives $1E, 0 gives $3E and 1 gives $3F.
      EXPECT_EQ(at(o, wram::PartnerTrail_ReadIndex), (r.write_index - 2) & 0x3F);
      EXPECT_EQ(at(o, wram::PartnerTrail_WriteIndex), r.write_index);
      EXPECT_EQ(at(o, wram::Sprite_ContactFlags, slot), 0);
      EXPECT_EQ(at(o, wram::Sprite_ContactFlags, slot ^ 6), 0x0101);
      EXPECT_EQ(at(o, wram::Camera_OffsetX), 0);
      const auto after = static_cast<uint16_t>(r.count - 1);
      EXPECT_EQ(at(o, wram::Sprite_Var145D, slot), after);
      EXPECT_EQ(at(o, wram::Sprite_State, slot), (after & 0x8000) ? 0x28 : kState);
    }
  }
}

TEST_F(CountdownsTest, HeldExitZeroesTheYSpeedAndLeavesOnceTheScreenIsDark) {
  // Only the low four bits decide whether the screen is dark. $8000 and $0010 therefore count as
  // dark although the word is not 0, and $800F, $820F and $0001 as bright.
  for (const uint16_t brightness : {0x8000, 0x800F, 0x0010, 0x0001, 0x820F, 0x0000}) {
    SCOPED_TRACE(hex4(brightness));
    const bool dark = (brightness & 0x000F) == 0;
    const MachineOutcome o = run(kHeldExit, [=](CpuState& st) {
      enter_handler(st, 4, kState);
      set16(wram::Screen_Brightness, brightness);
      set_field(wram::Sprite_YSpeed, 4, 0x0345);
    });
    EXPECT_EQ(ids(calls(o)), dark ? tags_of({kMoveNoTerrain, kAnimKeepState, kLevelExit})
                                  : tags_of({kMoveNoTerrain, kAnimKeepState}));
    // The value recorded during the frame is 0 as well as the final one, so the speed of $0345 was
    // cleared before it could be used, not just by the end of the frame.
    EXPECT_EQ(at(o, kSeenYSpeed), 0);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, 4), 0);
    EXPECT_EQ(at(o, wram::Screen_Brightness), brightness);
    // From the pattern: the Y speed alone.
    run_declared(kHeldExit, [=](CpuState& st) {
      enter_handler(st, 4, kState);
      set16(wram::Screen_Brightness, brightness);
    }, {.results = with_stub_cells({qel_test::field_cells(wram::Sprite_YSpeed, 4)})});
  }
}

// Each row states the calls, the character's $1271 word and the camera offset after one frame. A
// row that does not touch a word repeats its starting value, $0123 or $1111, so an unexpected
// write shows up too. The guarded row sets bit 15 and keeps the rest: $0123 becomes $8123.
TEST_F(CountdownsTest, OneLineStatesDoTheirOneStep) {
  struct Row {
    const char* what;
    uint32_t entry;
    uint16_t brightness;
    std::vector<uint16_t> calls;
    uint16_t guard, offset;  // $1271 of the slot, $1A69 after the frame
  };
  const Row rows[] = {
      {"animation only", kAnimOnly, 0x820F, tags_of({kAnimAdvance}), 0x0123, 0x1111},
      {"guarded animation", kGuardedAnim, 0x820F, tags_of({kAnimAdvance}), 0x8123, 0x1111},
      {"fade wait, bright", kFadeWait, 0x820F, tags_of({kAnimKeepState}), 0x0123, 0x1111},
      {"fade wait, dark", kFadeWait, 0x8200, tags_of({kAnimKeepState, kLevelExit}), 0x0123, 0x1111},
      {"camera offset", kOffset30, 0x8200, {}, 0x0123, 0x0030},
  };
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.what << " slot " << slot);
      const MachineOutcome o = run(r.entry, [=, &r](CpuState& st) {
        enter_handler(st, slot, kState);
        set16(wram::Screen_Brightness, r.brightness);
        set_field(wram::Sprite_Var1271, slot, 0x0123);
        set_field(wram::Sprite_Var1271, slot ^ 6, 0x0123);
        set16(wram::Camera_OffsetX, 0x1111);
      });
      EXPECT_EQ(ids(calls(o)), r.calls);
      EXPECT_EQ(at(o, wram::Sprite_Var1271, slot), r.guard);
      EXPECT_EQ(at(o, wram::Sprite_Var1271, slot ^ 6), 0x0123);
      EXPECT_EQ(at(o, wram::Camera_OffsetX), r.offset);
      EXPECT_EQ(at(o, wram::Sprite_State, slot), kState);
      // From the pattern: the guard bit and the camera offset alone.
      run_declared(r.entry, [=, &r](CpuState& st) {
        enter_handler(st, slot, kState);
        set16(wram::Screen_Brightness, r.brightness);
      }, {.results = with_stub_cells({qel_test::field_cells(wram::Sprite_Var1271, slot),
                                      qel_test::wram_cells(wram::Camera_OffsetX)})});
    }
  }
}

TEST_F(CountdownsTest, DeadlineCutsEndAsTheWholeRun) {
  struct Row {
    uint32_t entry;
    bool hit;
    uint16_t count, brightness;
  };
  // The rows take each handler through its different endings, because a cut can fall in any of
  // them: with and without a hit, life countdowns that lose the life (0), start the counter ($41)
  // or just go on (9), a drift countdown that changes state (0) or keeps it (5), and the exits
  // with a dark and a bright screen.
  const Row rows[] = {{kFacingRight, false, 0, 0},      {kFacingRight, true, 0, 0},      {kLifeCountdown, false, 0, 0},
                      {kLifeCountdown, false, 0x41, 0}, {kLifeCountdown, false, 9, 0},   {kDriftCountdown, false, 0, 0},
                      {kDriftCountdown, true, 0, 0},    {kDriftCountdown, false, 5, 0},  {kHeldExit, false, 0, 0x8000},
                      {kHeldExit, false, 0, 0x800F},    {kAnimOnly, false, 0, 0},        {kGuardedAnim, false, 0, 0},
                      {kFadeWait, false, 0, 0x8200},    {kFadeWait, false, 0, 0x820F},   {kOffset30, false, 0, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.entry << " hit " << r.hit << " count " << r.count);
    expect_cuts(r.entry, [&r](CpuState& st) {
      enter_handler(st, 4, kState);
      set16(kHitCarry, r.hit ? 1 : 0);
      // The same count goes into both countdown words, as the life countdown uses $1375 and the
      // drift countdown $145D; one row field thus serves either handler.
      set_field(wram::Sprite_Var1375, 4, r.count);
      set_field(wram::Sprite_Var145D, 4, r.count);
      set16(wram::Screen_Brightness, r.brightness);
    });
  }
}

TEST_F(CountdownsTest, ListingKeepsToItsStretches) {
  // The handlers lie in three separate stretches, each with its end address excluded. A listed
  // byte in one of the gaps fails the test, but a byte absent from within a stretch does not.
  qel_listing::player_states_countdowns.each_byte([](uint32_t a, uint8_t) {
    EXPECT_TRUE((a >= kFacingRight && a < 0xBF9C4F) || (a >= kAnimOnly && a < 0xBF9CDA) ||
                (a >= kOffset30 && a < 0xBF9E00))
        << std::hex << a;
  });
}

}  // namespace
}  // namespace exits_waits_fixture
