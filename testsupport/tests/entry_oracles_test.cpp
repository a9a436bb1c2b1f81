// The kit's two oracles on small routines with a planted fault: a run from
// the pattern reports every change the case does not declare (an extra
// store, a word stored where the text says byte, a register written
// twice as wide), and the varied second run reports a routine that depends
// on an entry state its case does not give (the carry, X, the data bank),
// while a faithful routine passes both.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"
#include "testsupport/varied_entry.h"
#include "testsupport/wram_names.h"

namespace {

using qel_test::DeclaredChanges;
using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::RunOptions;
using qel_test::wram_cells;

constexpr uint32_t kEntry = 0x809000;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class EntryOracles : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override { qel_test::reset_runtime(); }
  void routine(const std::string& code) { h.place("org $80:9000\n" + code); }
  // Both ways, neither with bodies: the oracles see the same machine either way.
  MachineOutcome run(RunOptions options = {}) {
    options.call_kind = kCallKindJsl;
    return qel_test::run_both(h, kEntry, options, false);
  }
  std::string undeclared(const DeclaredChanges& d, RunOptions options = {}) {
    options.patterned = true;
    return qel_test::undeclared_changes(h, run(options), d);
  }
};

// ---- nothing else changes --------------------------------------------------------------

TEST_F(EntryOracles, AStoreThatTheCaseDeclaresPassesAndAnExtraStoreIsNamed) {
  routine(" LDA #$1234; STA $0200; STA $0300; RTL");
  EXPECT_EQ(undeclared({.results = {wram_cells(0x0200), wram_cells(0x0300)}}), "");
  const std::string text = undeclared({.results = {wram_cells(0x0200)}});
  EXPECT_TRUE(contains(text, "2 bytes of work RAM changed")) << text;
  EXPECT_TRUE(contains(text, "$7E:0300: $" + qel_test::hex_byte(qel_test::pattern_byte(0x0300)) + " -> $34")) << text;
  EXPECT_TRUE(contains(text, "$7E:0301")) << text;
}

// The text says a byte is cleared; a 16-bit store clears the byte after it
// too, which only the pattern shows (the next byte was 0 in a zeroed RAM).
TEST_F(EntryOracles, AWordStoredWhereTheTextSaysByteChangesTheNextByte) {
  const DeclaredChanges flag_byte{.results = {wram_cells(0x1E12, 1)}};
  routine(" SEP #$20; STZ $1E12; REP #$20; RTL");
  EXPECT_EQ(undeclared(flag_byte), "");
  routine(" STZ $1E12; RTL");
  const std::string text = undeclared(flag_byte);
  EXPECT_TRUE(contains(text, "$7E:1E13")) << text;
  EXPECT_FALSE(contains(text, "$7E:1E12")) << text;
}

// HDMAEN written with a 16-bit accumulator writes $420D as well.
TEST_F(EntryOracles, ARegisterWrittenWiderThanDeclaredIsNamed) {
  const DeclaredChanges hdma{.io = {0x420C}};
  routine(" SEP #$20; LDA #$0C; STA $420C; REP #$20; RTL");
  EXPECT_EQ(undeclared(hdma), "");
  routine(" LDA #$000C; STA $420C; RTL");
  EXPECT_EQ(undeclared(hdma), "register $420D written 1 time (last $00), not declared\n");
}

TEST_F(EntryOracles, BBusWritesAreCheckedAgainstTheDeclaredRegisters) {
  routine(" SEP #$20; LDA #$80; STA $2100; STA $2105; REP #$20; RTL");
  EXPECT_EQ(undeclared({.io = {0x2100, 0x2105}}), "");
  EXPECT_EQ(undeclared({.io = {0x2100}}), "register $2105 written 1 time (last $80), not declared\n");
}

// Pushes, the stubs' log and a stub's declared scratch are the kit's own.
TEST_F(EntryOracles, TheStackTheLogAndTheStubsScratchAreAllowed) {
  routine(" PHA; PHX; PHP; JSL $BB:A000; PLP; PLX; PLA; RTL");
  qel_test::place_stubs(h, {qel_test::Stub{.at = 0xBBA000, .logs = {qel_test::kLogA}, .scratch = {0x76}}});
  EXPECT_EQ(undeclared({}), "");
}

TEST_F(EntryOracles, ARunThatDidNotStartFromThePatternIsNamed) {
  routine(" RTL");
  EXPECT_TRUE(contains(qel_test::undeclared_changes(h, run(), {}), "did not start from the pattern"));
}

// A machine carried from run to run takes the pattern before the case sets
// its fields; the case's own fields are inputs, not changes.
TEST_F(EntryOracles, AMachineFilledWithThePatternIsCheckedAfterItsRun) {
  routine(" LDA $0400; INC A; STA $0402; RTL");
  qel_test::GameMachine m;
  m.fill_with_pattern();
  m.set(0x0400, 0x0041);
  qel_test::start_from(h, m);
  const MachineOutcome o = run();
  EXPECT_EQ(qel_test::wram_word(o, 0x0402), 0x0042);
  EXPECT_EQ(qel_test::undeclared_changes(h, o, {.results = {wram_cells(0x0402)}}), "");
  EXPECT_TRUE(contains(qel_test::undeclared_changes(h, o, {}), "$7E:0402")) << qel_test::undeclared_changes(h, o, {});
}

