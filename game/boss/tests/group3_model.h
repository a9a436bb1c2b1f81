// A model of the dropping boss (group 3) and of the test's stubs, written
// from the group's stated steps: one frame of the boss on a copy of work
// RAM, with the calls it is stated to make in their order. The fight tests
// run it next to the machine and compare every frame.
#pragma once

#include <cstdint>
#include <vector>

#include "game/boss/tests/drop_bounce_fixture.h"

namespace drop_bounce_test {

// Fields by their use in the group.
constexpr uint16_t kSub = wram::Sprite_Var152D, kCount = wram::Sprite_Var1375, kDrops = wram::Sprite_Var145D,
                   kPerCycle = wram::Sprite_Var0F59, kGrowth = wram::Sprite_Var0EBD, kHover = wram::Sprite_Var14C5,
                   kShrink = wram::Sprite_Var1491, kCycles = wram::Sprite_Var14F9, kListOffset = wram::Sprite_Var0DED,
                   kLastType = wram::Sprite_Var1561, kHomeX = wram::Sprite_Var0FC1, kHomeY = wram::Sprite_Var0FF5,
                   kDone = wram::Sprite_Var13E9;

// The volley script and child-template lists of the synthetic image.
struct Record {
  uint16_t speed;
  uint8_t third;  // bits 0-6 duration, bit 7 mirror
};
constexpr uint32_t kScript = 0xB6DDD6, kListTable = 0xB6CCBA;
// List i lies at $B6:F800 + $10 i; its word at byte offset k is $A000 + $10 i + k.
inline uint16_t list_word(uint16_t cycle, uint16_t offset) {
  return static_cast<uint16_t>(0xA000 + 0x10 * cycle + offset);
}
inline std::string script_source(const std::vector<Record>& records) {
  std::string s = "org $B6:DDD6\n";
  for (const Record& r : records) s += " dw $" + hex4(r.speed) + "\n db $" + hex4(r.third).substr(2) + "\n";
  s += "org $B6:CCBA\n";
  for (int i = 0; i < 6; ++i) s += " dw $" + hex4(0xF800 + 0x10 * i) + "\n";
  for (int i = 0; i < 6; ++i) {
    s += "org $B6:" + hex4(0xF800 + 0x10 * i) + "\n";
    for (int k = 0; k < 16; k += 2) s += " dw $" + hex4(list_word(static_cast<uint16_t>(i), static_cast<uint16_t>(k))) + "\n";
  }
  return s;
}

inline int16_t whole_pixels(uint16_t speed) { return static_cast<int8_t>(speed >> 8); }

// The calls whose A the group does not set are compared by tag and DP $82.
inline std::vector<Call> normalised(std::vector<Call> log) {
  for (Call& c : log) {
    if (c.tag == kTagTouch || c.tag == kTagAnim || c.tag == kTagWindow || c.tag == kTagDespawn) c.value = 0;
  }
  return log;
}

// The stubs' behaviour and the group's steps on a machine copy.
struct Model {
  Machine w;
  std::vector<Call> calls;
  std::vector<Record> script;

  uint16_t cur() const { return w(wram::Sprite_CurrentSlot); }
  uint16_t f(uint16_t base, uint16_t slot) const { return w.field(base, slot); }
  void set(uint16_t base, uint16_t slot, uint16_t v) { w.set_field(base, slot, v); }
  void log(uint16_t tag, uint16_t value) { calls.push_back({tag, value, cur()}); }

  void spawn(uint16_t tag, uint16_t templ, uint16_t lo, uint16_t hi) {
    calls.push_back({tag, templ, f(wram::Sprite_OamAttr, cur())});
    for (uint16_t s = lo; s <= hi; s = static_cast<uint16_t>(s + 2)) {
      if (f(wram::Sprite_Type, s) == 0) {
        set(wram::Sprite_Type, s, templ);
        set(wram::Sprite_TargetXSpeed, s, kSpawnTargetSpeed);
        set(wram::Sprite_OamAttr, s, kSpawnAttr);
        w.set(wram::Sprite_NewSlot, s);
        return;
      }
    }
    w.set(wram::Sprite_NewSlot, 0);
  }
  void move(uint16_t n) {
    log(kTagMove, n);
    const uint16_t s = cur();
    if (n == 0x70) set(wram::Sprite_YSpeed, s, static_cast<uint16_t>(f(wram::Sprite_YSpeed, s) - 0x40));
    set(wram::Sprite_YPos, s, static_cast<uint16_t>(f(wram::Sprite_YPos, s) + whole_pixels(f(wram::Sprite_YSpeed, s))));
    if (n != 0x70) return;
    set(wram::Sprite_ContactFlags, s, 0);
    if (f(wram::Sprite_YPos, s) <= kFloor) {
      set(wram::Sprite_YPos, s, kFloor);
      set(wram::Sprite_YSpeed, s, 0);
      set(wram::Sprite_ContactFlags, s, 1);
    }
  }
  uint16_t player() const {
    const uint16_t p = w(wram::Game_CurrentPlayer);
    return (p == 1 || p == 2) ? static_cast<uint16_t>(2 * p) : 2;
  }

