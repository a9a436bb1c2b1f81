// The level exit: against the interpreter on every path, against a model of
// the stated behaviour (the callees in order with what they are passed, and
// the words left behind), and cut by deadlines.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "game/placed_objects/placed_objects_level_exit.bodies.h"
#include "game/placed_objects/placed_objects_level_exit.image.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace level_exit_test {
namespace {

using namespace qel_test::fixture_names;

const qel_test::RoutineRow kRoutines[] = {
#include "game/placed_objects/placed_objects_level_exit.routine_rows.inc"
};

constexpr uint32_t kExit = 0xB88383;
constexpr uint16_t kLogCount = 0x1F00, kLog = 0x1F02, kProgressIndex = 0x1FF0;

// Every callee logs its address and what it is passed, then returns as its
// callee does, with what it does not keep changed. The slot look-up gives Y
// = 2 x the current player for 1 or 2, else 2, and A as it stands ("X, D and
// the data bank unchanged"); the sequencer start keeps Y (it leaves "A =
// the loaded offset; X = ..."); the progress look-up gives the test's index
// with "X = the level number given", Y unchanged; the progress flags change
// "A, X", the connection of two levels "A, X, Y, DP $76, DP $78"; the
// level-completion marking logs the level it marks and keeps A, X and Y ("A,
// X and Y come back unchanged").
const char* kStubs = R"(
  org $C0:0200
  PHX; LDX $1F00; STA $1F02,X; INX; INX; STX $1F00; PLX; RTL
  org $80:9B9C
  LDA #$9B9C; JSL $C0:0200
  LDY #$0002; LDA $056F; BEQ done; CMP #$0003; BPL done
  ASL A; TAY
done: RTL
  org $80:81C5
  PHA; LDA #$81C5; JSL $C0:0200; PLA; JSL $C0:0200; LDA #$6666; LDX #$6666; RTL
  org $BC:BBBA
  LDA #$BBBA; JSL $C0:0200; LDX #$6666; LDY #$6666; RTL
  org $BC:BAAD
  PHA; LDA #$BAAD; JSL $C0:0200; PLA; JSL $C0:0200; TAX; LDA $1FF0; RTL
  org $B8:851A
  PHA; LDA #$851A; JSL $C0:0200; LDA $3E; JSL $C0:0200; PLA; RTS
  org $BC:B9C2
  LDA #$B9C2; JSL $C0:0200; TXA; JSL $C0:0200; TYA; JSL $C0:0200; LDA #$6666; STA $76; STA $78; TAX; TAY; RTL
  org $BC:B912
  PHA; LDA #$B912; JSL $C0:0200; PLA; JSL $C0:0200; LDA $3E; JSL $C0:0200; LDA #$6666; TAX; RTL
  org $BC:B963
  LDA #$B963; JSL $C0:0200; LDA #$6666; TAX; TAY; RTL
  org $B8:9633
  LDA #$9633; JSL $C0:0200; LDA #$6666; TAX; TAY; RTL
  org $80:8159
  LDA #$8159; JSL $C0:0200; RTL
  org $80:EAA6
  LDA #$EAA6; JSL $C0:0200; RTL
)";

// The words the exit reads or writes, with their start values.
constexpr uint16_t kWords[] = {0x0040, 0x003E, 0x0565, 0x1705, 0x1707, 0x056F, 0x0512, 0x0514, 0x055F, 0x0561,
                               0x0516, 0x055D, 0x057D, 0x0579, 0x0563, 0x1A6B, 0x1A6D, 0x1E15};

struct Case {
  const char* name;
  uint16_t flags, ret, level, dest0, dest1, player, ride0, ride1;
  uint16_t dest_flags;  // flag-table word of the destination
  uint16_t progress;    // progress index of the level left
};

struct Expected {
  std::map<uint16_t, uint16_t> w;
  std::vector<uint16_t> log;
};

