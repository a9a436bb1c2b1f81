// The player state that mounts an animal buddy: its per-frame chain in input
// mode 1 with the two early exits (a hit event, a mount), the target-speed
// bias cleared before the physics chain, and the mount check's gates and
// its writes to both sides. Every run is the body against the interpreter
// on the same image, with every callee of other families a logging stub;
// the effects are checked against a model written from the stated values.
#include "game/player_main/player_main_buddy_mount.bodies.h"
#include "game/player_main/player_main_buddy_mount.image.h"
#include "game/player_main/tests/states_fixture.h"
#include "game/sprites/sprites_hitboxes.bodies.h"
#include "game/sprites/sprites_hitboxes.image.h"
#include "game/sprites/sprites_overlap.bodies.h"
#include "game/sprites/sprites_overlap.image.h"

namespace states_fixture {
namespace {

const qel_test::RoutineRow kMountRoutines[] = {
#include "game/player_main/player_main_buddy_mount.routine_rows.inc"
};
const qel_test::RoutineRow kBoxRoutines[] = {
#include "game/sprites/sprites_hitboxes.routine_rows.inc"
#include "game/sprites/sprites_overlap.routine_rows.inc"
};

constexpr uint32_t kState = 0xBF87F2, kMountCheck = 0xBF888E;
constexpr uint32_t kHitEvents = 0xBFA0F7, kProcessInput = 0xBFB27C, kClassSwitch = 0xBF8948, kPhysics = 0xBF8584,
                   kContact = 0xBFA712, kGroundPush = 0xBFA555, kRopeRequests = 0xBF881C,
                   kStateRequests = 0xBF876C, kNumberedHitbox = 0xBBA4C8, kOverlapScan = 0xBBA58D,
                   kRidingAnimation = 0xBE8092;

// What the programmable stubs hand back, and what the physics stub saw.
constexpr uint16_t kHitCarry = 0x1E80, kScanHit = 0x1E82, kScanSlot = 0x1E84, kBiasSeen = 0x1E86;

// `boxes`: stubs for the hitbox and the overlap scan (else their bodies run).
// `physics`: what the physics stub does besides logging.
std::string mount_stubs(bool boxes = true,
                        const std::string& physics = "PHA; LDX $82; LDA $123D,X; STA $" + hex4(kBiasSeen) + "; PLA") {
  std::string s;
  s += stub(kHitEvents, false, carry_from(kHitCarry));
  s += stub(kProcessInput, false, "SEC");  // an input carry the state does not look at
  s += stub(kClassSwitch, false);
  s += chain_stub(kPhysics, physics);
  for (const uint32_t a : {kContact, kGroundPush, kRopeRequests, kStateRequests}) s += stub(a, false);
  if (boxes) {
    s += hitbox_stub(kNumberedHitbox);
    s += stub(kOverlapScan, true, "LDA $" + hex4(kScanSlot) + "; STA $88; " + carry_from(kScanHit));
  }
  s += anim_start_stub(kRidingAnimation);
  return s;
}

struct Scene {
  uint16_t slot = 2;
  uint16_t y_speed = 0xFE00, contact = 0x0000;
  bool hit = true;
  uint16_t buddy = 0x0010, type = 0x0009;
  uint16_t rider_attr = 0x4A35, buddy_attr = 0x3471;
  uint16_t ci() const { return static_cast<uint16_t>(slot - 2); }
};

void apply(const Scene& s) {
  set16(wram::Sprite_CurrentSlot, s.slot);
  set16(wram::Player_CharIndex, s.ci());
  set_field(wram::Sprite_YSpeed, s.slot, s.y_speed);
  set_field(wram::Sprite_ContactFlags, s.slot, s.contact);
  set_field(wram::Sprite_State, s.slot, 0x0003);
  set_field(wram::Sprite_Var11A1, s.slot, 0x0001);
  set_field(wram::Sprite_CurrentOamZ, s.slot, 0x00D0);
  set_field(wram::Sprite_XPos, s.slot, 0x0120);
  set_field(wram::Sprite_YPos, s.slot, 0x0090);
  set_field(wram::Sprite_OamAttr, s.slot, s.rider_attr);
  set_field(wram::Sprite_Var123D, s.slot, 0x0044);
  set16(static_cast<uint16_t>(wram::Player_RiddenBuddySlot + s.ci()), 0);
  set16(wram::LevelExit_Word0516, 0x7777);
  set16(wram::LevelExit_Word0518, 0x6666);
  set_field(wram::Sprite_Type, s.buddy, s.type);
  set_field(wram::Sprite_HitEvent, s.buddy, 0);
  set_field(wram::Sprite_Var1375, s.buddy, 0x1111);
  set_field(wram::Sprite_Var13E9, s.buddy, 0x2222);
  set_field(wram::Sprite_Var145D, s.buddy, 0x3333);
  set_field(wram::Sprite_CurrentOamZ, s.buddy, 0x00C0);
  set_field(wram::Sprite_XPos, s.buddy, 0x0345);
  set_field(wram::Sprite_YPos, s.buddy, 0x0067);
  set_field(wram::Sprite_OamAttr, s.buddy, s.buddy_attr);
  set_field(wram::Sprite_Var0E55, s.buddy, 0x4444);
  set_field(wram::Sprite_Var1271, s.buddy, 0x0102);
  set16(kScanHit, s.hit ? 1 : 0);
  set16(kScanSlot, s.buddy);
  set16(kHitCarry, 0);
  set16(kBiasSeen, 0xEEEE);
}

// ---- the stated mount check ----

enum class Outcome { kNoTest, kNoScan, kNoHit, kRefused, kMounted };

Outcome model_outcome(const Scene& s) {
  if (!(s.y_speed & 0x8000) || (s.contact & 1)) return Outcome::kNoTest;
  if (!s.hit) return Outcome::kNoHit;
  if (s.buddy < 6) return Outcome::kNoScan;
  return s.type == 0x51 ? Outcome::kRefused : Outcome::kMounted;
}

void expect_mount_effects(const MachineOutcome& o, const Scene& s) {
  const Outcome k = model_outcome(s);
  const uint16_t r = s.slot, b = s.buddy;
  const bool mounted = k == Outcome::kMounted;
  EXPECT_EQ(at(o, wram::Player_RiddenBuddySlot, s.ci()), mounted ? b : 0);
  EXPECT_EQ(at(o, wram::LevelExit_Word0516), mounted ? s.type : k == Outcome::kRefused ? 0 : 0x7777);
  EXPECT_EQ(at(o, wram::LevelExit_Word0518), k == Outcome::kRefused ? 0 : 0x6666);
  EXPECT_EQ(at(o, wram::Sprite_State, r), mounted ? 0x0014 : 0x0003);
  EXPECT_EQ(at(o, wram::Sprite_YSpeed, r), mounted ? 0 : s.y_speed);
  EXPECT_EQ(at(o, wram::Sprite_Var11A1, r), mounted ? 0x00C3 : 0x0001);
  EXPECT_EQ(at(o, wram::Sprite_CurrentOamZ, r), mounted ? 0x00DC : 0x00D0);
  EXPECT_EQ(at(o, wram::Sprite_XPos, r), mounted ? 0x0345 : 0x0120);
  EXPECT_EQ(at(o, wram::Sprite_YPos, r), mounted ? 0x0067 : 0x0090);
  // The rider keeps every attribute bit but the palette, which it takes
  // from the buddy; the buddy's copy gets the rider's palette.
  const uint16_t rider_attr = mounted ? static_cast<uint16_t>((s.rider_attr & ~0x0E00) | (s.buddy_attr & 0x0E00))
                                      : s.rider_attr;
  EXPECT_EQ(at(o, wram::Sprite_OamAttr, r), rider_attr);
  if (b >= 6) {
    EXPECT_EQ(at(o, wram::Sprite_HitEvent, b), mounted ? 8 : 0);
    EXPECT_EQ(at(o, wram::Sprite_Var1375, b), mounted ? r : 0x1111);
    EXPECT_EQ(at(o, wram::Sprite_Var13E9, b), mounted ? 0 : 0x2222);
    EXPECT_EQ(at(o, wram::Sprite_Var145D, b), mounted ? 0 : 0x3333);
    EXPECT_EQ(at(o, wram::Sprite_CurrentOamZ, b), mounted ? 0x00E4 : 0x00C0);
    EXPECT_EQ(at(o, wram::Sprite_Var0E55, b),
              mounted ? static_cast<uint16_t>((s.buddy_attr & ~0x0E00) | (s.rider_attr & 0x0E00)) : 0x4444);
    EXPECT_EQ(at(o, wram::Sprite_Var1271, b), mounted ? 0x4102 : 0x0102);
    EXPECT_EQ(at(o, wram::Sprite_OamAttr, b), s.buddy_attr);
    EXPECT_EQ(at(o, wram::Sprite_XPos, b), 0x0345);
  }
}

// What the mount check may change (every write of its steps): the rider's
// state, Y speed, collision class, depth, position and attribute word; the
// buddy's hit event, slot words $1375, $13E9, $145D, $0E55, depth and state
// flags; `PlayerChar_BuddySlot`, $0516 and $0518; DP $88 (the scan's slot,
// the stub's work) and "Direct page $76: scratch".
qel_test::DeclaredChanges mount_changes(const Scene& s) {
  using qel_test::field_cells;
  std::vector<qel_test::Cells> results = {
      qel_test::wram_cells(wram::Player_RiddenBuddySlot + s.ci()), qel_test::wram_cells(wram::LevelExit_Word0516),
      qel_test::wram_cells(wram::LevelExit_Word0518), qel_test::dp_cells(0x88)};
  for (const uint16_t base : {wram::Sprite_State, wram::Sprite_YSpeed, wram::Sprite_Var11A1, wram::Sprite_CurrentOamZ,
                              wram::Sprite_XPos, wram::Sprite_YPos, wram::Sprite_OamAttr}) {
    results.push_back(field_cells(base, s.slot));
  }
  for (const uint16_t base : {wram::Sprite_HitEvent, wram::Sprite_Var1375, wram::Sprite_Var13E9, wram::Sprite_Var145D,
                              wram::Sprite_CurrentOamZ, wram::Sprite_Var0E55, wram::Sprite_Var1271}) {
    results.push_back(field_cells(base, s.buddy));
  }
  return {.results = results, .scratch = {qel_test::dp_cells(0x76)}};
}

// The calls the mount check makes.
std::vector<Call> model_check_calls(const Scene& s) {
  const Call box{static_cast<uint16_t>(kNumberedHitbox), 1, s.slot, s.ci()};
  const Call scan{static_cast<uint16_t>(kOverlapScan), 8, s.slot, s.ci()};
  switch (model_outcome(s)) {
    case Outcome::kNoTest: return {};
    case Outcome::kMounted: return {box, scan, {static_cast<uint16_t>(kRidingAnimation), 0x0032, s.slot, s.ci()}};
    default: return {box, scan};
  }
}

const struct Row {
  const char* name;
  Scene s;
} kRows[] = {
    {"falling onto a buddy", {}},
    {"the second character falling onto a buddy", {.slot = 4, .buddy = 0x0030, .type = 0x000C}},
    {"palettes already equal", {.rider_attr = 0x0600, .buddy_attr = 0xC6FF}},
    {"rider palette bits all set, buddy's clear", {.rider_attr = 0xFFFF, .buddy_attr = 0x0000}},
    {"the fastest fall", {.y_speed = 0x8000}},
    {"zero vertical speed is not falling", {.y_speed = 0x0000}},
    {"rising", {.y_speed = 0x0200}},
    {"on the ground", {.contact = 0x0001}},
    {"other contact bits do not stop it", {.contact = 0xFFFE}},
    {"no overlap", {.hit = false}},
    {"overlap with the other character", {.buddy = 0x0004}},
    {"overlap with slot 2", {.slot = 4, .buddy = 0x0002}},
    {"the lowest actor slot", {.buddy = 0x0006}},
    {"the minecart is refused", {.type = 0x0051}},
    {"type $52 mounts", {.type = 0x0052}},
};

class BuddyMountTest : public StatesTest {
 protected:
  void SetUp() override {
    StatesTest::SetUp();
    use(kMountRoutines, {&qel_listing::player_main_buddy_mount});
    stubs = mount_stubs();
    stub_scratch = chain_scratch();
  }
};

TEST_F(BuddyMountTest, MountCheckFollowsTheStatedGatesAndWrites) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const Scene s = row.s;
    const MachineOutcome o = run(kMountCheck, [s](CpuState&) { apply(s); }, kCallKindJsr);
    expect_mount_effects(o, s);
    EXPECT_EQ(calls(o), model_check_calls(s));
    EXPECT_EQ(o.flag_c, model_outcome(s) == Outcome::kMounted ? 1 : 0);
    run_declared(kMountCheck, [s](CpuState&) { apply(s); }, mount_changes(s), kCallKindJsr);
  }
}

