// The side screens' text writer: texts of one and two lines and the stated
// edge cases, checked against the stated layout (rows, centring columns,
// tilemap words, the $0687 offset words) and against the interpreter.
#include <cstdio>
#include <map>

#include "testsupport/declared_changes.h"
#include "game/world_map/tests/side_screens_fixture.h"

namespace {

using namespace side_screens_fixture;

constexpr uint16_t kText = 0x8000;    // in bank $FC
constexpr uint16_t kRow = 0x76E0;     // row 23 of the BG3 tilemap at $7400
constexpr uint16_t kTableFill = 0x5555;

std::string db_line(const std::vector<uint8_t>& bytes) {
  std::string s = "db ";
  for (size_t i = 0; i < bytes.size(); ++i) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%s$%02X", i ? "," : "", bytes[i]);
    s += buf;
  }
  return s;
}

struct Case {
  const char* name;
  std::vector<uint8_t> text;             // the text and the bytes after it
  std::map<uint16_t, uint16_t> tiles;    // VRAM word address -> tilemap word
  std::map<uint16_t, uint16_t> offsets;  // byte offset in $0687 -> word
  uint16_t last_vmadd;                   // the VRAM address set by the last pass
};

// A line of n characters starts at column 15 - (n - 1) / 2; its word is 0
// for even n and $FFFC for odd n. Expectations are written out from that.
std::map<uint16_t, uint16_t> line_tiles(uint16_t row, int column, const std::vector<uint8_t>& codes) {
  std::map<uint16_t, uint16_t> m;
  for (size_t i = 0; i < codes.size(); ++i) m[static_cast<uint16_t>(row + column + i)] = 0x2000 | codes[i];
  return m;
}
std::map<uint16_t, uint16_t> join(std::map<uint16_t, uint16_t> a, const std::map<uint16_t, uint16_t>& b) {
  a.insert(b.begin(), b.end());
  return a;
}
std::vector<uint8_t> letters(int n) {
  std::vector<uint8_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(0x41 + i % 26));
  return v;
}
// The text bytes of a line: the codes with bit 7 set on the last.
std::vector<uint8_t> line(std::vector<uint8_t> codes) {
  codes.back() |= 0x80;
  return codes;
}
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> k = [] {
    std::vector<Case> c;
    // After each text: one byte with bit 7 set, so the scan of the pass after
    // the last line covers the end mark and that byte (n = 2: column 15, 0).
    const std::vector<uint8_t> tail = {0x00, 0xB1};
    const uint16_t second = kRow + 32, third = kRow + 64;
    c.push_back({"one line, n = 1", cat({line({0x41}), tail}), line_tiles(second, 15, {0x41}),
                 {{16, 0xFFFC}, {26, 0x0000}}, static_cast<uint16_t>(third + 15)});
    c.push_back({"one line, n = 2", cat({line({0x41, 0x42}), tail}), line_tiles(second, 15, {0x41, 0x42}),
                 {{16, 0x0000}, {26, 0x0000}}, static_cast<uint16_t>(third + 15)});
    c.push_back({"one line, n = 3", cat({line({0x41, 0x42, 0x43}), tail}),
                 line_tiles(second, 14, {0x41, 0x42, 0x43}), {{16, 0xFFFC}, {26, 0x0000}},
                 static_cast<uint16_t>(third + 15)});
    c.push_back({"one line, n = 32", cat({line(letters(32)), tail}), line_tiles(second, 0, letters(32)),
                 {{16, 0x0000}, {26, 0x0000}}, static_cast<uint16_t>(third + 15)});
    c.push_back({"two lines, 5 and 12", cat({line(letters(5)), line(letters(12)), tail}),
                 join(line_tiles(kRow, 13, letters(5)), line_tiles(second, 10, letters(12))),
                 {{6, 0xFFFC}, {16, 0x0000}, {26, 0x0000}}, static_cast<uint16_t>(third + 15)});
    // The slot after the last line takes its column and word from the bytes
    // that follow the end mark up to the next one with bit 7 set: 3 here.
    c.push_back({"two lines, 31 and 1, then a 3-byte scan", cat({line(letters(31)), line({0x7E}), {0x00, 0x20, 0xA1}}),
                 join(line_tiles(kRow, 0, letters(31)), line_tiles(second, 15, {0x7E})),
                 {{6, 0xFFFC}, {16, 0xFFFC}, {26, 0xFFFC}}, static_cast<uint16_t>(third + 14)});
    c.push_back({"a last byte $80 is tile 0", cat({line({0x41, 0x00}), tail}), line_tiles(second, 15, {0x41, 0x00}),
                 {{16, 0x0000}, {26, 0x0000}}, static_cast<uint16_t>(third + 15)});
    // A $00 inside the first line: the scan ran to the next byte with bit 7
    // set (6 bytes: column 13, $0000), the characters before it stay written.
    c.push_back({"$00 in the middle of a line ends the text",
                 {0x41, 0x42, 0x00, 0x43, 0x44, 0xC5, 0x20, 0xA0, 0x00, 0xA0},
                 line_tiles(kRow, 13, {0x41, 0x42}), {{6, 0x0000}}, static_cast<uint16_t>(kRow + 13)});
    // A text that starts with $00: no tile, VMADD and one word from the scan
    // (4 bytes, a $00 after the line end: the one-line case, row + 1, word 16).
    c.push_back({"a text that starts with $00", {0x00, 0x41, 0x42, 0xC3, 0x00, 0xA0}, {}, {{16, 0x0000}},
                 static_cast<uint16_t>(second + 14)});
    return c;
  }();
  return k;
}

