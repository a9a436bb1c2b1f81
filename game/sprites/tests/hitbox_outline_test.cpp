// The debug hitbox outline: the corner marks against the interpreter on the
// listing's bytes (the box computed by the hitbox code's body), and the four
// entries checked against the box rule and the stated screen conversion:
// left - camera X, $0100 - top - camera Y, right and bottom 7 pixels in,
// low bytes only, tile $62 with the corner's flips, high table untouched.
#include <string>
#include <vector>

#include "game/sprites/sprites_hitbox_outline.bodies.h"
#include "game/sprites/sprites_hitbox_outline.image.h"
#include "game/sprites/tests/hitbox_fixture.h"
#include "game/tests/dispatch_records.h"
#include "game/tests/fixture_names.h"
#include "testsupport/game_fixture.h"
#include "testsupport/declared_changes.h"
#include "testsupport/plain_image_run.h"

namespace {

using namespace qel_test::fixture_names;
using sprites_hitbox_test::Box;
using sprites_hitbox_test::model_box;
using sprites_hitbox_test::Record;
using sprites_hitbox_test::set16;

// Only the outline's own routines: enough for the dispatch-record check and for running the entry
// writer alone, which needs no hitbox code.
const qel_test::RoutineRow kOutlineRoutines[] = {
#include "game/sprites/sprites_hitbox_outline.routine_rows.inc"
};
// The outline gets its box from the hitbox code, so runs from kOutline register both sets of
// bodies.
const qel_test::RoutineRow kWithHitboxes[] = {
#include "game/sprites/sprites_hitbox_outline.routine_rows.inc"
#include "game/sprites/sprites_hitboxes.routine_rows.inc"
};

constexpr uint32_t kOutline = 0xBCB6E4, kEntryWriter = 0xBCB76F;
// The two tables get different fills, and neither equals the tile number or an attribute byte the
// marks use, so a stray write of those shows up.
constexpr uint8_t kLowFill = 0xEE, kHighFill = 0xA5;

// slot is a byte offset into the sprite tables, so it is even. oam_ptr must leave 16 bytes before
// $0400; $03F0 is the last value that does.
struct Case {
  const char* what;
  uint16_t slot, x, y, attr;
  Record record;
  uint16_t camera_x, camera_y, oam_ptr;
};

// A case's position here selects its pose and record, so kCases[i] must be prepared with index i.
// Worked wrap: X $00F0 flipped with offset 2 and width 32 gives right $00EE and left $00CE; less
// camera $0100 that is $FFCE, stored as $CE.
const Case kCases[] = {
    {"left 10 right of the camera, 20 wide", 2, 0x020A, 0x0080, 0, {0, 0, 20, 16}, 0x0200, 0x0010, 0x0200},
    {"offsets and a vertical flip", 6, 0x0180, 0x00C0, 0x8000, {4, 12, 24, 30}, 0x0100, 0x0020, 0x0240},
    {"both flips", 50, 0x0180, 0x00C0, 0xC000, {4, 12, 24, 30}, 0x0100, 0x0020, 0x0300},
    {"narrower than 7: right marks left of the left", 10, 0x0140, 0x0060, 0, {0, 0, 3, 2}, 0x0100, 0x0000, 0x0210},
    {"far right of the camera: x modulo 256", 4, 0x0350, 0x0100, 0, {0, 8, 32, 32}, 0x0100, 0x0000, 0x0220},
    {"left of the camera: x below 0 keeps its low byte", 4, 0x00F0, 0x0100, 0x4000, {2, 8, 32, 32}, 0x0100, 0,
     0x0220},
    {"world Y below the screen and above it", 8, 0x0120, 0x0300, 0, {0, 0, 16, 0x0280}, 0x0100, 0x0040, 0x03F0},
    {"zero-size box", 12, 0x0120, 0x0040, 0, {0, 0, 0, 0}, 0x0100, 0x0000, 0x0380},
};

// Case i uses pose $0100 + 4i. The pose table has one word per four pose ids, so pose $0100 reads
// word $40, at $BB:8080, and that word names the record at $9000 + 8i.
std::string pose_data() {
  std::vector<uint16_t> poses, records;
  for (size_t i = 0; i < std::size(kCases); ++i) poses.push_back(static_cast<uint16_t>(0x9000 + 8 * i));
  for (const Case& c : kCases) records.insert(records.end(), {c.record.xo, c.record.yo, c.record.w, c.record.h});
  return qel_test::words_source(0xBB8080, poses) + qel_test::words_source(0xBB9000, records);
}

// Also passed to the runners as the callback that fills the plain image, so both machines hold the
// same listings and pose data.
void place(DiffHarness& h) {
  h.place(qel_listing::sprites_hitbox_outline);
  h.place(qel_listing::sprites_hitboxes);
  h.place(pose_data());
}

void prepare(const Case& c, size_t index, CpuState& cpu) {
  for (uint16_t a = 0x0200; a < 0x0400; ++a) qel_test::set_wram8(0x7E0000u + a, kLowFill);
  for (uint16_t a = 0x0400; a < 0x0420; ++a) qel_test::set_wram8(0x7E0000u + a, kHighFill);
  set16(wram::Sprite_XPos + c.slot, c.x);
  set16(wram::Sprite_YPos + c.slot, c.y);
  set16(wram::Sprite_OamAttr + c.slot, c.attr);
  set16(wram::Sprite_Pose + c.slot, static_cast<uint16_t>(0x0100 + 4 * index));
  set16(wram::Camera_X, c.camera_x);
  set16(wram::Camera_Y, c.camera_y);
  set16(wram::OAM_WritePointer, c.oam_ptr);
  // No case uses slot $30, so finding the case's slot here afterwards proves that the routine
  // stored it.
  set16(wram::Sprite_CurrentSlot, 0x0030);
  cpu.x = c.slot;
}

class HitboxOutlineTest : public ::testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
};