// The stated steps, written independently of the listing.
Expected model(const Case& c) {
  Expected e;
  auto& w = e.w;
  w[0x0040] = 0x0BAD;
  w[0x003E] = c.level;
  w[0x0565] = c.ret;
  w[0x1705] = c.dest0;
  w[0x1707] = c.dest1;
  w[0x056F] = c.player;
  w[0x0512] = c.ride0;
  w[0x0514] = c.ride1;
  w[0x055F] = 0x0A5F;
  w[0x0561] = 0x0A61;
  w[0x0516] = 0x0A16;
  w[0x055D] = 0x0A5D;
  w[0x057D] = 0x8290;
  w[0x0579] = 0x1000;
  w[0x0563] = 0x0A63;
  w[0x1A6B] = 0x1234;
  w[0x1A6D] = 0x5678;
  w[0x1E15] = c.flags;
  auto& log = e.log;
  auto index = [&] {
    log.push_back(0x9B9C);
    return (c.player == 1 || c.player == 2) ? 2 * c.player - 2 : 0;
  };
  auto dest = [&](int i) { return w[static_cast<uint16_t>(0x1705 + i)]; };
  auto sequencer = [&] { log.insert(log.end(), {0x81C5, 0x81E5}); };
  auto give_back = [&] {
    w[0x0040] = w[0x0565];
    w[0x0565] = 0;
    sequencer();
  };
  w[0x057D] |= 0x0001;
  w[0x1A6D] = 0;
  w[0x1A6B] = 0;
  if (c.flags & 0x0020) {
    if (c.ret & 0x8000) {
      w[0x0565] = static_cast<uint16_t>(-c.ret);
      w[0x0040] = dest(index());
      sequencer();
      return e;
    }
    if (c.level == 0x0061) {
      const uint16_t d = dest(index());
      if (c.dest_flags & 0x0020) {
        w[0x0040] = d;
        sequencer();
        return e;
      }
    }
    give_back();
    return e;
  }
  if (c.flags & 0x0400) {
    const int i = index();
    w[static_cast<uint16_t>(0x0512 + i)] = w[0x055F];
    w[0x0516] = w[0x0561];
    give_back();
    return e;
  }
  w[0x0040] = dest(index());
  if ((c.dest_flags & 0x0020) || (c.dest_flags & 0x0400) || (c.dest_flags & 0x0800)) {
    const int i = index();
    if (w[static_cast<uint16_t>(0x0512 + i)] != 0) w[0x055D] = w[0x0516];
    log.push_back(0xBBBA);
    sequencer();
    return e;
  }
  w[0x0512] = 0;
  w[0x0514] = 0;
  log.insert(log.end(), {0xBAAD, c.level});
  const std::pair<uint16_t, uint16_t> pairs[] = {{0xE0, 0xECED}, {0xE1, 0xEDE9}, {0xE5, 0xE9E8},
                                                 {0xE2, 0xE8E7}, {0xE3, 0xE7E6}, {0xE4, 0xE668}};
  for (const auto& [p, h] : pairs) {
    if (c.progress != p) continue;
    log.insert(log.end(), {0x851A, c.level});
    w[0x0040] = h & 0xFF;
    w[0x003E] = h >> 8;
    log.insert(log.end(), {0x851A, static_cast<uint16_t>(h >> 8)});
    log.insert(log.end(), {0xB9C2, static_cast<uint16_t>(h & 0xFF), static_cast<uint16_t>(h >> 8)});
    w[0x057D] &= static_cast<uint16_t>(~0x0010);
    log.push_back(0x8159);
    return e;
  }
  if (c.progress == 0x68) {
    log.insert(log.end(), {0x851A, c.level});
    w[0x057D] |= 0x0400;
    w[0x0579] |= 0x0001;
    w[0x056F] = 1;
    log.insert(log.end(), {0xB912, 0x0000, 0x005E});
    w[0x0040] = w[0x003E] = w[0x0565] = w[0x0563] = 0x0016;
    log.insert(log.end(), {0x9633, 0xEAA6});
    return e;
  }
  log.insert(log.end(), {0xB963, 0x8159});
  return e;
}

