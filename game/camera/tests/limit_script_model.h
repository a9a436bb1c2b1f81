// A reference model of the camera-limit script, written from its stated
// behaviour (zone table, records, command bytes, the transitions and the blend
// formula) in plain C++, and a builder of synthetic scripts.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace limit_model {

using Rom = std::function<uint8_t(uint32_t)>;

inline uint16_t u16(uint32_t v) { return static_cast<uint16_t>(v); }

// A zone of a synthetic script: the rectangle (width and height in units of
// 4 pixels) and its command bytes.
struct Zone {
  uint16_t left;
  uint8_t width;
  uint16_t top;
  uint8_t height;
  std::vector<uint8_t> commands;
};

// The script's bytes: the table of record offsets (one per zone and one
// more, where the last zone's commands end), then the records in order.
inline std::vector<uint8_t> build_script(const std::vector<Zone>& zones) {
  std::vector<uint8_t> out(2 * (zones.size() + 1));
  auto put16 = [&](size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  for (size_t n = 0; n < zones.size(); ++n) {
    put16(2 * n, u16(out.size()));
    const Zone& z = zones[n];
    out.push_back(static_cast<uint8_t>(z.left));
    out.push_back(static_cast<uint8_t>(z.left >> 8));
    out.push_back(z.width);
    out.push_back(static_cast<uint8_t>(z.top));
    out.push_back(static_cast<uint8_t>(z.top >> 8));
    out.push_back(z.height);
    out.insert(out.end(), z.commands.begin(), z.commands.end());
  }
  put16(2 * zones.size(), u16(out.size()));
  return out;
}

// What the step reads and leaves.
struct State {
  uint16_t level_type = 3;
  uint16_t zone_index = 0;
  uint16_t target_x = 0, target_y = 0;  // whole pixels
  uint16_t camera_x = 0, camera_y = 0;  // the committed view
  uint8_t flags = 0;
  uint8_t flag_zone = 0;
  // Left by the step:
  uint16_t left = 0, right = 0, top = 0, bottom = 0;
  uint16_t cmd_ptr = 0;
  int applied_type = -1;  // the command type whose transition applied, -1 for none
  bool switched = false;
};

class Script {
 public:
  explicit Script(Rom rom) : rom_(std::move(rom)) {}

  static uint16_t address(uint16_t level_type) { return level_type == 3 ? 0xAB8C : 0xB35F; }

  // The start search: the first zone whose rectangle, widened by 128 on each
  // side, 120 above and 104 below, holds the target; nullopt-free: returns
  // false after `bound` zones without a match.
  bool start(State& s, int bound = 256) const {
    base_ = address(s.level_type);
    const uint16_t px = u16(s.target_x + 0x80), py = u16(s.target_y + 0x78);
    for (int n = 0; n < bound; ++n) {
      const uint16_t rec = w(u16(2 * n));
      const uint16_t left = w(rec), top = w(u16(rec + 3));
      const uint32_t wmax = 4u * b(u16(rec + 2)) + 256, hmax = 4u * b(u16(rec + 5)) + 224;
      if (left < px && u16(px - left) <= wmax && top < py && u16(py - top) <= hmax) {
        s.zone_index = u16(2 * n);
        return true;
      }
    }
    return false;
  }

  // One frame's step: the zone's commands until one applies, then the clamp.
  void step(State& s) const {
    base_ = address(s.level_type);
    const uint16_t zi = s.zone_index;
    const uint16_t end = w(u16(zi + 2));
    const uint16_t rec = w(zi);
    s.left = w(rec);
    s.right = u16(s.left + 4 * b(u16(rec + 2)));
    s.top = w(u16(rec + 3));
    s.bottom = u16(s.top + 4 * b(u16(rec + 5)));
    s.applied_type = -1;
    s.switched = false;
    uint16_t ptr = u16(rec + 6);
    while (ptr < end) {
      s.cmd_ptr = ptr;
      const uint8_t first = b(ptr);
      const int type = first >> 4, sel = first & 15;
      if (type >= 12) break;  // no routine: the frame's commands end here
      uint16_t tz;
      if (sel == 0) {
        tz = u16(2 * b(u16(ptr + 1)));
        ptr = u16(ptr + 2);
      } else {
        tz = u16(zi + (sel < 8 ? 2 * sel : 2 * (sel - 16)));
        ptr = u16(ptr + 1);
      }
      s.cmd_ptr = ptr;
      const uint16_t trec = w(tz);
      const uint16_t tl = w(trec), tr = u16(tl + 4 * b(u16(trec + 2)));
      const uint16_t tt = w(u16(trec + 3)), tb = u16(tt + 4 * b(u16(trec + 5)));
      bool pass = true;
      if (type % 3 == 1) {
        const uint8_t mask = b(ptr);
        ptr = u16(ptr + 1);
        s.cmd_ptr = ptr;
        pass = (mask & s.flags) != 0;
        if (pass) s.flag_zone = static_cast<uint8_t>(zi >> 1);
      } else if (type % 3 == 2) {
        const bool horizontal_test = type >= 6;  // types 8 and 11 gate on Camera_X
        pass = horizontal_test ? u16(s.camera_x - tl) <= 4u * b(u16(trec + 2))
                               : u16(s.camera_y - tt) <= 4u * b(u16(trec + 5));
      }
      if (!pass) continue;
      bool applied = false;
      switch (type / 3) {
        case 0:  // left
          if (s.target_x <= tr) {
            blend_vertical(s, u16(tr - s.target_x), u16(tr - s.left), tt, tb, tz);
            s.left = tl;
            applied = true;
          }
          break;
        case 1:  // right
          if (s.target_x >= tl) {
            blend_vertical(s, u16(s.target_x - tl), u16(s.right - tl), tt, tb, tz);
            s.right = tr;
            applied = true;
          }
          break;
        case 2:  // up
          if (s.target_y <= tb) {
            blend_horizontal(s, u16(tb - s.target_y), u16(tb - s.top), tl, tr, tz);
            s.top = tt;
            applied = true;
          }
          break;
        default:  // down
          if (s.target_y >= tt) {
            blend_horizontal(s, u16(s.target_y - tt), u16(s.bottom - tt), tl, tr, tz);
            s.bottom = tb;
            applied = true;
          }
          break;
      }
      if (applied) {
        s.applied_type = type;
        break;
      }
    }
    // The clamp: the lower limit when it is at or above the target, else the
    // upper one when it is below; unsigned.
    if (s.left >= s.target_x) s.target_x = s.left;
    else if (s.right < s.target_x) s.target_x = s.right;
    if (s.top >= s.target_y) s.target_y = s.top;
    else if (s.bottom < s.target_y) s.target_y = s.bottom;
  }

  // The blend of one limit toward T's value: q = (d & $FF) x (|D| & $FF) /
  // (s & $FF), $FFFF for a divisor of 0; added when D is not negative.
  static uint16_t blend(uint16_t limit, uint16_t value, uint16_t d, uint16_t s) {
    const uint16_t diff = u16(value - limit);
    const bool negative = (diff & 0x8000) != 0;
    const uint16_t mag = negative ? u16(0u - diff) : diff;
    const uint16_t divisor = s & 0xFF;
    const uint16_t q = divisor == 0 ? 0xFFFF : u16(((d & 0xFFu) * (mag & 0xFFu)) / divisor);
    return negative ? u16(limit - q) : u16(limit + q);
  }

 private:
  Rom rom_;
  mutable uint16_t base_ = 0;

  uint8_t b(uint16_t off) const { return rom_(0xB80000u | u16(base_ + off)); }
  uint16_t w(uint16_t off) const { return static_cast<uint16_t>(b(off) | b(u16(off + 1)) << 8); }

  static void blend_vertical(State& s, uint16_t d, uint16_t span, uint16_t tt, uint16_t tb, uint16_t tz) {
    if (span == 0 || span < d) {
      s.top = tt;
      s.bottom = tb;
      s.zone_index = tz;
      s.switched = true;
      return;
    }
    s.top = blend(s.top, tt, d, span);
    s.bottom = blend(s.bottom, tb, d, span);
  }
  static void blend_horizontal(State& s, uint16_t d, uint16_t span, uint16_t tl, uint16_t tr, uint16_t tz) {
    if (span < d) {
      s.left = tl;
      s.right = tr;
      s.zone_index = tz;
      s.switched = true;
      return;
    }
    s.left = blend(s.left, tl, d, span);
    s.right = blend(s.right, tr, d, span);
  }
};

}  // namespace limit_model
