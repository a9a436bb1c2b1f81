// Shared pieces of the partner-trail tests: the four trail listings with
// their bodies, stand-ins for the callees of other families (the slot of the
// character under control, the animation request and the terrain probe),
// a scene of WRAM words applied alike to the machine and to a model, and the
// model itself: the trail's reset, re-seed, recording, positioning,
// playback, loop cut and the turn toward the partner, each written from the
// stated steps and not from the listings, so a misreading of either shows up
// as a difference.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "game/player_main/player_main_trail_playback.bodies.h"
#include "game/player_main/player_main_trail_record.bodies.h"
#include "game/player_main/player_main_trail_reset.bodies.h"
#include "game/player_main/player_main_trail_turn.bodies.h"
#include "game/player_main/player_main_trail_playback.image.h"
#include "game/player_main/player_main_trail_record.image.h"
#include "game/player_main/player_main_trail_reset.image.h"
#include "game/player_main/player_main_trail_turn.image.h"
#include "game/boot/tests/boot_fixture.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/stub_source.h"
#include "testsupport/test_env.h"

namespace trail_fixture {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kTrailRoutines[] = {
#include "game/player_main/player_main_trail_playback.routine_rows.inc"
#include "game/player_main/player_main_trail_record.routine_rows.inc"
#include "game/player_main/player_main_trail_reset.routine_rows.inc"
#include "game/player_main/player_main_trail_turn.routine_rows.inc"
};

// The routines under test.
constexpr uint32_t kReSeed = 0xBCB82A, kResetTwo = 0xBCB864, kReset = 0xBCB872, kResetBody = 0xBCB895;
constexpr uint32_t kTurnTest = 0xBF8C8E, kTurn = 0xBF8CB0;
constexpr uint32_t kRecorder = 0xBFC341, kRecorderBody = 0xBFC377, kPlace = 0xBFC501, kLoopCut = 0xBFC5F7;
constexpr uint32_t kPlayback = 0xBFC42D;

// Short names of the words the trail works on.
constexpr uint16_t kRead = wram::PartnerTrail_ReadIndex, kWrite = wram::PartnerTrail_WriteIndex;
constexpr uint16_t kRingX = wram::PartnerTrail_X, kRingY = wram::PartnerTrail_Y;
constexpr uint16_t kRingFlags = wram::PartnerTrail_Flags, kRingAnim = wram::PartnerTrail_Anim;
constexpr uint16_t kStepTimer = wram::PartnerTrail_StepTimer, kFollowFlags = wram::Player_SelectLatchWord;
constexpr uint16_t kMark = wram::PartnerTrail_MarkIndex, kFollowAnim = wram::Player_FollowAnim;
constexpr uint16_t kNewestX = wram::Sprite_Var0FC1, kNewestY = wram::Sprite_Var0FF5;
constexpr uint16_t kTrailFlags = wram::Player_JumpMarks;
constexpr uint16_t kXPos = wram::Sprite_XPos, kYPos = wram::Sprite_YPos, kState = wram::Sprite_State;
constexpr uint16_t kOam = wram::Sprite_OamAttr, kGap = wram::Sprite_SurfaceGap;
constexpr uint16_t kCharFlags = wram::Player_CharFlags, kRequestedAnim = wram::Player_RequestedAnimation;
constexpr uint16_t kStatus = wram::Level_StatusFlags;
// Direct-page words: the current slot and character index, the level type,
// and the trail routines' scratch ($4C-$56, $76).
constexpr uint16_t kSlot = wram::Sprite_CurrentSlot, kCharIndex = wram::Player_CharIndex;
constexpr uint16_t kLevelType = wram::Level_Type, kTurnOffset = 0x0076;

// Cells of the stand-ins: the gap the probe reports (surface Y less the
// actor's Y), the count of probes, the last animation the request routine
// passed on and the count of requests.
constexpr uint16_t kProbeGap = 0x1E90, kProbeCount = 0x1E92, kAnimAsked = 0x1E80, kAnimAskedCount = 0x1E82;

// The stand-ins, each in place at its entry and logging its call in the
// kit's log. The slot of the character under control: Y = 2 x
// Game_CurrentPlayer when that is 1 or 2, else 2; A the doubled value or the
// word as read, X kept. The animation request: passes A on unless it is
// already the character's requested animation; Y := DP $84 either way, and
// the animation start it calls returns with X = DP $82, A and Y spoiled. The
// probe: data bank $81, $4C the probed X, A the actor's Y plus the programmed
// gap, X kept, Y and the carry spoiled.
inline std::string callee_stubs() {
  using qel_test::Stub;
  const std::vector<Stub> stubs = {
      Stub{.at = 0x809B9C,
           .work = "LDY #$0002; LDA $056F; BEQ done; CMP #$0003; BPL done\n"
                   "ASL A; TAY",
           .in_place = true},
      Stub{.at = 0xBFA9B3,
           .near = true,
           .logs = {qel_test::kLogA},
           .work = "LDY $84; CMP $16AD,Y; BEQ done\n"
                   "STA $1E80; INC $1E82; LDX $82; LDA #$" + qel_test::hex_word(qel_test::kSpoiledA) + "; LDY #$" +
                   qel_test::hex_word(qel_test::kSpoiledY),
           .in_place = true},
      Stub{.at = 0x818000,
           .logs = {{"LDA $7E:0B19,X"}},
           .work = "PHK; PLB; LDA $0B19,X; STA $4C; INC $1E92; LDA $0BC1,X; CLC; ADC $1E90",
           .spoils = qel_test::kSpoilY | qel_test::kSetCarry,
           .in_place = true},
  };
  std::string s = qel_test::logger_source();
  for (const Stub& st : stubs) s += qel_test::stub_source(st);
  return s;
}

// WRAM words (bank $7E offsets) as the model sees them.
struct Ram {
  std::vector<uint8_t> b = std::vector<uint8_t>(0x20000, 0);
  uint16_t operator()(uint32_t a) const { return static_cast<uint16_t>(b[a] | b[a + 1] << 8); }
  void set(uint32_t a, uint16_t v) {
    b[a] = static_cast<uint8_t>(v);
    b[a + 1] = static_cast<uint8_t>(v >> 8);
  }
  void orw(uint32_t a, uint16_t bits) { set(a, static_cast<uint16_t>((*this)(a) | bits)); }
};

inline uint16_t u16(int v) { return static_cast<uint16_t>(v); }

// The words every trail test watches: the whole trail block, the scratch
// words, both player slots' and both characters' words, the status word and
// the stand-ins' cells.
inline std::vector<uint16_t> watched() {
  std::vector<uint16_t> w;
  for (uint16_t a = 0x1811; a < 0x1927; a = u16(a + 2)) w.push_back(a);
  for (const uint16_t a : {0x004C, 0x004E, 0x0050, 0x0052, 0x0054, 0x0056, 0x0076, 0x0082, 0x0084, 0x0032}) w.push_back(a);
  for (const uint16_t slot : {2, 4}) {
    for (const uint16_t base : {kXPos, kYPos, kNewestX, kNewestY, kState, kOam, kGap, wram::Sprite_XSpeed,
                                wram::Sprite_TargetXSpeed, wram::Sprite_ContactFlags}) {
      w.push_back(u16(base + slot));
    }
  }
  for (uint16_t a = kCharFlags; a < kCharFlags + 8; a = u16(a + 2)) w.push_back(a);
  for (const uint16_t ci : {0, 2}) {
    w.push_back(u16(kRequestedAnim + ci));
    w.push_back(u16(kTrailFlags + ci));
  }
  for (const uint16_t a : {kStatus, wram::Game_CurrentPlayer, kProbeGap, kProbeCount, kAnimAsked, kAnimAskedCount}) {
    w.push_back(a);
  }
  return w;
}

// A start state: every watched word gets a value of its own (so a stray
// write shows), then the test's own words on top.
struct Scene {
  std::vector<std::pair<uint16_t, uint16_t>> pokes;

