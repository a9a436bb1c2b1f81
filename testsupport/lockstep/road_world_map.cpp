// The world map of the road: two map screens of a few locations joined by
// open paths, the tables the map's loader, frame, characters, path dots and
// markers read (in the formats the design states), and the stretches that
// open the map, walk its paths and across its screens, enter the road's
// level from it and leave that level back to it.
#include <cstdio>
#include <iterator>

#include "runtime/cpu_state.h"
#include "runtime/rtl.h"
#include "testsupport/lockstep/road.h"

namespace qel_lockstep {

namespace {

// The locations: 1 to 3 on map screen 1, 4 and 5 on screen 2 (1 is the
// road's level), and beside that row the side screens' locations (the save
// point $FA above 2, the message screen's $EE below 3, the flight screen's
// $F4 above 4) and the map link $E6 right of 5, which leads to location $30
// of screen 2.
struct Location {
  uint8_t number, screen, x, y, right, left, up, down;
};
constexpr Location kLocations[] = {
    {0x01, 1, 0x40, 0x60, 0x02, 0x00, 0x00, 0x00}, {0x02, 1, 0x80, 0x58, 0x03, 0x01, 0xFA, 0x00},
    {0x03, 1, 0xC8, 0x60, 0x04, 0x02, 0x00, 0xEE}, {0x04, 2, 0x30, 0x60, 0x05, 0x03, 0xF4, 0x00},
    {0x05, 2, 0x90, 0x50, 0xE6, 0x04, 0x00, 0x00}, {0xFA, 1, 0x80, 0x90, 0x00, 0x00, 0x00, 0x02},
    {0xEE, 1, 0xC8, 0x30, 0x00, 0x00, 0x03, 0x00}, {0xF4, 2, 0x30, 0x90, 0x00, 0x00, 0x00, 0x04},
    {0xE6, 2, 0xD0, 0x50, 0x00, 0x05, 0x00, 0x00}, {0x30, 2, 0xD0, 0x80, 0x00, 0x00, 0x00, 0x00},
};
// The locations off the row 1-5: the row's location they hang on, the
// direction from it and the direction back.
struct Branch {
  uint8_t number, from;
  uint32_t there, back;
};
constexpr Branch kBranches[] = {
    {0xFA, 0x02, kPadUp, kPadDown}, {0xEE, 0x03, kPadDown, kPadUp}, {0xF4, 0x04, kPadUp, kPadDown},
    {0xE6, 0x05, kPadRight, kPadLeft}};
// The paths (from, to) and the locations of each map screen.
const std::vector<std::vector<std::pair<uint8_t, uint8_t>>> kScreenPaths = {
    {{0x01, 0x02}},
    {{0x01, 0x02}, {0x02, 0x03}, {0x03, 0x04}, {0x02, 0xFA}, {0x03, 0xEE}},
    {{0x03, 0x04}, {0x04, 0x05}, {0x05, 0xE6}, {0x04, 0xF4}}};
const std::vector<std::vector<uint8_t>> kScreenLocations = {
    {0x02}, {0x01, 0x02, 0x03, 0xFA, 0xEE}, {0x04, 0x05, 0xE6, 0xF4, 0x30}};

constexpr uint32_t kLists = 0xBCFB60;          // the screens' location and path lists
constexpr uint32_t kMapScript = 0xBCFC00;      // the one map animation script
constexpr uint32_t kScreenGraphics = 0xC50000; // every screen's characters and tilemap
constexpr uint16_t kCallbackAnimations = 0x80;  // the first animation that runs callbacks
constexpr uint32_t kCallbackScripts = 0xBCFC20;

void put_words(Cartridge& cart, uint32_t address, const std::vector<uint16_t>& words, const std::string& what) {
  std::vector<uint8_t> bytes;
  for (uint16_t w : words) bytes.insert(bytes.end(), {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)});
  cart.put(address, bytes, what);
}


// The map's open paths, each both ways, in the records of $7E:FC00 + 4 x
// location (a bank-$7E address for the guest's long stores).
std::vector<std::pair<uint32_t, uint8_t>> open_path_bytes() {
  std::vector<std::pair<uint32_t, uint8_t>> bytes;
  uint8_t used[256] = {};
  auto add = [&](uint8_t from, uint8_t to) {
    bytes.emplace_back(0x7EFC00u + 4u * from + used[from]++, to);
  };
  for (const auto& screen : kScreenPaths)
    for (const auto& [from, to] : screen) {
      bool seen = false;
      for (const auto& [a, v] : bytes)
        if (a >= 0x7EFC00u + 4u * from && a < 0x7EFC04u + 4u * from && v == to) seen = true;
      if (seen) continue;
      add(from, to);
      add(to, from);
    }
  return bytes;
}

// Guest code of a screen start: clears the map's progress area and the
// progress flags (the boot leaves the work-RAM fill byte there), opens the
// map's paths, sets the words given and jumps to the entry.
std::string map_start(uint16_t location, const std::vector<std::pair<uint16_t, uint16_t>>& words,
                      const std::string& entry) {
  std::string s =
      "LDA #$0000; LDX #$05FE\n"
      "clear_map: STA $7E:FA00,X; DEX; DEX; BPL clear_map\n"
      "LDX #$00E8\n"
      "clear_progress: STA $0583,X; DEX; DEX; BPL clear_progress\n"
      "SEP #$20\n"
      // Every level starts again at itself.
      "LDX #$00FF\n"
      "restart: TXA; STA $7E:F9FC,X; DEX; BPL restart\n";
  char line[64];
  for (const auto& [address, value] : open_path_bytes()) {
    std::snprintf(line, sizeof line, "LDA #$%02X; STA $%02X:%04X\n", value, address >> 16, address & 0xFFFF);
    s += line;
  }
  s += "REP #$20\n";
  std::snprintf(line, sizeof line, "LDA #$%04X; STA $3E; STA $40\n", location);
  s += line;
  // The map flags, the play mode and the player selector start clear, the
  // lead character under control with the second one beside it.
  s += "STZ $057D; STZ $42; STZ $44; LDA #$0001; STA $056F; STA $0579\n";
  for (const auto& [address, value] : words) {
    std::snprintf(line, sizeof line, "LDA #$%04X; STA $%04X\n", value, address);
    s += line;
  }
  return s + entry + "\n";
}

const Branch* branch(uint16_t location) {
  for (const Branch& b : kBranches)
    if (b.number == location) return &b;
  return nullptr;
}

// Pads on the map: while the map frame runs with both characters standing
// at full brightness, the direction toward the wanted location (along the
// row 1-5 and into the branch it hangs on); nothing at it.
uint32_t map_pads_toward(const uint8_t* wram, uint8_t wanted) {
  if (wram_word(wram, 0x1C) != 0xE6B1) return 0;
  const uint16_t location = wram_word(wram, 0x3E);
  const bool standing = (wram_word(wram, 0x0E89) | wram_word(wram, 0x0E8B) | wram_word(wram, 0x0EF1) | wram_word(wram, 0x0EF3)) == 0;
  if (!standing || wram_word(wram, 0x051A) != 0x000F || wram_word(wram, 0x28) <= 0x00C4) return 0;
  if (location == wanted) return 0;
  if (const Branch* here = branch(location)) return here->back;
  const Branch* target = branch(wanted);
  const uint8_t row = target != nullptr ? target->from : wanted;
  if (location == row) return target->there;
  return location < row ? kPadRight : kPadLeft;
}

// A map sprite of a type in a slot, with an animation, at a place (a
// screen row of $0200 - Y), its fall slowed to nothing.
void put_map_sprite(uint16_t slot, uint16_t type, uint16_t animation, uint16_t x, uint16_t y) {
  set_wram_word(0x0D45 + slot, type);
  set_wram_word(0x1105 + slot, animation);
  set_wram_word(0x1139 + slot, 0xFFFF);
  set_wram_word(0x0B19 + slot, x);
  set_wram_word(0x0BC1 + slot, y);
  set_wram_word(0x0B8D + slot, 0x0100);
  set_wram_word(0x0C69 + slot, 0x2C00);
  set_wram_word(0x0E89 + slot, 0x0100);
  set_wram_word(0x0EF1 + slot, 0x0000);
  set_wram_word(0x0F25 + slot, x);
  set_wram_word(0x0F8D + slot, 0x0000);
}

// At the wanted location, the button that enters it (every other frame).
uint32_t map_pads_into(uint32_t frame, const uint8_t* wram, uint8_t wanted) {
  const uint32_t toward = map_pads_toward(wram, wanted);
  if (toward != 0 || wram_word(wram, 0x1C) != 0xE6B1 || wram_word(wram, 0x3E) != wanted || wram_word(wram, 0x28) <= 0x00C4)
    return toward;
  return frame % 4 < 2 ? static_cast<uint32_t>(kPadB) : 0u;
}

// In a level (the sequencer's NMI routine runs): the level's own walk.
uint32_t level_walk(uint32_t frame) {
  uint32_t pads = kPadRight;
  if (frame % 40 < 8) pads |= kPadB;
  if (frame % 90 < 30) pads |= kPadY;
  return pads;
}

}  // namespace

