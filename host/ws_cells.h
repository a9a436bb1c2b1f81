// The guest work-RAM cells and ROM tables that the widescreen hooks, the
// prefetch guard and the margin proxies read, and small readers for them.
// The game keeps its direct page at $0000, so direct-page cells are WRAM
// offsets as well.
#pragma once

#include <cstdint>

#include "runtime/cart.h"
#include "runtime/cpu_memory.h"
#include "runtime/cpu_state.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"

namespace qel1_cells {

// Scene.
constexpr uint16_t kLevel = 0x0030;
constexpr uint16_t kLevelType = 0x0032;    // Level_Type: the scene's mode
constexpr uint16_t kLevelNumber = 0x003E;  // Level_Number: the scene's entrance

// Camera and streaming.
constexpr uint16_t kCameraX = 0x088B;
constexpr uint16_t kScrollDirX = 0x0A75;   // Camera_ScrollDirX; bit 15 (byte $0A76 bit 7): moving left
constexpr uint16_t kScrollDirY = 0x1A5B;   // Camera_ScrollDirY: the row redraw flag
constexpr uint16_t kCameraTargetX = 0x1A5E;
constexpr uint16_t kCameraMinX = 0x1B23;
constexpr uint16_t kCameraMaxX = 0x1B25;

// Direct page.
constexpr uint16_t kDpScanList = 0x76;     // placed-object scanner's list pointers $76/$78
constexpr uint16_t kDpScanNext = 0x78;
constexpr uint16_t kDpCurrentSlot = 0x82;  // Sprite_CurrentSlot
constexpr uint16_t kDpSpawnSlot = 0x86;    // slot the spawn template runs for
constexpr uint16_t kDpOamWrite = 0x8E;     // OAM_WritePointer
constexpr uint16_t kDpPlacementIndex = 0xA4;
constexpr uint16_t kDpScanLeft = 0xEF;     // the scanner's window, already widened
constexpr uint16_t kDpScanRight = 0xF1;

// Actor table (SpriteSlotArrays): word arrays indexed by slot offset 2..50.
constexpr uint16_t kSpriteDrawOrder = 0x0AB1;
constexpr uint16_t kSpriteDisplayedPose = 0x0AE5;
constexpr uint16_t kSpriteXPos = 0x0B19;
constexpr uint16_t kSpriteYPos = 0x0BC1;
constexpr uint16_t kSpriteField0C35 = 0x0C35;
constexpr uint16_t kSpriteOamAttr = 0x0C69;
constexpr uint16_t kSpritePose = 0x0D11;
constexpr uint16_t kSpriteType = 0x0D45;
constexpr uint16_t kSpriteState = 0x1029;
constexpr uint16_t kSpriteAnimation = 0x10D1;
constexpr uint16_t kSpriteSource = 0x15FD;
constexpr uint16_t kFirstSlot = 2;
constexpr uint16_t kLastSlot = 50;
constexpr int kSlotCount = 25;

// Level_PlacementLink: a byte per placement number.
constexpr uint16_t kPlacementLink = 0x192B;
// Level_PlacementList: word table of list addresses in bank $BD by
// Level_Number; 8-byte records {kind, X, Y, template}.
constexpr uint32_t kPlacementTable = 0xBD8000;
constexpr uint8_t kPlacementBank = 0xBD;
constexpr uint16_t kMaxPlacementEntrance = 229;

inline uint16_t wram16(const uint8_t* wram, uint32_t offset) {
  return static_cast<uint16_t>(wram[offset & 0x1FFFF] | wram[(offset + 1) & 0x1FFFF] << 8);
}
inline void set_wram16(uint8_t* wram, uint32_t offset, uint16_t value) {
  wram[offset & 0x1FFFF] = static_cast<uint8_t>(value);
  wram[(offset + 1) & 0x1FFFF] = static_cast<uint8_t>(value >> 8);
}

// A word at a direct-page offset, through the guest bus.
inline uint16_t dp16(CpuState* cpu, uint16_t offset) {
  return cpu_read16(cpu, 0, static_cast<uint16_t>(cpu->d + offset));
}
inline void set_dp16(CpuState* cpu, uint16_t offset, uint16_t value) {
  cpu_write16(cpu, 0, static_cast<uint16_t>(cpu->d + offset), value);
}

// A ROM word at a 24-bit address (the high byte from the next offset in the
// same bank); false when no ROM image backs either byte. Never touches a
// hardware register.
inline bool rom16(uint32_t address, uint16_t* out) {
  Cart* cart = g_vexa != nullptr ? g_vexa->cart : nullptr;
  const uint8_t bank = static_cast<uint8_t>(address >> 16);
  const uint8_t* lo = cart_getRomPtr(cart, bank, static_cast<uint16_t>(address));
  const uint8_t* hi = cart_getRomPtr(cart, bank, static_cast<uint16_t>(address + 1));
  if (lo == nullptr || hi == nullptr) return false;
  *out = static_cast<uint16_t>(*lo | *hi << 8);
  return true;
}

// The placement record {kind, X, Y, template} of a placement number in the
// list of an entrance; false without a ROM image or for entrances past the
// table.
struct PlacementRecord {
  uint16_t kind, x, y, template_address;
};
inline bool placement_record(uint16_t entrance, uint16_t source, PlacementRecord* out) {
  if (entrance > kMaxPlacementEntrance) return false;
  uint16_t list;
  if (!rom16(kPlacementTable + 2u * entrance, &list)) return false;
  const uint32_t rec = static_cast<uint32_t>(kPlacementBank) << 16;
  const uint16_t at = static_cast<uint16_t>(list + 8u * source);
  return rom16(rec | at, &out->kind) && rom16(rec | static_cast<uint16_t>(at + 2), &out->x) &&
         rom16(rec | static_cast<uint16_t>(at + 4), &out->y) &&
         rom16(rec | static_cast<uint16_t>(at + 6), &out->template_address);
}

struct Scene {
  uint16_t mode, level, entrance;
  bool operator==(const Scene&) const = default;
};
inline Scene scene_of(const uint8_t* wram) {
  return {wram16(wram, kLevelType), wram16(wram, kLevel), wram16(wram, kLevelNumber)};
}

}  // namespace qel1_cells