void prepare(const Case& c, DiffHarness& h) {
  place_writer(h);
  h.place("org $FC:8000\n" + db_line(c.text));
  h.on_start([](CpuState& st) {
    cpu_write8(&st, 0x80, 0x2115, 0x80);
    for (uint16_t i = 0; i < 32; i += 2) qel_test::set_wram16(0x7E0687 + i, kTableFill);
    for (uint16_t i = 0x4C; i < 0x54; ++i) qel_test::set_wram8(0x7E0000 + i, 0xEE);
    st.x = kText;
    st.a = kRow;
  });
}

TEST(TextWriter, LinesAreCentredWithTheirOffsetWords) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    DiffHarness h;
    prepare(c, h);
    const MachineOutcome o = run_both(h, kTextWriter);

    // Tilemap: exactly the expected words, nothing else in the three tilemaps.
    for (uint32_t a = 0x7400; a < 0x8000; ++a) {
      const auto it = c.tiles.find(static_cast<uint16_t>(a));
      ASSERT_EQ(o.vram[a], it == c.tiles.end() ? 0 : it->second) << "VRAM word " << std::hex << a;
    }
    // Offset table: the listed words written, every other one untouched.
    for (uint16_t off = 0; off < 32; off += 2) {
      const auto it = c.offsets.find(off);
      EXPECT_EQ(wram_word(o, 0x0687 + off), it == c.offsets.end() ? kTableFill : it->second) << "offset " << off;
    }
    // VMADD writes: one per pass, the last one the pass after the last line.
    const std::vector<uint8_t> lo = writes_to(o, 0x2116), hi = writes_to(o, 0x2117);
    ASSERT_FALSE(lo.empty());
    EXPECT_EQ(lo.size(), hi.size());
    EXPECT_EQ(static_cast<uint16_t>(lo.back() | hi.back() << 8), c.last_vmadd);
    // The pointer: text address, bank $FC, DP $4F cleared.
    EXPECT_EQ(wram_word(o, 0x4C), kText);
    EXPECT_EQ(wram_word(o, 0x4E), 0x00FC);
    // From the pattern: the offset words of the $0687 table, the working
    // storage DP $4C-$52, and the tilemap through VMADD and the data port
    // ($2115, VMAIN, is the case's own start).
    qel_test::expect_declared_changes(h, kTextWriter,
                                      {.results = {qel_test::wram_cells(0x0687, 32)},
                                       .scratch = {qel_test::dp_cells(0x4C, 8)},
                                       .io = {0x2115, 0x2116, 0x2117, 0x2118, 0x2119}});
  }
}

TEST(TextWriter, DeadlineCutsEndAsTheWholeRun) {
  // Only the entry address is known: cuts there, and later ones that the body
  // carries to its end, must leave the uncut run's machine.
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    DiffHarness h;
    prepare(c, h);
    expect_same_when_cut(h, kTextWriter, {0, 16, 120, 900});
  }
}

}  // namespace