TEST(HitboxOutlineRecords, EveryRoutineHasItsRecordWithItsM0X0Body) {
  qel_test::expect_m0x0_records(kOutlineRoutines);
}

TEST_F(HitboxOutlineTest, CornerMarksFollowTheBoxAndTheCamera) {
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.what);
    const MachineOutcome o = qel_test::run_fresh_against_plain_image(
        place, kWithHitboxes, [&c, i](CpuState& cpu) { prepare(c, i, cpu); }, kOutline, {.patterned = true});
    // "Sprite_CurrentSlot (dp $82) = the slot offset passed in X;
    // Hitbox_Current and dp $B6 as Sprite_ComputeHitbox left them; dp
    // $4C-$5C overwritten; OAM_WritePointer advanced by 16", the four entries.
    qel_test::expect_declared_changes(
        DiffHarness{}, o,
        {.results = {qel_test::wram_cells(wram::Sprite_CurrentSlot), qel_test::wram_cells(wram::Hitbox_Current, 8),
                     qel_test::dp_cells(0xB6), qel_test::wram_cells(wram::OAM_WritePointer),
                     qel_test::wram_cells(c.oam_ptr, 16)},
         .scratch = {qel_test::dp_cells(0x4C, 0x11)}});

    const Box b = model_box(c.x, c.y, c.attr, c.record);
    const uint8_t left = static_cast<uint8_t>(b.left - c.camera_x);
    const uint8_t right = static_cast<uint8_t>(b.right - c.camera_x - 7);
    // World Y grows upward and screen Y downward, hence the subtraction from $0100. The cast keeps
    // the low byte: top $0300 with camera Y $40 gives $FDC0, so $C0.
    const uint8_t top = static_cast<uint8_t>(0x100 - b.top - c.camera_y);
    // The 7 puts pixel 7 of the mark, rather than its first pixel, on the box's edge.
    const uint8_t bottom = static_cast<uint8_t>(0x100 - b.bottom - c.camera_y - 7);
    // Entries run top-left, top-right, bottom-left, bottom-right. Attribute $30 gains $40 for a
    // right-hand mark (horizontal flip) and $80 for a bottom one (vertical flip).
    const uint8_t expect[16] = {left,  top,    0x62, 0x30, right, top,    0x62, 0x70,
                                left,  bottom, 0x62, 0xB0, right, bottom, 0x62, 0xF0};
    // Covers both tables, so a byte written outside the 16 expected ones fails, as does any change
    // to the high table.
    for (uint16_t a = 0x0200; a < 0x0420; ++a) {
      uint8_t want = a < 0x0400 ? kLowFill : kHighFill;
      if (a >= c.oam_ptr && a < c.oam_ptr + 16) want = expect[a - c.oam_ptr];
      EXPECT_EQ(o.wram[a], want) << std::hex << "$" << a;
    }
    // The corners stay in direct page as packed X,Y byte pairs from $54, the form the entry writer
    // reads through X.
    const uint8_t corners[8] = {left, top, right, top, left, bottom, right, bottom};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(o.wram[0x54 + k], corners[k]) << k;
    // The bottom value is 16 bits wide at $5B, so its high byte spills into $5C, one past the
    // pairs. This is why the declared scratch runs $4C to $5C.
    EXPECT_EQ(o.wram[0x5C], static_cast<uint8_t>((0x100 - b.bottom - c.camera_y - 7) >> 8));
    // The working words keep the full 16-bit difference; only the corner pairs are cut to bytes.
    EXPECT_EQ(word(o, 0x004C), static_cast<uint16_t>(b.left - c.camera_x));
    EXPECT_EQ(word(o, 0x0050), static_cast<uint16_t>(b.right - c.camera_x - 7));
    EXPECT_EQ(sprites_hitbox_test::current_box(o), b);
    EXPECT_EQ(word(o, wram::Hitbox_Owner), c.slot);
    EXPECT_EQ(word(o, wram::Sprite_CurrentSlot), c.slot);
    EXPECT_EQ(word(o, wram::OAM_WritePointer), c.oam_ptr + 16);
    // Four pairs of two bytes from $54 leave X at $5C.
    EXPECT_EQ(o.x, 0x005C);
    EXPECT_EQ(o.y, c.oam_ptr + 16);
    EXPECT_EQ(o.a, right | bottom << 8);  // the entry writer's last load: the bottom-right pair
    EXPECT_EQ(o.db, 0x80);
  }
}

