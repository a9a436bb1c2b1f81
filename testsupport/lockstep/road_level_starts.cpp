// Level starts of every theme: the level-theme tables give each level
// number one of the theme initialisers, effect set-ups and music stubs in
// the order the listings name them (the road's jump tables repeat the
// lists), so the levels 0 to 30 start every theme. Each level gets the
// road level's start point and one of the entrance handlers, and a stretch
// starts it from the first screen, as the world map starts a level.
#include <cstdio>

#include "runtime/rtl.h"
#include "testsupport/lockstep/road.h"

namespace qel_lockstep {

namespace {

constexpr uint32_t kLevelStartFrames = 300;


// Left out: level $18, whose level start sends the sound processor a block
// from a pointer the road leaves at the work-RAM fill value, a handshake
// the two consoles then time apart.
constexpr uint16_t kLeftOut[] = {0x18};
// Entrance handlers not given to a level: $80:8757 and $80:8915 put the
// lead character into player state 12, whose input handler reads past what
// the road's data gives the player; those levels enter as the road level.
constexpr uint32_t kHandlersLeftOut[] = {0x808757, 0x808915};
constexpr uint32_t kRoadHandler = 0x8088E2;

bool left_out(uint16_t level) {
  for (const uint16_t l : kLeftOut)
    if (l == level) return true;
  return false;
}

// The camera-limit script of the second camera type (Level_Type 3, which the
// theme initialisers of levels $0C-$0F set; the script of the third type, at
// $B8:B35F, no road level reads): one zone, with no commands, around the
// level's start. Its left edge is 0 and it reaches 1020 pixels right;
// vertically it spans $6C00-$6FFC in the down-Y coordinates of the type (the
// level's Y base $7000 less the actor's Y), where the start point's target
// lies ($7000 - $0100 - $78). Without a zone that holds the start, the
// level start's zone search never ends, and both consoles stay at work.
constexpr uint32_t kLimitScript = 0xB8AB8C;

void place_camera_limit_script(Cartridge& cart) {
  // The record offsets (the zone's, and where its commands end), then the
  // zone: left, width / 4, top, height / 4.
  cart.put(kLimitScript, {0x04, 0x00, 0x0A, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x6C, 0xFF}, "camera-limit script");
}

}  // namespace

void place_level_starts(Cartridge& cart) {
  place_camera_limit_script(cart);
  const std::vector<uint32_t> handlers = listing_targets("game/level_flow/entrance_dispatch.lst", "entrance_handlers");
  const std::vector<uint32_t> vblank = listing_targets("game/boot/level_frame.lst", "vblank_parts");
  const std::vector<uint32_t> logic = listing_targets("game/boot/level_frame.lst", "logic_parts");
  for (uint16_t level = 0; level < kThemeLevels; ++level) {
    if (level == kRoadLevel) continue;
    // Each its own pair of frame parts; the two credits themes the credits
    // parts (their colour upload, and the controller's entries 4 and 6).
    uint16_t parts[2] = {static_cast<uint16_t>(vblank[level % vblank.size()]),
                         static_cast<uint16_t>(logic[level % logic.size()])};
    if (level == kCreditsLevel) parts[0] = 0x96C4, parts[1] = 0x9AA8;
    if (level == kCreditsLevel + 1) parts[0] = 0x96C4, parts[1] = 0x9A02;
    cart.put(0x80C5BD + 4u * level,
             {static_cast<uint8_t>(parts[0]), static_cast<uint8_t>(parts[0] >> 8), static_cast<uint8_t>(parts[1]),
              static_cast<uint8_t>(parts[1] >> 8)},
             "level frame table");
    cart.put16(0xBCBEF0 + 4 * level, 0x0080, "level start X");
    cart.put16(0xBCBEF2 + 4 * level, 0x0100, "level start Y");
    uint32_t handler = handlers[level % handlers.size()];
    for (const uint32_t h : kHandlersLeftOut)
      if (h == handler) handler = kRoadHandler;
    cart.put16(0xBFFD60 + 2 * level, static_cast<uint16_t>(handler), "entrance handler table");
  }
}

Road level_start_stretch(Program program, const Road& boot, uint16_t level) {
  Road start = boot;
  char name[24], code[192];
  std::snprintf(name, sizeof name, "level-%02X", level);
  // No animal buddy ridden in, the lead character under control with the
  // partner beside it, as the map leaves them.
  std::snprintf(code, sizeof code,
                "STZ $0512; STZ $0514; STZ $0516; LDA #$0001; STA $056F; STA $0579\n"
                "LDA #$%04X; STA $40; STA $3E; STZ $0527\nJSL $80:806F\n",
                level);
  start.name = name;
  start.image = road_image(program, code);
  start.frames = kLevelStartFrames;
  return start;
}

std::vector<Road> level_start_stretches(Program program, const Road& boot) {
  std::vector<Road> roads;
  for (uint16_t level = 0; level < kThemeLevels; ++level) {
    if (level == kRoadLevel || left_out(level)) continue;
    roads.push_back(level_start_stretch(program, boot, level));
  }
  return roads;
}

}  // namespace qel_lockstep
