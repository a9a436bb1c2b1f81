// The enemy spawn barrel (type 0x4C) run frame after frame through its type
// main in a synthetic level against a scripted player: the spawn check with
// its distance and count limits, the effect actor and its sound, the script
// step with its records, releases and jump records, the shared delay
// counter, the knock by a thrown object and the knocked-away fall; and the
// animation spawn step. Every frame runs through the bodies and the
// interpreter, which must agree; the barrel's fields, the actors it puts
// out and the calls are checked against a model worked out here from the
// barrel's description.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "game/enemies/enemies_spawn_barrel.bodies.h"
#include "game/enemies/enemies_spawn_barrel.image.h"
#include "game/enemies/tests/vultra_weather_fixture.h"
#include "game/tests/dispatch_records.h"

namespace spawn_barrel_test {
namespace {

using vultra_weather::Call;
using vultra_weather::field;
using vultra_weather::Level;
using qel_test::MachineOutcome;

const qel_test::RoutineRow kRows[] = {
#include "game/enemies/enemies_spawn_barrel.routine_rows.inc"
};

constexpr uint32_t kMain = 0xBF8403, kAnimSpawn = 0xB695CB;
constexpr uint16_t kBarrel = 0x08;
// The state numbers as the state table the tests place orders them.
constexpr uint16_t kChecking = 0, kStepping = 1, kKnocked = 2;

// The offset tables of the test image, by direction: {X, Y}.
constexpr std::array<std::array<int16_t, 2>, 4> kEnemyOffsets = {{{0x10, 0x08}, {-0x10, 0x20}, {0, -0x18}, {0x20, 0}}};
constexpr std::array<std::array<int16_t, 2>, 4> kEffectOffsets = {{{4, 0x10}, {-4, 0x30}, {8, -8}, {-0x10, 2}}};
constexpr uint16_t kTemplates[] = {0x8D3F, 0x8D55, 0x8D6B, 0x8D81};
constexpr uint16_t kReleases[] = {0x986B, 0x987B, 0x988B, 0x989B};

// A script record.
struct Record {
  uint16_t routine, delay, speed;
};

// The actors of the level as the barrel and the spawns leave them.
struct Actor {
  uint16_t type = 0, source = 0, x = 0, y = 0, yspeed = 0, attr = 0, target_x = 0;
};
struct World {
  std::map<uint16_t, Actor> slots;  // by slot offset
  uint16_t state = kChecking, counter = 0, record = 0, flags = 0, speed = 0, hit = 0, mask = 0x0040,
           yspeed = 0, oamz = 0, x = 0x0400, y = 0x0100;
  bool freed = false;
};

class Model {
 public:
  std::map<uint16_t, Record> records;  // by address in bank $B6
  World w;
  std::vector<Call> log;
  bool no_slot = false;

