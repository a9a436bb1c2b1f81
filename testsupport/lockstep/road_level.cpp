// The level of the road: the data its start and its frames read, in the
// formats the design states. One level number is used (kRoadLevel); the
// per-level tables get that level's entry.
#include "testsupport/lockstep/road.h"

namespace qel_lockstep {

namespace {

// Template commands by their number in the command table, which holds the
// interpreter's listed handlers in the listing's order: 0 ends a template,
// 1 starts an animation ($B5:80BC), 13 starts a player animation ($B5:81A3).
constexpr uint16_t kTemplateEnd = 0x8000;
constexpr uint16_t kTemplateAnimation = 0x8100;
constexpr uint16_t kTemplatePlayerAnimation = 0x8D00;

// A spawn template (bank $B5): field stores (+0 base, +2 value), the start
// of an animation (every actor's animation starts with its template), then
// the end command.
std::vector<uint8_t> spawn_template(std::initializer_list<std::pair<uint16_t, uint16_t>> stores,
                                    uint16_t animation_command = kTemplateAnimation, uint16_t animation = 1) {
  std::vector<uint8_t> t;
  auto word = [&t](uint16_t w) {
    t.push_back(static_cast<uint8_t>(w));
    t.push_back(static_cast<uint8_t>(w >> 8));
  };
  for (const auto& [base, value] : stores) {
    word(base);
    word(value);
  }
  word(animation_command);
  word(animation);
  word(kTemplateEnd);
  return t;
}

void put_words(Cartridge& cart, uint32_t address, const std::vector<uint16_t>& words, const std::string& what) {
  std::vector<uint8_t> bytes;
  for (uint16_t w : words) bytes.insert(bytes.end(), {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)});
  cart.put(address, bytes, what);
}

// The level's layout (the 14 layout tables of $81:8B94-$81:8C65 all name it):
// a column-major metatile map of 128 columns of 16 metatiles, open above a
// floor of metatile 1 from map row 12 down, with a ledge and a pit, and the
// metatile definitions in the same bank (a column-major layout reads both
// there and leaves the definitions' bank, 0 = $80, in the data bank).
constexpr uint32_t kMap = 0xC30000;
constexpr uint32_t kMetatiles = 0xC38000;
constexpr int kMapColumns = 128;
constexpr uint32_t kAttributes = 0xC40000;

void place_layout(Cartridge& cart) {
  std::vector<uint16_t> map;
  for (int column = 0; column < kMapColumns; ++column) {
    const int floor = (column >= 40 && column < 48) ? 10 : 12;  // a ledge
    const bool pit = column >= 70 && column < 73;
    for (int row = 0; row < 16; ++row) map.push_back(row >= floor && !pit ? 0x0001 : 0x0000);
  }
  put_words(cart, kMap, map, "level map");
  std::vector<uint16_t> metatiles(16, 0x0000);
  for (int i = 0; i < 16; ++i) metatiles.push_back(static_cast<uint16_t>(0x0001 + (i & 3)));
  put_words(cart, kMetatiles, metatiles, "level metatiles");
  std::vector<uint8_t> maps, definitions, attributes;
  std::vector<uint16_t> tilemaps, counts, scans;
  for (int layout = 0; layout < 14; ++layout) {
    maps.insert(maps.end(), {static_cast<uint8_t>(kMap), static_cast<uint8_t>(kMap >> 8), static_cast<uint8_t>(kMap >> 16)});
    definitions.insert(definitions.end(), {static_cast<uint8_t>(kMetatiles), static_cast<uint8_t>(kMetatiles >> 8), 0x00});
    attributes.insert(attributes.end(), {static_cast<uint8_t>(kAttributes), static_cast<uint8_t>(kAttributes >> 8),
                                         static_cast<uint8_t>(kAttributes >> 16)});
    tilemaps.push_back(0x6000);
    counts.push_back(0x0002);
    scans.push_back(0x800D);
  }
  // Terrain: metatile 1 is solid in both halves (shape 1, the full column),
  // metatile 0 empty; the shape table holds the slope shapes in the order
  // the listing names them (shape 1 the full one).
  cart.put(kAttributes, {0x00, 0x00, 0x01, 0x01}, "metatile terrain attributes");
  const std::vector<uint32_t> shapes = listing_targets("game/physics/slope_shapes.lst", "slope_shapes");
  std::vector<uint16_t> shape_table;
  for (size_t s = 0; s < 63; ++s) shape_table.push_back(static_cast<uint16_t>(shapes[s % shapes.size()]));
  put_words(cart, 0x8184C9, shape_table, "slope shape table");
  cart.put(0x818B94, maps, "layout map pointers");
  cart.put(0x818BBE, definitions, "layout metatile pointers");
  put_words(cart, 0x818BE8, tilemaps, "layout tilemap addresses");
  cart.put(0x818C04, attributes, "layout half-cell attribute pointers");
  put_words(cart, 0x818C2E, counts, "layout metatile counts");
  put_words(cart, 0x818C4A, scans, "layout terrain scans");
}

// The level's placed objects: one record of kind 1 (an actor from its
// template at X, Y) per type, along the way; the other levels' lists are
// empty (kind 0 ends a list).
constexpr uint32_t kPlacementTable = 0xBD8000;
constexpr uint32_t kEmptyList = 0xBD81D0;
constexpr uint32_t kRoadList = 0xBD81D8;
constexpr uint32_t kPlacedTemplates = 0xB5A000;

void place_objects(Cartridge& cart, const std::vector<uint16_t>& types) {
  std::vector<uint16_t> table;
  for (int level = 0; level < 230; ++level)
    table.push_back(static_cast<uint16_t>(level == kRoadLevel ? kRoadList : kEmptyList));
  put_words(cart, kPlacementTable, table, "placement list table");
  put_words(cart, kEmptyList, {0, 0, 0, 0}, "empty placement list");
  std::vector<uint16_t> list;
  uint32_t t = kPlacedTemplates;
  uint16_t x = 0x0180;
  for (const uint16_t type : types) {
    const std::vector<uint8_t> tmpl = spawn_template({{0x0D45, type}, {0x1029, 0x0000}});
    cart.put(t, tmpl, "placed object's template");
    list.insert(list.end(), {0x0001, x, 0x0100, static_cast<uint16_t>(t)});
    t += static_cast<uint32_t>(tmpl.size());
    x = static_cast<uint16_t>(x + 0x60);
  }
  list.insert(list.end(), {0, 0, 0, 0});
  put_words(cart, kRoadList, list, "the level's placement list");
}

// The camera's tables: every level's region list (the limits, one region
// of the whole level, the end mark), the region shift pairs and the speed
// ramp's shift pairs (a shift count of 0 would mean 65,536 shifts).
void place_camera(Cartridge& cart) {
  constexpr uint32_t kRegionPointers = 0xBC8000;
  constexpr uint32_t kRegionList = 0xBC81D0;  // its two header words in front
  std::vector<uint16_t> pointers(230, static_cast<uint16_t>(kRegionList + 4));
  put_words(cart, kRegionPointers, pointers, "camera region list pointers");
  put_words(cart, kRegionList, {0x0000, kMapColumns * 32 - 256, 0x0000, 0x0000, 0x0180, 0x0000, 0xFFFF, 0, 0, 0},
            "camera region list");
  put_words(cart, 0xBCB0B1, {3, 4, 2, 3}, "camera region shift table");
  std::vector<uint16_t> ramp;
  for (int step = 0; step < 16; ++step) ramp.insert(ramp.end(), {3, 5});
  put_words(cart, 0x809C4F, ramp, "camera speed-ramp table");
}

// The pose graphics table ($BB:CC9C, 4 bytes per pose id used as a byte
// offset: the record's address, its bank, the pose's depth byte) and one
// record that every pose names. Every byte of the table is the record's
// bank, and the record lies at the address that repeats it, so that any
// pose id, an odd one such as the road's animation script shows too, reads
// the same entry: the record at $C5:C5C5, depth byte $C5. The record holds
// one 16x16 tile in its long form (8 header bytes: one large tile, no small
// ones, an upload of one tile pattern and no second run; then the tile
// entry and the pattern); a short-header pose reads its tile entry from
// header bytes 5 and 6. The window shape that the light wedge reads 6 bytes
// in front of a record is all zeros.
constexpr uint32_t kPoseTable = 0xBBCC9C;
constexpr uint8_t kPoseRecordBank = 0xC5;
constexpr uint32_t kPoseRecord = kPoseRecordBank * 0x010101u;

void place_pose_graphics(Cartridge& cart) {
  cart.put(kPoseTable, std::vector<uint8_t>(0x10000 - (kPoseTable & 0xFFFF), kPoseRecordBank), "pose graphics table");
  std::vector<uint8_t> record(6, 0x00);  // the window shape
  record.insert(record.end(), {0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x78, 0x70});
  for (int i = 0; i < 32; ++i) record.push_back(static_cast<uint8_t>(i % 2 == 0 ? 0xFF : 0x00));
  cart.put(kPoseRecord - 6, record, "pose graphics record");
}

}  // namespace

