// The image joiner on small listings: where two listings meet they must place
// the same bytes (by ROM offset, through every mirror), no instruction may
// lie on a reserved table, the variant's bytes take the place of the game's,
// and the known findings accept exactly what they cover.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/joined_image.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"
#include "tools/imagejoin/join.h"

namespace {

using imagejoin::JoinInput;
using imagejoin::JoinResult;

// A listing from its statements; the routine line goes last so that the
// text's line numbers are the file's.
bodygen::Listing listing(const std::string& path, const std::string& text) {
  return bodygen::parse_listing(path, text + ".routine R $80:8000 M0X0\n");
}

struct Join {
  JoinInput in;
  Join() {
    in.reserved_path = "game/reserved_tables.txt";
    in.known_path = "game/known_conflicts.txt";
  }
  Join& base(const std::string& path, const std::string& text) {
    in.base.push_back(listing(path, text));
    return *this;
  }
  Join& replacing(const std::string& path, const std::string& text) {
    in.replacing.push_back(listing(path, text));
    in.image_name = "variant";
    return *this;
  }
  Join& reserved(const std::string& text) {
    in.reserved = imagejoin::parse_reserved_tables(in.reserved_path, text);
    return *this;
  }
  Join& known(const std::string& text) {
    in.known = imagejoin::parse_known_findings(in.known_path, text);
    return *this;
  }
  JoinResult run() { return imagejoin::join(in); }
};

std::string all(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

uint8_t byte_at(const JoinResult& r, uint32_t offset) {
  for (const imagejoin::ImageChunk& c : r.chunks) {
    if (offset >= c.offset && offset < c.offset + c.bytes.size()) return c.bytes[offset - c.offset];
  }
  ADD_FAILURE() << "no byte at offset " << offset;
  return 0;
}

TEST(ImageJoinTest, ASharedTailIsOneCopyOfTheSameBytes) {
  const JoinResult r = Join()
                           .base("game/a/x.lst", ".given\norg $80:9000\nLDA #$0001; RTS\n")
                           .base("game/b/y.lst", ".given\norg $80:9003\nRTS\n")
                           .run();
  ASSERT_TRUE(r.ok()) << all(r.errors);
  ASSERT_EQ(r.chunks.size(), 1u);
  EXPECT_EQ(r.chunks[0].offset, 0x9000u);
  EXPECT_EQ(r.chunks[0].bytes, (std::vector<uint8_t>{0xA9, 0x01, 0x00, 0x60}));
  EXPECT_EQ(r.byte_count, 4u);
  EXPECT_EQ(r.listing_count, 2u);
}

TEST(ImageJoinTest, DifferentBytesAtOneOffsetNameBothLines) {
  const JoinResult r = Join()
                           .base("game/a/x.lst", ".given\norg $80:9000\nLDA #$0001; STA $10; RTS\n")
                           .base("game/b/y.lst", ".recon \"r\"\n\norg $80:9003\nLDA $10; RTS\n")
                           .run();
  ASSERT_EQ(r.errors.size(), 1u) << all(r.errors);
  EXPECT_EQ(r.errors[0],
            "game/a/x.lst:3: $80:9003-$80:9005: 3 bytes placed here and by game/b/y.lst:4, 1 differs (from "
            "$80:9003: `STA $10` against `LDA $10`)");
}

// The same ROM byte through its mirrors, and addresses that only look alike.
TEST(ImageJoinTest, MirrorsAreOneOffset) {
  struct Case {
    const char* other;
    bool extended_banks;
    bool conflict;
  };
  const Case cases[] = {
      {"$00:9000", false, true},   // banks $00-$3F show banks $80-$BF at $8000-$FFFF
      {"$C0:9000", false, true},   // the whole bank $C0 is the ROM of bank $80
      {"$40:9000", false, true},   // banks $40-$7D mirror $C0-$FD
      {"$40:9000", true, false},   // with extended banks they read the ROM from 4 MiB on
      {"$C0:9000", true, true},    // ... and $C0 stays the ROM of bank $80
      {"$81:9000", false, false},  // the next bank
      {"$80:9001", false, true},   // the same bank, one byte on: they overlap
  };
  for (const Case& c : cases) {
    Join j;
    j.in.extended_banks = c.extended_banks;
    j.base("game/a/x.lst", ".given\norg $80:9000\nLDA #$0001\n")
        .base("game/b/y.lst", std::string(".given\norg ") + c.other + "\nLDX #$0002\n");
    const JoinResult r = j.run();
    EXPECT_EQ(!r.ok(), c.conflict) << c.other << (c.extended_banks ? " extended" : "") << "\n" << all(r.errors);
  }
}

TEST(ImageJoinTest, BytesOutsideTheRomAreRefused) {
  const JoinResult r = Join().base("game/a/x.lst", ".given\norg $80:7FFE\nLDA #$0001\n").run();
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0], "game/a/x.lst:3: $80:7FFE is not ROM: a listing places only image bytes");
}