  uint16_t spawn(uint16_t first, uint16_t end) {
    if (no_slot) return 0;
    for (uint16_t s = first; s < end; s += 2) {
      if (w.slots[s].type == 0) {
        Actor& a = w.slots[s];
        a.type = vultra_weather::kSpawnedType;
        a.source = 0x8000;
        a.yspeed = vultra_weather::kTemplateYSpeed;
        a.attr = vultra_weather::kTemplateAttr;
        return s;
      }
    }
    return 0;
  }
  uint16_t dir() const { return w.flags & 3; }
  void release(uint16_t routine) {
    const uint16_t* r = std::find(std::begin(kReleases), std::end(kReleases), routine);
    log.push_back({vultra_weather::kSpawnLow, kTemplates[r - std::begin(kReleases)]});
    const uint16_t s = spawn(0x02, 0x1E);
    if (!s) return;
    Actor& a = w.slots[s];
    a.x = static_cast<uint16_t>(w.x + kEnemyOffsets[dir()][0]);
    a.y = static_cast<uint16_t>(w.y + kEnemyOffsets[dir()][1]);
    a.target_x = w.speed;
    a.attr = static_cast<uint16_t>((a.attr & ~0x4000) | ((w.speed & 0x8000) ? 0x4000 : 0));
    if (dir() == 1 || dir() == 2) a.yspeed = 0;
    if (dir() == 3) a.yspeed = 1;
  }
  void frame(uint16_t player_x) {
    log.clear();
    if (w.state == kKnocked) {
      log.push_back({vultra_weather::kMovement, 0x0064});
      log.push_back({vultra_weather::kAnimAdvance, 0});
      log.push_back({vultra_weather::kWindowFree, 0});
      return;
    }
    log.push_back({vultra_weather::kSolidBody, 0});
    if (w.hit == 0x0020) {
      w.hit = 0;
      w.mask = 0;
      w.state = kKnocked;
      w.yspeed = 0x0600;
      w.oamz = 0x00F4;
      log.push_back({vultra_weather::kAnimStart, 0x0156});
      return;
    }
    --w.counter;
    const bool expired = w.counter & 0x8000;
    if (w.state == kChecking) {
      if (!expired) {
        log.push_back({vultra_weather::kKeepAlive, 0});
        return;
      }
      uint16_t d = static_cast<uint16_t>(player_x - w.x);
      if (d & 0x8000) d = static_cast<uint16_t>(-d);
      bool held = (static_cast<uint16_t>(d - 0x30) & 0x8000) != 0;
      if (!held) {
        int count = 0;
        for (uint16_t s = 6; s <= 28; s += 2) {
          if (w.slots[s].type != 0 && w.slots[s].source == 0x8000) ++count;
        }
        held = count >= 3;
      }
      if (!held) {
        w.flags &= 0x7FFF;
        w.state = kStepping;
        log.push_back({vultra_weather::kSpawnHigh, 0x89ED});
        const uint16_t s = spawn(0x1E, 0x34);
        if (!s) {
          held = true;
        } else {
          Actor& e = w.slots[s];
          e.x = static_cast<uint16_t>(w.x + kEffectOffsets[dir()][0]);
          e.y = static_cast<uint16_t>(w.y + kEffectOffsets[dir()][1]);
          if (dir() == 1) e.yspeed = static_cast<uint16_t>(-e.yspeed);
          log.push_back({vultra_weather::kSound, 0x0026});
        }
      }
      if (held) w.flags |= 0x8000;
      w.counter = 0x0010;
      return;
    }
    if (!expired) return;
    const Record r = records.at(w.record);
    w.speed = r.speed;
    w.counter = r.delay;
    if (!(w.flags & 0x8000)) release(r.routine);
    uint16_t next = static_cast<uint16_t>(w.record + 6);
    if (records.at(next).routine == 0) next = records.at(next).delay;
    w.record = next;
    w.state = kChecking;
  }
};

// The A values of the logged calls whose A is part of the behaviour.
std::vector<Call> meaningful(const std::vector<Call>& in) {
  return vultra_weather::without_a_of(in, {vultra_weather::kSolidBody, vultra_weather::kAnimAdvance,
                                           vultra_weather::kKeepAlive, vultra_weather::kWindowFree});
}

class SpawnBarrelTest : public ::testing::Test {
 protected:
  Level level{qel_listing::enemies_spawn_barrel, kRows};
  Model model;
  uint16_t player_x = 0x0300;