  Scene() {
    uint16_t fill = 0x3100;
    for (const uint16_t a : watched()) pokes.emplace_back(a, fill++);
    // Defaults that keep the routines on their plain paths.
    set(wram::Game_CurrentPlayer, 0);
    set(kStatus, 0x0000);
    set(kMark, 0xFFFF);
    set(kProbeGap, 0);
    set(kProbeCount, 0);
    set(kAnimAskedCount, 0);
    set(kAnimAsked, 0);
    set(kLevelType, 1);
    set(kRead, 0);
    set(kWrite, 0x20);
    for (const uint16_t slot : {2, 4}) set(u16(kState + slot), 1);
    set(kFollowFlags, 0x0000);
  }
  Scene& set(uint16_t a, uint16_t v) {
    pokes.emplace_back(a, v);
    return *this;
  }
  void apply() const {
    for (const auto& [a, v] : pokes) qel_test::set_wram16(0x7E0000u + a, v);
  }
  Ram ram() const {
    Ram m;
    for (const auto& [a, v] : pokes) m.set(a, v);
    return m;
  }
};

inline std::string hex4(uint32_t v) { return qel_test::hex_word(v); }

// Every watched word of the run equals the model's.
inline void expect_model(const MachineOutcome& o, const Ram& m) {
  for (const uint16_t a : watched()) {
    EXPECT_EQ(hex4(qel_test::word(o, a)), hex4(m(a))) << "word $" << hex4(a);
  }
}

// ---- the model, from the stated steps ----

inline uint16_t leader_slot(const Ram& m) {
  const uint16_t p = m(wram::Game_CurrentPlayer);
  return (p == 1 || p == 2) ? u16(p * 2) : 2;
}
inline uint16_t newest(const Ram& m) { return u16((m(kWrite) - 2) & 0x3F); }
inline uint16_t asr4(uint16_t v) { return u16(static_cast<int16_t>(v) >> 4); }

// The common body: sixteen entries on the line from the follower toward the
// leader's newest recorded position.
inline void reset_with(Ram& m, uint16_t value) {
  const uint16_t leader = leader_slot(m), follower = u16(leader ^ 6);
  const uint16_t fx = m(kXPos + follower), fy = m(kYPos + follower);
  const uint16_t dx = u16(m(kNewestX + leader) - fx), dy = u16(m(kNewestY + leader) - fy);
  uint16_t sx = u16(-dx), sy = u16(-dy);
  for (uint16_t i = 0; i < 0x20; i = u16(i + 2)) {
    sx = u16(sx + dx);
    sy = u16(sy + dy);
    m.set(kRingX + i, u16(fx + asr4(sx)));
    m.set(kRingY + i, u16(fy + asr4(sy)));
    m.set(kRingFlags + i, 0);
    m.set(kRingAnim + i, value);
  }
  m.set(0x76, value);
  m.set(0x4C, dx);
  m.set(0x4E, dy);
  m.set(0x50, fx);
  m.set(0x52, fy);
  m.set(0x54, sx);
  m.set(0x56, sy);
  m.set(kRead, 0);
  m.set(kWrite, 0x20);
}

// The animation value of the state-dependent reset.
inline uint16_t reset_value(const Ram& m) {
  const uint16_t state = m(kState + (leader_slot(m) ^ 6));
  return state == 0x29 ? 0 : state == 0x27 ? 0x5A : 3;
}
inline void reset(Ram& m) { reset_with(m, reset_value(m)); }

inline void reseed(Ram& m) {
  const uint16_t n = newest(m);
  const uint16_t x = m(kRingX + n), y = m(kRingY + n), f = m(kRingFlags + n), a = m(kRingAnim + n);
  reset(m);
  const uint16_t w = m(kWrite);
  m.set(kRingX + w, x);
  m.set(kRingY + w, y);
  m.set(kRingFlags + w, f);
  m.set(kRingAnim + w, a);
  m.set(kWrite, u16((w + 2) & 0x3F));
}

// The turn test on the character in $82.
inline void turn_test(Ram& m) {
  const uint16_t slot = m(kSlot), partner = u16(slot ^ 6);
  const uint16_t d = u16(m(kXPos + partner) - m(kXPos + slot));
  const bool partner_left = (d & 0x8000) != 0, flipped = (m(kOam + slot) & 0x4000) != 0;
  if (partner_left != flipped) m.orw(kFollowFlags, 0x0010);
}

// The turn, with the animation request's stand-in.
inline void turn(Ram& m) {
  if (!(m(kFollowFlags) & 0x0010)) return;
  m.set(kFollowFlags, u16(m(kFollowFlags) & ~0x0010));
  const uint16_t slot = m(kSlot), anim = m(kRequestedAnim + m(kCharIndex));
  if (m(kLevelType) == 3 || anim == 7 || anim == 0x56 || anim == 0x5A) {
    m.set(kOam + slot, u16(m(kOam + slot) ^ 0x4000));
  } else if (anim != 6) {
    m.set(kAnimAsked, 6);
    m.set(kAnimAskedCount, u16(m(kAnimAskedCount) + 1));
  }
}

inline void record_body(Ram& m) {
  const uint16_t x = m(kSlot), ci = m(kCharIndex);
  if (m(kStatus) & 0x0002) {
    m.set(kStatus, u16(m(kStatus) & ~0x0002));
    return;
  }
  m.set(wram::PartnerTrail_LeaderAnim, m(kRequestedAnim + ci));
  m.set(wram::PartnerTrail_LeaderXSpeed, m(wram::Sprite_XSpeed + x));
  m.set(wram::PartnerTrail_LeaderTargetXSpeed, m(wram::Sprite_TargetXSpeed + x));
  m.set(wram::PartnerTrail_LeaderSurfaceGap, m(kGap + x));
  if (m(kNewestX + x) == m(kXPos + x) && m(kNewestY + x) == m(kYPos + x)) return;
  const uint16_t y = m(kWrite);
  m.set(kNewestX + x, m(kXPos + x));
  m.set(kRingX + y, m(kXPos + x));
  m.set(kNewestY + x, m(kYPos + x));
  m.set(kRingY + y, m(kYPos + x));
  m.set(0x4C, u16((m(wram::Sprite_ContactFlags + x) & 0xFF) << 8));
  m.set(kRingAnim + y, m(kRequestedAnim + ci));
  const uint16_t f = u16((m(kCharFlags + ci) & 0x0004) | m(kTrailFlags + ci) | m(0x4C));
  m.set(kRingFlags + y, f);
  m.set(kTrailFlags + ci, u16(f & 0xFFFE));
  m.set(kWrite, u16((y + 2) & 0x3F));
  if (m(kWrite) == m(kRead)) {
    m.set(kRead, u16((m(kRead) + 2) & 0x3F));
    m.orw(kFollowFlags, 0x0001);
    m.set(kStepTimer, 3);
  }
  if (m(kWrite) == m(kMark)) m.set(kMark, 0xFFFF);
}

inline void record(Ram& m) {
  const uint16_t x = leader_slot(m);
  m.set(kSlot, x);
  m.set(kCharIndex, u16(x - 2));
  if (m(kState + x) != 0x19) {
    record_body(m);
    return;
  }
  m.orw(kCharFlags + x, 0x0004);
  m.set(kYPos + x, u16(m(kYPos + x) - 0x10));
  record_body(m);
  m.set(kYPos + x, u16(m(kYPos + x) + 0x10));
}

// The first half shared by the positioning and playback steps: the follower
// onto the entry at the read index, the turn test when the newest entry
// lies elsewhere in X. Returns the newest entry's X offset ($76).
inline uint16_t place(Ram& m) {
  const uint16_t i = m(kRead) & 0x3F, x = m(kSlot);
  m.set(kNewestX + x, m(kXPos + x));
  m.set(kNewestY + x, m(kYPos + x));
  m.set(kXPos + x, m(kRingX + i));
  m.set(kYPos + x, m(kRingY + i));
  m.set(kFollowAnim, m(kRingAnim + i));
  m.set(kTrailFlags + m(kCharIndex), m(kRingFlags + i));
  const uint16_t d = u16(m(kRingX + newest(m)) - m(kXPos + x));
  m.set(kTurnOffset, d);
  if (d != 0) turn_test(m);
  return d;
}

inline void playback(Ram& m) {
  const uint16_t d76 = place(m), x = m(kSlot);
  // The probe's stand-in: $4C the probed X, the surface the programmed gap
  // above the actor.
  m.set(0x4C, m(kXPos + x));
  m.set(kProbeCount, u16(m(kProbeCount) + 1));
  const uint16_t gap = m(kProbeGap);
  m.set(kGap + x, gap);
  const uint16_t next = u16((m(kRead) + 2) & 0x3F);
  if (gap != 0) {
    if (next == m(kWrite)) return;
    m.set(kRead, next);
    m.orw(kFollowFlags, 0x0002);
    return;
  }
  const uint16_t d = (d76 & 0x8000) ? u16(-d76) : d76;
  const uint16_t flags = m(kFollowFlags);
  bool advance = false;
  if (flags & 0x0020) {
    m.set(kFollowFlags, u16(flags & ~0x0020));
    advance = true;
  } else if (flags & 0x0008) {
    if (d >= 28) {
      advance = true;
    } else {
      m.set(kFollowFlags, u16(flags & ~0x0008));
    }
  } else if (d >= 28) {
    m.orw(kFollowFlags, 0x0008);
  }
  if (!advance || next == m(kWrite)) return;
  m.set(kRead, next);
  m.orw(kFollowFlags, 0x0004);
  m.set(kStepTimer, 3);
}

inline bool negative(uint16_t v) { return (v & 0x8000) != 0; }

inline void loop_cut(Ram& m) {
  const uint16_t mark = m(kMark);
  if (negative(mark)) return;
  const uint16_t x = newest(m), read = m(kRead), write = m(kWrite);
  if (m(kRingX + mark) != m(kRingX + x) || m(kRingY + mark) != m(kRingY + x)) return;
  const bool after_read = negative(u16(read - mark));
  bool cut;
  if (!negative(u16(x - read))) {
    cut = negative(u16(mark - write)) && after_read;
  } else {
    cut = negative(u16(mark - write)) || after_read;
  }
  if (cut) m.set(kWrite, mark);
}

// ---- running the routines ----

class PartnerTrailTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kTrailRoutines);
  }

  static void place_all(DiffHarness& d, const std::string& extra) {
    d.place(qel_listing::player_main_trail_playback);
    d.place(qel_listing::player_main_trail_record);
    d.place(qel_listing::player_main_trail_reset);
    d.place(qel_listing::player_main_trail_turn);
    d.place(callee_stubs());
    if (!extra.empty()) d.place(extra);
  }

  // The routine at `entry` through its bodies, against the same image run
  // wholly by the interpreter; both must agree.
  MachineOutcome run(uint32_t entry, const Scene& s, uint8_t kind = kCallKindJsr,
                     const std::function<void(CpuState&)>& regs = {}, const std::string& extra = "") {
    place_all(h, extra);
    return boot_test::run_against_code(
        h, [extra](DiffHarness& d) { place_all(d, extra); },
        [s, regs](CpuState& st) {
          s.apply();
          if (regs) regs(st);
        },
        entry, {.call_kind = kind});
  }

  // The same run; every watched word ends as `model` leaves the scene's
  // words. Then once more from work RAM filled with the pattern: the
  // watched words end as the model says and nothing else changes.
  MachineOutcome run_as_model(uint32_t entry, const Scene& s, const std::function<void(Ram&)>& model,
                              uint8_t kind = kCallKindJsr, const std::function<void(CpuState&)>& regs = {}) {
    const MachineOutcome o = run(entry, s, kind, regs);
    Ram m = s.ram();
    model(m);
    expect_model(o, m);
    place_all(h, "");
    const MachineOutcome p = boot_test::run_against_code(
        h, [](DiffHarness& d) { place_all(d, ""); },
        [s, regs](CpuState& st) {
          s.apply();
          if (regs) regs(st);
        },
        entry, {.call_kind = kind, .patterned = true});
    expect_model(p, m);
    EXPECT_EQ(qel_test::undeclared_changes(h, p, watched_changes()), "");
    return o;
  }

  // The watched words (those the model states) as the only changes.
  static qel_test::DeclaredChanges watched_changes() {
    qel_test::DeclaredChanges d;
    for (const uint16_t a : watched()) d.results.push_back(qel_test::wram_cells(a));
    return d;
  }

  // The follower in `slot` as the placement leaves it: at the entry's X and
  // Y, the newest entry's `x` and `y` kept, the follow animation `anim` and
  // the trail flags `flags` asked for.
  static void expect_follower_placed(const MachineOutcome& o, uint16_t slot, uint16_t entry_x, uint16_t entry_y,
                                     uint16_t x, uint16_t y, uint16_t anim, uint16_t flags) {
    EXPECT_EQ(qel_test::word(o, u16(kXPos + slot)), entry_x);
    EXPECT_EQ(qel_test::word(o, u16(kYPos + slot)), entry_y);
    EXPECT_EQ(qel_test::word(o, u16(kNewestX + slot)), x);
    EXPECT_EQ(qel_test::word(o, u16(kNewestY + slot)), y);
    EXPECT_EQ(qel_test::word(o, kFollowAnim), anim);
    EXPECT_EQ(qel_test::word(o, u16(kTrailFlags + slot - 2)), flags);
  }

  // Frame deadlines at the given offsets end as the whole interpreted run;
  // the first cut (offset 0) yields at the routine's entry.
  void expect_cuts(uint32_t entry, const Scene& s, uint8_t kind, const std::vector<uint64_t>& offsets,
                   const std::string& extra = "") {
    place_all(h, extra);
    h.on_start([s](CpuState&) { s.apply(); });
    qel_test::RunOptions options;
    options.call_kind = kind;
    options.max_frames = 64;
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, entry, offsets, options);
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, entry);
  }
};