  // One frame of the group-3 boss in slot b (the state the body hands it).
  void frame3(uint16_t b) {
    calls.clear();
    w.set(wram::Sprite_CurrentSlot, b);
    const uint16_t sub = f(kSub, b);
    switch (sub) {
      case 0:
        set(kHomeY, b, f(wram::Sprite_YPos, b));
        set(kHomeX, b, f(wram::Sprite_XPos, b));
        set(kDrops, b, f(kPerCycle, b));
        set(kSub, b, 1);
        set(wram::Sprite_ContactFlags, b, 0);
        [[fallthrough]];
      case 1:
        set(kCount, b, 0x11);
        set(kDrops, b, static_cast<uint16_t>(f(kDrops, b) - 1));
        if (!(f(kDrops, b) & 0x8000)) {
          set(kSub, b, 2);
        } else {
          set(wram::Sprite_XPos, b, f(kHomeX, b));
          set(kDrops, b, 0x13);
          set(kCount, b, 0);
          set(kDone, b, 2);
          set(kSub, b, 5);
        }
        return;
      case 2: {
        const uint16_t c = static_cast<uint16_t>(f(kCount, b) - 1);
        set(kCount, b, c);
        if (c == 0) {
          set(kSub, b, 3);
          set(kCount, b, f(kHover, b));
        } else if (c >= 0x10) {
          set(wram::Sprite_XPos, b, f(wram::Sprite_XPos, player()));
        } else {
          set(wram::Sprite_YPos, b, static_cast<uint16_t>(f(wram::Sprite_YPos, b) - 2));
        }
        return;
      }
      case 3: {
        const uint16_t c = static_cast<uint16_t>(f(kCount, b) - 1);
        set(kCount, b, c);
        if (c & 0x8000) {
          set(kSub, b, 4);
          set(wram::Sprite_YSpeed, b, 0xFFFF);
        }
        return;
      }
      case 4: {
        if (f(wram::Sprite_ContactFlags, b) & 1) {
          uint16_t v = static_cast<uint16_t>(f(kCount, b) + 1);
          set(kCount, b, v);
          if (v == 0) {
            log(kTagShake, 0x0400);
            spawn(kTagSpawnLow, 0x8985, 0x02, 0x1C);
            log(kTagSfxAlt, 0x0002);
            log(kTagSfx, 0x0034);
          }
          if (v >= 4) set(wram::Sprite_YSpeed, b, 0);
        }
        if (!(f(wram::Sprite_YSpeed, b) & 0x8000) &&
            static_cast<uint16_t>(f(wram::Sprite_YPos, b) + 0x3C) < f(kHomeY, b)) {
          set(wram::Sprite_YSpeed, b, 0x0800);
        }
        move(0x70);
        if (f(kHomeY, b) < f(wram::Sprite_YPos, b)) {
          set(wram::Sprite_YPos, b, f(kHomeY, b));
          set(kSub, b, 1);
        }
        log(kTagTouch, 0);
        return;
      }
      case 5: {
        // Fields by the dispatch's X (twice the sub-state); the latest child
        // type goes to the boss's own slot.
        const uint16_t x = static_cast<uint16_t>(2 * sub);
        set(wram::Sprite_Pose, x, 0x1838);
        if (f(kCount, x) != 0) {
          set(kCount, x, static_cast<uint16_t>(f(kCount, x) - 1));
          move(0x6D);
          return;
        }
        if (!(f(kDrops, x) & 0x8000)) {
          const uint16_t n = f(kDrops, x);
          set(kDrops, x, static_cast<uint16_t>(n - 1));
          const Record r = script.at(n);
          set(wram::Sprite_YSpeed, x, r.speed);
          set(kCount, x, r.third & 0x7F);
          if (r.third & 0x7F) {
            set(kCount, x, static_cast<uint16_t>(f(kCount, x) - 1));
            move(0x6D);
            return;
          }
          if (r.speed == 0) {
            log(kTagSfxAlt, 0x0019);
            return;
          }
          const uint16_t second = pair(static_cast<uint16_t>((r.speed >> 8) | (r.third << 8)));
          set(kLastType, b, f(wram::Sprite_Type, second));
          log(kTagSfx, 0x0026);
          return;
        }
        for (uint16_t s = 0x34; s >= 2; s = static_cast<uint16_t>(s - 2)) {
          if (f(wram::Sprite_Type, s) == f(kLastType, x)) return;
        }
        set(wram::Sprite_Pose, x, 0x1830);
        if (f(kCycles, x) < 5) {
          set(kCycles, x, static_cast<uint16_t>(f(kCycles, x) + 1));
          set(kSub, x, 0);
          set(kHover, x, static_cast<uint16_t>(f(kHover, x) - f(kShrink, x)));
          set(kPerCycle, x, static_cast<uint16_t>(f(kPerCycle, x) + f(kGrowth, x)));
        } else {
          set(kSub, x, static_cast<uint16_t>(f(kSub, x) + 1));
        }
        return;
      }
      case 6:
        if (!(f(wram::Sprite_ContactFlags, b) & 1)) {
          move(0x70);
          return;
        }
        log(kTagShake, 0x0400);
        spawn(kTagSpawnLow, 0x8985, 0x02, 0x1C);
        spawn(kTagSpawnPlain, 0xF993, 0x02, 0x1C);
        spawn(kTagSpawnPlain, 0xF96B, 0x02, 0x1C);
        set(kCount, b, 0x5A);
        set(kSub, b, 7);
        return;
      case 7:
        set(kCount, b, static_cast<uint16_t>(f(kCount, b) - 1));
        if (f(kCount, b) & 0x8000) set(wram::Sprite_State, b, 4);
        log(kTagAnim, 0);
        return;
      default:
        return;
    }
  }