void place_level_data(Cartridge& cart) {
  place_layout(cart);
  place_camera(cart);
  place_pose_graphics(cart);
  // Enemies, items, barrels and objects along the level.
  place_objects(cart, {0x05, 0x15, 0x06, 0x42, 0x09, 0x22, 0x19, 0x16, 0x1A, 0x38, 0x20, 0x45, 0x29, 0x18,
                       0x2F, 0x34, 0x4D, 0x4A, 0x14, 0x6A});
  // Animations: every number names one script, a frame of pose 1 for 127
  // units that jumps back to itself (opcode $82 of the road's opcode table),
  // and so has no end. It lies at the end of the space between the table and
  // the first script routine ($BE:88FA); the table fills the rest: numbers
  // $0000-$01C0, past the highest that the listed routines start ($01AA).
  constexpr uint32_t kScriptTable = 0xBE8572;
  constexpr uint32_t kScript = kRoadAnimationScript;
  constexpr int kAnimations = (kScript - kScriptTable) / 2;
  std::vector<uint8_t> table;
  for (int n = 0; n < kAnimations; ++n) table.insert(table.end(), {static_cast<uint8_t>(kScript), static_cast<uint8_t>(kScript >> 8)});
  cart.put(kScriptTable, table, "animation script table");
  const std::vector<uint8_t> script = {0x7F, 0x01, 0x00, 0x82, static_cast<uint8_t>(kScript), static_cast<uint8_t>(kScript >> 8)};
  cart.put(kScript, script, "animation script");
  // The MiniVultra's flight script, by command number of the runner's table
  // (4 sets the vertical speed, a word; 2 moves to the base height plus a
  // byte; 3 waits a byte of frames; 0 jumps to a word): speed $0200, then
  // for ever down $20 pixels, 16 frames' wait, back up, 8 frames' wait. A
  // move or a wait ends the frame's run of the script.
  constexpr uint16_t kFlightLoop = (kRoadFlightScript & 0xFFFF) + 3;
  cart.put(kRoadFlightScript,
           {0x04, 0x00, 0x02, 0x02, 0x20, 0x03, 0x10, 0x02, 0x00, 0x03, 0x08, 0x00, static_cast<uint8_t>(kFlightLoop),
            static_cast<uint8_t>(kFlightLoop >> 8)},
           "MiniVultra flight script");

  // The spawn barrel's script: records of the release routine, the delay in
  // frames and the released enemy's speed, one for each release routine
  // with the speed rightward and leftward in turn, then a jump record (0,
  // the record to go on with) back to the first.
  std::vector<uint16_t> barrel_script;
  const std::vector<uint32_t> releases = listing_targets("game/enemies/spawn_barrel.lst", "BARREL_RELEASES");
  for (size_t k = 0; k < releases.size(); ++k)
    barrel_script.insert(barrel_script.end(),
                         {static_cast<uint16_t>(releases[k]), 0x0020, static_cast<uint16_t>(k % 2 == 0 ? 0x0100 : 0xFF00)});
  barrel_script.insert(barrel_script.end(), {0x0000, static_cast<uint16_t>(kRoadBarrelScript), 0x0000});
  put_words(cart, kRoadBarrelScript, barrel_script, "spawn barrel script");

  // The revealed item's kind table (a template address in bank $B5 per kind):
  // kind 0 turns into a banana bunch (type 0x15).
  constexpr uint32_t kRevealedKindTable = 0xB6BCA8;
  constexpr uint32_t kRevealedKindTemplate = 0xB59F00;
  cart.put(kRevealedKindTemplate, spawn_template({{0x0D45, 0x0015}, {0x1029, 0x0000}}), "revealed item's kind-0 template");
  cart.put16(kRevealedKindTable, kRevealedKindTemplate & 0xFFFF, "revealed item's kind table");

  // The two player characters: types 1 and 2 (their state 0 first).
  cart.put(0xB5856D, spawn_template({{0x0D45, 0x0001}, {0x1029, 0x0000}}, kTemplatePlayerAnimation),
           "lead character's template");
  cart.put(0xB5859F, spawn_template({{0x0D45, 0x0002}, {0x1029, 0x0000}}, kTemplatePlayerAnimation),
           "second character's template");

  // The level's start point ($BC:BEF0, X and Y per level) and attribute word.
  cart.put16(0xBCBEF0 + 4 * kRoadLevel, 0x0080, "level start X");
  cart.put16(0xBCBEF2 + 4 * kRoadLevel, 0x0100, "level start Y");
  // Its entrance handler (a bank-$80 word per level): both characters where
  // they stand, then the level's extra entrance actor.
  cart.put16(0xBFFD60 + 2 * kRoadLevel, 0x88E2, "entrance handler table");
}

}  // namespace qel_lockstep