// A follower on the trail: its slot, position and flip, the ring's read and
// write indexes with the entry at the read index (its position, flags and
// animation) and the newest entry's X, the partner's X and the follower
// flags.
struct TrailFollower {
  uint16_t slot = 4, x = 0x0100, y = 0x0080, oam = 0x0000, read = 0x0006, write = 0x0010;
  uint16_t entry_x = 0x0120, entry_y = 0x0088, newest_x = 0x0180, partner_x = 0x0300, flags = 0x0000;
  uint16_t entry_flags = 0x0204, entry_anim = 0x0033;
  Scene scene() const {
    Scene s;
    const uint16_t i = read & 0x3F, n = u16((write - 2) & 0x3F);
    s.set(kSlot, slot).set(kCharIndex, u16(slot - 2));
    s.set(u16(kXPos + slot), x).set(u16(kYPos + slot), y).set(u16(kOam + slot), oam);
    s.set(u16(kXPos + (slot ^ 6)), partner_x);
    s.set(kRead, read).set(kWrite, write).set(kFollowFlags, flags);
    s.set(u16(kRingX + n), newest_x);
    s.set(u16(kRingX + i), entry_x).set(u16(kRingY + i), entry_y);
    s.set(u16(kRingFlags + i), entry_flags).set(u16(kRingAnim + i), entry_anim);
    return s;
  }
};

}  // namespace trail_fixture