  // The child pair for the record word `a` (bit 15 the mirror flag);
  // returns the second actor's slot.
  uint16_t pair(uint16_t a) {
    const uint16_t b = cur();
    spawn(kTagSpawnLow, 0x8B83, 0x02, 0x1C);
    spawn(kTagSpawnLow, list_word(f(kCycles, b), f(kListOffset, b)), 0x02, 0x1C);
    const uint16_t y = w(wram::Sprite_NewSlot);
    set(wram::Sprite_XPos, y, f(wram::Sprite_XPos, b));
    set(wram::Sprite_YPos, y, f(wram::Sprite_YPos, b));
    if (a & 0x8000) {
      set(wram::Sprite_TargetXSpeed, y, static_cast<uint16_t>(-f(wram::Sprite_TargetXSpeed, y)));
      set(wram::Sprite_OamAttr, y, f(wram::Sprite_OamAttr, y) ^ 0x4000);
    }
    return y;
  }
};

// The fields the group and the stubs write, for every slot from 0 to $72
// (the arrays that stop at the full slots are compared up to $32).
inline void expect_same_world(const Machine& got, const Machine& want, int frame) {
  static const uint16_t kLong[] = {wram::Sprite_XPos, wram::Sprite_YPos, wram::Sprite_OamAttr, wram::Sprite_Type,
                                   wram::Sprite_State, wram::Sprite_Var1375, wram::Sprite_Var13E9};
  static const uint16_t kFull[] = {wram::Sprite_Pose, wram::Sprite_YSpeed, wram::Sprite_XSpeed,
                                   wram::Sprite_TargetXSpeed, wram::Sprite_ContactFlags, kSub, kDrops, kPerCycle,
                                   kGrowth, kHover, kShrink, kCycles, kListOffset, kLastType, kHomeX, kHomeY};
  for (const uint16_t base : kLong) {
    for (uint16_t s = 0; s <= 0x72; s = static_cast<uint16_t>(s + 2)) {
      ASSERT_EQ(got.field(base, s), want.field(base, s)) << "frame " << frame << " field $" << hex4(base) << " slot $" << hex4(s);
    }
  }
  for (const uint16_t base : kFull) {
    for (uint16_t s = 0; s <= 0x32; s = static_cast<uint16_t>(s + 2)) {
      ASSERT_EQ(got.field(base, s), want.field(base, s)) << "frame " << frame << " field $" << hex4(base) << " slot $" << hex4(s);
    }
  }
  ASSERT_EQ(got(wram::Sprite_NewSlot), want(wram::Sprite_NewSlot)) << "frame " << frame;
}

}  // namespace drop_bounce_test