TEST(ImageJoinTest, NoInstructionOnAReservedTable) {
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {".given\norg $80:9000\nLDA #$0001; RTS\n",
       "game/a/x.lst:3: code at $80:9003 lies on the reserved table $80:9003-$80:9006 (4 bytes: the thing's "
       "steps; game/reserved_tables.txt:2)"},
      {".given\norg $80:8FFF\nNOP; NOP; NOP; NOP\n", ""},  // ends right before the table
      {".given\norg $80:9003\ndb $01, $02, $03, $04\n", ""},  // the table's own bytes
      {".given\norg $80:9003\ndw $0201, $0403\n", ""},
      {".given\norg $80:9003\ndb $EA, $EA @code\n",
       "game/a/x.lst:3: code at $80:9003-$80:9004 lies on the reserved table $80:9003-$80:9006 (4 bytes: the "
       "thing's steps; game/reserved_tables.txt:2)"},
      {".given\norg $C0:9005\nNOP; NOP; NOP\n",  // through the mirror
       "game/a/x.lst:3: code at $C0:9005-$C0:9006 lies on the reserved table $80:9003-$80:9006 (4 bytes: the "
       "thing's steps; game/reserved_tables.txt:2)"},
  };
  for (const Case& c : cases) {
    const JoinResult r = Join().base("game/a/x.lst", c.text).reserved("# the thing\n$80:9003 4 the thing's steps\n").run();
    EXPECT_EQ(all(r.errors), c.error[0] ? std::string(c.error) + "\n" : "") << c.text;
  }
}

TEST(ImageJoinTest, KnownFindingsAcceptWhatTheyCoverAndNoMore) {
  auto run = [](const std::string& known) {
    return Join()
        .base("game/a/x.lst", ".given\norg $80:9000\nLDA #$0001; STA $10; RTS\n")
        .base("game/b/y.lst", ".given\norg $80:9003\nLDA $10; RTS\n")
        .reserved("$80:9010 2 a table\n")
        .base("game/c/z.lst", ".given\norg $80:9010\nNOP\n")
        .known(known)
        .run();
  };
  const JoinResult accepted =
      run("conflict game/b/y.lst game/a/x.lst $80:9000-$80:9005\ntable game/c/z.lst $80:9010-$9010\n");
  EXPECT_TRUE(accepted.ok()) << all(accepted.errors);
  ASSERT_EQ(accepted.notes.size(), 3u);
  EXPECT_EQ(accepted.notes[0].rfind("note: known, game/known_conflicts.txt:1: game/a/x.lst:3: $80:9003-$80:9005", 0), 0u)
      << accepted.notes[0];
  EXPECT_EQ(accepted.notes[2], "note: 1 byte differs between listings of the game image");

  // A range that covers only part of the finding accepts nothing, and is
  // then a known finding that does not occur.
  const JoinResult narrow = run("conflict game/a/x.lst game/b/y.lst $80:9004-$80:9005\n");
  ASSERT_EQ(narrow.errors.size(), 3u) << all(narrow.errors);
  EXPECT_EQ(narrow.errors[0].rfind("game/a/x.lst:3: $80:9003-$80:9005", 0), 0u);
  EXPECT_EQ(narrow.errors[2],
            "game/known_conflicts.txt:1: this known finding no longer occurs in the game image: remove the line");

  // Another pair, or another kind, is not the finding.
  for (const char* other : {"conflict game/a/x.lst game/c/z.lst $80:9000-$80:9005\n",
                            "partial game/a/x.lst game/b/y.lst $80:9000-$80:9005\n"}) {
    const JoinResult r = run(other);
    EXPECT_FALSE(r.ok()) << other;
  }

  // A known finding of the variant's listings is not the game image's to judge.
  const JoinResult variant_only = run(
      "conflict game/a/x.lst game/b/y.lst $80:9000-$80:9005\ntable game/c/z.lst $80:9010-$9010\n"
      "partial game/a/x.lst variant/v.lst $80:9000-$80:9002\n");
  EXPECT_TRUE(variant_only.ok()) << all(variant_only.errors);
}