  void SetUp() override {
    level.slot = kBarrel;
    level.table(0xB696F0, {0x96F6, 0x97A6, 0x980A});
    std::vector<uint16_t> enemy, effect;
    for (int d = 0; d < 4; ++d) {
      for (int k = 0; k < 2; ++k) {
        enemy.push_back(static_cast<uint16_t>(kEnemyOffsets[d][k]));
        effect.push_back(static_cast<uint16_t>(kEffectOffsets[d][k]));
      }
    }
    level.table(0xB6984B, enemy);
    level.table(0xB6985B, effect);
    level.before_each([this] {
      Level::set_field(wram::Sprite_XPos, vultra_weather::kPlayer, player_x);
      Level::set_field(wram::Sprite_HitEvent, kBarrel, model.w.hit);
      Level::set16(vultra_weather::kNoSlot, model.no_slot ? 1 : 0);
    });
  }
  // The script records at `address` in bank $B6 (bank $B5 holds other
  // words at the same place, so a read in another data bank would show).
  void script(uint16_t address, const std::vector<Record>& records) {
    std::vector<uint16_t> words, other;
    for (size_t i = 0; i < records.size(); ++i) {
      const Record& r = records[i];
      model.records[static_cast<uint16_t>(address + 6 * i)] = r;
      words.insert(words.end(), {r.routine, r.delay, r.speed});
      other.insert(other.end(), {0x986B, 0x0000, 0x0000});
    }
    level.table(0xB60000u | address, words);
    level.table(0xB50000u | address, other);
  }
  // The first frame's picture from the model's world.
  void start() {
    // The player and the barrel hold their slots.
    model.w.slots[vultra_weather::kPlayer].type = 0x0001;
    model.w.slots[kBarrel].type = 0x004C;
    const World w = model.w;
    level.start([w] {
      Level::set_field(wram::Sprite_Type, kBarrel, 0x004C);
      Level::set_field(wram::Sprite_Source, kBarrel, 0x0012);
      Level::set_field(wram::Sprite_XPos, kBarrel, w.x);
      Level::set_field(wram::Sprite_YPos, kBarrel, w.y);
      Level::set_field(wram::Sprite_State, kBarrel, w.state);
      Level::set_field(wram::Sprite_Var13E9, kBarrel, w.counter);
      Level::set_field(wram::Sprite_Var1375, kBarrel, w.record);
      Level::set_field(wram::Sprite_Var1491, kBarrel, w.flags);
      Level::set_field(wram::Sprite_Var14C5, kBarrel, w.speed);
      Level::set_field(wram::Sprite_Var11A1, kBarrel, w.mask);
      Level::set_field(wram::Sprite_YSpeed, kBarrel, w.yspeed);
      Level::set_field(wram::Sprite_CurrentOamZ, kBarrel, w.oamz);
      for (const auto& [s, a] : w.slots) {
        if (s == kBarrel) continue;
        Level::set_field(wram::Sprite_Type, s, a.type);
        Level::set_field(wram::Sprite_Source, s, a.source);
      }
    });
  }
  void expect_world(const MachineOutcome& o) {
    const World& w = model.w;
    EXPECT_EQ(field(o, wram::Sprite_State, kBarrel), w.state);
    EXPECT_EQ(field(o, wram::Sprite_Var13E9, kBarrel), w.counter);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, kBarrel), w.record);
    EXPECT_EQ(field(o, wram::Sprite_Var1491, kBarrel), w.flags);
    EXPECT_EQ(field(o, wram::Sprite_Var14C5, kBarrel), w.speed);
    EXPECT_EQ(field(o, wram::Sprite_HitEvent, kBarrel), w.hit);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, kBarrel), w.mask);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, kBarrel), w.yspeed);
    EXPECT_EQ(field(o, wram::Sprite_CurrentOamZ, kBarrel), w.oamz);
    EXPECT_EQ(field(o, wram::Sprite_XPos, kBarrel), w.x);
    EXPECT_EQ(field(o, wram::Sprite_YPos, kBarrel), w.y);
    for (const auto& [s, a] : w.slots) {
      if (a.type != vultra_weather::kSpawnedType) continue;
      SCOPED_TRACE(testing::Message() << "slot offset " << s);
      EXPECT_EQ(field(o, wram::Sprite_Type, s), a.type);
      EXPECT_EQ(field(o, wram::Sprite_XPos, s), a.x);
      EXPECT_EQ(field(o, wram::Sprite_YPos, s), a.y);
      EXPECT_EQ(field(o, wram::Sprite_YSpeed, s), a.yspeed);
      EXPECT_EQ(field(o, wram::Sprite_OamAttr, s), a.attr);
      EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, s), a.target_x);
    }
  }
  MachineOutcome frame() {
    const MachineOutcome o = level.frame(kMain);
    model.frame(player_x);
    expect_world(o);
    EXPECT_EQ(meaningful(vultra_weather::calls(o)), model.log);
    return o;
  }
  int spawned() const {
    int n = 0;
    for (const auto& [s, a] : model.w.slots) n += a.type == vultra_weather::kSpawnedType;
    return n;
  }
};

