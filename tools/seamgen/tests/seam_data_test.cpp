// The wall seam data file: complete tables in every word spelling, and the
// malformed files the build refuses with the line and the reason.
#include <gtest/gtest.h>

#include <string>

#include "tools/seamgen/seam_data.h"

namespace {

// Twelve rows, 316 to 327. The second column pastes the decimal digits of row - 300 after "$0", so
// row 316 gives $016 and row 327 gives $027, which the parser reads as hexadecimal.
std::string west_table() {
  std::string text;
  for (int row = 316; row <= 327; ++row) text += "west " + std::to_string(row) + " $0" + std::to_string(row - 300) + " 0x1F\n";
  return text;
}

// Covers what west_table() leaves out: tab separators, CRLF line ends, words with no prefix or
// with 0X, and a comment after the last word. It holds all 12 east rows and all 10 donors, since
// either table alone is refused.
std::string east_and_donors() {
  std::string text;
  for (int row = 312; row <= 323; ++row) text += "east\t" + std::to_string(row) + " 1 2 3\r\n";
  for (int i = 0; i < 10; ++i) text += "donor " + std::to_string(i) + " ABCD 0Xff $0 # donor\n";
  return text;
}

// Passes the explicit size, so a NUL byte inside the text reaches the parser instead of ending the
// input.
bool parse(const std::string& text, Qel1TerrainSeamData* data, std::string* error) {
  return Qel1ParseTerrainSeamData(text.data(), text.size(), data, error);
}

TEST(TerrainSeamData, CompleteTablesAreReadInEveryWordSpelling) {
  Qel1TerrainSeamData data{};
  std::string error;
  ASSERT_TRUE(parse("# seams\n\n" + west_table() + east_and_donors(), &data, &error)) << error;
  EXPECT_EQ(data.west_present, 1);
  EXPECT_EQ(data.east_present, 1);
  EXPECT_EQ(data.west_junction[0][0], 0x016);
  EXPECT_EQ(data.west_junction[11][0], 0x027);
  EXPECT_EQ(data.west_junction[11][1], 0x1F);
  EXPECT_EQ(data.east_junction[11][2], 3);
  EXPECT_EQ(data.donor_words[9][0], 0xABCD);
  EXPECT_EQ(data.donor_words[9][1], 0xFF);
  EXPECT_EQ(data.donor_words[9][2], 0);
  // The generated source pads each word to four digits, so $016 must come out as 0x0016.
  const std::string source = Qel1TerrainSeamSource(data);
  EXPECT_NE(source.find("{0x0016, 0x001F, }"), std::string::npos) << source;
  EXPECT_NE(source.find("{{0x0001, 0x0002, 0x0003, }, {0x0001,"), std::string::npos) << source;
  EXPECT_NE(source.find("{0xABCD, 0x00FF, 0x0000, }"), std::string::npos) << source;

  // Reuses the filled data on purpose: both present flags were 1 and must fall to 0 when a file
  // has only comments.
  ASSERT_TRUE(parse("# none\n", &data, &error)) << error;
  EXPECT_EQ(data.west_present, 0);
  EXPECT_EQ(data.east_present, 0);
}

TEST(TerrainSeamData, MalformedFilesAreRefusedByLineAndReason) {
  const std::string west = west_table();
  // Errors in one line carry its number; a short table or an oversized file is reported without
  // one. The NUL case gives its length, 27, because a plain literal would stop at the NUL.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"north 316 1 2\n", "line 1: unknown table \"north\""},
      {"\nwest 316 1\n", "line 2: west needs a row and 2 words"},
      {"west 316 1 2 3\n", "line 1: west needs a row and 2 words"},
      {"west +316 1 2\n", "line 1: \"+316\" is not a decimal row or index"},
      {"west 3160000000 1 2\n", "line 1: \"3160000000\" is not a decimal row or index"},
      {"west 315 1 2\n", "line 1: west 315 is outside the table"},
      {"west 328 1 2\n", "line 1: west 328 is outside the table"},
      {"donor 10 1 2 3\n", "line 1: donor 10 is outside the table"},
      {west + "west 327 1 2\n", "line 13: west 327 is given twice"},
      {"west 316 12345 1\n", "line 1: \"12345\" is not a 16-bit hexadecimal word"},
      {"west 316 0x 1\n", "line 1: \"0x\" is not a 16-bit hexadecimal word"},
      {"west 316 $-1 1\n", "line 1: \"$-1\" is not a 16-bit hexadecimal word"},
      {"west 316 1G 1\n", "line 1: \"1G\" is not a 16-bit hexadecimal word"},
      {"west 316 1 2\n", "the west table has 1 of 12 entries"},
      {"donor 0 1 2 3\n", "the donor table has 1 of 10 entries"},
      {std::string("west 316 1 2\nwest 317 1 2\0\n", 27), "line 2: holds a NUL byte"},
      {std::string(kQel1TerrainSeamFileMax + 1, '#'), "the file is larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    Qel1TerrainSeamData data{};
    // A nonzero start value shows that a refused file really clears the output.
    data.west_present = 7;
    std::string error;
    EXPECT_FALSE(parse(c.text, &data, &error)) << c.error;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(data.west_present, 0) << c.error;
  }

  // The east seam needs its donors and the donors their seam.
  std::string east_only;
  // All 12 rows are present, so the row count is not what refuses this text; the absent donors
  // are.
  for (int row = 312; row <= 323; ++row) east_only += "east " + std::to_string(row) + " 1 2 3\n";
  Qel1TerrainSeamData data{};
  std::string error;
  EXPECT_FALSE(parse(east_only, &data, &error));
  EXPECT_EQ(error, "the east and donor tables are given together or not at all");
}

}  // namespace
