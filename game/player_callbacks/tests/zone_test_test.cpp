// The level zone test on synthetic zone lists at the three list addresses:
// the level rows that choose a list, the motion against the ground's side,
// the entry bounds (X end exclusive, Y minimum inclusive), overlapping
// entries where the first X match decides, the end mark after an entry,
// and comparisons by the sign of the difference. Every run is the body
// against the interpreter on the same image; the expected carry and DP $4C
// come from a model of the stated search over the same lists.
#include "game/player_callbacks/tests/hooks_fixture.h"

#include <optional>

namespace {

using namespace hooks_fixture;

constexpr uint32_t kZoneTest = 0xBE92FD;
constexpr uint16_t kListA = 0x93AB, kListB = 0x9407, kListC = 0x942D;
constexpr uint16_t kUnwritten = 0x5555;

struct Zone {
  uint16_t y_min, x_start, x_end;
};
struct List {
  uint16_t at;
  std::vector<Zone> zones;
  std::vector<uint16_t> after;  // the words behind the last entry, the end mark first
};

const List kLists[] = {
    {kListA, {{0x0100, 0x0200, 0x0280}, {0x0050, 0x0240, 0x0300}, {0x0000, 0x1000, 0x1100}}, {0xFFFF}},
    // One entry: what follows the end mark would hold if it were read.
    {kListB, {{0x0200, 0x0400, 0x0500}}, {0xFFFF, 0x0000, 0x7FFF}},
    // Negative bounds, and a first word with bit 15 set that is still read.
    {kListC, {{0xFF00, 0xFF80, 0x0080}}, {0x8000}},
};

std::string list_source() {
  std::string s;
  for (const List& l : kLists) {
    s += "org $BE:" + hex4(l.at) + "\n";
    for (const Zone& z : l.zones) s += "dw $" + hex4(z.y_min) + ", $" + hex4(z.x_start) + ", $" + hex4(z.x_end) + "\n";
    for (const uint16_t w : l.after) s += "dw $" + hex4(w) + "\n";
  }
  return s;
}

bool negative(uint16_t v) { return (v & 0x8000) != 0; }

std::optional<uint16_t> list_for(uint16_t type, uint16_t level) {
  const auto in = [level](std::initializer_list<uint16_t> set) {
    for (const uint16_t n : set) {
      if (n == level) return true;
    }
    return false;
  };
  if (type == 0 && in({0x0D, 0x1D, 0x71, 0x72, 0x73, 0x74, 0x75})) return kListA;
  if (type == 7 && in({0x40, 0x44, 0x8F, 0x90, 0x91})) return kListB;
  if (type == 7 && in({0x41, 0x45, 0x92, 0x93})) return kListC;
  return std::nullopt;
}

struct Scene {
  uint16_t type = 0, level = 0x0D, slot = 2;
  uint16_t x_speed = 0x0100, ground = 0x0080, x = 0x0200, y = 0x0100;
};

struct Result {
  bool inside;
  uint16_t dp4c;
};

// The stated search: the first entry whose X range holds decides by its Y
// minimum; the list ends where the word after an entry has bit 15 set.
Result model(const Scene& s) {
  const std::optional<uint16_t> at = list_for(s.type, s.level);
  if (!at) return {false, kUnwritten};
  if (s.x_speed == 0) return {false, *at};
  if (((s.ground & 0x80) != 0) == negative(s.x_speed)) return {false, *at};
  for (const List& l : kLists) {
    if (l.at != *at) continue;
    for (size_t i = 0; i < l.zones.size(); ++i) {
      const Zone& z = l.zones[i];
      const bool x_holds =
          !negative(static_cast<uint16_t>(s.x - z.x_start)) && negative(static_cast<uint16_t>(s.x - z.x_end));
      if (x_holds) return {!negative(static_cast<uint16_t>(s.y - z.y_min)), *at};
      const uint16_t next = i + 1 < l.zones.size() ? l.zones[i + 1].y_min : l.after.front();
      if (negative(next)) break;
    }
  }
  return {false, *at};
}

void apply(const Scene& s, CpuState& st) {
  set16(wram::Level_Type, s.type);
  set16(wram::Level_Number, s.level);
  set16(wram::Sprite_CurrentSlot, s.slot);
  set16(wram::Scratch4C, kUnwritten);
  set16(wram::Sprite_XSpeed + s.slot, s.x_speed);
  set16(wram::Sprite_SlopeFlags + s.slot, s.ground);
  set16(wram::Sprite_XPos + s.slot, s.x);
  set16(wram::Sprite_YPos + s.slot, s.y);
  st.db = 0xBE;
  st.x = 0x0030;
  st.flag_c = 1;
}

struct Case {
  const char* name;
  Scene scene;
  bool inside;  // stated outright, besides the model
};

const Case kCases[] = {
    {"type 1 has no zones", {.type = 1}, false},
    {"type 0, level $0D, standing still", {.x_speed = 0}, false},
    {"type 0, level $0D, inside the first entry", {}, true},
    {"type 0, level $1D", {.level = 0x1D}, true},
    {"type 0, level $75", {.level = 0x75, .slot = 4}, true},
    {"type 0, level $71", {.level = 0x71}, true},
    {"type 0, level $76 has no zones", {.level = 0x76}, false},
    {"type 0, level $70 has no zones", {.level = 0x70}, false},
    {"type 7, level $0D has no zones", {.type = 7}, false},
    {"X end is exclusive, the next entry is below", {.x = 0x0280, .y = 0x0040}, false},
    {"X end of the first entry falls to the second", {.x = 0x0280, .y = 0x0050}, true},
    {"last X of the first entry", {.x = 0x027F}, true},
    {"one left of the first entry", {.x = 0x01FF, .y = 0x0800}, false},
    {"one below the Y minimum", {.y = 0x00FF}, false},
    {"overlap: the first entry's Y minimum decides", {.x = 0x0260, .y = 0x0060}, false},
    {"overlap: above both minimums", {.x = 0x0260, .y = 0x0100}, true},
    {"third entry", {.x = 0x1050, .y = 0x0000}, true},
    {"past the last entry", {.x = 0x1100}, false},
    {"moving right over ground facing the same way", {.ground = 0x0000}, false},
    {"moving left over ground of the other side", {.x_speed = 0xFF00, .ground = 0x0000}, true},
    {"moving left over ground facing the same way", {.x_speed = 0xFF00, .ground = 0x00FF}, false},
    {"only the low byte of the ground word counts", {.ground = 0x8000}, false},
    {"type 7, level $40, one-entry list", {.type = 7, .level = 0x40, .x = 0x0400, .y = 0x0200}, true},
    {"type 7, level $91, below", {.type = 7, .level = 0x91, .x = 0x04FF, .y = 0x01FF}, false},
    {"type 7, level $8F, nothing read behind the end mark", {.type = 7, .level = 0x8F, .x = 0x0600, .y = 0x0300}, false},
    {"type 7, level $45, negative bounds by sign", {.type = 7, .level = 0x45, .x = 0xFFF0, .y = 0x0000}, true},
    {"type 7, level $93, at the negative X start", {.type = 7, .level = 0x93, .x = 0xFF80, .y = 0xFF00}, true},
    {"type 7, level $41, below a negative minimum", {.type = 7, .level = 0x41, .x = 0x0000, .y = 0xFEFF}, false},
    {"type 7, level $92, a large X is not inside", {.type = 7, .level = 0x92, .x = 0x8000, .y = 0x0000}, false},
};

class ZoneTest : public HooksTestWith<list_source> {};

TEST_F(ZoneTest, CarryTellsInsideAZoneWhileMovingAgainstTheGround) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Scene s = c.scene;
    const MachineOutcome o = run(kZoneTest, [s](CpuState& st) { apply(s, st); }, kCallKindJsr);
    const Result r = model(s);
    EXPECT_EQ(r.inside, c.inside) << "the model disagrees with the case";
    EXPECT_EQ(o.flag_c, c.inside ? 1 : 0);
    EXPECT_EQ(at(o, wram::Scratch4C), r.dp4c);
    // From the pattern nothing changes but "direct-page word $4C = the list
    // address when the level has one"; the answer is the carry.
    expect_declared(kZoneTest, [s](CpuState& st) { apply(s, st); }, {.results = {qel_test::dp_cells(0x4C)}},
                    kCallKindJsr);
  }
}

TEST_F(ZoneTest, DeadlineCutsEndAsTheWholeRun) {
  for (const Case& c : {kCases[0], kCases[10], kCases[17], kCases[24], kCases[25]}) {
    SCOPED_TRACE(c.name);
    const Scene s = c.scene;
    expect_cuts(kZoneTest, [s](CpuState& st) { apply(s, st); }, kCallKindJsr);
  }
}

}  // namespace