// The stated examples, written out.
TEST_F(HitboxOutlineTest, StatedExamples) {
  DiffHarness h;
  place(h);
  qel_test::add_routines(h, kWithHitboxes);
  const MachineOutcome o =
      qel_test::run_against_plain_image(h, place, [](CpuState& cpu) { prepare(kCases[0], 0, cpu); }, kOutline);
  // Box left $020A with the camera at $0200, 20 wide; top $0080, camera Y $10.
  EXPECT_EQ(o.wram[0x0200], 10);
  EXPECT_EQ(o.wram[0x0201], 0x70);
  // Right edge $020A + 20 = $021E; less camera $0200 and 7 leaves 23.
  EXPECT_EQ(o.wram[0x0204], 23);
  EXPECT_EQ(o.wram[0x0205], 0x70);
  // Bottom $0070: $0100 - $70 - $10 - 7 = $79.
  EXPECT_EQ(o.wram[0x0209], 0x79);
  EXPECT_EQ(o.wram[0x020D], 0x79);
}

TEST_F(HitboxOutlineTest, EntryWriterWritesOneEntry) {
  DiffHarness h;
  place(h);
  qel_test::add_routines(h, kOutlineRoutines);
  const MachineOutcome o = qel_test::run_against_plain_image(
      h, place,
      [](CpuState& c) {
        // Little-endian: $12 is the X byte and $34 the Y byte.
        set16(0x0056, 0x3412);
        // The attribute travels in A's high byte; the tile number $62 comes from the writer
        // itself.
        c.a = 0x7000;
        c.x = 0x0056;
        c.y = 0x0300;
      },
      kEntryWriter, {.patterned = true});
  qel_test::expect_declared_changes(h, o, {.results = {qel_test::wram_cells(0x0300, 4)}});  // "one entry written"
  EXPECT_EQ(o.wram[0x0300], 0x12);
  EXPECT_EQ(o.wram[0x0301], 0x34);
  EXPECT_EQ(o.wram[0x0302], 0x62);
  EXPECT_EQ(o.wram[0x0303], 0x70);
  // X moves on by one pair and Y by one entry, so successive calls can walk the corners and the
  // table without reloading either.
  EXPECT_EQ(o.x, 0x0058);
  EXPECT_EQ(o.y, 0x0304);
}

TEST_F(HitboxOutlineTest, CutsEndAsTheWholeRun) {
  DiffHarness h;
  place(h);
  qel_test::add_routines(h, kWithHitboxes);
  // The index must match the case, or the pose would select another case's record.
  h.on_start([](CpuState& cpu) { prepare(kCases[2], 2, cpu); });
  const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, kOutline, {0, 1, 30, 80, 160, 300, 500, 700});
  bool yielded = false;
  for (const uint32_t y : yields) yielded = yielded || y != 0;
  // If no cut made a body yield, the comparison would never have exercised resuming part-way.
  EXPECT_TRUE(yielded);
}

}  // namespace
