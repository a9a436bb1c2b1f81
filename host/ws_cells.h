// The ROM tables that the widescreen hooks, the prefetch guard and the margin
// proxies read, and small readers for them and for the work-RAM cells they
// use (named in game/wram.h). The game keeps its direct page at $0000, so
// direct-page cells are WRAM offsets as well.
#pragma once

#include <cstdint>

#include "game/wram.h"
#include "runtime/cart.h"
#include "runtime/cpu_memory.h"
#include "runtime/cpu_state.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"

namespace qel1_cells {

// Actor table (SpriteSlotArrays): word arrays indexed by slot offset 2..50.
constexpr uint16_t kFirstSlot = 2;
constexpr uint16_t kLastSlot = 50;
constexpr int kSlotCount = 25;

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
  return {wram16(wram, wram::Level_Type), wram16(wram, wram::Level_SpriteLayerSet), wram16(wram, wram::Level_Number)};
}

}  // namespace qel1_cells
