// The group-4 fight on a synthetic arena, frame by frame through the entry:
// patrol cycles inside the partner's box, hits from a player who strikes
// every few frames (the arena posts hit event 1 for the frame a strike
// lands, as the interaction pass would), the knock-back that the hit
// animation's script ends after a fixed number of frames, recovery,
// flashing pause and charged phase with their palette swaps, the partner's
// growth per cycle, and the defeating hit that locks the camera. Every
// frame runs through the bodies and in the interpreter alone on the same
// image; the two must agree on every frame, and the bodies must leave the
// interpreter less to do.
#include <algorithm>
#include <map>

#include "game/boss/tests/group4_fixture.h"

namespace {

using namespace boss4_test;

constexpr int kStrikeEvery = 150;
// A strike lands in the last frame of every kStrikeEvery and, after the
// first, kLateStrike frames into each: those fall into the phases that take
// no hits.
constexpr int kLateStrike = 40;
bool strikes(int n) { return n % kStrikeEvery == kStrikeEvery - 1 || (n > kStrikeEvery && n % kStrikeEvery == kLateStrike); }
constexpr uint16_t kKnockFrames = 24;
constexpr uint16_t kHits = 3, kChargeFrames = 0x0050, kPauseFrames = 0x0012, kChargeGrowth = 0x0018;
constexpr uint16_t kCentreX = 0x0380, kRefY = 0x00C0, kCameraX = 0x0300, kCameraMax = 0x0340;

uint16_t ram16(uint16_t a) { return static_cast<uint16_t>(g_ram[a] | g_ram[a + 1] << 8); }

struct Arena {
  DiffHarness h;
  std::vector<uint8_t> ram;
  explicit Arena(bool bodies) {
    if (bodies) qel_test::add_routines(h, kRows);
    place_group(h);
    h.place(table_source());
  }
  MachineOutcome frame(int n, qel_test::RunWay way) {
    h.on_start([this, n](CpuState& cpu) {
      if (n == 0) {
        set16(wram::Sprite_CurrentSlot, kBoss);
        set16(wram::Sprite_Type + kBoss, 0x0070);
        set16(wram::Sprite_State + kBoss, 8);
        set16(kLink + kBoss, kPartner);
        set16(kSub + kBoss, 0);
        set16(kClass + kBoss, 0x0007);
        set16(kSoundTimer + kBoss, 0x0010);
        set16(wram::Sprite_XPos + kBoss, kCentreX);
        set16(wram::Sprite_YPos + kBoss, kRefY);
        set16(wram::Sprite_OamAttr + kBoss, 0x3200);
        set16(kStriker + kBoss, kPlayer);
        set16(wram::Sprite_Type + kPartner, 0x0070);
        set16(wram::Sprite_XPos + kPartner, kCentreX);
        set16(wram::Sprite_YPos + kPartner, kRefY);
        set16(wram::Sprite_XSub + kPartner, 0x1820);   // left $18, right $20
        set16(wram::Sprite_YSub + kPartner, 0x1010);   // down $10, up $10
        set16(kBaseSpeed + kPartner, 0x0100);
        set16(kHitXSpeed + kPartner, 0x0180);
        set16(kHitYSpeed + kPartner, 0x0140);
        set16(kChargeLen + kPartner, kChargeFrames);
        set16(kPauseLen + kPartner, kPauseFrames);
        set16(kHitsLeft + kPartner, kHits);
        set16(kGrowBase + kPartner, 0x0010);
        set16(kGrowX + kPartner, 0x0020);
        set16(kGrowY + kPartner, 0x0010);
        set16(kGrowCharge + kPartner, kChargeGrowth);
        set16(wram::Sprite_Type + kPlayer, 0x0001);
        set16(wram::Camera_X, kCameraX);
        set16(wram::Camera_MinX, kCameraX);
        set16(wram::Camera_MaxX, kCameraMax);
        set16(kFloor, 0x00B8);  // above the height where the fall leaves the terrain
        set16(kKnockLen, kKnockFrames);
      } else {
        std::copy(ram.begin(), ram.end(), g_ram);
      }
      // Before the boss's turn: the player stands a little left of the
      // boss and strikes every kStrikeEvery frames; the generator moves on.
      set16(wram::Sprite_XPos + kPlayer, static_cast<uint16_t>(ram16(wram::Sprite_XPos + kBoss) - 0x18));
      set16(wram::Sprite_XSpeed + kPlayer, 0);
      set16(wram::Sprite_HitEvent + kBoss, strikes(n) ? 1 : 0);
      set16(kRandWord, static_cast<uint16_t>(n * 0x2F1B));
      set16(kRandCarry, static_cast<uint16_t>(n & 1));
      qel_test::clear_live_log();
      cpu.y = kBoss;
      cpu.x = cpu.a = 0x0010;
      cpu.db = 0xBF;
    });
    const MachineOutcome o = h.run(kEntry, {.way = way, .call_kind = kCallKindJsl});
    EXPECT_TRUE(o.finished);
    ram = o.wram;
    return o;
  }
};

struct FrameNote {
  uint16_t sub_before, sub_after, x, y, hits_left, min_x, max_x, freeze;
  bool strike;
  std::vector<uint16_t> log;
};

std::vector<FrameNote> run_fight(int frames) {
  qel_test::reset_runtime();
  Arena native(true), plain(false);
  std::vector<FrameNote> notes;
  uint16_t sub = 0;
  for (int n = 0; n < frames; ++n) {
    SCOPED_TRACE(::testing::Message() << "frame " << n);
    const MachineOutcome b = native.frame(n, qel_test::RunWay::Body);
    const MachineOutcome i = plain.frame(n, qel_test::RunWay::Interpreted);
    EXPECT_EQ(qel_test::outcome_diff(i, b), "");
    EXPECT_LT(b.interpreted_instructions, i.interpreted_instructions);
    if (::testing::Test::HasFailure()) break;
    FrameNote f;
    f.sub_before = sub;
    f.sub_after = sub = field(b, kSub);
    f.x = field(b, wram::Sprite_XPos);
    f.y = field(b, wram::Sprite_YPos);
    f.hits_left = field(b, kHitsLeft, kPartner);
    f.min_x = qel_test::word(b, wram::Camera_MinX);
    f.max_x = qel_test::word(b, wram::Camera_MaxX);
    f.freeze = qel_test::word(b, wram::Sprite_FreezeMode);
    f.strike = strikes(n);
    f.log = logged(b);
    notes.push_back(std::move(f));
  }
  return notes;
}

TEST(Boss4Fight, WholeGroup4FightRunsNativelyThroughPatrolRecoveryPauseAndChargedPhase) {
  const std::vector<FrameNote> fight = run_fight(720);
  ASSERT_EQ(fight.size(), 720u);

  // Hits: only strikes that land in a patrol sub-state count, each once, and
  // every one of them puts the boss into sub-state 3.
  int hits = 0, ignored = 0, ignored_charged = 0;
  for (const FrameNote& f : fight) {
    if (!f.strike) continue;
    if (f.sub_before <= 2 && f.hits_left + hits + 1 == kHits) {
      ++hits;
      EXPECT_EQ(f.sub_after, 3);
      EXPECT_EQ(value_of(f.log, kSound), 0x000F);
    } else {
      ++ignored;
      if (f.sub_before != 3) {
        EXPECT_NE(f.sub_after, 3);
      }
      EXPECT_EQ(f.hits_left + hits, kHits);
      if (f.sub_before >= 4) ++ignored_charged;
    }
  }
  EXPECT_EQ(hits, kHits);
  EXPECT_GT(ignored_charged, 1);

  // The sub-state walk: patrol 0 -> 1 -> 2 -> 1 ...; a hit -> 3 -> 4 -> 5
  // -> 6 -> 0, with the pause and the charged phase as long as the partner
  // says (the charged phase growing by its step), until the last hit.
  std::vector<std::pair<uint16_t, int>> spans;  // (sub-state, frames entered in it)
  for (const FrameNote& f : fight) {
    if (spans.empty() || spans.back().first != f.sub_before) spans.push_back({f.sub_before, 0});
    ++spans.back().second;
  }
  const std::map<uint16_t, std::vector<uint16_t>> next = {
      {0, {1, 3}}, {1, {2, 3}}, {2, {1, 3}}, {3, {4}}, {4, {5}}, {5, {6}}, {6, {0}}};
  int bobbing_back = 0, charged = 0;
  for (size_t i = 0; i + 1 < spans.size(); ++i) {
    const uint16_t a = spans[i].first, b = spans[i + 1].first;
    const std::vector<uint16_t>& ok = next.at(a);
    EXPECT_TRUE(std::find(ok.begin(), ok.end(), b) != ok.end()) << a << " -> " << b << " at span " << i;
    if (a == 2 && b == 1) ++bobbing_back;
    if (a == 3) {
      // The hit frame's own animation step is the script's first.
      EXPECT_EQ(spans[i].second, kKnockFrames - 1);
    }
    if (a == 4) {
      EXPECT_EQ(spans[i].second, 1);
    }
    if (a == 5) {
      EXPECT_EQ(spans[i].second, kPauseFrames + 1);
    }
    if (a == 6) {
      EXPECT_EQ(spans[i].second, kChargeFrames + charged * kChargeGrowth);
      ++charged;
    }
  }
  EXPECT_EQ(charged, kHits - 1);

  EXPECT_GE(bobbing_back, 2);
  EXPECT_EQ(spans.back().first, 3);  // the boss falls after its defeat

  // Palettes: flashing in the pause, the charged palette at its end, the
  // normal one at the end of each charged phase.
  std::vector<uint16_t> ends;
  for (const FrameNote& f : fight) {
    if ((f.sub_before == 5 && f.sub_after == 6) || (f.sub_before == 6 && f.sub_after == 0)) {
      ends.push_back(value_of(f.log, kPalette));
    }
    if (f.sub_before <= 3) {
      EXPECT_EQ(value_of(f.log, kPalette), 0xDEAD);
    }
  }
  EXPECT_EQ(ends, (std::vector<uint16_t>{0x838C, 0x836E, 0x838C, 0x836E}));

  // The camera: the boss held inside the camera's range while it patrols;
  // the limits untouched until the defeating hit, then both on the camera's
  // X with the camera held for the rest of the fight.
  bool defeated = false;
  for (const FrameNote& f : fight) {
    if (!defeated && f.hits_left == 0) defeated = true;
    if (defeated) {
      EXPECT_EQ(f.min_x, kCameraX);
      EXPECT_EQ(f.max_x, kCameraX);
      EXPECT_EQ(f.freeze, 1);
      EXPECT_EQ(std::count(f.log.begin(), f.log.end(), kTouch), 0);  // no touch test after the defeat
    } else {
      EXPECT_EQ(f.min_x, kCameraX);
      EXPECT_EQ(f.max_x, kCameraMax);
      EXPECT_EQ(f.freeze, 0);
      if (f.sub_after <= 2) {
        EXPECT_GE(f.x, kCameraX);
        EXPECT_LE(f.x, kCameraMax + 0x0100);
      }
    }
  }
  ASSERT_TRUE(defeated);
  EXPECT_EQ(fight.back().y, 0x00B8);  // fallen to the floor
}

}  // namespace