TEST(SpawnBarrelLayout, EveryRoutineHasItsBodyAndItsDispatchRecord) {
  qel_test::expect_m0x0_records(kRows);
  EXPECT_EQ(std::size(kRows), 13u);
}

// The barrel releases enemies by its script, opens with its effect and can
// be knocked away: a player that stands off, comes too close, stands off
// again, stomps it (event 1 stays on it, no effect) and knocks it with a
// thrown object; the script loops through its jump record, and the count
// of code-spawned actors in slots 3-14 holds the spawns back.
TEST_F(SpawnBarrelTest, ReleasesByItsScriptOpensWithItsEffectAndIsKnockedAway) {
  script(0xC100, {{0x986B, 5, 0x0180}, {0x987B, 3, 0xFE80}, {0x0000, 0xC100, 0x7777}});
  model.w.counter = 2;
  model.w.record = 0xC100;
  model.w.flags = 0x0001;
  start();
  // The first frame from work RAM filled with the pattern: nothing changes
  // but the barrel's words, which the model follows on every frame.
  {
    std::vector<qel_test::Cells> barrel;
    for (const uint16_t base : {wram::Sprite_State, wram::Sprite_Var13E9, wram::Sprite_Var1375, wram::Sprite_Var1491,
                                wram::Sprite_Var14C5, wram::Sprite_HitEvent, wram::Sprite_Var11A1, wram::Sprite_YSpeed,
                                wram::Sprite_CurrentOamZ, wram::Sprite_XPos, wram::Sprite_YPos}) {
      barrel.push_back(qel_test::field_cells(base, kBarrel));
    }
    qel_test::expect_declared_changes(level.h, kMain, {.results = barrel}, {.call_kind = kCallKindJsl});
  }
  std::set<uint16_t> states;
  int released_max = 0, held_frames = 0;
  for (int f = 0; f < 120 && !model.w.freed; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    player_x = (f >= 30 && f < 60) ? 0x03D1 : 0x0300;  // 47 pixels away for a while
    if (f == 80) model.w.hit = 0x0001;                  // a stomp: stays, no effect
    if (f == 100) model.w.hit = 0x0020;                 // a thrown object
    if (f == 108) level.cell(vultra_weather::kOutside, 1);
    const MachineOutcome o = frame();
    states.insert(model.w.state);
    released_max = std::max(released_max, spawned());
    held_frames += (model.w.flags & 0x8000) != 0;
    if (f == 108) {
      EXPECT_EQ(field(o, wram::Sprite_Type, kBarrel), 0);
      model.w.freed = true;
    }
  }
  EXPECT_TRUE(model.w.freed);
  EXPECT_EQ(states, (std::set<uint16_t>{kChecking, kStepping, kKnocked}));
  EXPECT_GE(released_max, 5);
  EXPECT_GT(held_frames, 0);
}

// The distance limit: 48 pixels or more on either side spawns, 47 holds
// back (bit 15 set, the state kept); the counter gets 16 either way.
TEST_F(SpawnBarrelTest, PlayerAtFortyEightPixelsLetsItSpawnFortySevenHoldsItBack) {
  script(0xC100, {{0x986B, 5, 0}, {0x0000, 0xC100, 0}});
  const struct {
    int16_t distance;
    bool spawns;
  } cases[] = {{48, true}, {-48, true}, {47, false}, {-47, false}, {0, false}, {0x7FFF, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "distance " << c.distance);
    model = Model{};
    script(0xC100, {{0x986B, 5, 0}, {0x0000, 0xC100, 0}});
    model.w.record = 0xC100;
    model.w.flags = 0x0002;
    start();
    player_x = static_cast<uint16_t>(0x0400 + c.distance);
    const MachineOutcome o = frame();
    EXPECT_EQ(field(o, wram::Sprite_State, kBarrel), c.spawns ? kStepping : kChecking);
    EXPECT_EQ(field(o, wram::Sprite_Var1491, kBarrel), c.spawns ? 0x0002 : 0x8002);
    EXPECT_EQ(field(o, wram::Sprite_Var13E9, kBarrel), 0x0010);
    EXPECT_EQ(vultra_weather::called(o, vultra_weather::kSound), c.spawns);
  }
}

