// The image joiner on small listings: where two listings meet they must place
// the same bytes (by ROM offset, through every mirror), no instruction may
// lie on a reserved table, the variant's bytes take the place of the game's,
// the image holds the reference's addresses and instructions and the
// variant's the mod's patch records, and the known findings accept exactly
// what they cover.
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
  bodygen::ReferenceAddresses ref;
  Join() {
    in.reserved_path = "game/reserved_tables.txt";
    in.known_path = "game/known_conflicts.txt";
  }
  Join(const Join&) = delete;
  Join& reference(const std::string& text) {
    ref = bodygen::parse_reference_addresses("game/reference_addresses.txt", text);
    in.reference = &ref;
    return *this;
  }
  Join& records(const std::string& text) {
    in.patch_records_path = "variant/mod_patch_records.txt";
    in.patch_records = imagejoin::parse_patch_records(in.patch_records_path, text);
    return *this;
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
      {false, "clash a b $80:9000-$9001\n",
       "game/known_conflicts.txt:1: a known finding begins with `conflict`, `table`, `partial`, `address`, "
       "`instruction` or `record`, not `clash`"},
      {false, "address a\n", "game/known_conflicts.txt:1: write `address <listing> $BB:HHHH`"},
      {false, "instruction a $9000\n", "game/known_conflicts.txt:1: write addresses with their bank ($BB:HHHH), not `$9000`"},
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


// The reference's addresses in the image's bytes: a statement begins at
// each, or the address lies inside one as its mark says.
namespace reference_check {

// Line 3: $9000 LDA (3 bytes), $9003 JSR (3), $9006 STA (2), $9008 RTS;
// line 4: $9009 JSL (4), $900D JSR (abs,X) (3), $9010 BNE (2); line 5: a
// word; line 6: $9014 JML (4), $9018 INC A.
const char* const kListing =
    ".given\norg $80:9000\nLDA #$0001; JSR $9100; STA $10; RTS\nJSL $81:8000; JSR ($9200,X); BNE $9000\ndw $1234\n"
    "JML $81:8000; INC A\n";

std::string run(const std::string& reference, const std::string& text = kListing) {
  return all(Join().base("game/a/x.lst", text).reference(reference).run().errors);
}

const std::string kRef = " (game/reference_addresses.txt:1)";

TEST(ImageJoinAddressTest, EveryAddressBeginsAStatementOrLiesInsideAsMarked) {
  struct Case {
    const char* reference;
    std::string error;  // empty: accepted
  };
  const std::string inside_jsr =
      "game/a/x.lst:3: $80:9004 lies inside `JSR $9100` at $80:9003 (byte 2 of 3); the reference writes it as an "
      "address of the image (game/reference_addresses.txt:1): lay the stretch so a statement begins there, or mark the "
      "reference line with its kind\n";
  const Case cases[] = {
      {"$80:9003\n", ""},
      {"$80:9010  # the branch\n", ""},
      {"$80:9004\n", inside_jsr},
      {"CODE_809004\n", inside_jsr},  // a name carries its address
      {"$00:9004\n",                  // the same byte through the mirror
       "game/a/x.lst:3: $00:9004 lies inside `JSR $9100` at $80:9003 (byte 2 of 3); the reference writes it as an "
       "address of the image (game/reference_addresses.txt:1): lay the stretch so a statement begins there, or mark "
       "the reference line with its kind\n"},
      {"$80:9013\n",  // inside data as well
       "game/a/x.lst:5: $80:9013 lies inside `dw $1234` at $80:9012 (byte 2 of 2); the reference writes it as an "
       "address of the image (game/reference_addresses.txt:1): lay the stretch so a statement begins there, or mark "
       "the reference line with its kind\n"},
      {"$80:9200\n$80:8FFF\n", ""},  // no listing places these bytes
      {"$80:9004 example\n", ""},     // an example is no address of the image
      // The return address a call pushes: the last byte of JSR, JSL, JSR (abs,X).
      {"$80:9005 return\n", ""},
      {"$80:900C return\n", ""},
      {"$80:900F return\n", ""},
      {"$80:9002 return\n",
       "game/a/x.lst:3: $80:9002 is marked `return`" + kRef + ", but it is byte 3 of 3 of `LDA #$0001` at $80:9000, "
       "not the last byte of a call (JSR, JSL, JSR (abs,X)): correct the mark or lay the call so that it ends there\n"},
      {"$80:9011 return\n",
       "game/a/x.lst:4: $80:9011 is marked `return`" + kRef + ", but it is byte 2 of 2 of `BNE $9000` at $80:9010, "
       "not the last byte of a call (JSR, JSL, JSR (abs,X)): correct the mark or lay the call so that it ends there\n"},
      {"$80:900B return\n",
       "game/a/x.lst:4: $80:900B is marked `return`" + kRef + ", but it is byte 3 of 4 of `JSL $81:8000` at $80:9009, "
       "not its last byte: correct the mark or lay the call so that it ends there\n"},
      // The last byte of a stated range: of any statement, data too.
      {"$80:9007 end\n$80:9013 end\n$80:9008 end\n", ""},
      {"$80:9006 end\n",
       "game/a/x.lst:3: $80:9006 is marked `end`" + kRef + ", but it is byte 1 of 2 of `STA $10` at $80:9006, not its "
       "last byte: correct the mark or lay the stretch so that a statement ends there\n"},
      // A byte read as data: inside a statement, not its first byte.
      {"$80:9001 operand\n$80:9013 operand\n", ""},
      {"$80:9003 operand\n",
       "game/a/x.lst:3: $80:9003 is marked `operand`" + kRef + ", but `JSR $9100` begins there: a byte read as data "
       "lies inside an instruction; drop the mark or correct the listing\n"},
      // The variant's own address: inside a statement of the game's image.
      {"$80:9004 variant\n", ""},
      {"$80:9003 variant\n",
       "game/a/x.lst:3: $80:9003 is marked `variant`" + kRef + ", but `JSR $9100` begins there: the game's image has "
       "no other instruction there; drop the mark or correct the listing\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.reference), c.error) << c.reference;
}

TEST(ImageJoinAddressTest, EveryListingThatPlacesTheByteIsHeld) {
  // Two listings place the same bytes, cut into statements differently:
  // the one whose statement spans the address is named.
  const JoinResult r = Join()
                           .base("game/a/x.lst", ".given\norg $80:9000\nLDA #$0001\n")
                           .base("game/b/y.lst", ".given\norg $80:9000\ndb $A9\ndb $01, $00\n")
                           .reference("$80:9000\n$80:9002\n$80:9001\n")
                           .run();
  const std::string tail =
      "; the reference writes it as an address of the image (game/reference_addresses.txt:";
  const std::string fix = "): lay the stretch so a statement begins there, or mark the reference line with its kind\n";
  EXPECT_EQ(all(r.errors), "game/a/x.lst:3: $80:9001 lies inside `LDA #$0001` at $80:9000 (byte 2 of 3)" + tail + "3" +
                               fix + "game/a/x.lst:3: $80:9002 lies inside `LDA #$0001` at $80:9000 (byte 3 of 3)" +
                               tail + "2" + fix + "game/b/y.lst:4: $80:9002 lies inside `db $01, $00` at $80:9001 (byte 2 of 2)" +
                               tail + "2" + fix);
}

// Bytes that run as code and decode by the widths they are reached with:
// a routine of the listing that begins inside them begins an instruction.
TEST(ImageJoinAddressTest, ARoutineEntryInsideCodeBytesBeginsAnInstruction) {
  const std::string text =
      ".routine E $80:9003 M1X0\n.given\norg $80:9000\ndb $18, $69, $40, $C9, $40, $60 @code\n";
  EXPECT_EQ(run("$80:9003\n$80:9003 = CMP #$40\n$80:9000 = CLC\n", text), "");
  EXPECT_EQ(run("$80:9003 = CMP #$0040\n", text),
            "game/a/x.lst:4: the reference names `CMP #$0040` at $80:9003 (game/reference_addresses.txt:1), but the "
            "statement there is `db $18, $69, $40, $C9, $40, $60` (C9 40 60, the reference's C9 40 00)\n");
  EXPECT_EQ(run("$80:9002\n", text),
            "game/a/x.lst:4: $80:9002 lies inside `db $18, $69, $40, $C9, $40, $60` at $80:9000 (byte 3 of 6); the "
            "reference writes it as an address of the image (game/reference_addresses.txt:1): lay the stretch so a "
            "statement begins there, or mark the reference line with its kind\n");
}

TEST(ImageJoinAddressTest, TheNamedInstructionIsTheStatementThere) {
  struct Case {
    const char* reference;
    std::string error;  // empty: accepted
  };
  auto named = [](const char* at, const char* text, int line, const std::string& but) {
    return "game/a/x.lst:" + std::to_string(line) + ": the reference names `" + text + "` at " + at +
           " (game/reference_addresses.txt:1), but " + but + "\n";
  };
  const Case cases[] = {
      {"$80:9003 = JSR\n", ""},
      {"$80:9003 = jsr\n", ""},
      {"$80:9003 = JSL\n", named("$80:9003", "JSL", 3, "the statement there is `JSR $9100`")},
      // The digits written give the immediate's width.
      {"$80:9000 = LDA #$0001\n", ""},
      {"$80:9000 = LDA #$01\n",
       named("$80:9000", "LDA #$01", 3, "the statement there is `LDA #$0001` (A9 01 00, the reference's A9 01)")},
      {"$80:9000 = LDA #$0100\n",
       named("$80:9000", "LDA #$0100", 3, "the statement there is `LDA #$0001` (A9 01 00, the reference's A9 00 01)")},
      {"$80:9006 = STA $0010\n",  // absolute, not direct page
       named("$80:9006", "STA $0010", 3, "the statement there is `STA $10` (85 10, the reference's 8D 10 00)")},
      // A branch by its target, a long call by its bank.
      {"$80:9010 = BNE $9000\n", ""},
      {"$80:9010 = BNE $9001\n",
       named("$80:9010", "BNE $9001", 4, "the statement there is `BNE $9000` (D0 EE, the reference's D0 EF)")},
      {"$80:9009 = JSL $81:8000\n$80:900D = JSR ($9200,X)\n", ""},
      {"$80:9009 = JSL $82:8000\n",
       named("$80:9009", "JSL $82:8000", 4,
             "the statement there is `JSL $81:8000` (22 00 80 81, the reference's 22 00 80 82)")},
      {"$80:9012 = LDA\n", named("$80:9012", "LDA", 5, "the listing has data there (`dw $1234`)")},
      // Other names the assembler takes for an opcode.
      {"$80:9014 = JMP\n$80:9014 = JMP $81:8000\n$80:9018 = INA\n", ""},
      {"$80:9018 = DEA\n", named("$80:9018", "DEA", 6, "the statement there is `INC A`")},
      // An address no listing places: counted, not held.
      {"$80:9300 = RTS\n", ""},
      // Inside a statement: the address check names it, once.
      {"$80:9004 = RTS\n",
       "game/a/x.lst:3: $80:9004 lies inside `JSR $9100` at $80:9003 (byte 2 of 3); the reference writes it as an "
       "address of the image (game/reference_addresses.txt:1): lay the stretch so a statement begins there, or mark "
       "the reference line with its kind\n"},
      // ... and where the reference also marks the address as inside one,
      // the instruction contradicts the mark.
      {"$80:9004 = RTS\n$80:9004 operand\n",
       named("$80:9004", "RTS", 3, "it lies inside `JSR $9100` at $80:9003 (byte 2 of 3)")},
      {"$80:9000 = LDA #$10000\n",
       "game/reference_addresses.txt:1: `LDA #$10000` does not assemble at $80:9000: line 1: "},
  };
  for (const Case& c : cases) {
    const std::string errors = run(c.reference);
    if (c.error.rfind("game/reference_addresses.txt:1: `LDA #$10000`", 0) == 0)
      EXPECT_EQ(errors.rfind(c.error, 0), 0u) << errors;
    else
      EXPECT_EQ(errors, c.error) << c.reference;
  }
}

TEST(ImageJoinAddressTest, TheFiguresCountWhatWasHeld) {
  const JoinResult r =
      Join()
          .base("game/a/x.lst", kListing)
          .reference("$80:9003\n$80:9005 return\n$80:9007 end\n$80:9001 operand\n$80:9004 variant\n$80:9200\n"
                     "$80:9002\n$80:9010 = BNE\n$80:9300 = RTS\n$80:9000 example\n")
          .run();
  EXPECT_EQ(r.errors.size(), 1u) << all(r.errors);  // $80:9002
  EXPECT_EQ(r.figures.inside, 7u);
  EXPECT_EQ(r.figures.starts, 2u);  // $80:9003, $80:9010
  EXPECT_EQ(r.figures.marked[0], 1u);
  EXPECT_EQ(r.figures.marked[1], 1u);
  EXPECT_EQ(r.figures.marked[2], 1u);
  EXPECT_EQ(r.figures.marked[3], 1u);
  EXPECT_EQ(r.figures.instructions, 1u);
  EXPECT_EQ(r.figures.not_placed, 1u);
}

// On the variant's image the addresses hold for what stands there after
// the replacement.
TEST(ImageJoinAddressTest, TheVariantImageIsHeldAfterTheReplacement) {
  const std::string game = ".given\norg $80:9000\nCLC; CLC; CLC; RTS\n";
  const std::string variant = ".given\norg $80:9000\nLDA #$0001\n";
  const std::string game_errors = run("$80:9001\n", game);
  EXPECT_EQ(game_errors, "");
  const JoinResult r = Join().base("game/a/x.lst", game).replacing("variant/v.lst", variant).reference("$80:9001\n").run();
  EXPECT_EQ(all(r.errors),
            "variant/v.lst:3: $80:9001 lies inside `LDA #$0001` at $80:9000 (byte 2 of 3) in the variant image; the "
            "reference writes it as an address of the image (game/reference_addresses.txt:1): lay the stretch so a "
            "statement begins there, or mark the reference line with its kind\n");
  // The variant's own address begins a statement of its image.
  const JoinResult own =
      Join().base("game/a/x.lst", variant).replacing("variant/v.lst", game).reference("$80:9001 variant\n").run();
  EXPECT_EQ(all(own.errors), "");
  EXPECT_EQ(own.figures.starts, 1u);
  const JoinResult not_own =
      Join().base("game/a/x.lst", game).replacing("variant/v.lst", variant).reference("$80:9001 variant\n").run();
  EXPECT_NE(all(not_own.errors).find("variant/v.lst:3: $80:9001 lies inside `LDA #$0001`"), std::string::npos)
      << all(not_own.errors);
}

}  // namespace reference_check

// The mod's patch records on the variant's image: its bytes there, the
// game's instructions it replaces and the variant's that stand there.
namespace patch_records {

const char* const kGame = ".given\norg $80:9000\nLDA #$0001; RTS\n";
const char* const kRecord = "$009001 02 at $80:9000: LDA #$0001 -> LDA #$0002   # the immediate's low byte\n";

std::string run(const std::string& game, const std::string& variant, const std::string& records) {
  return all(Join().base("game/a/x.lst", game).replacing("variant/v.lst", variant).records(records).run().errors);
}

TEST(ImageJoinPatchRecordTest, TheVariantImageHoldsEachRecord) {
  struct Case {
    const char* what;
    const char* game;
    const char* variant;
    const char* records;
    std::string error;  // empty: accepted
  };
  const std::string record = "(variant/mod_patch_records.txt:1)";
  const Case cases[] = {
      {"held", kGame, ".given\norg $80:9000\nLDA #$0002\n", kRecord, ""},
      {"another byte in the variant", kGame, ".given\norg $80:9000\nLDA #$0003\n", kRecord,
       "variant/v.lst:3: the variant image has 03 at $80:9001 (image offset $009001), where the mod's patch record " +
           record + " writes 02\n"},
      {"no variant listing replaces the game's bytes", kGame, ".given\norg $80:9100\nNOP\n", kRecord,
       "game/a/x.lst:3: the variant image has 01 at $80:9001 (image offset $009001), where the mod's patch record " +
           record + " writes 02: no variant listing places the record's bytes there\n"},
      {"another old instruction in the game", ".given\norg $80:9000\nLDA #$0005; RTS\n",
       ".given\norg $80:9000\nLDA #$0002\n", kRecord,
       "game/a/x.lst:3: the mod's patch record " + record +
           " replaces `LDA #$0001` at $80:9000, but the game image has `LDA #$0005` there\n"},
      {"the game cuts the old instruction otherwise", ".given\norg $80:8FFF\nCLC\ndb $A9, $01, $00\n",
       ".given\norg $80:9000\nLDA #$0002\n", kRecord,
       "game/a/x.lst:4: the mod's patch record " + record +
           " replaces `LDA #$0001` at $80:9000, but the game image has `db $A9, $01, $00` there\n"},
      {"no game listing there", ".given\norg $80:9100\nNOP\n", ".given\norg $80:9000\nLDA #$0002\n", kRecord,
       "variant/mod_patch_records.txt:1: the mod's patch record replaces `LDA #$0001` at $80:9000, where the game "
       "image places no bytes\n"},
      // A record that leaves a byte of the old instruction behind: the
      // variant writes it as a statement of its own.
      {"a leftover byte", ".given\norg $80:9000\nLDA #$0067; RTS\n",
       ".given\norg $80:9000\nCLC; RTS\n.recon \"left\"\ndb $00\n",
       "$009000 18 60 at $80:9000: LDA #$0067 -> CLC; RTS; db $00\n", ""},
      {"the leftover byte inside the variant's statement", ".given\norg $80:9000\nLDA #$0067; RTS\n",
       ".given\norg $80:9000\nCLC\ndb $60, $00\n", "$009000 18 60 at $80:9000: LDA #$0067 -> CLC; RTS; db $00\n",
       "variant/v.lst:4: the mod's patch record " + record +
           " puts `RTS` at $80:9001, but the variant image has `db $60, $00` there\n"},
      {"two old instructions, one record", ".given\norg $80:9000\nLDA #$0006; STA $0D49; RTS\n",
       ".given\norg $80:9000\nLDA #$061F; STA $0028\n",
       "$009001 1F 06 8D 28 00 at $80:9000: LDA #$0006; STA $0D49 -> LDA #$061F; STA $0028\n", ""},
      {"two new instructions in one", ".given\norg $80:9000\nLDA #$0006; STA $0D49; RTS\n",
       ".given\norg $80:9000\nLDA #$061F\n.recon \"one\"\ndb $8D, $28, $00\n",
       "$009001 1F 06 8D 28 00 at $80:9000: LDA #$0006; STA $0D49 -> LDA #$061F; STA $0028\n",
       "variant/v.lst:5: the mod's patch record " + record +
           " puts `STA $0028` at $80:9003, but the variant image has `db $8D, $28, $00` there\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.game, c.variant, c.records), c.error) << c.what;
}

TEST(ImageJoinPatchRecordTest, AMalformedOrInconsistentRecordNamesItsLine) {
  struct Case {
    const char* text;
    const char* error;  // the message after "variant/mod_patch_records.txt:2: "
  };
  const std::string form = "write `$OOOOOO BB BB ... at $BB:HHHH: OLD; OLD -> NEW; NEW`";
  const Case cases[] = {
      {"$009001 02 at $80:9000: LDA #$0001 -> LDA #$0003\n", "the record writes 02 at $80:9001, the new instructions have 03 there"},
      {"$009000 02 at $80:9000: LDA #$0001 -> LDA #$0002\n", "the record writes 02 at $80:9000, the new instructions have A9 there"},
      {"$009001 02 at $80:9000: LDA #$0001 -> LDA #$0302\n",
       "the new instructions change the byte at $80:9002 from 00 to 03, outside the record's bytes"},
      {"$009000 18 60 at $80:9000: LDA #$0067 -> CLC; RTS\n",
       "the new instructions are 2 bytes, the old 3 bytes: write the bytes the patch leaves of an old instruction as "
       "`db` among the new"},
      {"$009002 00 02 at $80:9000: LDA #$0001 -> LDA #$0002\n",
       "the record (2 bytes at image offset $009002) does not lie inside the instructions at $80:9000 (image offset "
       "$009000, 3 bytes)"},
      {"$BF9001 02 at $BF:9000: LDA #$0001 -> LDA #$0002\n",  // bank $BF is image offset $3F0000 on
       "the record (1 byte at image offset $BF9001) does not lie inside the instructions at $BF:9000 (image offset "
       "$3F9000, 3 bytes)"},
      {"$009001 2 at $80:9000: LDA #$0001 -> LDA #$0002\n", "the record's bytes are two hex digits each, not `2`"},
      {"$009001 02 $80:9000: LDA #$0001 -> LDA #$0002\n", "the record's bytes are two hex digits each, not `$80:9000:`"},
      {"$009001 02 at $80:9000 LDA #$0001 -> LDA #$0002\n", ""},
      {"$009001 02 at $80:9000: LDA #$0001\n", ""},
      {"$009001 02 at $80:9000: LDA #$0001 -> -> LDA #$0002\n", ""},
      {"$80:9001 02 at $80:9000: LDA #$0001 -> LDA #$0002\n", ""},
      {"$009001 02 at $80:9000: -> LDA #$0002\n", ""},
      {"$009001 02 at $80:9000: LDA #$0001 -> LDQ #$0002\n", "`LDQ #$0002` does not assemble at $80:9000: "},
      {"$009001 02 at $80:9000: LDA #$0001 -> org $80:9100; LDA #$0002\n",
       "`org $80:9100; LDA #$0002`: write the instructions one after the other"},
  };
  for (const Case& c : cases) {
    try {
      imagejoin::parse_patch_records("variant/mod_patch_records.txt", std::string("# the records\n") + c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const bodygen::Error& e) {
      const std::string expected = "variant/mod_patch_records.txt:2: " + (c.error[0] ? std::string(c.error) : form);
      EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected) << c.text;
    }
  }
  const auto records = imagejoin::parse_patch_records("r", std::string("\n") + kRecord);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].line, 2);
  EXPECT_EQ(records[0].offset, 0x9001u);
  EXPECT_EQ(records[0].bytes, std::vector<uint8_t>{0x02});
  ASSERT_EQ(records[0].new_code.size(), 1u);
  EXPECT_EQ(records[0].new_code[0].bytes, (std::vector<uint8_t>{0xA9, 0x02, 0x00}));
}

}  // namespace patch_records

// The address checks' known findings: each accepts its own finding, and
// every line of an image's file that no longer occurs is an error, in the
// variant's image too.
TEST(ImageJoinAddressTest, KnownFindingsOfTheAddressChecks) {
  auto game = [](const std::string& known) {
    return Join()
        .base("game/a/x.lst", reference_check::kListing)
        .reference("$80:9004\n$80:9003 = JSL\n")
        .known(known)
        .run();
  };
  const std::string both = "address game/a/x.lst $80:9004\ninstruction game/a/x.lst $80:9003\n";
  const JoinResult accepted = game(both);
  EXPECT_TRUE(accepted.ok()) << all(accepted.errors);
  ASSERT_EQ(accepted.notes.size(), 3u) << all(accepted.notes);
  EXPECT_EQ(accepted.notes[0].rfind("note: known, game/known_conflicts.txt:1: game/a/x.lst:3: $80:9004 lies inside", 0), 0u)
      << accepted.notes[0];

  EXPECT_EQ(all(game(both + "address game/a/x.lst $80:9008\n").errors),
            "game/known_conflicts.txt:3: this known finding no longer occurs in the game image: remove the line\n");
  EXPECT_EQ(all(game(both + "address variant/v.lst $80:9004\n").errors),
            "game/known_conflicts.txt:3: names a listing that is not in the game image\n");
  // Another kind, another listing or another address is not the finding.
  for (const char* other : {"instruction game/a/x.lst $80:9004\ninstruction game/a/x.lst $80:9003\n",
                            "address game/b/y.lst $80:9004\ninstruction game/a/x.lst $80:9003\n",
                            "address game/a/x.lst $80:9005\ninstruction game/a/x.lst $80:9003\n"}) {
    EXPECT_EQ(game(other).errors.size(), 2u) << other;
  }

  // In the variant's image: a stale line on a game listing is an error too.
  auto variant = [](const std::string& known) {
    return Join()
        .base("game/a/x.lst", patch_records::kGame)
        .replacing("variant/v.lst", ".given\norg $80:9100\nNOP\n")
        .records(patch_records::kRecord)
        .known(known)
        .run();
  };
  EXPECT_TRUE(variant("record game/a/x.lst $80:9000\n").ok());
  EXPECT_EQ(all(variant("record game/a/x.lst $80:9000\naddress game/a/x.lst $80:9001\n").errors),
            "game/known_conflicts.txt:2: this known finding no longer occurs in the variant image: remove the line\n");
  const JoinResult nothing = Join()
                                 .base("game/a/x.lst", ".given\norg $80:9100\nNOP\n")
                                 .replacing("variant/v.lst", ".given\norg $80:9000\nLDA #$0002\n")
                                 .records(patch_records::kRecord)
                                 .known("record variant/mod_patch_records.txt $80:9000\n")
                                 .run();
  EXPECT_TRUE(nothing.ok()) << all(nothing.errors);
}

}  // namespace