TEST(ImageJoinTest, TheVariantsBytesTakeThePlaceOfTheGames) {
  const std::string game = ".given\norg $80:9000\nLDA #$0001; RTS\n";
  // Its own bytes over the whole of the game's instruction.
  const JoinResult r = Join().base("game/a/x.lst", game).replacing("variant/v.lst", ".given\norg $80:9000\nLDA #$0002\n").run();
  ASSERT_TRUE(r.ok()) << all(r.errors);
  EXPECT_EQ(byte_at(r, 0x9001), 0x02);
  EXPECT_EQ(byte_at(r, 0x9003), 0x60);  // the game's RTS stays

  // Bytes that cut a game instruction: the listings disagree on the image's
  // instructions unless the variant writes the bytes it leaves.
  const JoinResult cut =
      Join().base("game/a/x.lst", game).replacing("variant/v.lst", ".given\norg $80:9000\nCLC; RTS\n").run();
  ASSERT_EQ(cut.errors.size(), 1u) << all(cut.errors);
  EXPECT_EQ(cut.errors[0],
            "game/a/x.lst:3: variant/v.lst:3 replaces 2 of the 3 bytes of `LDA #$0001` at $80:9000: the two "
            "listings cut the image differently");
  const JoinResult left = Join()
                              .base("game/a/x.lst", game)
                              .replacing("variant/v.lst", ".given\norg $80:9000\nCLC; RTS\n.recon \"left\"\ndb $00\n")
                              .run();
  EXPECT_TRUE(left.ok()) << all(left.errors);

  // Two variant listings are held to each other like the game's.
  const JoinResult two = Join()
                             .base("game/a/x.lst", game)
                             .replacing("variant/v.lst", ".given\norg $80:9000\nLDA #$0002\n")
                             .replacing("variant/w.lst", ".given\norg $80:9000\nLDA #$0003\n")
                             .run();
  ASSERT_EQ(two.errors.size(), 1u) << all(two.errors);
  EXPECT_NE(two.errors[0].find("variant/v.lst:3: $80:9000-$80:9002: 3 bytes placed here and by variant/w.lst:3"),
            std::string::npos)
      << two.errors[0];
}

TEST(ImageJoinTest, TheVariantJudgesTheGamesKnownFindingsOnlyWhereTheyRemain) {
  // The game's conflict lies where the variant replaces one side: gone in the
  // variant's image, and its known line is no error there.
  const JoinResult r = Join()
                           .base("game/a/x.lst", ".given\norg $80:9000\nLDA #$0001; RTS\n")
                           .base("game/b/y.lst", ".given\norg $80:9003\nNOP\n")
                           .replacing("variant/v.lst", ".given\norg $80:9003\nNOP\n")
                           .known("conflict game/a/x.lst game/b/y.lst $80:9003-$80:9003\n"
                                  "partial game/a/x.lst variant/w.lst $80:9000-$80:9002\n")
                           .run();
  ASSERT_EQ(r.errors.size(), 1u) << all(r.errors);
  EXPECT_EQ(r.errors[0], "game/known_conflicts.txt:2: names a listing that is in no image");
}

