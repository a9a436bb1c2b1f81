// The game-fixture kit: stubs log their tag and the chosen state in call
// order, do their work with the caller's widths, spoil what they are told to
// and return by RTS or RTL; the log reads back as calls, rows or one stream;
// work RAM goes from run to run.
#include "testsupport/game_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/test_env.h"

namespace {

using qel_test::Call;
using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::RunWay;
using qel_test::Stub;

struct Row {
  uint16_t tag, a, slot;
  bool operator==(const Row&) const = default;
};
QEL_TEST_PRINTABLE_ROW(Row)

class GameFixtureKit : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override { qel_test::reset_runtime(); }
  MachineOutcome run(uint32_t entry) { return h.run(entry, {.way = RunWay::Interpreted, .call_kind = kCallKindJsl}); }
};

// A caller that sets up A, X, Y, the carry, DP $82 and a field, calls two
// stubs (one near, one long) and stores what it has after each call.
constexpr const char* kCaller = R"(
  org $80:9000
  LDA #$0006; STA $82; LDA #$00C4; STA $102F
  LDA #$1111; LDX #$2222; LDY #$3333; SEC
  JSR $9800
  STA $0200; STX $0202; STY $0204; LDA #$0000; ROL A; STA $0206
  LDA #$4444; LDX #$5555; LDY #$6666; CLC
  JSL $BB:A000
  STA $0210; STX $0212; STY $0214; LDA #$0000; ROL A; STA $0216
  RTL
)";

TEST_F(GameFixtureKit, StubsLogTheChosenStateInCallOrderAndSpoilWhatTheyAreTold) {
  h.place(kCaller);
  qel_test::place_stubs(h, {
                               Stub{.at = 0x809800,
                                    .near = true,
                                    .logs = {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY, qel_test::kLogCarry,
                                             qel_test::log_dp(0x82), qel_test::log_field(0x1029),
                                             qel_test::kLogDataBank},
                                    .work = " LDA #$0777; STA $76",
                                    .spoils = qel_test::kSpoilX | qel_test::kClearCarry,
                                    .scratch = {0x78}},
                               Stub{.at = 0xBBA000,
                                    .logs = {qel_test::kLogCarry, qel_test::log_word(0x7E0076)},
                                    .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry,
                                    .tag = 0x00AA},
                           });
  const MachineOutcome o = run(0x809000);
  ASSERT_TRUE(o.finished);
  EXPECT_EQ(qel_test::read_calls(o.wram),
            (std::vector<Call>{{0x9800, {0x1111, 0x2222, 0x3333, 1, 0x0006, 0x00C4, 0x0080}}, {0x00AA, {0, 0x0777}}}));
  EXPECT_EQ(qel_test::read_tags(o.wram), (std::vector<uint16_t>{0x9800, 0x00AA}));
  EXPECT_EQ(qel_test::read_log_words(o.wram),
            (std::vector<uint16_t>{0x9800, 0x1111, 0x2222, 0x3333, 1, 0x0006, 0x00C4, 0x0080, 0x00AA, 0, 0x0777}));
  EXPECT_EQ(qel_test::read_rows<Row>(o.wram), (std::vector<Row>{{0x9800, 0x1111, 0x2222}, {0x00AA, 0, 0x0777}}));
  // The work's A (kept), X spoiled, Y kept, the carry cleared; DP $78 spoiled.
  EXPECT_EQ(qel_test::wram_word(o, 0x0200), 0x0777);
  EXPECT_EQ(qel_test::wram_word(o, 0x0202), qel_test::kSpoiledX);
  EXPECT_EQ(qel_test::wram_word(o, 0x0204), 0x3333);
  EXPECT_EQ(qel_test::wram_word(o, 0x0206), 0);
  EXPECT_EQ(qel_test::wram_word(o, 0x0078), qel_test::kSpoiledScratch);
  // A and Y spoiled, X kept, the carry set.
  EXPECT_EQ(qel_test::wram_word(o, 0x0210), qel_test::kSpoiledA);
  EXPECT_EQ(qel_test::wram_word(o, 0x0212), 0x5555);
  EXPECT_EQ(qel_test::wram_word(o, 0x0214), qel_test::kSpoiledY);
  EXPECT_EQ(qel_test::wram_word(o, 0x0216), 1);
}