// The state's frame: a hit event ends it at once; otherwise input mode 1,
// the class switch, the bias cleared, the physics chain and the mount
// check; a mount ends the frame, else contact, ground push, rope requests
// and the outside requests run in that order.
TEST_F(BuddyMountTest, StateRunsItsChainAndEndsTheFrameOnAMount) {
  for (const bool hit_event : {true, false}) {
    for (const Row& row : kRows) {
      SCOPED_TRACE(testing::Message() << row.name << (hit_event ? ", hit event taken" : ""));
      const Scene s = row.s;
      const MachineOutcome o = run(kState, [s, hit_event](CpuState& st) {
        apply(s);
        set16(kHitCarry, hit_event ? 1 : 0);
        enter_as_dispatched(st, s.slot);
      });
      const auto c = [&](uint32_t id, uint16_t a) { return Call{static_cast<uint16_t>(id), a, s.slot, s.ci()}; };
      std::vector<Call> want = {c(kHitEvents, 0x0000)};
      if (!hit_event) {
        want.push_back(c(kProcessInput, 0x0001));
        want.push_back(c(kClassSwitch, 0x0001));
        want.push_back(c(kPhysics, 0x0000));
        for (const Call& k : model_check_calls(s)) want.push_back(k);
        if (model_outcome(s) != Outcome::kMounted) {
          for (const uint32_t id : {kContact, kGroundPush, kRopeRequests, kStateRequests}) want.push_back(c(id, 0));
        }
      }
      std::vector<Call> got = calls(o);
      // Only the A of the input, hitbox, scan and animation calls is stated.
      for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
        const uint32_t id = 0xBF0000u | got[i].id;
        if (id == kHitEvents || id == kClassSwitch || id == kPhysics || id == kContact || id == kGroundPush || id == kRopeRequests ||
            id == kStateRequests) {
          got[i].a = want[i].a;
        }
      }
      EXPECT_EQ(got, want);
      EXPECT_EQ(at(o, kBiasSeen), hit_event ? 0xEEEE : 0x0000);
      EXPECT_EQ(at(o, wram::Sprite_Var123D, s.slot), hit_event ? 0x0044 : 0x0000);
      if (hit_event) {
        EXPECT_EQ(at(o, wram::Sprite_State, s.slot), 0x0003);
      } else {
        expect_mount_effects(o, s);
      }
      // From the pattern: the mount's words, the bias "cleared by the handler
      // every frame" and what the physics stub saw.
      qel_test::DeclaredChanges d = mount_changes(s);
      d.results.push_back(qel_test::field_cells(wram::Sprite_Var123D, s.slot));
      d.results.push_back(qel_test::wram_cells(kBiasSeen));
      run_declared(kState, [s, hit_event](CpuState& st) {
        apply(s);
        set16(kHitCarry, hit_event ? 1 : 0);
        enter_as_dispatched(st, s.slot);
      }, d);
    }
  }
}

