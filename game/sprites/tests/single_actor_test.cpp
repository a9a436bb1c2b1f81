// Single-actor drawing at a given screen position and the pose record
// lookups: bodies against the interpreter on the listing's bytes, and the
// stated results (biased positions, the drawer used, the upload entries, the
// tile count, the hitbox words, the data bank) checked directly.
#include "game/sprites/tests/layer_fixture.h"
#include "testsupport/declared_changes.h"
#include "testsupport/plain_image_run.h"

namespace {

using namespace sprites_layer_test;

constexpr uint32_t kDrawAt = 0xBBA772, kTileCount = 0xBBA71D, kHitboxWords = 0xBBA74D, kLongEntry = 0xBBA845;

const std::vector<Pose> kPoses = {
    {0x0004, 0x9000, 0x03, 0x0C, 0x04, 0x00, 0x00}, {0x008C, 0x9200, 0x20, 0x10, 0x06, 0x08, 0x13},
    {0x0090, 0x9300, 0x01, 0x0E, 0x03, 0x00, 0x00}, {0x00A0, 0x9400, 0xFF, 0x12, 0x05, 0x10, 0xF2},
};

struct DrawCase {
  const char* what;
  uint16_t pose, displayed, attr, oam_ptr, fill, budget;
  std::function<void(const MachineOutcome&)> check;
};

constexpr uint16_t kSlot = 6;

uint16_t w(const MachineOutcome& o, uint16_t a) { return word(o, a); }

const DrawCase kDraws[] = {
    {"changed long pose: drawn at the biased point, two uploads", 0x008C, 0x0004, 0x0021, kOamStart, 0x10, 0x80,
     [](const MachineOutcome& o) {
       EXPECT_EQ(w(o, 0x0090), 0x000A);  // $10A0 >> 4 - $100
       EXPECT_EQ(w(o, 0x0092), 0xFFE1);  // $0E10 >> 4 - $100
       EXPECT_EQ(w(o, kOamStart), kLong00);
       EXPECT_EQ(w(o, kOamStart + 2), 0x000A);
       EXPECT_EQ(w(o, kOamStart + 4), 0xFFE1);
       EXPECT_EQ(w(o, wram::Sprite_DrawnPose + kSlot), 0x008C);
       EXPECT_EQ(w(o, wram::Sprite_DisplayedPose + kSlot), 0x008C);
       EXPECT_EQ(w(o, wram::Sprite_OamZ + kSlot), 0x5555);
       const uint16_t q = wram::NorSpr_GraphicsDMAQueue + 0x10;
       const uint16_t expect[] = {0x00C0, 0x0210, 0x9210, 0xFFBC, 0x0060, 0x0290, 0x92D0, 0xFFBC};
       for (int i = 0; i < 8; ++i) EXPECT_EQ(w(o, q + 2 * i), expect[i]) << i;
       EXPECT_EQ(w(o, q + 16 + 6), 0);
       EXPECT_EQ(w(o, wram::NorSpr_GraphicsDMAFill), 0x20);
     }},
    {"pose 0 leaves the drawn pose", 0x0000, 0x0004, 0, kOamStart, 0, 0x80,
     [](const MachineOutcome& o) {
       EXPECT_EQ(w(o, wram::Sprite_DrawnPose + kSlot), 0x6666);
       EXPECT_EQ(w(o, wram::OAM_WritePointer), kOamStart);
     }},
    {"horizontal flip laid out unflipped", 0x0090, 0x0090, 0x4021, kOamStart, 0, 0x80,
     [](const MachineOutcome& o) {
       EXPECT_EQ(w(o, kOamStart), kLong00);
       EXPECT_EQ(w(o, kOamStart + 6), 0x4021);
       EXPECT_EQ(w(o, wram::NorSpr_GraphicsDMAFill), 0);
       EXPECT_EQ(w(o, wram::NorSpr_GraphicsDMAQueue + 6), 0);
     }},
    {"short pose id read with the long header and uploaded", 0x0004, 0x0090, 0xC000, kOamStart, 0, 0x80,
     [](const MachineOutcome& o) {
       EXPECT_EQ(w(o, kOamStart), kLong00);
       EXPECT_EQ(w(o, wram::NorSpr_GraphicsDMAQueue + 0), 0x0080);  // 4 tiles
       EXPECT_EQ(w(o, wram::NorSpr_GraphicsDMAQueue + 4), 0x900C);
       EXPECT_EQ(w(o, wram::NorSpr_GraphicsDMAQueue + 14), 0);
       EXPECT_EQ(w(o, wram::NorSpr_GraphicsDMAFill), 8);
     }},
    {"at budget: the displayed pose stands in", 0x00A0, 0x0090, 0, kOamStart, 0x30, 0x30,
     [](const MachineOutcome& o) {
       EXPECT_EQ(w(o, wram::Sprite_DrawnPose + kSlot), 0x0090);
       EXPECT_EQ(w(o, wram::Sprite_DisplayedPose + kSlot), 0x0090);
       EXPECT_EQ(w(o, wram::NorSpr_GraphicsDMAFill), 0x30);
     }},
    {"no room: the drawer's exit comes back here", 0x008C, 0x0004, 0, 0x03FA, 0x10, 0x80,
     [](const MachineOutcome& o) {
       EXPECT_EQ(w(o, wram::OAM_WritePointer), 0x03FA);
       EXPECT_EQ(w(o, wram::Sprite_DrawnPose + kSlot), 0x008C);
     }},
};

class SingleActorTest : public LayerTest {
 protected:
  MachineOutcome run_entry(uint32_t entry, const std::vector<Pose>& poses, const std::string& extra,
                           std::function<void(CpuState&)> start, bool patterned = false) {
    Scene sc;
    sc.poses = poses;
    sc.order = std::vector<uint16_t>(26, 0);
    const auto place = [&sc, &extra](DiffHarness& r) {
      place_layer_code(r, sc);
      if (!extra.empty()) r.place(extra);
    };
    place(h);
    qel_test::add_routines(h, kLayerRoutines);
    return qel_test::run_against_plain_image(
        h, place,
        [sc, start](CpuState& c) {
          sc.apply();
          start(c);
        },
        entry, {.call_kind = kCallKindJsl, .patterned = patterned});
  }
};

TEST_F(SingleActorTest, DrawsAtTheGivenPositionAndQueuesAsTheLayer) {
  for (const DrawCase& d : kDraws) {
    SCOPED_TRACE(d.what);
    const auto run_case = [this, &d](bool patterned) {
      qel_test::reset_runtime();
      h = DiffHarness();
      return run_entry(kDrawAt, kPoses, "", [d](CpuState& c) {
        set16(wram::Sprite_Type + kSlot, 5);
        set16(wram::Sprite_Pose + kSlot, d.pose);
        set16(wram::Sprite_DisplayedPose + kSlot, d.displayed);
        set16(wram::Sprite_OamAttr + kSlot, d.attr);
        set16(wram::OAM_WritePointer, d.oam_ptr);
        set16(wram::NorSpr_GraphicsDMAFill, d.fill);
        set16(kBudget, d.budget);
        c.a = 0x0E10;
        c.x = 0x10A0;
        c.y = kSlot;
        c.db = 0x7E;
      }, patterned);
    };
    const MachineOutcome o = run_case(false);
    EXPECT_EQ(o.db, 0x7E);  // the caller's data bank, on every way out
    d.check(o);
    // From the pattern: the biased position (dp $90, $92), the drawer's
    // inputs ("dp $4C, $4E, $5A-$60") and its header words in dp $50-$57,
    // the OAM entry and the write pointer, the drawn and displayed poses,
    // the queue's entries with their closing bank word (from the queue's
    // start when the drawer's exit has cleared the fill) and the fill; the
    // drawer's "dp $58, $6C and the low byte of dp $6E"; nothing else.
    const MachineOutcome p = run_case(true);
    qel_test::expect_declared_changes(
        h, p,
        {.results = {qel_test::dp_cells(0x90), qel_test::dp_cells(0x92), qel_test::dp_cells(0x4C, 0x16),
                     qel_test::wram_cells(wram::OAM_WritePointer), qel_test::wram_cells(d.oam_ptr, 8),
                     qel_test::field_cells(wram::Sprite_DrawnPose, kSlot),
                     qel_test::field_cells(wram::Sprite_DisplayedPose, kSlot),
                     qel_test::wram_cells(wram::NorSpr_GraphicsDMAQueue, d.fill + 24u),
                     qel_test::wram_cells(wram::NorSpr_GraphicsDMAFill)},
         .scratch = {qel_test::dp_cells(0x6C), qel_test::dp_cells(0x6E, 1)}});
  }
}

TEST_F(SingleActorTest, CutAtTheEntryEndsTheSame) {
  Scene sc;
  sc.poses = kPoses;
  sc.order = std::vector<uint16_t>(26, 0);
  place_layer_code(h, sc);
  qel_test::add_routines(h, kLayerRoutines);
  h.on_start([sc](CpuState& c) {
    sc.apply();
    set16(wram::Sprite_Pose + kSlot, 0x008C);
    set16(wram::Sprite_DisplayedPose + kSlot, 0x0004);
    c.y = kSlot;
  });
  qel_test::expect_same_when_cut(h, kDrawAt, {0, 1, 30, 300}, {.call_kind = kCallKindJsl});
  qel_test::expect_same_when_cut(h, kLongEntry, {0, 1}, {.call_kind = kCallKindJsl});
}

// The VRAM tile count of the pose of slot offset 2: byte 5 alone when byte 6
// is 0, else byte 6 plus the whole of byte 7, in 8 bits.
TEST_F(SingleActorTest, TileCountFromTheLongHeader) {
  struct Case {
    uint8_t b5, b6, b7;
    uint16_t a, y;
  };
  const Case cases[] = {{0x0C, 0x00, 0x13, 0x0C, 5}, {0x0C, 0x10, 0x13, 0x23, 7}, {0x00, 0x00, 0x55, 0x00, 5},
                        {0x10, 0xF8, 0x13, 0x0B, 7}, {0x10, 0x80, 0x80, 0x00, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.b5) << " " << int(c.b6) << " " << int(c.b7));
    qel_test::reset_runtime();
    h = DiffHarness();
    const std::vector<Pose> poses = {{0x0120, 0x9800, 0, 0x0C, c.b5, c.b6, c.b7}};
    const MachineOutcome o =
        run_entry(kTileCount, poses, "", [](CpuState&) { set16(wram::Sprite_Pose + 2, 0x0120); }, true);
    // From the pattern: "dp $7A-$7D changed" (the header's long pointer)
    // is all it writes; the count comes back in A.
    qel_test::expect_declared_changes(h, o, {.scratch = {qel_test::dp_cells(0x7A, 4)}});
    EXPECT_EQ(o.a, c.a);
    EXPECT_EQ(o.flag_z, c.a == 0);
    EXPECT_EQ(o.x, 0x0120);
    EXPECT_EQ(o.y, c.y);
    EXPECT_EQ(w(o, 0x007A), 0x9800);
    EXPECT_EQ(o.wram[0x7C], 0xBC);
  }
}