// The count limit: three code-spawned actors in slots 3-14 hold the spawn
// back, two do not; slots 1-2 and 15 on, and placed actors, do not count.
TEST_F(SpawnBarrelTest, ThreeCodeSpawnedActorsInSlotsThreeToFourteenHoldItBack) {
  const struct {
    std::vector<std::pair<uint16_t, uint16_t>> actors;  // slot offset, source
    bool spawns;
  } cases[] = {
      {{{6, 0x8000}, {12, 0x8000}, {28, 0x8000}}, false},
      {{{6, 0x8000}, {28, 0x8000}}, true},
      {{{2, 0x8000}, {4, 0x8000}, {6, 0x8000}, {10, 0x8000}}, true},
      {{{6, 0x8000}, {10, 0x8000}, {30, 0x8000}, {32, 0x8000}}, true},
      {{{6, 0x8000}, {10, 0x8000}, {12, 0x0040}}, true},
      {{{6, 0x8000}, {10, 0x8000}, {12, 0x8000}, {14, 0x8000}}, false},
  };
  for (const auto& c : cases) {
    model = Model{};
    script(0xC100, {{0x986B, 5, 0}, {0x0000, 0xC100, 0}});
    model.w.record = 0xC100;
    for (const auto& [s, source] : c.actors) model.w.slots[s] = Actor{0x0011, source};
    start();
    const MachineOutcome o = frame();
    EXPECT_EQ(field(o, wram::Sprite_State, kBarrel), c.spawns ? kStepping : kChecking);
    EXPECT_EQ(vultra_weather::called(o, vultra_weather::kSpawnHigh), c.spawns);
  }
}

// The direction: the effect's and the enemy's places by the two offset
// tables; direction 1 negates the effect's Y speed and zeroes the enemy's,
// 2 zeroes the enemy's, 3 gives it $0001, 0 leaves both as spawned. A
// negative record speed flips the enemy, 0 or positive does not.
TEST_F(SpawnBarrelTest, DirectionPlacesAndSpeedsTheEffectAndTheEnemy) {
  const struct {
    uint16_t dir, speed;
  } cases[] = {{0, 0x0100}, {1, 0xFF00}, {2, 0x0000}, {3, 0x8000}, {0x7FF1, 0x7FFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "direction word " << c.dir);
    model = Model{};
    script(0xC100, {{0x988B, 9, c.speed}, {0x0000, 0xC100, 0}});
    model.w.record = 0xC100;
    model.w.flags = c.dir;
    start();
    frame();  // the spawn check: the effect
    frame();  // the script step (the counter left at 16 runs out later)
    for (int f = 0; f < 16; ++f) frame();
    const uint16_t d = c.dir & 3;
    const Actor& effect = model.w.slots[0x1E];
    const Actor& enemy = model.w.slots[0x04];
    EXPECT_EQ(effect.x, static_cast<uint16_t>(0x0400 + kEffectOffsets[d][0]));
    EXPECT_EQ(effect.yspeed, d == 1 ? static_cast<uint16_t>(-vultra_weather::kTemplateYSpeed) : vultra_weather::kTemplateYSpeed);
    EXPECT_EQ(enemy.type, vultra_weather::kSpawnedType);
    EXPECT_EQ(enemy.y, static_cast<uint16_t>(0x0100 + kEnemyOffsets[d][1]));
    EXPECT_EQ(enemy.yspeed, d == 0 ? vultra_weather::kTemplateYSpeed : d == 3 ? 1 : 0);
    EXPECT_EQ(enemy.attr, (c.speed & 0x8000) ? (vultra_weather::kTemplateAttr | 0x4000) : vultra_weather::kTemplateAttr);
    EXPECT_EQ(enemy.target_x, c.speed);
  }
}

