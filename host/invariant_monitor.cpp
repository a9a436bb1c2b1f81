/*
 * Compares the game's work RAM, its sprite image and the background margin counters with what
 * earlier frames showed, and turns violations into counter increments and, in log mode, JSON
 * lines. One static record holds the mode, the log, the counters and all history. During gameplay
 * the actor check runs before the bookmark check, which reads the sighting times it stores, and
 * the sprite image is saved only after the sprite check has compared it with the previous one.
 * Leaving gameplay drops the actor, bookmark and window-width history.
 */
#include "host/invariant_monitor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/wram.h"
#include "host/diag_output.h"
#include "host/ws_view.h"
#include "ppu/ppu.h"
#include "ppu/ws_shadow.h"
#include "runtime/cpu_state.h"
#include "runtime/rtl.h"

namespace {

constexpr int kSlots = 25;
// Slots are byte offsets into arrays of 16-bit words, so tracker i belongs to offset 2 + 2 * i: 2
// for the first and 50 for the last of the 25.
constexpr uint16_t kFirstSlot = 2;
constexpr int kImageBytes = 544;
constexpr int kMaxPending = 16;
constexpr int kEstablishedFrames = 30;
constexpr int kConsecutive = 3;
constexpr int64_t kReportEvery = 60;

enum class Mode { kUndecided, kOff, kCount, kLog };

// History of one actor slot, valid only while the slot keeps the same id and source. The two
// reported flags limit each class to one report per occupant.
struct Tracker {
  uint16_t source, id, state, anim;
  int established;
  int misses;
  int outside;
  bool reported_no_oam;
  bool reported_outside;
};

struct Pending {
  int record;
  int64_t deadline;
};

struct Counters {
  int64_t total, no_oam, stall, xhigh, sim_out, book, raw, stale, cache, scan;
};

struct Monitor {
  Mode mode;
  Qel1DiagOutput log;
  Counters counters;
  uint16_t last_width;
  Tracker trackers[kSlots];
  // Frame in which an actor with this source index was last present; 0 stands for not seen yet.
  int64_t last_seen[256];
  uint8_t bookmarks[256];
  bool armed;
  Pending pending[kMaxPending];
  int pending_count;
  uint8_t previous[kImageBytes];
  bool previous_valid;
  int stall_count;
  WsShadowMarginStats stats[2];
  bool stats_valid;
  int64_t last_raw_report;
  int64_t last_stale_report;
};

// Far enough back that the report interval has already passed at frame 0, yet small enough that
// subtracting it from a frame number does not overflow.
constexpr int64_t kNeverReported = -1000000;

Monitor make_monitor() {
  Monitor m{};
  m.mode = Mode::kUndecided;
  m.last_width = 0xFFFF;
  m.last_raw_report = kNeverReported;
  m.last_stale_report = kNeverReported;
  return m;
}
Monitor s_monitor = make_monitor();

struct Entry {
  int x;  // signed: an entry with the X-high bit set lies at X byte - 256
  int y;
  uint8_t x_byte;
  bool x_high;
};

// Entry n has four bytes in the first 512 and two bits in the last 32, of which the lower is
// X-high. For n = 5 that is bit 2 of byte 513. With X-high set, an X byte of 250 gives x = -6.
Entry decode(const uint8_t* image, int n) {
  Entry e;
  e.x_byte = image[4 * n];
  e.y = image[4 * n + 1];
  e.x_high = ((image[512 + n / 4] >> (2 * (n % 4))) & 1) != 0;
  e.x = e.x_high ? static_cast<int>(e.x_byte) - 256 : e.x_byte;
  return e;
}

uint16_t word(uint32_t offset) { return static_cast<uint16_t>(g_ram[offset] | g_ram[offset + 1] << 8); }

// A counter that went down is taken as restarted from zero, so its new value is the whole
// increase: 100 to 130 gives 30, 100 to 7 gives 7. This avoids a huge unsigned wrap-around.
uint64_t delta(uint64_t before, uint64_t after) { return after < before ? after : after - before; }

void decide() {
  const char* value = getenv("QEL1_INVARIANT_MONITOR");
  if (value == nullptr || value[0] == '\0' || strcmp(value, "0") == 0) {
    s_monitor.mode = Mode::kOff;
    return;
  }
  if (strcmp(value, "1") == 0) {
    s_monitor.mode = Mode::kCount;
    return;
  }
  std::string why;
  if (Qel1DiagOutputOpen(&s_monitor.log, "[invariant]", value, Qel1DiagOpenMode::kReplace, &why)) {
    s_monitor.mode = Mode::kLog;
  } else {
    fprintf(stderr, "[invariant] cannot create %s: %s; violations are counted but not logged\n", value, why.c_str());
    s_monitor.mode = Mode::kCount;
  }
}

// The counters advance in count mode too; only the line depends on the log. The details are JSON
// members without braces or a leading comma, which is added here when they are not empty.
void report(int64_t frame, const char* kind, int64_t* counter, const char* details) {
  ++s_monitor.counters.total;
  ++*counter;
  if (s_monitor.mode != Mode::kLog) return;
  if (Qel1DiagOutputPrintf(&s_monitor.log,
                           "{\"schema\":\"qel1.invariant.v1\",\"frame\":%ld,\"vexa_frame\":%d,\"class\":\"%s\"%s%s}\n",
                           static_cast<long>(frame), static_cast<int32_t>(vexa_frame_counter), kind,
                           details[0] != '\0' ? "," : "", details)) {
    Qel1DiagOutputFlush(&s_monitor.log);
  }
}

void clear_tracker(Tracker* t) { *t = Tracker{}; }

void check_actors(int64_t frame, int extra, const uint8_t* image) {
  Counters& c = s_monitor.counters;
  char details[192];
  for (int i = 0; i < kSlots; ++i) {
    const uint16_t x = static_cast<uint16_t>(kFirstSlot + 2 * i);
    Tracker& t = s_monitor.trackers[i];
    const uint16_t id = word(wram::Sprite_Type + x);
    const uint16_t source = word(wram::Sprite_Source + x);
    if (id == 0 || static_cast<int16_t>(source) <= 0) {
      clear_tracker(&t);
      continue;
    }
    if (source < 256) s_monitor.last_seen[source] = frame;
    const uint16_t state = word(wram::Sprite_State + x);
    const uint16_t anim = word(wram::Sprite_Animation + x);
    // A new occupant starts with fresh history, and its first frame only records the baseline.
    // Comparing it with the former occupant would yield a false change.
    if (t.id != id || t.source != source) {
      clear_tracker(&t);
      t.id = id;
      t.source = source;
      t.state = state;
      t.anim = anim;
      continue;
    }
    const bool changed = t.state != state || t.anim != anim;
    t.state = state;
    t.anim = anim;
    // The cast to 16 signed bits keeps the difference right when the coordinates wrap: position
    // 0x0010 with the camera at 0x0020 gives -16.
    const int rel_x = static_cast<int16_t>(word(wram::Sprite_XPos + x) - word(wram::Camera_X));
    const int rel_y = static_cast<int16_t>(word(wram::Sprite_YPos + x) - word(wram::Camera_Y));
    // The bounds lie 16 pixels inside the widened picture at the sides, so an actor just crossing
    // the edge is not judged. With extra = 48, rel_x may run from -32 to 287.
    const bool visible = rel_x >= 16 - extra && rel_x < 240 + extra && rel_y >= 16 && rel_y < 200;
    if (visible) {
      bool found = false;
      for (int n = 0; n < 128 && !found; ++n) {
        const Entry e = decode(image, n);
        if (e.y > 239) continue;
        // Any entry within 80 pixels across and 96 down counts as the actor's. Nothing links an
        // entry to an actor, so a neighbour's sprite can satisfy this too.
        found = rel_x - 81 < e.x && e.x < rel_x + 81 && rel_y - 97 < e.y && e.y < rel_y + 97;
      }
      if (found) {
        ++t.established;
        t.misses = 0;
      } else if (t.established >= kEstablishedFrames) {
        if (++t.misses >= kConsecutive && !t.reported_no_oam) {
          t.reported_no_oam = true;
          snprintf(details, sizeof(details),
                   "\"source\":%u,\"id\":%u,\"rel_x\":%d,\"rel_y\":%d,\"established_frames\":%d", source, id, rel_x,
                   rel_y, t.established);
          report(frame, "actor_visible_but_no_oam", &c.no_oam, details);
          t.established = 0;
        }
      }
      t.outside = 0;
    } else if (changed && (rel_x < -160 - extra || rel_x >= 416 + extra)) {
      if (++t.outside >= kConsecutive && !t.reported_outside) {
        t.reported_outside = true;
        snprintf(details, sizeof(details), "\"source\":%u,\"id\":%u,\"rel_x\":%d", source, id, rel_x);
        report(frame, "simulated_outside_wide_window", &c.sim_out, details);
      }
    } else {
      t.outside = 0;
    }
  }
}

void check_sprites(int64_t frame, const uint8_t* image) {
  if (!s_monitor.previous_valid) return;
  Counters& c = s_monitor.counters;
  char details[128];
  for (int n = 0; n < 128; ++n) {
    const Entry now = decode(image, n);
    const Entry before = decode(s_monitor.previous, n);
    if (now.y > 239 || before.y > 239) continue;
    // Catches a sprite jumping from the right margin to the left of the picture: X 296 (byte 40,
    // high bit set) followed by X 42. A real step from 256 to 255 changes the byte from 0 to 255
    // and so does not match.
    if (before.x_high && before.x_byte <= 63 && !now.x_high && abs(now.x_byte - before.x_byte) <= 8 &&
        abs(now.y - before.y) <= 2) {
      snprintf(details, sizeof(details), "\"oam_index\":%d,\"prev_x\":%d,\"x\":%d,\"y\":%d", n, before.x_byte + 256,
               now.x_byte, now.y);
      report(frame, "oam_xhigh_lost", &c.xhigh, details);
    }
  }
  const Ppu* ppu = g_ppu;
  if (ppu == nullptr) return;
  uint8_t sprites[kImageBytes];
  for (int i = 0; i < 256; ++i) {
    sprites[2 * i] = static_cast<uint8_t>(ppu->mem.oam[i] & 0xFF);
    sprites[2 * i + 1] = static_cast<uint8_t>(ppu->mem.oam[i] >> 8);
  }
  memcpy(sprites + 512, ppu->mem.oam_high, 32);
  // Matching the previous image is accepted as well, because the PPU copy may trail work RAM by
  // one frame.
  if (memcmp(sprites, image, kImageBytes) != 0 && memcmp(sprites, s_monitor.previous, kImageBytes) != 0) {
    // The equality test reports a stall once, on its third frame, however long it lasts.
    if (++s_monitor.stall_count == kConsecutive) {
      report(frame, "ppu_oam_stalled", &c.stall,
             "\"note\":\"PPU OAM matches neither the current nor the previous WRAM shadow for 3 frames\"");
    }
  } else {
    s_monitor.stall_count = 0;
  }
}

void check_bookmarks(int64_t frame) {
  const uint8_t* links = g_ram + wram::Level_PlacementLink;
  // The first gameplay frame only takes a copy, so links that changed while gameplay was off are
  // not reported.
  if (!s_monitor.armed) {
    memcpy(s_monitor.bookmarks, links, 256);
    s_monitor.armed = true;
    s_monitor.pending_count = 0;
    return;
  }
  for (int j = 0; j < 256; ++j) {
    if (links[j] == s_monitor.bookmarks[j]) continue;
    s_monitor.bookmarks[j] = links[j];
    const int64_t seen = s_monitor.last_seen[j];
    // A record whose actor was seen within the last 239 frames explains the change. When the queue
    // is full, the change is still taken into the copy but not followed up.
    if (s_monitor.pending_count < kMaxPending && (seen == 0 || frame - seen > 239)) {
      s_monitor.pending[s_monitor.pending_count++] = Pending{j, frame + 8};
    }
  }
  char details[32];
  for (int k = 0; k < s_monitor.pending_count;) {
    const Pending p = s_monitor.pending[k];
    bool claimed = false;
    for (int i = 0; i < kSlots && !claimed; ++i) {
      const uint16_t x = static_cast<uint16_t>(kFirstSlot + 2 * i);
      claimed = word(wram::Sprite_Type + x) != 0 && word(wram::Sprite_Source + x) == p.record;
    }
    bool drop = claimed;
    // The claim is tested first, so an actor appearing on the deadline frame still counts. A
    // change at frame 100 is reported at frame 108 at the earliest.
    if (!claimed && frame >= p.deadline) {
      snprintf(details, sizeof(details), "\"record\":%d", p.record);
      report(frame, "bookmark_advanced_without_actor", &s_monitor.counters.book, details);
      drop = true;
    }
    if (drop) {
      // The last entry fills the gap, and k stays put so that the moved entry is examined as well.
      s_monitor.pending[k] = s_monitor.pending[--s_monitor.pending_count];
    } else {
      ++k;
    }
  }
}

void check_margins(int64_t frame, bool gameplay) {
  WsShadowMarginStats now[2];
  WsShadowGetMarginStats(0, &now[0]);
  WsShadowGetMarginStats(1, &now[1]);
  if (s_monitor.stats_valid) {
    Counters& c = s_monitor.counters;
    char details[96];
    for (int layer = 0; layer < 2; ++layer) {
      const WsShadowMarginStats& b = s_monitor.stats[layer];
      const WsShadowMarginStats& a = now[layer];
      const uint64_t raw = delta(b.west_raw + b.east_raw, a.west_raw + a.east_raw);
      // Both layers share this time limit, so a report for layer 0 silences layer 1 for 60 frames.
      // Increases that fall in the quiet time are dropped, since the baseline moves on every call.
      if (raw != 0 && gameplay && frame - s_monitor.last_raw_report >= kReportEvery) {
        s_monitor.last_raw_report = frame;
        snprintf(details, sizeof(details), "\"layer\":%d,\"raw_serves\":%llu", layer,
                 static_cast<unsigned long long>(raw));
        report(frame, "margin_tile_never_streamed", &c.raw, details);
      }
      const uint64_t mismatches = delta(b.live_over_served_mismatch, a.live_over_served_mismatch);
      if (mismatches != 0 && frame - s_monitor.last_stale_report >= kReportEvery) {
        s_monitor.last_stale_report = frame;
        snprintf(details, sizeof(details), "\"layer\":%d,\"mismatches\":%llu", layer,
                 static_cast<unsigned long long>(mismatches));
        report(frame, "stale_generated_margin", &c.stale, details);
      }
      const uint64_t events = delta(b.oob_reads + b.oob_writes, a.oob_reads + a.oob_writes);
      if (events != 0) {
        snprintf(details, sizeof(details), "\"layer\":%d,\"events\":%llu", layer, static_cast<unsigned long long>(events));
        report(frame, "cache_window_violation", &c.cache, details);
      }
    }
  }
  s_monitor.stats[0] = now[0];
  s_monitor.stats[1] = now[1];
  s_monitor.stats_valid = true;
}

}  // namespace