TEST(ImageJoinTest, MalformedListsNameTheirLine) {
  struct Case {
    bool reserved;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {true, "$80:9000 4 fine\n$80:9000 four bytes\n", "game/reserved_tables.txt:2: the size is a decimal count of bytes, not `four`"},
      {true, "$80:9000 4\n", "game/reserved_tables.txt:1: write `$BB:HHHH <size in bytes> <what the table is>`"},
      {true, "$9000 4 no bank\n", "game/reserved_tables.txt:1: write addresses with their bank ($BB:HHHH), not `$9000`"},
      {true, "$80:7000 4 work RAM\n", "game/reserved_tables.txt:1: the table $80:7000 (4 bytes) runs out of its bank's ROM"},
      {true, "$80:FFFE 4 past the bank\n", "game/reserved_tables.txt:1: the table $80:FFFE (4 bytes) runs out of its bank's ROM"},
      {false, "clash a b $80:9000-$9001\n", "game/known_conflicts.txt:1: a known finding begins with `conflict`, `table` or `partial`, not `clash`"},
      {false, "conflict a $80:9000-$9001\n", "game/known_conflicts.txt:1: write `conflict <listing> <listing> $BB:HHHH-$BB:HHHH`"},
      {false, "table a $80:9005-$80:9000\n", "game/known_conflicts.txt:1: the range `$80:9005-$80:9000` ends before it begins"},
      {false, "table a $80:9005\n", "game/known_conflicts.txt:1: write a range as $BB:HHHH-$BB:HHHH, not `$80:9005`"},
  };
  for (const Case& c : cases) {
    try {
      if (c.reserved) imagejoin::parse_reserved_tables("game/reserved_tables.txt", c.text);
      else imagejoin::parse_known_findings("game/known_conflicts.txt", c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const bodygen::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  const auto tables = imagejoin::parse_reserved_tables("t", "# a comment\n\n$C2:0000 7168 frames  # and one here\n");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].what, "frames");
  EXPECT_EQ(tables[0].line, 3);
}

// The file the build writes, as the test support reads it into a cartridge.
TEST(ImageJoinTest, TheImageFileLoadsIntoACartridge) {
  const JoinResult r = Join()
                           .base("game/a/x.lst", ".given\norg $80:9000\nLDA #$0001; RTS\n")
                           .base("game/b/y.lst", ".given\norg $C1:2000\ndb $11, $22\n")
                           .run();
  ASSERT_TRUE(r.ok());
  qel_test::TempDir dir;
  const std::string path = dir.file("joined.bin");
  qel_test::write_file(path, imagejoin::image_file(r, 7));
  const qel_test::JoinedImage image = qel_test::load_joined_image(path);
  EXPECT_EQ(image.listing_count, 2u);
  EXPECT_EQ(image.reserved_table_count, 7u);
  EXPECT_EQ(image.byte_count(), 6u);
  qel_test::RomImage rom;
  image.place(rom);
  EXPECT_EQ(rom.get8(0x809001), 0x01);
  EXPECT_EQ(rom.get8(0x009003), 0x60);
  EXPECT_EQ(rom.get8(0xC12000), 0x11);
  EXPECT_EQ(rom.get8(0x412001), 0x22);  // the mirror of $C1:2001

  qel_test::RomImage small(0x10000);
  EXPECT_THROW(image.place(small), std::out_of_range);  // $C1:2000 lies past 64 KiB

  std::vector<uint8_t> cut = qel_test::read_file(path);
  cut.pop_back();
  qel_test::write_file(path, cut);
  EXPECT_THROW(qel_test::load_joined_image(path), std::runtime_error);
  qel_test::write_file(path, {'n', 'o', 'p', 'e'});
  EXPECT_THROW(qel_test::load_joined_image(path), std::runtime_error);
}

}  // namespace