// The same runs with the real slot of the character under control
// ($80:9B9C) in place of its stand-in: its listing placed over the stub in
// both images, its bodies in the table.
#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"

namespace trail_fixture {

inline const qel_test::RoutineRow kRealSlotRoutines[] = {
#include "game/camera/camera_player_slot.routine_rows.inc"
};

class PartnerTrailWithRealSlotTest : public PartnerTrailTest {
 protected:
  void SetUp() override {
    PartnerTrailTest::SetUp();
    qel_test::add_routines(h, kRealSlotRoutines);
  }
  static void place_real(DiffHarness& d) {
    place_all(d, "");
    d.place(qel_listing::camera_player_slot);
  }
  MachineOutcome run_real(uint32_t entry, const Scene& s, uint8_t kind,
                          const std::function<void(CpuState&)>& regs = {}) {
    place_real(h);
    return boot_test::run_against_code(
        h, place_real,
        [s, regs](CpuState& st) {
          s.apply();
          if (regs) regs(st);
        },
        entry, {.call_kind = kind});
  }
  MachineOutcome run_real_as_model(uint32_t entry, const Scene& s, const std::function<void(Ram&)>& model,
                                   uint8_t kind, const std::function<void(CpuState&)>& regs = {}) {
    const MachineOutcome o = run_real(entry, s, kind, regs);
    Ram m = s.ram();
    model(m);
    expect_model(o, m);
    return o;
  }
};

}  // namespace trail_fixture