const Case kCases[] = {
    // name                      flags   ret     level   dest0   dest1   pl ride0 ride1 dflags  prog
    {"return",                   0x0020, 0x0023, 0x0010, 0x0031, 0x0032, 1, 0, 0, 0x0020, 0x00},
    {"return_negative_lead",     0x0020, 0xFFDD, 0x0010, 0x0031, 0x0032, 1, 0, 0, 0x0000, 0x00},
    {"return_negative_second",   0x0020, 0xFFDD, 0x0010, 0x0031, 0x0032, 2, 0, 0, 0x0000, 0x00},
    {"return_to_level_0",        0x0020, 0x0000, 0x0010, 0x0031, 0x0032, 1, 0, 0, 0x0020, 0x00},
    {"level_61_dest_bit_0020",   0x0020, 0x0005, 0x0061, 0x0031, 0x0033, 2, 0, 0, 0x0020, 0x00},
    {"level_61_dest_bit_0400",   0x0020, 0x0005, 0x0061, 0x0034, 0x0033, 1, 0, 0, 0x0400, 0x00},
    {"both_bits_take_return",    0x0420, 0x0007, 0x0010, 0x0031, 0x0032, 1, 3, 4, 0x0000, 0x00},
    {"buddy_return_lead",        0x0400, 0x0009, 0x0010, 0x0031, 0x0032, 1, 3, 4, 0x0000, 0x00},
    {"buddy_return_second",      0x0400, 0x0009, 0x0010, 0x0031, 0x0032, 2, 3, 4, 0x0000, 0x00},
    {"direct_0800_riding",       0x0001, 0x0009, 0x0010, 0x0035, 0x0032, 1, 8, 0, 0x0800, 0x00},
    {"direct_0020_not_riding",   0x0000, 0x0009, 0x0010, 0x0036, 0x0032, 1, 0, 8, 0x0020, 0x00},
    {"direct_0400_second",       0x0000, 0x0009, 0x0010, 0x0031, 0x0037, 2, 0, 8, 0x0400, 0x00},
    {"direct_player_0",          0x0000, 0x0009, 0x0010, 0x0038, 0x0037, 0, 5, 0, 0x0801, 0x00},
    {"finished_other_bits",      0x1000, 0x0009, 0x0010, 0x0039, 0x0032, 1, 5, 6, 0x1010, 0x12},
    {"pair_e0",                  0x0000, 0x0009, 0x0021, 0x0039, 0x0032, 1, 5, 6, 0x0000, 0xE0},
    {"pair_e1",                  0x0000, 0x0009, 0x0022, 0x0039, 0x0032, 1, 5, 6, 0x0000, 0xE1},
    {"pair_e5",                  0x0000, 0x0009, 0x0023, 0x0039, 0x0032, 2, 5, 6, 0x0000, 0xE5},
    {"pair_e2",                  0x0000, 0x0009, 0x0024, 0x0039, 0x0032, 1, 5, 6, 0x0000, 0xE2},
    {"pair_e3",                  0x0000, 0x0009, 0x0025, 0x0039, 0x0032, 1, 5, 6, 0x0000, 0xE3},
    {"pair_e4",                  0x0000, 0x0009, 0x0026, 0x0039, 0x0032, 1, 5, 6, 0x0000, 0xE4},
    {"side_screen_68",           0x0000, 0x0009, 0x0027, 0x0039, 0x0032, 2, 5, 6, 0x0000, 0x68},
    {"index_e6_is_ordinary",     0x0000, 0x0009, 0x0028, 0x0039, 0x0032, 1, 5, 6, 0x0000, 0xE6},
};

class LevelExitTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::placed_objects_level_exit);
    h.place(kStubs);
    qel_test::add_routines(h, kRoutines);
  }
  void prepare(const Case& c) {
    const uint16_t d = (c.player == 2) ? c.dest1 : c.dest0;
    h.rom().put16(0x81D102 + 2u * d, c.dest_flags);
    h.on_start([c](CpuState& s) {
      std::map<uint16_t, uint16_t> w = {{0x0040, 0x0BAD}, {0x003E, c.level},  {wram::Level_ReturnNumber, c.ret}, {wram::Player_ExitDestination, c.dest0},
                                        {0x1707, c.dest1}, {0x056F, c.player}, {0x0512, c.ride0},  {0x0514, c.ride1},
                                        {0x055F, 0x0A5F}, {0x0561, 0x0A61},   {0x0516, 0x0A16},   {0x055D, 0x0A5D},
                                        {0x057D, 0x8290}, {0x0579, 0x1000},   {0x0563, 0x0A63},   {0x1A6B, 0x1234},
                                        {0x1A6D, 0x5678}, {0x1E15, c.flags},  {kProgressIndex, c.progress}, {kLogCount, 0}};
      for (const auto& [a, v] : w) qel_test::set_wram16(0x7E0000u + a, v);
      s.a = 0x4321;
      s.x = 0x8765;
      s.y = 0x0BCD;
      s.db = 0x80;
    });
  }
};

TEST_F(LevelExitTest, EachExitKindMatchesTheModelAndTheInterpreter) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    prepare(c);
    const MachineOutcome o = qel_test::run_both(h, kExit, {.call_kind = kCallKindJsl});
    ASSERT_TRUE(o.finished);
    const Expected e = model(c);
    for (const uint16_t a : kWords) EXPECT_EQ(word(o, a), e.w.at(a)) << std::hex << "word $" << a;
    std::vector<uint16_t> log;
    for (uint16_t i = 0; i < word(o, kLogCount); i += 2) log.push_back(word(o, kLog + i));
    EXPECT_EQ(log, e.log);
    EXPECT_EQ(o.s, 0x01FF);  // back in the caller, whichever RTL ended the exit

    // From the pattern: the words the exit reads or writes, and the
    // stand-ins' log; the connection of two levels changes "DP $76, DP
    // $78"; nothing else.
    const MachineOutcome p = qel_test::run_both(h, kExit, {.call_kind = kCallKindJsl, .patterned = true});
    qel_test::DeclaredChanges d{.results = {qel_test::wram_cells(kLogCount, 2 + 2 * e.log.size())},
                                .scratch = {qel_test::dp_cells(0x76), qel_test::dp_cells(0x78)}};
    for (const uint16_t a : kWords) d.results.push_back(qel_test::wram_cells(a));
    qel_test::expect_declared_changes(h, p, d);
    for (const uint16_t a : kWords) EXPECT_EQ(word(p, a), e.w.at(a)) << std::hex << "word $" << a;
  }
}

// The persistence save happens exactly when the destination's flag word has
// one of the three bits, whatever else it holds.
TEST_F(LevelExitTest, PersistenceSaveOnlyForTheThreeDestinationBits) {
  for (uint32_t bit = 0; bit < 16; ++bit) {
    SCOPED_TRACE(bit);
    Case c = {"bit", 0x0000, 0x0009, 0x0010, 0x0040, 0x0041, 1, 0, 0, static_cast<uint16_t>(1u << bit), 0x12};
    prepare(c);
    const MachineOutcome o = qel_test::run_both(h, kExit, {.call_kind = kCallKindJsl});
    bool saved = false;
    for (uint16_t i = 0; i < word(o, kLogCount); i += 2) saved |= word(o, kLog + i) == 0xBBBA;
    EXPECT_EQ(saved, bit == 5 || bit == 10 || bit == 11);
    EXPECT_EQ(word(o, 0x0040), 0x0040);
  }
}

TEST_F(LevelExitTest, DeadlinesEndAsTheWholeRun) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    prepare(c);
    EXPECT_EQ(qel_test::expect_same_when_cut(h, kExit, {0, 20, 60, 120, 200, 300, 450, 700, 1000},
                                             {.call_kind = kCallKindJsl})[0],
              kExit);
  }
}

}  // namespace
}  // namespace level_exit_test