// A stub reached with 8-bit registers logs the whole words and runs its work
// with the caller's widths; `done` ends the work early, before the spoils.
TEST_F(GameFixtureKit, StubKeepsTheCallersWidthsAndEndsItsWorkAtDone) {
  h.place(R"(
    org $80:9000
    SEP #$30; LDA #$12; LDX #$34; JSL $BB:A000
    STA $0200; STX $0202; REP #$30; RTL
  )");
  qel_test::place_stubs(h, {Stub{.at = 0xBBA000,
                                 .logs = {qel_test::kLogA, qel_test::kLogX},
                                 .work = " LDA #$56; CPX #$34; BEQ done; LDA #$78",
                                 .spoils = qel_test::kSpoilX}});
  const MachineOutcome o = run(0x809000);
  ASSERT_TRUE(o.finished);
  ASSERT_EQ(qel_test::read_calls(o.wram).size(), 1u);
  EXPECT_EQ(qel_test::read_calls(o.wram)[0].words, (std::vector<uint16_t>{0x0012, 0x0034}));
  EXPECT_EQ(o.wram[0x0200], 0x56);
  EXPECT_EQ(o.wram[0x0202], 0x5A);  // the spoiled X in 8 bits
}

// Stubs placed by a later call go after the earlier ones' code; a near stub
// may stand in place, or jump by a trampoline where its neighbour is close.
TEST_F(GameFixtureKit, LaterStubsKeepClearOfEarlierOnesInPlaceAndTrampolineStubsReturnByRts) {
  h.place("org $80:9000\n JSL $BB:A000; JSL $BB:A100; JSR $9900; JSR $9810; RTL\n");
  qel_test::place_stubs(h, {Stub{.at = 0xBBA000, .logs = {qel_test::kLogX}, .spoils = qel_test::kSpoilX}});
  qel_test::place_stubs(h, {Stub{.at = 0xBBA100, .logs = {qel_test::kLogX}},
                            Stub{.at = 0x809900, .near = true, .in_place = true},
                            Stub{.at = 0x809810, .near = true, .trampoline = 0x9880}});
  const MachineOutcome o = run(0x809000);
  ASSERT_TRUE(o.finished);
  EXPECT_EQ(qel_test::read_calls(o.wram),
            (std::vector<Call>{{0xA000, {0}}, {0xA100, {qel_test::kSpoiledX}}, {0x9900, {}}, {0x9810, {}}}));
}

// The machine's work RAM goes into the run and comes back from the body run;
// the log starts empty each time.
TEST_F(GameFixtureKit, MachineCarriesWorkRamFromRunToRun) {
  h.place("org $80:9000\n INC $0300; JSL $BB:A000; RTL\n");
  qel_test::place_stubs(h, {Stub{.at = 0xBBA000, .logs = {qel_test::log_word(0x7E0300)}}});
  qel_test::GameMachine m;
  m.set(0x0300, 0x0040);
  for (uint16_t n = 0x41; n <= 0x42; ++n) {
    qel_test::start_from(h, m, [](CpuState& c) { c.db = 0x80; });
    const MachineOutcome o = run(0x809000);
    m.ram = o.wram;
    EXPECT_EQ(m(0x0300), n);
    EXPECT_EQ(m.calls(), (std::vector<Call>{{0xA000, {n}}}));
    m.clear_log();
  }
}

TEST(GameFixtureKitData, SourcesPlaceBytesAndWords) {
  EXPECT_EQ(qel_test::bytes_source(0xB6BFB1, {0x03, 0xFE}), "org $B6:BFB1\n db $03, $FE\n");
  EXPECT_EQ(qel_test::words_source(0xB6D92C, {0xCB0C, 0x0001}), "org $B6:D92C\n dw $CB0C, $0001\n");
}

}  // namespace
