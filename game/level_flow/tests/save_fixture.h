// Fixture of the save-file tests: the block, file and new-game routines with
// their bodies, the save-record check words, the progress tally and the map
// rebuild of the level loading code with theirs, a block table that puts the
// six blocks into the cartridge save RAM, and stand-ins for the routines of
// other families (the two-player progress store and exchange, the link
// recording, the progress clear that runs on into the map-progress reset,
// the boot path).
//
// The stand-ins are the kit's; they log {id, A, X, Y} (id = low word of the
// routine's address) in bank $7F, away from every area the save code touches. Save RAM is not
// part of a run's outcome: `run_both_sram` compares it separately.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/level_flow/level_flow_new_game.bodies.h"
#include "game/level_flow/level_flow_save_blocks.bodies.h"
#include "game/level_flow/level_flow_save_files.bodies.h"
#include "game/level_load/level_load_progress.bodies.h"
#include "game/level_load/level_load_save_records.bodies.h"
#include "game/level_flow/level_flow_new_game.image.h"
#include "game/level_flow/level_flow_save_blocks.image.h"
#include "game/level_flow/level_flow_save_files.image.h"
#include "game/level_load/level_load_progress.image.h"
#include "game/level_load/level_load_save_records.image.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/rtl.h"
#include "testsupport/axy_call.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"
#include "testsupport/cut_every.h"

