// Save files: the file and block tests that copy a block into the load
// buffer, the loads into the running game, the saves of a file and the
// level-exit save, against the interpreter (save RAM included) and cut by
// frame deadlines; the block contents and game cells against the layout
// and the stated effects computed here. End to end through "save.srm".
#include <filesystem>
#include <fstream>

#include "game/level_flow/tests/save_fixture.h"
#include "testsupport/declared_changes.h"
#include "runtime/savestate.h"

namespace {

using namespace save_fixture;

SavedGame game(uint8_t mode, uint8_t level, uint32_t seed) {
  SavedGame g;
  g.play_mode = mode;
  g.dp46 = static_cast<uint16_t>(0x1000 + seed);
  g.dp48 = static_cast<uint16_t>(0x2000 + 3 * seed);
  g.level = level;
  g.count = static_cast<uint8_t>(seed);
  for (uint32_t i = 0; i < 256; ++i) g.flags[i] = static_cast<uint8_t>((i * seed + 5) % 7 == 0 ? 0x01 : 0);
  g.state0579 = static_cast<uint8_t>(0x30 + seed);
  return g;
}
// Blocks that fail their test: never written, erased, damaged.
Block erased_block(const Block& old) {
  Block b{};
  put_block_word(b, 0, static_cast<uint16_t>(block_word(old, 0) + 1));
  put_block_word(b, 2, block_word(old, 2));
  put_block_word(b, 4, 0x554E);
  put_block_word(b, 6, 0x4C4C);
  return b;
}
Block damaged(Block b) {
  b[40] ^= 0x04;
  return b;
}

// The live game as a block would hold it.
void put_live(const SavedGame& g, uint16_t selector) {
  set_low16(wram::PlayMode, g.play_mode);
  set_low16(wram::PlayerSelector, selector);
  set_low16(0x0046, g.dp46);
  set_low16(0x0048, g.dp48);
  set_low16(wram::Level_Number, g.level);
  set_low16(kState0579, g.state0579);
  for (uint32_t i = 0; i < 256; ++i) g_ram[kFlags + i] = g.flags[i];
}
// The live game's block, with the progress count the tally gives.
Block live_block(SavedGame g) {
  g.count = static_cast<uint8_t>(progress_count(g.flags));
  return block_of(g);
}

void fill_load_buffer(uint8_t v) {
  for (uint32_t k = 0; k < kBlockSize + 1; ++k) set8(kLoadBuffer + k, v);
}

class SaveFilesTest : public SaveFixture {};

// The tests of a file or block: carry set and the chosen block copied into
// the load buffer, or carry clear and the buffer untouched. A play-mode-2
// file needs both blocks valid; the odd block of such a file tests its
// partner too and is copied itself; the live player's block by DP $44.
TEST_F(SaveFilesTest, SaveFilesAreTestedAndCopiedIntoTheLoadBuffer) {
  const Block one = block_of(game(0, 0x21, 1)), two_a = block_of(game(2, 0x22, 2)), two_b = block_of(game(2, 0x23, 3));
  const Block mode1 = block_of(game(1, 0x24, 4));
  struct Case {
    const char* name;
    uint32_t entry;
    uint8_t kind;
    uint16_t a, selector;
    std::array<Block, 6> blocks;
    int copied;  // -1: nothing
    uint16_t scratch, scratch_value;
  };
  const Block z{};
  const std::vector<Case> cases = {
      {"file 1, play mode 0", kTestFile, kCallKindJsl, 1, 0, {z, z, one, damaged(one), z, z}, 2, wram::Sprite_Var14C5, 2},
      {"file 2, play mode 1", kTestFile, kCallKindJsl, 2, 1, {z, z, z, z, mode1, z}, 4, wram::Sprite_Var14C5, 4},
      {"file 1 never written", kTestFile, kCallKindJsl, 1, 0, {one, one, z, one, one, one}, -1, wram::Sprite_Var14C5, 2},
      {"file 0 erased", kTestFile, kCallKindJsl, 0, 0, {erased_block(one), z, z, z, z, z}, -1, wram::Sprite_Var14C5, 0},
      {"file 0 damaged", kTestFile, kCallKindJsl, 0, 0, {damaged(one), z, z, z, z, z}, -1, wram::Sprite_Var14C5, 0},
      {"file 0, play mode 2, both valid", kTestFile, kCallKindJsl, 0, 1, {two_a, two_b, z, z, z, z}, 0,
       wram::Sprite_Var14C5, 0},
      {"file 0, play mode 2, second erased", kTestFile, kCallKindJsl, 0, 0, {two_a, erased_block(two_b), z, z, z, z},
       -1, wram::Sprite_Var14C5, 0},
      {"block 3 of a play-mode-2 file", kTestBlockLong, kCallKindJsl, 3, 0, {z, z, two_a, two_b, z, z}, 3,
       wram::Sprite_Var14C5, 3},
      {"block 3, its partner damaged", kTestBlockLong, kCallKindJsl, 3, 0, {z, z, damaged(two_a), two_b, z, z}, -1,
       wram::Sprite_Var14C5, 3},
      {"live player 1 of file 2", kTestFileCopyLive, kCallKindJsr, 4, 1, {z, z, z, z, two_a, two_b}, 5,
       wram::Sprite_Var14F9, 4},
      {"live player 0 of file 2", kTestFileCopyLive, kCallKindJsr, 4, 0, {z, z, z, z, two_a, two_b}, 4,
       wram::Sprite_Var14F9, 4},
      {"file 2 of play mode 0, selector 1", kTestFileCopyLive, kCallKindJsr, 4, 1, {z, z, z, z, one, two_b}, 4,
       wram::Sprite_Var14F9, 4},
      {"live player of file 2, second missing", kTestFileCopyLive, kCallKindJsr, 4, 1, {z, z, z, z, two_a, z}, -1,
       wram::Sprite_Var14F9, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.on_start([&c](CpuState& cpu) {
      for (uint32_t n = 0; n < 6; ++n) put_sram_block(n, c.blocks[n]);
      fill_load_buffer(0xEE);
      set_low16(wram::PlayerSelector, c.selector);
      cpu.a = c.a;
      // The near entry reads the block table through its caller's data bank.
      cpu.db = c.kind == kCallKindJsl ? 0x80 : 0xB8;
    });
    const SaveOutcome r = run_both_sram(h, c.entry, {.call_kind = c.kind});
    EXPECT_EQ(r.o.flag_c, c.copied >= 0 ? 1 : 0);
    Block untouched;
    untouched.fill(0xEE);
    EXPECT_EQ(wram_block(r.o, kLoadBuffer), c.copied >= 0 ? c.blocks[c.copied] : untouched);
    EXPECT_EQ(long_byte(r.o, kLoadBuffer + kBlockSize), 0xEE);
    EXPECT_EQ(word(r.o, c.scratch), c.scratch_value);
    EXPECT_EQ(r.o.db, c.kind == kCallKindJsl ? 0x80 : 0xB8);
    for (uint32_t n = 0; n < 6; ++n) EXPECT_EQ(sram_block(r.sram, n), c.blocks[n]) << "block " << n;
    // From the pattern: the load buffer, the block number's word, the check
    // words and block pointer of DP $76-$7D, and "DP $4C is scratch".
    qel_test::expect_declared_changes(
        h, h.run(c.entry, {.call_kind = c.kind, .patterned = true}),
        {.results = {qel_test::wram_cells(kLoadBuffer, kBlockSize), qel_test::wram_cells(c.scratch),
                     qel_test::dp_cells(0x76, 8)},
         .scratch = {qel_test::dp_cells(0x4C)}});
  }
  h.on_start([&](CpuState& cpu) {
    put_sram_block(0, two_a);
    put_sram_block(1, two_b);
    cpu.a = 0;
  });
  const std::vector<uint32_t> yields = same_when_cut_sram(h, kTestFile, spread(260000, 13000), {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields.front(), kTestFile);
}

// The game cells a load leaves from a block: the saved fields over a new
// game, the level as number and destination, $0579's high byte from the
// byte behind the buffer, the file number, letters, event bits and $0571
// cleared, lives 5 or 50; the map progress rebuilt from the loaded flags.
void expect_loaded(const SaveOutcome& r, const SavedGame& g, uint16_t file, uint16_t lives, uint8_t behind) {
  EXPECT_EQ(word(r.o, wram::PlayMode), g.play_mode);
  EXPECT_EQ(word(r.o, 0x0046), g.dp46);
  EXPECT_EQ(word(r.o, 0x0048), g.dp48);
  EXPECT_EQ(word(r.o, wram::Level_Number), g.level);
  EXPECT_EQ(word(r.o, wram::Level_Previous), g.level);
  EXPECT_EQ(word(r.o, kState0579), g.state0579 | behind << 8);
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(r.o.wram[kFlags + i], g.flags[i]) << i;
  EXPECT_EQ(word(r.o, kSlot), file);
  EXPECT_EQ(word(r.o, wram::Level_CollectedLetters), 0);
  EXPECT_EQ(word(r.o, wram::Map_Flags), 0);
  EXPECT_EQ(word(r.o, 0x0571), 0);
  EXPECT_EQ(word(r.o, wram::Player_LivesCount), lives);
  EXPECT_EQ(word(r.o, wram::HUD_LivesShown), lives);
  EXPECT_EQ(word(r.o, wram::Game_CurrentPlayer), 1);
}

void put_game_noise() {
  for (uint16_t a = 0x0512; a < 0x0690; ++a) g_ram[a] = static_cast<uint8_t>(a * 3 + 1);
  set_low16(wram::Game_CodeFlags, 0);
  set_low16(wram::Level_Number, 0x0099);
  set_low16(wram::Level_Previous, 0x0098);
  set_low16(wram::PlayMode, 0x0007);
  set8(kLoadBuffer + kBlockSize, 0xAB);
}

// Loads: a whole file of play mode 0 (map progress rebuilt from its flags),
// of play mode 2 (the first block live, both players' progress stored),
// the live player's block of a file; a block that fails changes no game
// cell.
TEST_F(SaveFilesTest, SaveFileIsLoadedIntoTheGame) {
  SavedGame plain = game(0, 0x21, 1);
  plain.flags = {};
  plain.flags[3] = 0x01;  // the link of progress index 3: levels 4 and 5
  plain.flags[9] = 0x80;  // finished bit clear: no link
  plain.flags[12] = 0x81;
  h.on_start([&plain](CpuState& cpu) {
    put_game_noise();
    put_sram_block(2, block_of(plain));
    put_sram_block(3, damaged(block_of(plain)));
    cpu.a = 1;
  });
  {
    SCOPED_TRACE("file 1, play mode 0");
    const SaveOutcome r = run_both_sram(h, kLoadFile, {.call_kind = kCallKindJsl});
    expect_loaded(r, plain, 1, 5, 0xAB);
    EXPECT_EQ(long_byte(r.o, wram::Level_ProgressMarks + 3), 1);
    EXPECT_EQ(long_byte(r.o, wram::Level_ProgressMarks + 12), 2);
    EXPECT_EQ(long_byte(r.o, wram::Level_ProgressMarks + 9), 0);
    const std::vector<LoggedCall> connects = logged(r.o);
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_EQ(connects[0].id, kConnect);
    EXPECT_EQ(connects[0].x, 4);
    EXPECT_EQ(connects[0].y, 5);
    EXPECT_EQ(connects[1].x, 1);
    EXPECT_EQ(connects[1].y, 0xEC);
    EXPECT_EQ(word(r.o, wram::Sprite_Var14F9), 2);
  }

  // Play mode 2: the game ends with the first block live and selector 0;
  // buffer 0 has the first block's fields, buffer 1 the second's.
  const SavedGame first = game(2, 0x30, 5), second = game(2, 0x40, 6);
  h.on_start([&](CpuState& cpu) {
    put_game_noise();
    set_low16(wram::Game_CodeFlags, 0x0004);
    set_low16(wram::PlayerSelector, 0);
    put_sram_block(0, block_of(first));
    put_sram_block(1, block_of(second));
    cpu.a = 0;
  });
  {
    SCOPED_TRACE("file 0, play mode 2");
    const SaveOutcome r = run_both_sram(h, kLoadFile, {.call_kind = kCallKindJsl});
    expect_loaded(r, first, 0, 50, 0xAB);
    EXPECT_EQ(word(r.o, wram::PlayerSelector), 0);
    std::vector<uint16_t> swaps;
    for (uint16_t id : call_ids(r.o))
      if (id != kConnect) swaps.push_back(id);
    EXPECT_EQ(swaps, (std::vector<uint16_t>{kStoreProgress, kExchange, kStoreProgress}));
    for (uint32_t p = 0; p < 2; ++p) {
      const SavedGame& g = p == 0 ? first : second;
      const uint32_t b = kPlayerBuffer[p];
      EXPECT_EQ(long_byte(r.o, b + 0), g.level) << p;        // DP $3E
      EXPECT_EQ(long_byte(r.o, b + 6), p) << p;              // DP $44
      EXPECT_EQ(long_word(r.o, b + 8), g.dp46) << p;         // DP $46
      for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(long_byte(r.o, b + 12 + 0x14 + i), g.flags[i]) << p << " " << i;
    }
  }

  // The live player's block of file 2 by DP $44, and a block that fails.
  const SavedGame p0 = game(2, 0x50, 7), p1 = game(2, 0x51, 8);
  for (uint16_t selector : {uint16_t{0}, uint16_t{1}}) {
    SCOPED_TRACE(selector);
    h.on_start([&, selector](CpuState& cpu) {
      put_game_noise();
      set_low16(wram::PlayerSelector, selector);
      put_sram_block(4, block_of(p0));
      put_sram_block(5, block_of(p1));
      cpu.a = 2;
    });
    const SaveOutcome r = run_both_sram(h, kLoadLive, {.call_kind = kCallKindJsl});
    EXPECT_EQ(r.o.flag_c, 1);
    expect_loaded(r, selector == 0 ? p0 : p1, 2, 5, 0xAB);
    EXPECT_EQ(word(r.o, wram::Sprite_Var14F9), 4);
  }
  h.on_start([&](CpuState& cpu) {
    put_game_noise();
    put_sram_block(4, erased_block(block_of(p0)));
    cpu.a = 2;
  });
  const SaveOutcome bad = run_both_sram(h, kLoadLive, {.call_kind = kCallKindJsl});
  EXPECT_EQ(bad.o.flag_c, 0);
  EXPECT_EQ(bad.o.a, 4);
  for (uint16_t a = 0x0512; a < 0x0690; ++a) {
    if (a == wram::Sprite_Var14F9 || a == wram::Sprite_Var14C5 || a == wram::Game_CodeFlags ||
        a == wram::Game_CodeFlags + 1)
      continue;
    ASSERT_EQ(bad.o.wram[a], static_cast<uint8_t>(a * 3 + 1)) << std::hex << a;
  }
  EXPECT_EQ(word(bad.o, wram::Level_Number), 0x0099);

  h.on_start([&](CpuState& cpu) {
    put_game_noise();
    put_sram_block(0, block_of(first));
    put_sram_block(1, block_of(second));
    cpu.a = 0;
  });
  const std::vector<uint32_t> yields =
      same_when_cut_sram(h, kLoadFile, spread(900000, 45000), {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields.front(), kLoadFile);
}

// Saves: play mode 0 writes block 2f only; play mode 2 writes the live
// player's block and, over an erased file, a default block (level 22, no
// progress) for the other player; a valid other block is left alone.
TEST_F(SaveFilesTest, SavesWriteTheRunningGameIntoItsFile) {
  const SavedGame live = game(0, 0x2A, 9), live2 = game(2, 0x2B, 10), again = game(2, 0x2C, 11);
  const Block other = block_of(game(2, 0x2D, 12));
  Block noise;
  noise.fill(0xA5);
  struct Case {
    const char* name;
    SavedGame g;
    uint16_t file, selector;
    Block first_before, second_before;
    Block first_after, second_after;
  };
  const Block erased2 = erased_block(block_of(game(2, 1, 1))), erased3 = erased_block(block_of(game(2, 2, 2)));
  const std::vector<Case> cases = {
      {"play mode 0, file 2", live, 2, 1, noise, noise, live_block(live), noise},
      {"play mode 2 over an erased file, player 1", live2, 1, 1, erased2, erased3, default_block(), live_block(live2)},
      {"play mode 2 over an erased file, player 0", live2, 1, 0, erased2, erased3, live_block(live2), default_block()},
      {"saved again, player 1", again, 1, 1, default_block(), live_block(live2), default_block(), live_block(again)},
      {"other player's block valid", again, 1, 0, noise, other, live_block(again), other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.on_start([&c, &noise](CpuState& cpu) {
      for (uint32_t n = 0; n < 6; ++n) put_sram_block(n, noise);
      put_sram_block(2 * c.file, c.first_before);
      put_sram_block(2 * c.file + 1, c.second_before);
      put_live(c.g, c.selector);
      cpu.a = c.file;
      cpu.db = 0x80;
    });
    const SaveOutcome r = run_both_sram(h, kSaveFileLong, {.call_kind = kCallKindJsl});
    EXPECT_EQ(sram_block(r.sram, 2 * c.file), c.first_after);
    EXPECT_EQ(sram_block(r.sram, 2 * c.file + 1), c.second_after);
    for (uint32_t n = 0; n < 6; ++n) {
      if (n / 2 != c.file) {
        EXPECT_EQ(sram_block(r.sram, n), noise) << n;
      }
    }
    EXPECT_EQ(word(r.o, wram::Sprite_Var14F9), 2 * c.file);
    EXPECT_EQ(r.o.db, 0x80);
  }
  // The stated default block: markers, play mode 2, level 22, the rest 0.
  const Block d = default_block();
  EXPECT_EQ(d[8], 2);
  EXPECT_EQ(d[13], 22);
  EXPECT_EQ(d[14], 0);

  h.on_start([&](CpuState& cpu) {
    put_sram_block(2, erased2);
    put_sram_block(3, erased3);
    put_live(live2, 1);
    cpu.a = 1;
  });
  const std::vector<uint32_t> yields =
      same_when_cut_sram(h, kSaveFileLong, spread(700000, 35000), {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields.front(), kSaveFileLong);
}

// The level-exit save of file $0581: play mode 2 writes both players'
// blocks (the other player's from its stored progress) and ends with DP $44
// and the first player's progress as before; play mode 0 one block.
TEST_F(SaveFilesTest, LevelExitSaveWritesBothPlayersBlocks) {
  const SavedGame me = game(2, 0x44, 13), you = game(2, 0x55, 14);
  for (uint16_t selector : {uint16_t{0}, uint16_t{1}}) {
    SCOPED_TRACE(selector);
    h.on_start([&, selector](CpuState&) {
      // The other player's stored progress, as its buffer holds it.
      set_low16(kSlot, 2);
      put_live(you, static_cast<uint16_t>(selector ^ 1));
      const uint32_t b = kPlayerBuffer[selector ^ 1];
      for (uint32_t k = 0; k < 12; ++k) set8(b + k, g_ram[0x3E + k]);
      for (uint32_t k = 0; k < 280; ++k) set8(b + 12 + k, g_ram[0x056F + k]);
      put_live(me, selector);
      set_low16(kSlot, 2);
    });
    const SaveOutcome r = run_both_sram(h, kExitSave, {.call_kind = kCallKindJsl});
    EXPECT_EQ(sram_block(r.sram, 4 + selector), live_block(me));
    EXPECT_EQ(sram_block(r.sram, 4 + (selector ^ 1)), live_block(you));
    EXPECT_EQ(word(r.o, wram::PlayerSelector), selector);
    EXPECT_EQ(word(r.o, wram::Level_Number), me.level);
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(r.o.wram[kFlags + i], me.flags[i]) << i;
    EXPECT_EQ(call_ids(r.o), (std::vector<uint16_t>{kExchange, kStoreProgress, kExchange, kStoreProgress}));
  }
  const SavedGame solo = game(0, 0x16, 15);
  h.on_start([&](CpuState&) {
    std::memset(g_sram, 0x5A, g_sram_size);
    put_live(solo, 1);
    set_low16(kSlot, 0);
  });
  const SaveOutcome r = run_both_sram(h, kExitSave, {.call_kind = kCallKindJsl});
  EXPECT_EQ(sram_block(r.sram, 0), live_block(solo));
  Block noise;
  noise.fill(0x5A);
  EXPECT_EQ(sram_block(r.sram, 1), noise);
  EXPECT_TRUE(call_ids(r.o).empty());

  h.on_start([&](CpuState&) {
    put_live(me, 0);
    set_low16(kSlot, 1);
  });
  const std::vector<uint32_t> yields =
      same_when_cut_sram(h, kExitSave, spread(900000, 45000), {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields.front(), kExitSave);
}

// End to end with the program's save memory: a new game, two levels marked
// cleared, the level-exit save; "save.srm" written, the program started
// again from it, the file test and load give the same progress back. A bit
// flipped in the file is refused; the erase leaves a blank record.
TEST_F(SaveFilesTest, NewGameSavedAtLevelExitComesBackAfterRestart) {
  qel_test::TempDir dir;
  constexpr uint32_t kPlay = 0xB8F800, kResume = 0xB8F880, kErase2 = 0xB8F900, kResult = 0x7FF100;
  // The first session: new game, levels of progress indices 12 and 30
  // cleared (30 by the second character), the exit save of file 1.
  h.place(R"(org $B8:F800
             STZ $42; JSL $B8:8288
             LDA $058F; ORA #$0001; STA $058F
             LDA $05A1; ORA #$0081; STA $05A1
             LDA #$0001; STA $0581
             JSL $B8:9633; RTL
             org $B8:F880
             LDA #$0001; JSL $B8:946F; BCC refused
             LDA #$0001; JSL $B8:94B5; LDA #$0001; STA $7F:F100; RTL
             refused: LDA #$0002; STA $7F:F100; RTL
             org $B8:F900
             LDA #$0001; JSL $B8:9651; LDA #$0001; JSL $B8:946F; BCS kept
             LDA #$0002; STA $7F:F100; RTL
             kept: LDA #$0001; STA $7F:F100; RTL)");
  const auto save_root = [&dir] { ASSERT_EQ(RtlSetSaveRoot(dir.path().c_str()), 1); };
  h.on_start([](CpuState&) {});
  const SaveOutcome played = run_both_sram(h, kPlay, {.call_kind = kCallKindJsl}, false);
  save_root();
  ASSERT_EQ(RtlWriteSram(), 1);
  const std::string srm = dir.file("save.srm");
  ASSERT_TRUE(std::filesystem::exists(srm));

  std::array<uint8_t, 256> flags{};
  flags[12] = 0x01;
  flags[30] = 0x81;
  SavedGame expected;
  expected.level = 0xEB;
  expected.flags = flags;
  expected.count = 2;
  EXPECT_EQ(sram_block(played.sram, 2), block_of(expected));

  // The second session starts from the file alone.
  h.on_start([&save_root](CpuState&) {
    save_root();
    ASSERT_EQ(RtlReadSram(), 1);
  });
  const SaveOutcome resumed = run_both_sram(h, kResume, {.call_kind = kCallKindJsl}, false);
  EXPECT_EQ(long_word(resumed.o, kResult), 1);
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(resumed.o.wram[kFlags + i], flags[i]) << i;
  EXPECT_EQ(word(resumed.o, wram::Level_Number), 0xEB);
  EXPECT_EQ(word(resumed.o, wram::Level_Previous), 0xEB);
  EXPECT_EQ(word(resumed.o, kSlot), 1);
  EXPECT_EQ(word(resumed.o, wram::Player_LivesCount), 5);
  const Block buffer = wram_block(resumed.o, kLoadBuffer);
  EXPECT_EQ(buffer[14], 2);  // the progress count
  const auto [x, s] = check_words(buffer);
  EXPECT_EQ(block_word(buffer, 0), x);
  EXPECT_EQ(block_word(buffer, 2), s);
  EXPECT_EQ(long_byte(resumed.o, wram::Level_ProgressMarks + 12), 1);
  EXPECT_EQ(long_byte(resumed.o, wram::Level_ProgressMarks + 30), 2);

  // One bit flipped in the file: refused, nothing loaded.
  std::vector<uint8_t> bytes = qel_test::read_file(srm);
  bytes[block_sram(2) + 16 + 12] ^= 0x02;
  {
    std::ofstream out(srm, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const SaveOutcome refused = run_both_sram(h, kResume, {.call_kind = kCallKindJsl}, false);
  EXPECT_EQ(long_word(refused.o, kResult), 2);
  EXPECT_EQ(word(refused.o, kSlot), 0);
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(refused.o.wram[kFlags + i], 0) << i;

  // The erase path: both records of the file blank, the file test fails.
  const SaveOutcome erased = run_both_sram(h, kErase2, {.call_kind = kCallKindJsl}, false);
  EXPECT_EQ(long_word(erased.o, kResult), 2);
  for (uint32_t n : {2u, 3u}) {
    const Block b = sram_block(erased.sram, n);
    Block old{};
    std::memcpy(old.data(), bytes.data() + block_sram(n), kBlockSize);
    EXPECT_EQ(b, erased_block(old)) << n;
  }
}

}  // namespace