// Failures: no effect actor sets bit 15 with the state already 1, and the
// next record step loads the record's delay and speed and moves on without
// a release; no actor for the enemy consumes the record all the same.
TEST_F(SpawnBarrelTest, NoActorForTheEffectSkipsTheNextReleaseAndNoEnemyConsumesTheRecord) {
  script(0xC100, {{0x986B, 4, 0x0222}, {0x987B, 6, 0x0333}, {0x0000, 0xC100, 0}});
  model.w.record = 0xC100;
  model.no_slot = true;
  start();
  MachineOutcome o = frame();
  EXPECT_EQ(field(o, wram::Sprite_State, kBarrel), kStepping);
  EXPECT_EQ(field(o, wram::Sprite_Var1491, kBarrel), 0x8000);
  model.no_slot = false;
  for (int f = 0; f < 17; ++f) o = frame();
  EXPECT_EQ(field(o, wram::Sprite_Var1375, kBarrel), 0xC106);
  EXPECT_EQ(field(o, wram::Sprite_Var13E9, kBarrel), 4);
  EXPECT_EQ(field(o, wram::Sprite_Var14C5, kBarrel), 0x0222);
  EXPECT_FALSE(vultra_weather::called(o, vultra_weather::kSpawnLow));
  // The next try spawns; with no slot for the enemy the record is still used.
  for (int f = 0; f < 5; ++f) o = frame();
  EXPECT_EQ(field(o, wram::Sprite_State, kBarrel), kStepping);
  model.no_slot = true;
  for (int f = 0; f < 17; ++f) o = frame();
  EXPECT_TRUE(vultra_weather::called(o, vultra_weather::kSpawnLow));
  EXPECT_EQ(field(o, wram::Sprite_Var1375, kBarrel), 0xC100);  // through the jump record
  EXPECT_EQ(field(o, wram::Sprite_Var13E9, kBarrel), 6);
}

// A thrown object's hit on the frame the counter runs out knocks the barrel
// and skips that frame's step, after the solid body has run; other events
// stay and do nothing.
TEST_F(SpawnBarrelTest, HitOnTheExpiringFrameKnocksAndSkipsTheStep) {
  for (const uint16_t state : {kChecking, kStepping}) {
    for (const uint16_t event : {0x0020, 0x0001, 0x0004, 0x0040}) {
      SCOPED_TRACE(testing::Message() << "state " << state << " event " << event);
      model = Model{};
      script(0xC100, {{0x986B, 4, 0}, {0x0000, 0xC100, 0}});
      model.w.record = 0xC100;
      model.w.state = state;
      model.w.hit = event;
      start();
      const MachineOutcome o = frame();
      const std::vector<uint16_t> tags = vultra_weather::callees(o);
      ASSERT_FALSE(tags.empty());
      EXPECT_EQ(tags.front(), vultra_weather::kSolidBody);
      EXPECT_EQ(field(o, wram::Sprite_State, kBarrel), event == 0x20 ? kKnocked : state == kChecking ? kStepping : kChecking);
      EXPECT_EQ(field(o, wram::Sprite_HitEvent, kBarrel), event == 0x20 ? 0 : event);
      EXPECT_EQ(field(o, wram::Sprite_Var11A1, kBarrel), event == 0x20 ? 0 : 0x0040);
    }
  }
}