namespace save_fixture {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kSaveRoutines[] = {
#include "game/level_flow/level_flow_new_game.routine_rows.inc"
#include "game/level_flow/level_flow_save_blocks.routine_rows.inc"
#include "game/level_flow/level_flow_save_files.routine_rows.inc"
#include "game/level_load/level_load_progress.routine_rows.inc"
#include "game/level_load/level_load_save_records.routine_rows.inc"
};

// The routines.
constexpr uint32_t kBlockPointer = 0xB89435, kBuildImage = 0xB89359, kWriteImage = 0xB89606, kSaveBlock = 0xB895FC;
constexpr uint32_t kTestFileCopyLive = 0xB893F4, kLoadLive = 0xB8945D, kTestFile = 0xB8946F, kTestBlockLong = 0xB89470,
                   kTestBlock = 0xB89478, kLoadFile = 0xB894B5, kLoadBlockLong = 0xB894E6, kLoadBlock = 0xB894EC,
                   kSaveFileLong = 0xB8953C, kSaveFile = 0xB89542, kExitSave = 0xB89633;
constexpr uint32_t kNewGame = 0xB88288, kMapReset = 0xB899E4, kRestart = 0xB89618;
constexpr uint32_t kValidate = 0xB896D6, kErase = 0xB89651;
constexpr uint32_t kBoot = 0x808047;

// The block table and the weights of the progress tally (game data).
constexpr uint32_t kBlockTable = 0xB8944B, kWeights = 0xBCC288, kLinkTable = 0xB89853;
constexpr size_t kBlockSize = 278;
// Block n at save-RAM byte 8 + 278 n, behind the signature.
constexpr uint32_t block_sram(uint32_t n) { return 8 + static_cast<uint32_t>(kBlockSize) * n; }

constexpr uint32_t kImage = wram::GFX_DecompressBuffer;  // $7E:79FC
constexpr uint32_t kLoadBuffer = wram::Progress_Record;  // $7F:2089
constexpr uint16_t kSlot = wram::Progress_FileNumber;    // $0581
constexpr uint16_t kState0579 = wram::Level_StatusFlags;
constexpr uint16_t kFlags = wram::Level_ProgressFlags;

// Stand-ins: their log and the two players' buffers (12 direct-page bytes
// from $3E, then the 280 bytes from $056F).
constexpr uint32_t kLogCount = 0x7FF000, kLog = 0x7FF002;
constexpr uint32_t kPlayerBuffer[2] = {0x7F2331, 0x7F2555};
enum Call : uint16_t { kStoreProgress = 0x92FE, kExchange = 0x9283, kConnect = 0xB9C2, kBootCall = 0x8047 };

// The kit's stubs, logging into the log above what the text hands their
// callees: nothing, or X = level a and Y = level b for the connection (the
// row {id, A, X, Y} with 0 where nothing is handed).
inline const qel_test::StubPlaces kSavePlaces = {.log_count = kLogCount, .log_base = kLog};

// The stand-ins, each at its entry or behind a jump from it.
inline void place_stubs(DiffHarness& h) {
  // The progress clear: words $0583 + X, X = $FE down to 0, running on into
  // the map-progress reset (10 bytes).
  h.place("org $B8:99DA\nLDX #$00FE\nclr: STZ $0583,X; DEX; DEX; BPL clr\n");
  qel_test::place_stubs(
      h,
      {
          // The store of the live progress into the selector's buffer.
          {.at = 0xB80000u | kStoreProgress,
           .near = true,
           .work = " PHB; LDY #$2331; LDA $44; BEQ st0; LDY #$2555\n"
                   "st0: LDA #$000B; LDX #$003E; MVN $00,$7F; LDA #$0117; LDX #$056F; MVN $00,$7F; PLB",
           .spoils = qel_test::kSpoilAll},
          // The exchange: in play mode 2 the live progress stored, the
          // selector switched and the other player's buffer made live (its
          // selector with it). It stands in bank $B8, for its near call of
          // the store.
          {.at = 0xB80000u | kExchange,
           .work = " LDA $42; CMP #$0002; BNE xdone; JSR $92FE; LDA $44; EOR #$0001; STA $44\n"
                   " PHB; LDX #$2331; LDA $44; BEQ ld0; LDX #$2555\n"
                   "ld0: LDA #$000B; LDY #$003E; MVN $7F,$00; LDA #$0117; LDY #$056F; MVN $7F,$00; PLB\nxdone:",
           .spoils = qel_test::kSpoilAll,
           .in_place = true},
          {.at = 0xBC0000u | kConnect,
           .logs = {qel_test::Logged{"LDA #$0000"}, qel_test::kLogX, qel_test::kLogY},
           .spoils = qel_test::kSpoilAll},
          // The boot path does not return.
          {.at = kBoot, .work = "boot: WAI; BRA boot"},
      },
      kSavePlaces);
}

struct LoggedCall {
  uint16_t id, a, x, y;
  bool operator==(const LoggedCall&) const = default;
};
QEL_TEST_PRINTABLE_ROW(LoggedCall)
inline uint16_t long_word(const MachineOutcome& o, uint32_t address) { return word(o, address - 0x7E0000u); }
inline uint8_t long_byte(const MachineOutcome& o, uint32_t address) { return o.wram[address - 0x7E0000u]; }
inline std::vector<LoggedCall> logged(const MachineOutcome& o) {
  return qel_test::read_rows<LoggedCall>(o.wram, kSavePlaces);
}
inline std::vector<uint16_t> call_ids(const MachineOutcome& o) { return qel_test::read_tags(o.wram, kSavePlaces); }

inline void set8(uint32_t address, uint8_t value) { g_ram[address - 0x7E0000u] = value; }
inline void set16(uint32_t address, uint16_t value) {
  set8(address, static_cast<uint8_t>(value));
  set8(address + 1, static_cast<uint8_t>(value >> 8));
}
inline void set_low16(uint16_t address, uint16_t value) { set16(0x7E0000u + address, value); }

// A 278-byte block as bytes.
using Block = std::array<uint8_t, kBlockSize>;
inline uint16_t block_word(const Block& b, size_t k) { return static_cast<uint16_t>(b[k] | b[k + 1] << 8); }
inline void put_block_word(Block& b, size_t k, uint16_t v) {
  b[k] = static_cast<uint8_t>(v);
  b[k + 1] = static_cast<uint8_t>(v >> 8);
}
// The two check words of a block: XOR and wrapping sum of the words at
// offsets 4, 6, ..., 276.
inline std::pair<uint16_t, uint16_t> check_words(const Block& b) {
  uint16_t x = 0, s = 0;
  for (size_t k = 4; k <= 276; k += 2) {
    x ^= block_word(b, k);
    s = static_cast<uint16_t>(s + block_word(b, k));
  }
  return {x, s};
}
inline Block sealed(Block b) {
  const auto [x, s] = check_words(b);
  put_block_word(b, 0, x);
  put_block_word(b, 2, s);
  return b;
}
// What the game writes for a game state (the block layout).
struct SavedGame {
  uint8_t play_mode = 0;
  uint16_t dp46 = 0, dp48 = 0;
  uint8_t level = 0, count = 0;
  std::array<uint8_t, 256> flags{};
  uint8_t state0579 = 0;
};
inline Block block_of(const SavedGame& g) {
  Block b{};
  put_block_word(b, 4, 0x4455);
  put_block_word(b, 6, 0x4E4F);
  b[8] = g.play_mode;
  put_block_word(b, 9, g.dp46);
  put_block_word(b, 11, g.dp48);
  b[13] = g.level;
  b[14] = g.count;
  for (size_t i = 0; i < 256; ++i) b[16 + i] = g.flags[i];
  b[277] = g.state0579;
  return sealed(b);
}
// The default second block of a play-mode-2 file.
inline Block default_block() {
  SavedGame g;
  g.play_mode = 2;
  g.level = 0x16;
  return block_of(g);
}

inline void put_sram_block(uint32_t n, const Block& b) { std::memcpy(g_sram + block_sram(n), b.data(), kBlockSize); }
inline Block sram_block(const std::vector<uint8_t>& sram, uint32_t n) {
  Block b{};
  std::memcpy(b.data(), sram.data() + block_sram(n), kBlockSize);
  return b;
}
inline Block wram_block(const MachineOutcome& o, uint32_t address) {
  Block b{};
  for (size_t k = 0; k < kBlockSize; ++k) b[k] = long_byte(o, address + static_cast<uint32_t>(k));
  return b;
}
inline std::vector<uint8_t> sram_now() { return std::vector<uint8_t>(g_sram, g_sram + g_sram_size); }

// An outcome with the save RAM the run left.
struct SaveOutcome {
  MachineOutcome o;
  std::vector<uint8_t> sram;
};

// Interpreted and as bodies: the same machine and the same save RAM. A test
// driver placed as the entry runs interpreted both ways (its callees as
// bodies): `body_runs` false.
inline SaveOutcome run_both_sram(DiffHarness& h, uint32_t entry, RunOptions options = {}, bool body_runs = true) {
  options.way = qel_test::RunWay::Interpreted;
  const MachineOutcome interpreted = h.run(entry, options);
  const std::vector<uint8_t> interpreted_sram = sram_now();
  options.way = qel_test::RunWay::Body;
  SaveOutcome compiled{h.run(entry, options), sram_now()};
  EXPECT_TRUE(interpreted.finished);
  EXPECT_TRUE(compiled.o.finished);
  EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled.o), "");
  EXPECT_TRUE(interpreted_sram == compiled.sram) << "save RAM differs";
  if (body_runs) {
    EXPECT_LT(compiled.o.interpreted_instructions, interpreted.interpreted_instructions);
  }
  // The bodies once more with the entry state varied, which must end alike
  // (save RAM as the varied run leaves it is not compared; the compiled
  // run's is kept).
  qel_test::expect_same_when_entry_varied(h, entry, compiled.o, options);
  return compiled;
}