void Qel1InvariantMonitorFrame(int64_t frame) {
  if (s_monitor.mode == Mode::kOff) return;
  if (s_monitor.mode == Mode::kUndecided) {
    decide();
    if (s_monitor.mode == Mode::kOff) return;
  }
  const Ppu* ppu = g_ppu;
  // Bit 7 of INIDISP is forced blanking; a blanked screen does not count as gameplay.
  const bool gameplay = g_ram[wram::Camera_MaxX + 1] != 0 && ppu != nullptr && (ppu->regs.inidisp & 0x80) == 0;
  const int extra = Qel1VideoIsWidescreen() ? Qel1VideoExtra() : 0;
  const uint8_t* image = g_ram + wram::OAM_Buffer;
  if (!gameplay) {
    for (Tracker& t : s_monitor.trackers) clear_tracker(&t);
    s_monitor.armed = false;
    s_monitor.pending_count = 0;
    s_monitor.last_width = 0xFFFF;
  } else {
    const uint16_t width = static_cast<uint16_t>(word(wram::Scanner_WindowRight) - word(wram::Scanner_WindowLeft));
    if (width != s_monitor.last_width) {
      // Only a departure from the expected width is reported, for example from 416 when extra is
      // 48. The 0xFFFF marker exempts the first width after gameplay starts.
      if (s_monitor.last_width != 0xFFFF && s_monitor.last_width == 2 * extra + 320) {
        char details[48];
        snprintf(details, sizeof(details), "\"width\":%u,\"expected\":%u", width, s_monitor.last_width);
        report(frame, "scanner_window_unexpected", &s_monitor.counters.scan, details);
      }
      s_monitor.last_width = width;
    }
    check_actors(frame, extra, image);
    check_sprites(frame, image);
    check_bookmarks(frame);
  }
  memcpy(s_monitor.previous, image, kImageBytes);
  s_monitor.previous_valid = true;
  if (extra >= 1) check_margins(frame, gameplay);
}

int64_t Qel1InvariantMonitorTotal() { return s_monitor.counters.total; }

char* Qel1InvariantMonitorSummary(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  const Counters& c = s_monitor.counters;
  snprintf(buffer, size, "no-oam:%ld stall:%ld xhigh:%ld sim-out:%ld book:%ld raw:%ld stale:%ld cache:%ld scan:%ld",
           static_cast<long>(c.no_oam), static_cast<long>(c.stall), static_cast<long>(c.xhigh),
           static_cast<long>(c.sim_out), static_cast<long>(c.book), static_cast<long>(c.raw),
           static_cast<long>(c.stale), static_cast<long>(c.cache), static_cast<long>(c.scan));
  return buffer;
}

void Qel1InvariantMonitorClose() {
  // The log must be closed before the assignment overwrites its handle. The counters are cleared
  // too, so totals have to be read beforehand.
  Qel1DiagOutputClose(&s_monitor.log);
  s_monitor = make_monitor();
}