// The animation spawn step: +$0300 for an actor that is not flipped, $FD00
// for a flipped one, carry clear; no actor: carry set, nothing written.
TEST_F(SpawnBarrelTest, AnimationSpawnStepSendsTheActorSideways) {
  const struct {
    uint16_t attr;
    bool no_slot;
    uint16_t speed;
  } cases[] = {{0x0000, false, 0x0300}, {0x4000, false, 0xFD00}, {0xBFFF, false, 0x0300}, {0x4000, true, 0x9999}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "attr $" << c.attr);
    level.h.on_start([c](CpuState& cpu) {
      qel_test::set_wram16(0x7E0000 + wram::Sprite_CurrentSlot, kBarrel);
      qel_test::set_wram16(0x7E0000 + wram::Sprite_Type + kBarrel, 0x0033);
      qel_test::set_wram16(0x7E0000 + wram::Sprite_Type + vultra_weather::kPlayer, 0x0001);
      qel_test::set_wram16(0x7E0000 + wram::Sprite_OamAttr + kBarrel, c.attr);
      qel_test::set_wram16(0x7E0000 + wram::Sprite_XSpeed + 4, 0x9999);
      qel_test::set_wram16(0x7E0000 + vultra_weather::kNoSlot, c.no_slot ? 1 : 0);
      qel_test::clear_live_log();
      cpu.x = kBarrel;
    });
    const MachineOutcome o = qel_test::run_both(level.h, kAnimSpawn, {.call_kind = kCallKindJsl});
    EXPECT_EQ(o.flag_c, c.no_slot ? 1 : 0);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, 4), c.speed);
    EXPECT_EQ(vultra_weather::calls(o), (std::vector<Call>{{vultra_weather::kSpawnLow, 0x8CED}}));
  }
}

// Frame deadlines through a held spawn check, a spawn with its effect, a
// record step with its release, a jump record, a knock and the knocked
// fall: the same end state, yields only at the routines' known entries.
struct CutCase {
  uint16_t state, hit, x, record;
  std::set<uint32_t> must;
};
const CutCase kCutCases[] = {
    {kChecking, 0, 0x03F0, 0xC100, {0xB696F6, 0xB6981A}},
    {kChecking, 0, 0x0300, 0xC100, {0xB696F6, 0xB6981A, 0xB697EE}},
    {kStepping, 0, 0x0300, 0xC100, {0xB697A6, 0xB6987B, 0xB698DB, 0xB698AB}},
    {kStepping, 0, 0x0300, 0xC106, {0xB697A6, 0xB6989B}},
    {kChecking, 0x20, 0x0300, 0xC100, {0xB696F6, 0xB6981A}},
    {kKnocked, 0, 0x0300, 0xC100, {0xB6980A}},
};

class SpawnBarrelCutTest : public SpawnBarrelTest {
 protected:
  void cut(const CutCase& c) {
    const std::set<uint32_t> entries = {0xB695CB, 0xB696D2, 0xB696E6, 0xB696F6, 0xB697A6, 0xB697EE, 0xB6980A,
                                        0xB6981A, 0xB6986B, 0xB6987B, 0xB6988B, 0xB6989B, 0xB698AB, 0xB698DB};
    SCOPED_TRACE(testing::Message() << "state " << c.state << " record " << c.record);
    model = Model{};
    script(0xC100, {{0x987B, 4, 0xFF00}, {0x989B, 4, 0x0100}, {0x0000, 0xC100, 0}});
    model.w.state = c.state;
    model.w.hit = c.hit;
    model.w.record = c.record;
    model.w.flags = 3;
    player_x = c.x;
    start();
    level.expect_cuts(kMain, 0xB695CB, 0xB69905, entries, c.must);
  }
};

TEST_F(SpawnBarrelCutTest, DeadlineCutsInTheSpawnCheckYieldAtTheKnownEntries) {
  cut(kCutCases[0]);
  cut(kCutCases[1]);
}
TEST_F(SpawnBarrelCutTest, DeadlineCutsInTheScriptStepYieldAtTheKnownEntries) {
  cut(kCutCases[2]);
  cut(kCutCases[3]);
}
TEST_F(SpawnBarrelCutTest, DeadlineCutsInTheKnockAndTheKnockedFallYieldAtTheKnownEntries) {
  cut(kCutCases[4]);
  cut(kCutCases[5]);
}

}  // namespace
}  // namespace spawn_barrel_test