void set_wram_word(uint32_t offset, uint16_t value) {
  g_ram[offset] = static_cast<uint8_t>(value);
  g_ram[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void place_world_map_data(Cartridge& cart) {
  // The location tables: a byte per location each.
  constexpr uint32_t kScreenTable = 0xBCF44B, kXTable = 0xBCF54B, kYTable = 0xBCF64B, kRightTable = 0xBCF74B,
                     kLeftTable = 0xBCF84B, kUpTable = 0xBCF94B, kDownTable = 0xBCFA4B;
  std::vector<uint8_t> screen(256, 0), x(256, 0), y(256, 0), right(256, 0), left(256, 0), up(256, 0), down(256, 0);
  for (const Location& l : kLocations) {
    screen[l.number] = l.screen;
    x[l.number] = l.x;
    y[l.number] = l.y;
    right[l.number] = l.right;
    left[l.number] = l.left;
    up[l.number] = l.up;
    down[l.number] = l.down;
  }
  cart.put(kScreenTable, screen, "map location screens");
  cart.put(kXTable, x, "map location X");
  cart.put(kYTable, y, "map location Y");
  cart.put(kRightTable, right, "map right neighbours");
  cart.put(kLeftTable, left, "map left neighbours");
  cart.put(kUpTable, up, "map up neighbours");
  cart.put(kDownTable, down, "map down neighbours");

  // Each screen's location list (bytes, 0 ends it) and path list (from and
  // to bytes, a zero word ends it), addressed in bank $BC.
  std::vector<uint8_t> lists;
  std::vector<uint16_t> location_lists, path_lists;
  for (size_t s = 0; s < kScreenLocations.size(); ++s) {
    location_lists.push_back(static_cast<uint16_t>(kLists + lists.size()));
    lists.insert(lists.end(), kScreenLocations[s].begin(), kScreenLocations[s].end());
    lists.push_back(0);
    path_lists.push_back(static_cast<uint16_t>(kLists + lists.size()));
    for (const auto& [from, to] : kScreenPaths[s]) lists.insert(lists.end(), {from, to});
    lists.insert(lists.end(), {0, 0});
  }
  cart.put(kLists, lists, "map screen lists");
  put_words(cart, 0xBCF3E2, location_lists, "map screen location lists");
  put_words(cart, 0xBCF32A, path_lists, "map path lists");

  // Every screen's tilemap and characters from one block of zeros, its
  // colours from the sprite colours of bank $B9; the indicator locations.
  std::vector<uint16_t> graphics, tilemaps, palettes;
  for (size_t s = 0; s < kScreenLocations.size(); ++s) {
    graphics.insert(graphics.end(), {static_cast<uint16_t>(kScreenGraphics), kScreenGraphics >> 16});
    tilemaps.insert(tilemaps.end(), {static_cast<uint16_t>(kScreenGraphics + 0x8000), kScreenGraphics >> 16});
    palettes.push_back(0xBF03);
  }
  put_words(cart, 0x80E176, graphics, "map screen graphics table");
  put_words(cart, 0x80E1AA, tilemaps, "map screen tilemap table");
  put_words(cart, 0x80E1DE, palettes, "map screen palette table");
  cart.put(0x80E6AA, {0x05, 0x04, 0x03, 0x02, 0x01, 0x02, 0x03}, "map indicator locations");

  // The map sprites' mains by type ($00, $02, ... $1C).
  put_words(cart, 0x80CF4F,
            {0xD4B8, 0xD4B9, 0xD4B3, 0xD4A1, 0xD473, 0xD48F, 0xD457, 0xD4BA, 0xD199, 0xD3A0, 0xCFE7, 0xD05E, 0xCFBE,
             0xCFB6, 0xCF6D},
            "map sprite main table");

  // Map animations: every number below kCallbackAnimations names one
  // timed script of two poses that loops (routine, code mode, duration,
  // pose per entry); from there each number names a script whose two
  // entries run two of the animation callbacks as they are entered.
  put_words(cart, kMapScript, {0, 0, 6, 1, 0, 0, 6, 2, 0, 0, 0xFFFE, 0}, "map animation script");
  std::vector<uint16_t> scripts(kCallbackAnimations / 2, static_cast<uint16_t>(kMapScript));
  const std::vector<uint32_t> callbacks = listing_targets("game/animation/map_engine.lst", "map_callbacks");
  std::vector<uint16_t> callback_scripts;
  for (size_t k = 0; k < callbacks.size(); k += 2) {
    const uint32_t script = kCallbackScripts + 24 * static_cast<uint32_t>(k / 2);
    const uint16_t first = static_cast<uint16_t>(callbacks[k]);
    const uint16_t second = static_cast<uint16_t>(callbacks[(k + 1) % callbacks.size()]);
    callback_scripts.insert(callback_scripts.end(), {first, 1, 8, 1, second, 1, 8, 2, 0, 0, 0xFFFE, 0});
    scripts.push_back(static_cast<uint16_t>(script));
  }
  put_words(cart, kCallbackScripts, callback_scripts, "map callback scripts");
  put_words(cart, 0xBCC388, scripts, "map animation script table");

  // The markers' level names: every signature's name list names one name
  // for every level, of three characters (the last with bit 7 set).
  cart.put(0xB8A07A, std::vector<uint8_t>(256, 0), "level name numbers");
  put_words(cart, 0xB8A17A, std::vector<uint16_t>(4, 0xA182), "level name lists");
  put_words(cart, 0xB8A182, {0xA184}, "level name list");
  cart.put(0xB8A184, {0x01, 0x02, 0x83}, "level name");
  // The side screens' texts: every record of the text directory names, for
  // every save-file index, one table whose entries all name one text of two
  // lines; the closing list's sixteen words name it too.
  put_words(cart, 0xFC0000, std::vector<uint16_t>(26, 0x0100), "map text directory");
  put_words(cart, 0xFC0100, std::vector<uint16_t>(40, 0x0200), "map text table");
  cart.put(0xFC0200, {0x48, 0x49, 0xA1, 0x47, 0x4F, 0xA1, 0x00}, "map text");
  put_words(cart, 0xFC03A8, std::vector<uint16_t>(16, 0x0200), "closing texts");
  // The side screens' frames, which no listing gives: the sprite table
  // upload, the brightness, the pads, the fade step, the map sprites and
  // their sprite table; after 240 frames back to the map at the location
  // the screen was entered from.
  for (const uint32_t frame : {0x80EEA3u, 0x80F142u, 0x80F5E1u}) {
    char org[24];
    std::snprintf(org, sizeof org, "org $80:%04X\n", frame & 0xFFFF);
    cart.place(std::string(org) + R"(STZ $2102; LDA #$0001; STA $420B
                                      SEP #$20; LDA $051A; STA $2100; REP #$20
                                      JSR $C157; JSR $AF77
                                      INC $28
                                      JSR $CF2D; JSR $C96F; JSR $CC94
                                      LDA $28; CMP #$00F0; BCC stay
                                      LDA $0563; STA $3E; STA $40
                                      JSR $E1F8
                                      stay: RTS)",
               "side screen's frame");
  }
  // Progress indices: each level its own.
  std::vector<uint8_t> indices(256);
  for (int i = 0; i < 256; ++i) indices[i] = static_cast<uint8_t>(i);
  cart.put(0xBCBABA, indices, "progress index table");
}

std::vector<Road> world_map_stretches(Program program, const Road& boot, const std::vector<uint8_t>& level_state) {
  std::vector<Road> roads;

  // The map from location 2 with both characters: the opening, then right
  // along the row and over the edge onto screen 2 to location 5, and
  // through the map link to location $30.
  Road walk = boot;
  walk.name = "map";
  walk.image = road_image(program, map_start(0x02, {}, "JSL $80:E1F8"));
  walk.pads = [](uint32_t frame, const uint8_t* wram) { return map_pads_into(frame, wram, 0xE6); };
  roads.push_back(walk);

  // Map screen 0 (the entry the play-mode screen uses) with the indicator
  // and the lead character alone; then into location 1, the road's level.
  Road enter = boot;
  enter.name = "map-to-level";
  enter.image = road_image(program, map_start(0x01, {{0x0579, 0x0000}, {0x056F, 0x0002}},
                                                  "LDA #$0001; STA $7E:FFB1; JSL $80:E165"));
  enter.pads = [](uint32_t frame, const uint8_t* wram) -> uint32_t {
    if (wram_word(wram, 0x1C) == 0x80AB) return level_walk(frame);
    return map_pads_into(frame, wram, 0x01);
  };
  roads.push_back(enter);

  // The level left for the map: the level is finished (bit 0 of its
  // progress word), paused with Start and left with Select; the map shows
  // the location kept in $0563, where the walk goes on.
  Road exit = boot;
  exit.name = "level-exit";
  exit.prepare = [level_state] {
    load_start_state(level_state);
    set_wram_word(0x0563, 0x0002);
    for (uint32_t i = 0; i < 0xE8; i += 2) set_wram_word(0x0583 + i, 0x0001);
    for (uint32_t a = 0xFA00; a < 0x10000; ++a) g_ram[a] = 0;
    for (uint32_t i = 0; i < 0x100; ++i) g_ram[0xF9FC + i] = static_cast<uint8_t>(i);
    for (const auto& [address, value] : open_path_bytes()) g_ram[address & 0xFFFF] = value;
    set_wram_word(0x1E15, 0x0000);
    for (const uint32_t a : {0x057Du, 0x0042u, 0x0044u}) set_wram_word(a, 0x0000);
    set_wram_word(0x0579, 0x0041);  // paused, with the pause delay over
    set_wram_word(0x1E33, 0x0000);
  };
  exit.pads = [](uint32_t frame, const uint8_t* wram) -> uint32_t {
    if (wram_word(wram, 0x1C) == 0xE6B1) return map_pads_toward(wram, 0x03);
    return frame > 4 && frame % 8 == 0 ? static_cast<uint32_t>(kPadSelect) : 0u;
  };
  roads.push_back(exit);

  // The map standing still, and on it every map animation callback: display
  // sprites in the slots from 4 on, each playing a script of two callbacks;
  // and the map sprite types of the intro and side screens in those slots.
  Road still = boot;
  still.name = "map-still";
  still.image = road_image(program, map_start(0x02, {}, "JSL $80:E1F8"));
  still.pads = nullptr;
  const std::vector<uint8_t> map_state = state_after(still, 120);
  const size_t callback_scripts = (listing_targets("game/animation/map_engine.lst", "map_callbacks").size() + 1) / 2;
  Road callbacks = still;
  callbacks.name = "map-callbacks";
  callbacks.prepare = [map_state, callback_scripts] {
    load_start_state(map_state);
    for (size_t k = 0; k < callback_scripts && 8 + 2 * k <= 50; ++k)
      put_map_sprite(static_cast<uint16_t>(8 + 2 * k), 0x04, static_cast<uint16_t>(kCallbackAnimations + 2 * k),
                     static_cast<uint16_t>(0x20 + 10 * k), 0x0160);
  };
  roads.push_back(callbacks);
  Road types = still;
  types.name = "map-sprite-types";
  types.prepare = [map_state] {
    load_start_state(map_state);
    constexpr uint16_t kTypes[] = {0x06, 0x08, 0x0A, 0x0C, 0x0E, 0x14, 0x16, 0x18, 0x1A, 0x1C};
    for (size_t k = 0; k < std::size(kTypes); ++k)
      put_map_sprite(static_cast<uint16_t>(8 + 2 * k), kTypes[k], 0x02, static_cast<uint16_t>(0x30 + 18 * k), 0x0170);
  };
  roads.push_back(types);

  // The side screens, each entered from the map (with its text, and the
  // message screen's first pick from its own table) and shown until its
  // frame leaves for the map again.
  const std::pair<const char*, uint8_t> sides[] = {{"save-point", 0xFA}, {"message", 0xEE}, {"flight", 0xF4}};
  for (const auto& [name, location] : sides) {
    Road side = boot;
    side.name = name;
    side.image = road_image(program, map_start(branch(location)->from, {{0x057D, 0x0301}}, "JSL $80:E1F8"));
    const uint8_t wanted = location;
    side.pads = [wanted](uint32_t frame, const uint8_t* wram) { return map_pads_into(frame, wram, wanted); };
    roads.push_back(side);
  }
  return roads;
}

}  // namespace qel_lockstep
