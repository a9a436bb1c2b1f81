// Shared pieces of the hitbox and overlap tests: the code of both listings
// with their bodies, a synthetic pose table and hitbox records in bank $BB,
// actors placed in the slot table, and a box model written from the stated
// rules (offsets from the actor, mirrored by the flip bits, 16-bit wrap).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "game/sprites/sprites_hitboxes.bodies.h"
#include "game/sprites/sprites_overlap.bodies.h"
#include "game/bodies.h"
#include "game/sprites/sprites_hitboxes.image.h"
#include "game/sprites/sprites_overlap.image.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/plain_image_run.h"
#include "testsupport/test_env.h"

namespace sprites_hitbox_test {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kHitboxRoutines[] = {
#include "game/sprites/sprites_hitboxes.routine_rows.inc"
#include "game/sprites/sprites_overlap.routine_rows.inc"
};

constexpr uint32_t kNumbered = 0xBBA4C8, kComputePose = 0xBBA4D5, kCore = 0xBBA4E5, kPoseRecord = 0xBBA6EF,
                   kPoseRun = 0xBBA6FE;
constexpr uint32_t kPlayerSlot = 0xBBA564, kPlayerPose = 0xBBA574, kScanPose = 0xBBA58D, kScanPoseLoop = 0xBBA594,
                   kPlayerRecord = 0xBBA64A, kScanRecord = 0xBBA663, kScanRecordLoop = 0xBBA66A;

constexpr uint16_t kFlipH = 0x4000, kFlipV = 0x8000;

struct Record {
  uint16_t xo, yo, w, h;
};
struct Box {
  uint16_t left, top, right, bottom;
  bool operator==(const Box&) const = default;
};

// The box of a record at an actor, as stated.
inline Box model_box(uint16_t x, uint16_t y, uint16_t attr, const Record& r) {
  Box b{};
  if (attr & kFlipH) {
    b.right = static_cast<uint16_t>(x - r.xo);
    b.left = static_cast<uint16_t>(b.right - r.w);
  } else {
    b.left = static_cast<uint16_t>(x + r.xo);
    b.right = static_cast<uint16_t>(b.left + r.w);
  }
  if (attr & kFlipV) {
    b.bottom = static_cast<uint16_t>(y + r.yo);
    b.top = static_cast<uint16_t>(b.bottom + r.h);
  } else {
    b.top = static_cast<uint16_t>(y - r.yo);
    b.bottom = static_cast<uint16_t>(b.top - r.h);
  }
  return b;
}

// The stated overlap rule: four 16-bit differences, none with bit 15 set.
inline bool model_overlap(const Box& cur, const Box& cand) {
  const auto ok = [](uint16_t a, uint16_t b) { return (static_cast<uint16_t>(a - b) & 0x8000) == 0; };
  return ok(cand.right, cur.left) && ok(cur.right, cand.left) && ok(cand.top, cur.bottom) && ok(cur.top, cand.bottom);
}

inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline void set_field(uint16_t base, uint16_t slot, uint16_t value) { set16(static_cast<uint16_t>(base + slot), value); }

// Bank-$BB data of a test: pose words (the pose table from $BB:8000, one
// word per pose id / 4), records at their addresses and the 20 numbered
// records at $BB:A428.
struct HitboxData {
  std::vector<uint16_t> pose_words;
  std::vector<std::pair<uint16_t, Record>> records;
  std::vector<Record> numbered;

  void place(DiffHarness& h) const {
    std::string s;
    if (!pose_words.empty()) s += qel_test::words_source(0xBB8000, pose_words);
    for (const auto& [at, r] : records) s += qel_test::words_source(0xBB0000u | at, {r.xo, r.yo, r.w, r.h});
    std::vector<uint16_t> n;
    for (const Record& r : numbered) n.insert(n.end(), {r.xo, r.yo, r.w, r.h});
    if (!n.empty()) s += qel_test::words_source(0xBBA428, n);
    if (!s.empty()) h.place(s);
  }
};

struct Actor {
  uint16_t slot, type, x, y, attr, pose, bits;
};

inline void put_actor(const Actor& a) {
  set_field(wram::Sprite_Type, a.slot, a.type);
  set_field(wram::Sprite_XPos, a.slot, a.x);
  set_field(wram::Sprite_YPos, a.slot, a.y);
  set_field(wram::Sprite_OamAttr, a.slot, a.attr);
  set_field(wram::Sprite_Pose, a.slot, a.pose);
  set_field(wram::Sprite_Var11A1, a.slot, a.bits);
}

inline void clear_slots() {
  for (uint16_t slot = 0; slot <= 50; slot += 2) put_actor({slot, 0, 0, 0, 0, 0, 0});
}

inline Box current_box(const MachineOutcome& o) {
  return {word(o, wram::Hitbox_Current), word(o, wram::Hitbox_Current + 2), word(o, wram::Hitbox_Current + 4),
          word(o, wram::Hitbox_Current + 6)};
}
inline Box candidate_box(const MachineOutcome& o) {
  return {word(o, wram::Hitbox_Candidate), word(o, wram::Hitbox_Candidate + 2),
          word(o, wram::Hitbox_Candidate + 4), word(o, wram::Hitbox_Candidate + 6)};
}
inline void set_current_box(const Box& b, uint16_t owner) {
  set16(wram::Hitbox_Current, b.left);
  set16(wram::Hitbox_Current + 2, b.top);
  set16(wram::Hitbox_Current + 4, b.right);
  set16(wram::Hitbox_Current + 6, b.bottom);
  set16(wram::Hitbox_Owner, owner);
}

class HitboxTest : public ::testing::Test {
 protected:
  DiffHarness h;
  HitboxData data;

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kHitboxRoutines);
  }

  void place_all(DiffHarness& target) const {
    target.place(qel_listing::sprites_hitboxes);
    target.place(qel_listing::sprites_overlap);
    data.place(target);
  }

  // The routine through its bodies against the same image wholly
  // interpreted; the two machines must agree. Long call unless told.
  MachineOutcome run(uint32_t entry, const std::function<void(CpuState&)>& start, uint8_t kind = kCallKindJsl) {
    place_all(h);
    const auto prepare = [start](CpuState& c) {
      clear_slots();
      start(c);
    };
    return qel_test::run_against_plain_image(
        h, [this](DiffHarness& r) { place_all(r); }, prepare, entry, {.call_kind = kind, .patterned = patterned});
  }
  // The runs start from work RAM holding the pattern (see
  // expect_declared_changes).
  bool patterned = false;

  // Deadline cuts at the given offsets (master cycles after the entry); at
  // least one of them must make the body yield.
  void cut(uint32_t entry, const std::function<void(CpuState&)>& start, const std::vector<uint64_t>& offsets,
           uint8_t kind = kCallKindJsl) {
    place_all(h);
    h.on_start([start](CpuState& c) {
      clear_slots();
      start(c);
    });
    RunOptions o;
    o.call_kind = kind;
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, entry, offsets, o);
    bool yielded = false;
    for (const uint32_t y : yields) yielded = yielded || y != 0;
    EXPECT_TRUE(yielded);
  }
};

}  // namespace sprites_hitbox_test