std::string test_namer(uint32_t offset) { return offset == 0x0300 ? "Test_Cell" : offset == 0x0301 ? "Test_Cell+1" : ""; }

TEST_F(EntryOracles, MessagesNameTheCellByTheProgramsMap) {
  qel_test::set_wram_namer(test_namer);
  routine(" LDA #$1234; STA $0300; RTL");
  const std::string text = undeclared({});
  qel_test::set_wram_namer(nullptr);
  EXPECT_TRUE(contains(text, "$7E:0300 Test_Cell: ")) << text;
  EXPECT_TRUE(contains(text, "$7E:0301 Test_Cell+1: ")) << text;
}

// ---- the entry state is not a hidden input ----------------------------------------------

constexpr RunOptions kVaried{.vary = qel_test::kVaryEntry};

TEST_F(EntryOracles, AnAddWithoutItsClearedCarryIsReported) {
  routine(" LDA $10; CLC; ADC #$0001; STA $10; RTL");
  run(kVaried);
  routine(" LDA $10; ADC #$0001; STA $10; RTL");
  EXPECT_NONFATAL_FAILURE(run(kVaried), "it depends on the carry.");
}

TEST_F(EntryOracles, AnIndexTheRoutineNeverLoadsIsReported) {
  h.on_start([](CpuState&) {
    qel_test::set_wram16(0x7E0200, 0x5678);
    qel_test::set_wram16(0x7E0204, 0x1234);
  });
  routine(" LDX #$0004; LDA $0200,X; STA $12; RTL");
  run(kVaried);
  routine(" LDA $0200,X; STA $12; RTL");
  EXPECT_NONFATAL_FAILURE(run(kVaried), "it depends on X.");
}

// A ROM table read through a data bank the case leaves as the harness
// boots it (the routine never sets it).
TEST_F(EntryOracles, ATableReadThroughTheCallersDataBankIsReported) {
  h.place("org $80:A000\n dw $1234");
  routine(" PHB; PHK; PLB; LDA $A000; STA $12; PLB; RTL");
  run(kVaried);
  routine(" LDA $A000; STA $12; RTL");
  EXPECT_NONFATAL_FAILURE(run(kVaried), "it depends on the data bank.");
}

// What the text hands the routine is the case's: set in its start state, or
// named as an input.
TEST_F(EntryOracles, AnInputTheCaseGivesIsNotVaried) {
  routine(" LDA $10; ADC #$0001; STA $10; RTL");
  run({.vary = qel_test::kVaryEntry, .entry_inputs = qel_test::kVaryCarry});
  h.on_start([](CpuState& c) { c.flag_c = 0; });
  run(kVaried);
}

// Registers the routine keeps, or moves from one to another, come back as
// they went in: not a result that differs. A result computed from an entry
// register does differ.
TEST_F(EntryOracles, RegistersHandedBackAsTheyCameAreNotResults) {
  routine(" PHA; LDA #$0005; STA $14; PLA; TXY; ROL $16; RTL");
  EXPECT_NONFATAL_FAILURE(run(kVaried), "it depends on the carry.");
  routine(" PHA; LDA #$0005; STA $14; PLA; TXY; SEC; RTL");
  run(kVaried);
  routine(" TXA; INC A; RTL");
  EXPECT_NONFATAL_FAILURE(run(kVaried), "A on return");
  // Unless the text says A comes back with nothing in it.
  run({.vary = qel_test::kVaryEntry, .returns_nothing_in = qel_test::kVaryA});
}

// A routine on a stack of its own: what its callee pushed there (the
// status byte, the overflow in it) is left out as the caller's stack page
// is, once the run names that stack; a store beside it is not.
TEST_F(EntryOracles, WhatIsPushedOnTheRoutinesOwnStackIsNotAResult) {
  routine(" TSX; LDA #$02FE; TCS; PHP; PLP; TXS; RTL");
  EXPECT_NONFATAL_FAILURE(run(kVaried), "it depends on the carry, the overflow.");
  run({.vary = qel_test::kVaryEntry, .own_stack = 0x02FE});
  routine(" TSX; LDA #$02FE; TCS; PHP; PLA; STA $0300; TXS; RTL");
  EXPECT_NONFATAL_FAILURE(run({.vary = qel_test::kVaryEntry, .own_stack = 0x02FE}), "$7E:0300");
}

TEST_F(EntryOracles, AReportNamesEveryVariationTheRoutineDependsOn) {
  h.on_start([](CpuState&) { qel_test::set_wram16(0x7E0200, 0x1234); });
  routine(" TYA; ADC $0200,X; STA $12; RTL");
  EXPECT_NONFATAL_FAILURE(run(kVaried), "it depends on the carry, X, Y.");
}

}  // namespace
