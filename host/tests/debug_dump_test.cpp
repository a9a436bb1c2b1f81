// Frame dumps, the lifecycle trace and checkpoints: what each output holds
// frame by frame, in the stated formats.
#include "host/debug_dump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "game/wram.h"
#include "host/diag_output.h"
#include "host/tests/host_fixture.h"
#include "ppu/ppu.h"
#include "testsupport/json_lite.h"

namespace {

using qel_test::JsonValue;
using qel_test::lines_of;

// Stores the word low byte first, the guest's order, so 0xFFFE becomes FE at `offset` and FF at
// `offset + 1`. Both bytes must lie inside WRAM.
void put16(uint32_t offset, uint16_t value) {
  g_ram[offset] = static_cast<uint8_t>(value);
  g_ram[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// A parse failure is recorded without ending the test, and whatever was parsed is still returned.
// The message carries the line itself, since callers pass lines out of a longer log.
JsonValue parse(const std::string& line) {
  JsonValue v;
  std::string error;
  EXPECT_TRUE(qel_test::parse_json(line, &v, &error)) << error << ": " << line;
  return v;
}

// Runs the dumps against a booted host with its outputs switched off. A test sets the variables it
// needs after the boot and before its first dump or trace call, fills guest memory by hand, then
// closes the dumps before reading a file back.
class DebugDump : public host_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // Cleared ahead of the boot so that a variable inherited from the shell, or left set by an
    // earlier test, cannot switch on an output that this test does not expect.
    for (const char* name : {"QEL1_WRAM_HASH_LOG", "QEL1_OAM_LOG", "QEL1_LIFECYCLE_TRACE",
                             "QEL1_LIFECYCLE_SAMPLE_EVERY_FRAME", "QEL1_SESSION_DIR", "QEL1_INPUT_RECORD"}) {
      unsetenv(name);
    }
    boot();
  }
  // Also runs when an ASSERT has left the test early, so no output stays open into the next test,
  // which uses another temporary folder.
  void TearDown() override { Qel1DebugDumpClose(); }

  // These three words come back in the trace's gameplay_enter line: the limits as
  // "bounds":[16,1024] and the level number as "entrance":12.
  static void enter_gameplay() {
    put16(wram::Camera_MinX, 0x0010);
    put16(wram::Camera_MaxX, 0x0400);
    put16(wram::Level_Number, 12);
  }
  // The level number alone ends gameplay here; the camera limits keep the values that
  // enter_gameplay gave them.
  static void leave_gameplay() { put16(wram::Level_Number, 230); }
  // Fills one pool slot. The actor index is a byte offset into tables of words, 2 + 2 * ordinal,
  // so ordinal 3 is index 8 and ordinal 24 is index 50. Id 0 frees the slot. Leaving out `state`
  // writes 0 over the old state.
  static void set_actor(int ordinal, uint16_t id, uint16_t source, uint16_t state = 0) {
    const uint16_t x = static_cast<uint16_t>(2 + 2 * ordinal);
    put16(wram::Sprite_Type + x, id);
    put16(wram::Sprite_Source + x, source);
    put16(wram::Sprite_State + x, state);
  }

  // The events of the lifecycle trace's lines.
  std::vector<std::string> events(const std::string& path) {
    std::vector<std::string> out;
    for (const std::string& line : lines_of(qel_test::read_text(path))) {
      const JsonValue v = parse(line);
      // A line without an event keeps its place as "?", so positions in this list still agree with
      // those in lines_of.
      out.push_back(v.get("event") != nullptr ? v.get("event")->string : "?");
    }
    return out;
  }

  qel_test::TempDir dir_;
};

TEST_F(DebugDump, TheHashLogHasALinePerFrame) {
  const std::string path = dir_.file("hash.txt");
  setenv("QEL1_WRAM_HASH_LOG", path.c_str(), 1);
  Qel1DebugDumpFrame(1);
  // The last byte of the 128 KB: the two hashes differ only if the hash reaches the very end of
  // WRAM.
  g_ram[0x1FFFF] = 9;
  Qel1DebugDumpFrame(2);
  // Taken while the byte is still 9. The expected text puts it back to 0 to recompute the hash of
  // frame 1, so the second hash has to be saved first.
  const uint64_t second = Qel1Fnv1a64(g_ram, kWramSize);
  Qel1DebugDumpClose();
  char expected[80];
  g_ram[0x1FFFF] = 0;
  snprintf(expected, sizeof(expected), "1 %016llx\n2 %016llx\n",
           static_cast<unsigned long long>(Qel1Fnv1a64(g_ram, kWramSize)), static_cast<unsigned long long>(second));
  EXPECT_EQ(qel_test::read_text(path), expected);
}

TEST_F(DebugDump, TheSpriteLogHoldsBothTablesPerFrame) {
  const std::string base = dir_.file("oam");
  setenv("QEL1_OAM_LOG", base.c_str(), 1);
  // 544 bytes are the 512-byte sprite table and its 32-byte high table. The pattern repeats only
  // after 256 bytes, so a shifted copy would not compare equal.
  for (int i = 0; i < 544; ++i) g_ram[wram::OAM_Buffer + i] = static_cast<uint8_t>(i * 3);
  g_ppu->mem.oam[5] = 0xBEEF;
  g_ppu->mem.oam_high[31] = 0xA5;
  // Bit 7 of this register is forced blanking, so 0x8F is logged as 143 with forced_blank true,
  // and the later 0x0F gives false.
  g_ppu->regs.inidisp = 0x8F;
  g_ppu->time_over = 1;
  enter_gameplay();
  Qel1DebugDumpFrame(7);
  g_ppu->regs.inidisp = 0x0F;
  leave_gameplay();
  // Four different bytes in the frame number show that the record's header is a 32-bit
  // little-endian value.
  Qel1DebugDumpFrame(0x12345678);
  Qel1DebugDumpClose();
  const std::vector<uint8_t> bin = qel_test::read_file(base + ".bin");
  // A record is 4 bytes of frame number, 544 of the WRAM shadow and 544 of the picture unit's
  // tables: 1092 in all. The shadow thus starts at 4 and the unit's copy at 548.
  ASSERT_EQ(bin.size(), 2u * 1092);
  EXPECT_EQ(std::vector<uint8_t>(bin.begin(), bin.begin() + 4), (std::vector<uint8_t>{7, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(bin.begin() + 1092, bin.begin() + 1096), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(std::vector<uint8_t>(bin.begin() + 4, bin.begin() + 548),
            std::vector<uint8_t>(g_ram + wram::OAM_Buffer, g_ram + wram::OAM_Buffer + 544));
  // Word 5 of the unit's table is at bytes 10 and 11 of its copy, low byte first. The high table
  // follows after 512 bytes.
  EXPECT_EQ(bin[548 + 10], 0xEF);
  EXPECT_EQ(bin[548 + 11], 0xBE);
  EXPECT_EQ(bin[548 + 512 + 31], 0xA5);

  const std::vector<std::string> lines = lines_of(qel_test::read_text(base + ".jsonl"));
  ASSERT_EQ(lines.size(), 2u);
  char shadow[65];
  char ppu[65];
  // The digests are computed from the bytes in the binary file, which ties each JSON line to its
  // own record.
  Qel1Sha256Hex(bin.data() + 4, 544, shadow);
  Qel1Sha256Hex(bin.data() + 548, 544, ppu);
  EXPECT_EQ(lines[0], std::string("{\"schema\":\"qel1.oam.frame.v1\",\"frame\":7,\"inidisp\":143,\"forced_blank\":true,"
                                  "\"gameplay\":true,\"obj_range_over\":false,\"obj_time_over\":true,\"shadow\":\"") +
                          shadow + "\",\"ppu\":\"" + ppu + "\"}");
  const JsonValue second = parse(lines[1]);
  EXPECT_EQ(second.get("forced_blank")->boolean, false);
  EXPECT_EQ(second.get("gameplay")->boolean, false);
}

TEST_F(DebugDump, ATraceStartedDuringGameplayDescribesTheWholeScene) {
  const std::string path = dir_.file("life.jsonl");
  setenv("QEL1_LIFECYCLE_TRACE", path.c_str(), 1);
  enter_gameplay();
  // The first, a middle and the last of the 25 pool slots. The free slots between them produce no
  // event.
  set_actor(0, 1, 0x100);
  set_actor(3, 0x44, 17, 2);
  set_actor(24, 0x45, 18);
  Qel1DebugDumpFrame(40);
  Qel1DebugDumpClose();
  EXPECT_EQ(events(path), (std::vector<std::string>{"gameplay_enter", "actor_alloc", "actor_alloc", "actor_alloc",
                                                    "scanner", "section", "keyframe"}));
  const std::vector<std::string> lines = lines_of(qel_test::read_text(path));
  EXPECT_EQ(lines[0], "{\"schema\":\"qel1.lifecycle.v1\",\"event\":\"gameplay_enter\",\"frame\":40,\"entrance\":12,"
                      "\"bounds\":[16,1024]}");
  // The second allocation is ordinal 3, hence actor index 2 + 2 * 3 = 8, with id 0x44 written as
  // 68.
  EXPECT_EQ(lines[2], "{\"schema\":\"qel1.lifecycle.v1\",\"event\":\"actor_alloc\",\"frame\":40,\"actor_index\":8,"
                      "\"pool_ordinal\":3,\"id\":68,\"source\":17,\"x\":0,\"y\":0,\"xs\":0,\"ys\":0,\"state\":2,\"anim\":0,"
                      "\"pose\":0,\"gfx\":0,\"camera\":[0,0]}");
  // Unlike the events, a keyframe lists free slots too, so a position in its array is the pool
  // ordinal: entry 24 has index 2 + 2 * 24 = 50.
  const JsonValue keyframe = parse(lines[6]);
  ASSERT_EQ(keyframe.get("actors")->array.size(), 25u);
  EXPECT_EQ(keyframe.get("actors")->array[24].get("actor_index")->number, 50);
  EXPECT_EQ(keyframe.get("actors")->array[24].get("id")->number, 0x45);
}

TEST_F(DebugDump, SlotsBookmarksScannerAndSectionsAreFollowed) {
  const std::string path = dir_.file("life.jsonl");
  setenv("QEL1_LIFECYCLE_TRACE", path.c_str(), 1);
  enter_gameplay();
  set_actor(0, 0x30, 5);
  // Offset 2 is the slot of ordinal 0. The trace must print this word as signed, which makes it
  // -2.
  put16(wram::Sprite_XSpeed + 2, 0xFFFE);
  Qel1DebugDumpFrame(1);  // enter, alloc, scanner, section, keyframe
  set_actor(0, 0x30, 6);  // same id, other source: a retype
  set_actor(1, 0x31, 7);
  Qel1DebugDumpFrame(2);
  // Slot 1 is changed before slot 0, yet the trace reports the free of slot 0 first: events follow
  // the pool's order, not the order of the writes.
  set_actor(1, 0x31, 7, 4);  // a new state
  set_actor(0, 0, 0);        // freed
  g_ram[wram::Level_PlacementLink + 200] = 3;
  put16(wram::Scanner_WindowLeft, 0x100);
  put16(wram::Section_Pending, 2);
  Qel1DebugDumpFrame(3);
  // The keyframe interval is measured in frame numbers, not in calls: the last keyframe was at
  // frame 1, so 64 is too early by one and 65 is due, although few frames were dumped between.
  Qel1DebugDumpFrame(64);   // nothing changed, no keyframe yet (63 frames)
  Qel1DebugDumpFrame(65);   // keyframe
  leave_gameplay();
  Qel1DebugDumpFrame(66);
  set_actor(2, 0x32, 8);
  Qel1DebugDumpFrame(67);   // outside gameplay: nothing
  Qel1DebugDumpClose();
  const std::vector<std::string> lines = lines_of(qel_test::read_text(path));
  EXPECT_EQ(events(path), (std::vector<std::string>{"gameplay_enter", "actor_alloc", "scanner", "section", "keyframe",
                                                    "actor_retype", "actor_alloc", "actor_free", "actor_state",
                                                    "bookmark", "scanner", "section", "keyframe", "gameplay_exit"}));
  EXPECT_NE(lines[1].find("\"xs\":-2,"), std::string::npos) << lines[1];
  // The previous source is 6, from the retype in frame 2, not the 5 of the allocation. The trace
  // compares with the last frame dumped, not with the slot's first contents.
  EXPECT_EQ(lines[7], "{\"schema\":\"qel1.lifecycle.v1\",\"event\":\"actor_free\",\"frame\":3,\"actor_index\":2,"
                      "\"pool_ordinal\":0,\"prev_id\":48,\"prev_source\":6}");
  EXPECT_EQ(lines[9], "{\"schema\":\"qel1.lifecycle.v1\",\"event\":\"bookmark\",\"frame\":3,\"record\":200,\"from\":0,"
                      "\"to\":3}");
  EXPECT_EQ(lines[10], "{\"schema\":\"qel1.lifecycle.v1\",\"event\":\"scanner\",\"frame\":3,\"window\":[256,0],"
                       "\"cursors\":[0,0,0]}");
  EXPECT_EQ(lines[11], "{\"schema\":\"qel1.lifecycle.v1\",\"event\":\"section\",\"frame\":3,\"state\":0,\"pointer\":0,"
                       "\"current\":0,\"pending\":2,\"limit\":0}");
  EXPECT_EQ(lines[13], "{\"schema\":\"qel1.lifecycle.v1\",\"event\":\"gameplay_exit\",\"frame\":66}");
}

TEST_F(DebugDump, SamplingWritesEveryOccupiedSlotEveryFrame) {
  const std::string path = dir_.file("life.jsonl");
  setenv("QEL1_LIFECYCLE_TRACE", path.c_str(), 1);
  setenv("QEL1_LIFECYCLE_SAMPLE_EVERY_FRAME", "1", 1);
  enter_gameplay();
  set_actor(4, 0x30, 5);
  set_actor(9, 0x31, 6);
  Qel1DebugDumpFrame(1);
  Qel1DebugDumpFrame(2);
  Qel1DebugDumpClose();
  int samples = 0;
  for (const std::string& e : events(path)) samples += e == "actor_sample";
  // Two occupied slots over two frames make four samples. The first frame counts too, although it
  // also reports both slots as allocated.
  EXPECT_EQ(samples, 4);
}

TEST_F(DebugDump, PrefetchTransactionsSortTheirBytesIntoDomains) {
  const std::string path = dir_.file("life.jsonl");
  setenv("QEL1_LIFECYCLE_TRACE", path.c_str(), 1);
  std::vector<uint8_t> before(kWramSize, 0);
  std::vector<uint8_t> after(kWramSize, 0);
  struct Change {
    uint32_t offset;
    const char* domain;  // with actor_index 2
  };
  // Around the first actor table an index is added to 0x0D45. Index 2 therefore owns 0x0D47 and
  // 0x0D48, and the last slot, index 50, has 0x0D77 and 0x0D78. The bytes just outside, 0x0D45,
  // 0x0D46 and 0x0D79, belong to no slot and count as global.
  const Change changes[] = {
      {0x0005, "scratch"},   {0x08AC, "scratch"},     {0x0300, "oam"},         {0x1A2A, "bookkeeping"},
      {0x0D47, "own_actor"}, {0x0D48, "own_actor"},   {0x0D49, "other_actor"}, {0x0D45, "global"},
      {0x0D46, "global"},    {0x0D77, "other_actor"}, {0x0D78, "other_actor"}, {0x0D79, "global"},
      {0x13A9, "global"},    {0x2000, "global"},
  };
  for (const Change& c : changes) after[c.offset] = 1;
  Qel1DebugTracePrefetchTransaction(2, 0x30, 9, before.data(), after.data(), before.size());
  // 300 changed bytes: 256 are listed.
  for (uint32_t j = 0x4000; j < 0x4000 + 300; ++j) after[j] = 2;
  // Clears the first set of changes, up to and including 0x2000, so that only the 300 bytes from
  // 0x4000 still differ.
  std::fill(after.begin(), after.begin() + 0x2001, 0);
  Qel1DebugTracePrefetchTransaction(4, 0x30, 9, before.data(), after.data(), before.size());
  // A missing snapshot writes no line, hence two lines from three calls.
  Qel1DebugTracePrefetchTransaction(4, 0x30, 9, nullptr, after.data(), before.size());
  Qel1DebugDumpClose();
  const std::vector<std::string> lines = lines_of(qel_test::read_text(path));
  ASSERT_EQ(lines.size(), 2u);
  const JsonValue first = parse(lines[0]);
  EXPECT_EQ(first.get("schema")->string, "qel1.prefetch-transaction.v1");
  EXPECT_EQ(first.get("changed_bytes")->number, 14);
  EXPECT_EQ(first.get("pool_ordinal")->number, 0);
  const JsonValue* listed = first.get("changes");
  ASSERT_EQ(listed->array.size(), 14u);
  // Entries are matched by offset, so the order in which the changes are listed does not matter
  // here.
  for (const JsonValue& c : listed->array) {
    const uint32_t offset = static_cast<uint32_t>(c.get("offset")->number);
    for (const Change& expected : changes) {
      if (expected.offset == offset) {
        EXPECT_EQ(c.get("domain")->string, expected.domain) << std::hex << offset;
      }
    }
  }
  EXPECT_NE(lines[0].find("\"domains\":{\"own_actor\":2,\"other_actor\":3,\"oam\":1,\"bookkeeping\":1,\"scratch\":2,"
                          "\"global\":5},"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(first.get("offsets_truncated")->boolean, false);
  const JsonValue second = parse(lines[1]);
  // The count covers every changed byte even where the list stops at 256; offsets_truncated tells
  // a reader that the two differ.
  EXPECT_EQ(second.get("changed_bytes")->number, 300);
  EXPECT_EQ(second.get("changes")->array.size(), 256u);
  EXPECT_EQ(second.get("offsets_truncated")->boolean, true);
  EXPECT_EQ(second.get("pool_ordinal")->number, 1);
}

TEST_F(DebugDump, PlacedActorLinesCarryTheGuestFrame) {
  const std::string path = dir_.file("life.jsonl");
  setenv("QEL1_LIFECYCLE_TRACE", path.c_str(), 1);
  // These calls take no frame argument; their lines take the number from this counter.
  vexa_frame_counter = 321;
  Qel1DebugTracePlacedActorContext(1, 2, 3);
  // The last argument packs two things: the low 16 bits are the right end of the stock window,
  // here 40, and bit 16 says that the terrain is ready. A plain 41 therefore logs terrain_ready as
  // false.
  Qel1DebugTracePlacedActorPhase("prefetch_candidate", 6, 0x44, 9, 500, 10, 20, 30, 0x10000 | 40);
  Qel1DebugTracePlacedActorPhase("stock_identity", 6, 0x44, 9, 500, 10, 20, 30, 41);
  // Without a phase name nothing is written, so the log holds three lines for four calls.
  Qel1DebugTracePlacedActorPhase(nullptr, 6, 0x44, 9, 500, 10, 20, 30, 41);
  Qel1DebugDumpClose();
  const std::vector<std::string> lines = lines_of(qel_test::read_text(path));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "{\"schema\":\"qel1.prefetch-phase.v1\",\"event\":\"context_reset\",\"frame\":321,\"mode\":1,"
                      "\"level\":2,\"entrance\":3}");
  EXPECT_EQ(lines[1], "{\"schema\":\"qel1.prefetch-phase.v1\",\"event\":\"prefetch_candidate\",\"frame\":321,"
                      "\"actor_index\":6,\"pool_ordinal\":2,\"id\":68,\"source\":9,\"source_x\":500,"
                      "\"terrain_ready\":true,\"current_window\":[10,20],\"stock_window\":[30,40]}");
  EXPECT_NE(lines[2].find("\"terrain_ready\":false,"), std::string::npos);
}

TEST_F(DebugDump, CheckpointsWriteAnImageAndALineOfDigests) {
  const std::string session = dir_.file("session");
  setenv("QEL1_SESSION_DIR", session.c_str(), 1);
  g_ram[0x100] = 0x42;
  ASSERT_TRUE(Qel1DebugCheckpoint("first", 10));
  EXPECT_EQ(qel_test::read_file(session + "/first.wram.bin"), std::vector<uint8_t>(g_ram, g_ram + kWramSize));
  for (const char* name : {"../escape", "a/b", "", "-x", "x y"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Qel1DebugCheckpoint(name, 11));
  }
  // One name of 65 characters, all of them permitted, is refused for its length alone.
  EXPECT_FALSE(Qel1DebugCheckpoint(std::string(65, 'n').c_str(), 11));
  Qel1DebugDumpClose();
  // A later session appends to the log.
  ASSERT_TRUE(Qel1DebugCheckpoint("second_1.x", 20));
  Qel1DebugDumpClose();
  const std::vector<std::string> lines = lines_of(qel_test::read_text(session + "/checkpoints.jsonl"));
  // Just the two accepted names have lines: a refused checkpoint leaves no trace in the log.
  ASSERT_EQ(lines.size(), 2u);
  const JsonValue first = parse(lines[0]);
  EXPECT_EQ(first.get("schema"), nullptr);
  EXPECT_EQ(first.get("name")->string, "first");
  EXPECT_EQ(first.get("frame")->number, 10);
  char digest[65];
  // Recomputing from live memory works because nothing has written to g_ram since the first
  // checkpoint.
  Qel1Sha256Hex(g_ram, kWramSize, digest);
  EXPECT_EQ(first.get("wram")->string, digest);
  Qel1Sha256Hex(g_ram + wram::OAM_Buffer, 544, digest);
  EXPECT_EQ(first.get("oam_shadow")->string, digest);
  EXPECT_EQ(parse(lines[1]).get("name")->string, "second_1.x");
  EXPECT_EQ(access((session + "/escape.wram.bin").c_str(), F_OK), -1);

  // A session folder that cannot be made.
  Qel1DebugDumpClose();
  // The parent folder does not exist, so making the session folder fails and the checkpoint has to
  // report false.
  setenv("QEL1_SESSION_DIR", dir_.file("no/such").c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Qel1DebugCheckpoint("third", 30));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[debug-dump] cannot create"), std::string::npos);
}

TEST_F(DebugDump, OutputsThatCannotBeCreatedAreOffWithOneLine) {
  setenv("QEL1_WRAM_HASH_LOG", dir_.file("gone/hash.txt").c_str(), 1);
  setenv("QEL1_LIFECYCLE_TRACE", "", 1);
  testing::internal::CaptureStderr();
  // Three frames but one message: the failure is reported once, not on each frame. Closing stays
  // inside the capture, so a message from it would show as well.
  for (int64_t f = 1; f <= 3; ++f) Qel1DebugDumpFrame(f);
  Qel1DebugDumpClose();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[debug-dump] cannot create " + dir_.file("gone/hash.txt") +
                " (QEL1_WRAM_HASH_LOG): No such file or directory; that output is off\n");
}

}  // namespace
