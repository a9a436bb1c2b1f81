// Frame presentation copy and BMP frame dumps.
#include "ppu/frame_bmp.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/file_output.h"
#include "runtime/rtl.h"

namespace {

constexpr int kSingleRefreshCalls = 60;
constexpr int kDefaultStep = 60;
// 14 bytes of file header and 40 bytes of info header.
constexpr size_t kBmpHeader = 54;

// Settings from the environment together with the progress of the dumps. They are read once, at
// the first present, so later changes of the environment have no effect until the reset. Both
// strings are owned here and freed by the reset.
struct DumpSettings {
  bool read;
  char* path;        // single dump, null when unset
  long long target;  // frame of the single dump, -1: every 60 calls
  bool done;
  long long calls;
  char* dir;        // series directory, null when unset
  long long next;   // next series frame, -1: no series
  long long last;
  long long step;
};
DumpSettings s_dump{};

// An empty variable counts as unset.
const char* env_text(const char* name) {
  const char* v = getenv(name);
  return (v != nullptr && v[0] != '\0') ? v : nullptr;
}

// A copy that outlives later changes of the environment.
char* env_copy(const char* name) {
  const char* v = env_text(name);
  return v != nullptr ? strdup(v) : nullptr;
}

// The fallback applies just to an unset or empty variable; text that does not start with a number
// gives 0.
long long env_number(const char* name, long long fallback) {
  const char* v = env_text(name);
  return v != nullptr ? strtoll(v, nullptr, 10) : fallback;
}

void read_settings() {
  s_dump.read = true;
  s_dump.path = env_copy("VEXARECOMP_FRAME_BMP");
  s_dump.target = env_number("VEXARECOMP_FRAME_BMP_FRAME", -1);
  s_dump.dir = env_copy("VEXARECOMP_FRAME_BMP_DIR");
  s_dump.next = -1;
  if (s_dump.dir != nullptr) {
    s_dump.next = env_number("VEXARECOMP_FRAME_BMP_START", 0);
    s_dump.last = env_number("VEXARECOMP_FRAME_BMP_END", INT_MAX);
    s_dump.step = env_number("VEXARECOMP_FRAME_BMP_STEP", kDefaultStep);
    // The step is a divisor and the loop increment in write_series, so it has to be at least 1.
    if (s_dump.step < 1) s_dump.step = kDefaultStep;
  }
}

void put_le(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void write_series(const uint32_t* pixels, int width, int height) {
  const long long now = vexa_frame_counter;
  if (s_dump.next < 0 || now < s_dump.next || s_dump.next > s_dump.last) return;
  // After a jump of the frame counter (a state load) only the latest due
  // frames are written; the older ones are skipped.
  const long long due_end = now < s_dump.last ? now : s_dump.last;
  // Counts both ends. With next 0, step 60 and now 6000, 101 frames are due; 85 are skipped, next
  // moves to 5100 and the loop writes the 16 files 5100 to 6000.
  const long long due = (due_end - s_dump.next) / s_dump.step + 1;
  if (due > kFrameBmpSeriesCap) {
    const long long skipped = due - kFrameBmpSeriesCap;
    s_dump.next += skipped * s_dump.step;
    fprintf(stderr, "[frame-bmp] frame counter jumped to %lld: %lld series frames skipped\n", now, skipped);
  }
  // Several files written in one call all hold the current picture; they differ in their number
  // alone.
  while (now >= s_dump.next && s_dump.next <= s_dump.last) {
    char name[512];
    const int n = snprintf(name, sizeof(name), "%s/frame_%06lld.bmp", s_dump.dir, s_dump.next);
    // A name that does not fit the buffer is not written, but the series still moves on.
    if (n > 0 && static_cast<size_t>(n) < sizeof(name)) FrameBmpWrite(name, pixels, width, height);
    s_dump.next += s_dump.step;
  }
}

}  // namespace

bool FrameBmpWrite(const char* path, const uint32_t* pixels, int width, int height) {
  if (path == nullptr || pixels == nullptr || width < 1 || height < 1) return false;
  const uint64_t data = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
  // The file size has to fit the 32-bit field of the header.
  if (data > UINT32_MAX - kBmpHeader) return false;
  uint8_t header[kBmpHeader] = {'B', 'M'};
  put_le(header + 2, static_cast<uint32_t>(kBmpHeader + data), 4);
  put_le(header + 10, kBmpHeader, 4);
  put_le(header + 14, 40, 4);
  put_le(header + 18, static_cast<uint32_t>(width), 4);
  // A negative height marks rows stored from the top, which matches the order in memory, so no row
  // has to be flipped.
  put_le(header + 22, static_cast<uint32_t>(-height), 4);
  put_le(header + 26, 1, 2);
  put_le(header + 28, 32, 2);
  put_le(header + 34, static_cast<uint32_t>(data), 4);
  // A whole file: it replaces the previous picture only once complete (one
  // that cannot be written is skipped without a word).
  FileOutput out;
  if (!FileOutputOpen(&out, path, nullptr, 0)) return false;
  FILE* f = out.file;
  bool ok = fwrite(header, 1, kBmpHeader, f) == kBmpHeader;
  // The host pixels as stored: 0xAARRGGBB in little-endian order.
  for (int y = 0; y < height && ok; ++y) {
    // Converts at most 1024 pixels at a time, which bounds the stack use for any width: a row of
    // 2500 goes out as 1024, 1024 and 452.
    uint8_t row[4 * 1024];
    const uint32_t* src = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int x0 = 0; x0 < width && ok; x0 += 1024) {
      const int count = width - x0 < 1024 ? width - x0 : 1024;
      for (int i = 0; i < count; ++i) put_le(row + 4 * i, src[x0 + i], 4);
      ok = fwrite(row, 4, static_cast<size_t>(count), f) == static_cast<size_t>(count);
    }
  }
  // Reached after a failed write too, with ok telling the commit about it.
  return FileOutputCommit(&out, ok, nullptr, nullptr, 0);
}

void RtlWidescreenPresent(void* dst, int dst_pitch, const void* src, int width, int height) {
  // A null dst skips the copy alone; the dumps below read src and still run. A null src is turned
  // down by FrameBmpWrite.
  if (dst != nullptr && src != nullptr && width > 0) {
    const size_t row_bytes = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
      // The offset is signed, so a negative pitch works when dst points at the top row of a
      // bottom-up buffer.
      memcpy(static_cast<uint8_t*>(dst) + static_cast<ptrdiff_t>(y) * dst_pitch,
             static_cast<const uint8_t*>(src) + static_cast<size_t>(y) * row_bytes, row_bytes);
    }
  }
  if (!s_dump.read) read_settings();
  const uint32_t* pixels = static_cast<const uint32_t*>(src);
  if (s_dump.path != nullptr) {
    if (s_dump.target >= 0) {
      // Compares with >= because the frame counter can jump past the target. done is set whatever
      // the write returned, so a failed dump is not tried again.
      if (!s_dump.done && vexa_frame_counter >= s_dump.target) {
        FrameBmpWrite(s_dump.path, pixels, width, height);
        s_dump.done = true;
      }
    } else if (++s_dump.calls % kSingleRefreshCalls == 0) {
      FrameBmpWrite(s_dump.path, pixels, width, height);
    }
  }
  if (s_dump.dir != nullptr) write_series(pixels, width, height);
}

void frame_bmp_reset_process_state_for_tests() {
  free(s_dump.path);
  free(s_dump.dir);
  s_dump = DumpSettings{};
}