// The hitbox record of the current actor's pose, through the pose table at
// $BB:8000 + pose / 2, into dp $4C-$52; the caller's data bank is kept.
TEST_F(SingleActorTest, HitboxRecordWordsIntoDirectPage) {
  const std::string tables = R"(org $BB:8024
dw $9A10
org $BB:9A10
dw $FFF8, $0010, $0020, $0018
)";
  const MachineOutcome o = run_entry(kHitboxWords, kPoses, tables, [](CpuState& c) {
    set16(wram::Sprite_CurrentSlot, 10);
    set16(wram::Sprite_Pose + 10, 0x0048);
    c.db = 0x7E;
  }, true);
  // From the pattern: the four words in dp $4C-$52 are all it writes.
  qel_test::expect_declared_changes(h, o, {.results = {qel_test::dp_cells(0x4C, 8)}});
  EXPECT_EQ(w(o, 0x004C), 0xFFF8);
  EXPECT_EQ(w(o, 0x004E), 0x0010);
  EXPECT_EQ(w(o, 0x0050), 0x0020);
  EXPECT_EQ(w(o, 0x0052), 0x0018);
  EXPECT_EQ(o.a, 0x0018);
  EXPECT_EQ(o.x, 0x0024);
  EXPECT_EQ(o.y, 0x9A10);
  EXPECT_EQ(o.db, 0x7E);
}

}  // namespace