// Frame deadlines at the entry plus each offset: the same machine and save
// RAM as an uncut interpreted run. Returns the first yield of each cut.
inline std::vector<uint32_t> same_when_cut_sram(DiffHarness& h, uint32_t entry, const std::vector<uint64_t>& offsets,
                                                RunOptions options = {}) {
  options.way = qel_test::RunWay::Interpreted;
  const MachineOutcome whole = h.run(entry, options);
  const std::vector<uint8_t> whole_sram = sram_now();
  const uint64_t at = h.entry_clock(entry, options.call_kind);
  std::vector<uint32_t> yields;
  for (const uint64_t offset : offsets) {
    SCOPED_TRACE(testing::Message() << "deadline entry+" << offset);
    options.way = qel_test::RunWay::Body;
    options.deadline = at + offset;
    const MachineOutcome cut = h.run(entry, options);
    EXPECT_TRUE(cut.finished);
    EXPECT_EQ(qel_test::outcome_diff(whole, cut), "");
    EXPECT_TRUE(whole_sram == sram_now()) << "save RAM differs";
    yields.push_back(cut.yields.empty() ? 0 : cut.yields.front());
  }
  return yields;
}
// Offsets spread over a run of `span` master cycles.
inline std::vector<uint64_t> spread(uint64_t span, uint64_t step) {
  return qel_test::offsets_every(step, span);
}

// The weights of the progress tally: progress indices 1-127 count, the rest
// do not.
inline uint8_t weight_of(uint32_t index) { return index >= 1 && index < 128 ? 1 : 0; }
// The progress count of a set of flags as the tally defines it.
inline uint16_t progress_count(const std::array<uint8_t, 256>& flags) {
  uint16_t n = 0;
  for (uint32_t i = 0; i < 256; ++i)
    if (weight_of(i) != 0) n = static_cast<uint16_t>(n + __builtin_popcount(flags[i] & 0x7F));
  return n;
}

class SaveFixture : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::level_flow_new_game);
    h.place(qel_listing::level_flow_save_blocks);
    h.place(qel_listing::level_flow_save_files);
    h.place(qel_listing::level_load_progress);
    h.place(qel_listing::level_load_save_records);
    place_stubs(h);
    qel_test::add_routines(h, kSaveRoutines);
    for (uint32_t n = 0; n < 6; ++n) {
      const uint32_t at = 0xB06000 + block_sram(n);
      h.rom().put16(kBlockTable + 3 * n, static_cast<uint16_t>(at));
      h.rom().put8(kBlockTable + 3 * n + 2, static_cast<uint8_t>(at >> 16));
    }
    for (uint32_t i = 0; i < 256; ++i) h.rom().put8(kWeights + i, weight_of(i));
    // Two links of the map rebuild: index 3 links levels 4 and 5, index 9
    // levels 10 and 11.
    h.rom().put(kLinkTable, {3, 5, 4, 9, 11, 10, 0});
  }
};

}  // namespace save_fixture

namespace save_fixture {

// The block table of the image: block n at $B0:6000 + its save-RAM byte,
// for tests outside this fixture that run the real block routines.
inline void place_block_table(DiffHarness& h) {
  for (uint32_t n = 0; n < 6; ++n) {
    const uint32_t at = 0xB06000 + block_sram(n);
    h.rom().put16(kBlockTable + 3 * n, static_cast<uint16_t>(at));
    h.rom().put8(kBlockTable + 3 * n + 2, static_cast<uint8_t>(at >> 16));
  }
}

}  // namespace save_fixture