// A character falls frame after frame (the physics stub lowers it by 3
// pixels) onto an actor below it, with the hitbox and overlap-scan bodies
// on real boxes: it mounts in the first frame in which its box (numbered
// record 1) touches the actor's (the actor's pose record), and only an
// actor of collision bit 3 that is not the minecart is mounted.
TEST_F(BuddyMountTest, FallingCharacterMountsABuddy) {
  use(kBoxRoutines);
  images.push_back(&qel_listing::sprites_hitboxes);
  images.push_back(&qel_listing::sprites_overlap);
  // The physics stub lowers the character by 3 pixels; the driver keeps
  // only the last frame's call log.
  stubs = mount_stubs(false, "LDX $82; LDA $0BC1,X; SEC; SBC #$0003; STA $0BC1,X");
  stubs += R"(
org $C0:2000
  STZ $1C80
loop: INC $1C80
  STZ $1DFE
  JSL $BF:87F2
  LDX $82; LDA $1029,X; CMP #$0014; BEQ done
  LDA $1C80; CMP #$0020; BNE loop
done: RTL
)";
  // Boxes: the character's numbered record 1 is 16 wide and 32 high above
  // its feet; every pose's record is 32 wide and 16 high above the feet.
  constexpr int16_t kCharBox[4] = {-8, -32, 16, 32}, kPoseBox[4] = {-16, -16, 32, 16};
  stubs += "org $BB:A430\ndw $FFF8, $FFE0, $0010, $0020\n";
  stubs += "org $BB:8000\ndw $9100, $9100, $9100, $9100\n";
  stubs += "org $BB:9100\ndw $FFF0, $FFF0, $0020, $0010\n";
  struct Row {
    const char* name;
    uint16_t klass, type, dx;
    bool mounts;
  };
  const Row rows[] = {
      {"a buddy right below", 0x0008, 0x0009, 0, true},
      {"a buddy with more class bits, edges just touching sideways", 0x00FF, 0x000B, 24, true},
      {"a buddy just out of reach sideways", 0x0008, 0x0009, 25, false},
      {"an actor without class bit 3", 0x00F7, 0x0009, 0, false},
      {"the minecart", 0x0008, 0x0051, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    constexpr uint16_t kBuddy = 0x0010, kBuddyX = 0x0200, kBuddyY = 0x0080, kStartY = kBuddyY + 40;
    const MachineOutcome o = run(0xC02000, [&](CpuState&) {
      apply(Scene{.y_speed = 0xFD00, .buddy = kBuddy, .type = r.type});
      set_field(wram::Sprite_XPos, 2, static_cast<uint16_t>(kBuddyX + r.dx));
      set_field(wram::Sprite_YPos, 2, kStartY);
      set_field(wram::Sprite_Pose, kBuddy, 0x0004);
      set_field(wram::Sprite_Var11A1, kBuddy, r.klass);
      set_field(wram::Sprite_XPos, kBuddy, kBuddyX);
      set_field(wram::Sprite_YPos, kBuddy, kBuddyY);
      set_field(wram::Sprite_Type, 4, 0);
    });
    // Independent model: the first frame after whose fall the boxes share
    // at least an edge.
    int want_frame = 0;
    for (int f = 1; f <= 0x20 && r.mounts; ++f) {
      const int y = kStartY - 3 * f;
      const int cl = kBuddyX + r.dx + kCharBox[0], cr = cl + kCharBox[2], ct = y - kCharBox[1], cb = ct - kCharBox[3];
      const int bl = kBuddyX + kPoseBox[0], br = bl + kPoseBox[2], bt = kBuddyY - kPoseBox[1], bb = bt - kPoseBox[3];
      if (cr >= bl && br >= cl && ct >= bb && bt >= cb) {
        want_frame = f;
        break;
      }
    }
    ASSERT_EQ(want_frame != 0, r.mounts);
    EXPECT_EQ(at(o, 0x1C80), r.mounts ? want_frame : 0x20);
    EXPECT_EQ(at(o, wram::Sprite_State, 2), r.mounts ? 0x0014 : 0x0003);
    EXPECT_EQ(at(o, wram::Player_RiddenBuddySlot), r.mounts ? kBuddy : 0);
    EXPECT_EQ(at(o, wram::Sprite_Var1375, kBuddy), r.mounts ? 2 : 0x1111);
    EXPECT_EQ(at(o, wram::Sprite_HitEvent, kBuddy), r.mounts ? 8 : 0);
    EXPECT_EQ(at(o, wram::Sprite_XPos, 2), r.mounts ? kBuddyX : kBuddyX + r.dx);
    EXPECT_EQ(at(o, wram::Sprite_YPos, 2), r.mounts ? kBuddyY : kStartY - 3 * 0x20);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, 2), r.mounts ? 0 : 0xFD00);
    EXPECT_EQ(at(o, wram::LevelExit_Word0516), r.mounts ? r.type : r.type == 0x51 ? 0 : 0x7777);
  }
}

TEST_F(BuddyMountTest, DeadlineCutsEndAsTheWholeRun) {
  for (const Scene s : {Scene{}, Scene{.type = 0x0051}, Scene{.y_speed = 0x0100}}) {
    expect_cuts(kMountCheck, [s](CpuState&) { apply(s); }, kCallKindJsr);
    expect_cuts(kState, [s](CpuState&) { apply(s); });
  }
}

TEST_F(BuddyMountTest, ListingKeepsToItsStretches) {
  qel_test::ListingImage state = qel_listing::player_main_buddy_mount;
  // The state ends before the rope requests; the check before the class switch.
  uint32_t high_state = 0, high_check = 0;
  state.each_byte([&](uint32_t a, uint8_t) {
    if (a < kMountCheck) high_state = std::max(high_state, a);
    else high_check = std::max(high_check, a);
  });
  EXPECT_LT(high_state, 0xBF881Cu);
  EXPECT_LT(high_check, 0xBF8948u);
  expect_within(state, kState, 0xBF8947);
}

}  // namespace
}  // namespace states_fixture
