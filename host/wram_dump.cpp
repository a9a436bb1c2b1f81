/*
 * Checks the settings, then for each frame in the window packs the chosen WRAM bytes into one
 * buffer, hashes it, and writes it to the payload before its line goes to the index. One
 * Qel1WramDump record carries the state from opening through the frames to closing, and its on
 * flag decides whether a frame is taken. Its offset and index_size mark the ends of the two files
 * as the dump counts them. A failed write is rolled back to those marks, and they move past its
 * bytes only where the file cannot be cut.
 */
#include "host/wram_dump.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/diag_output.h"

namespace {

// WRAM is 0x20000 bytes (128 KiB), so this is its last valid offset.
constexpr uint32_t kWramLast = 0x1FFFF;

// Shared by all dumps in the process; write_all sends both the payload and the index through it.
ssize_t (*s_write)(int fd, const void* data, size_t length) = ::write;

// Callers may pass a null or zero-sized buffer when they want no text; a longer text is cut to fit
// and still terminated.
void set_message(char* message, size_t size, const char* text) {
  if (message != nullptr && size > 0) snprintf(message, size, "%s", text);
}

// A decimal number of digits only, at most limit; *p moves past it.
bool read_decimal(const char** p, int64_t limit, int64_t* out) {
  const char* s = *p;
  // Refuses an empty string, a sign or a leading space. On failure neither *p nor *out is changed.
  if (*s < '0' || *s > '9') return false;
  int64_t value = 0;
  while (*s >= '0' && *s <= '9') {
    value = value * 10 + (*s - '0');
    // Checked after each digit, so the value before a multiplication is at most limit and a long
    // row of digits cannot overflow.
    if (value > limit) return false;
    ++s;
  }
  *p = s;
  *out = value;
  return true;
}

// A hexadecimal number of digits only, at most limit; *p moves past it.
bool read_hex(const char** p, uint32_t limit, uint32_t* out) {
  const char* s = *p;
  uint32_t value = 0;
  int digits = 0;
  for (;; ++s, ++digits) {
    const char c = *s;
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      break;
    }
    value = value * 16 + digit;
    // The value stays within limit before each multiplication: with 0x1ffff the largest result is
    // 0x1fffff, which fits 32 bits. Leading zeros are accepted, as in "00000".
    if (value > limit) return false;
  }
  // An "0x" prefix is not understood: "0x10" reads as 0 and stops at the x, which parse_ranges
  // then refuses because it expects a dash.
  if (digits == 0) return false;
  *p = s;
  *out = value;
  return true;
}

// "5-10" gives 5 and 10, and "5-5" is a window of one frame. "0-3", "7-5" and "5-10 " are refused,
// though *first and *last may have been written by then.
bool parse_window(const char* text, int64_t* first, int64_t* last) {
  const char* p = text;
  if (!read_decimal(&p, kQel1WramDumpMaxFrame, first) || *p != '-') return false;
  ++p;
  if (!read_decimal(&p, kQel1WramDumpMaxFrame, last) || *p != '\0') return false;
  return *first >= 1 && *last >= *first;
}

bool parse_ranges(const char* text, Qel1WramDump* dump) {
  const char* p = text;
  dump->range_count = 0;
  while (*p != '\0') {
    // Tested before the next range is read, so the array is not overrun: a 33rd range fails the
    // whole setting.
    if (dump->range_count >= kQel1WramDumpMaxRanges) return false;
    uint32_t low = 0;
    uint32_t high = 0;
    if (!read_hex(&p, kWramLast, &low) || *p != '-') return false;
    ++p;
    if (!read_hex(&p, kWramLast, &high) || high < low) return false;
    // Each range must begin after the previous one ends: "0-ff,100-1ff" passes, "0-ff,ff-1ff" does
    // not. Being disjoint, the ranges add up to at most the size of WRAM.
    if (dump->range_count > 0 && low <= dump->ranges[dump->range_count - 1].high) return false;
    dump->ranges[dump->range_count++] = {low, high};
    // After a comma the loop tests for the end of the text again, which is how a trailing comma
    // gets through.
    if (*p == ',') {
      ++p;
    } else if (*p != '\0') {
      return false;
    }
  }
  return dump->range_count > 0;
}

// Leaves the files alone, so they must be closed or abandoned separately. Calling it again does no
// harm, because the pointer is cleared and free accepts null.
void release(Qel1WramDump* dump) {
  free(dump->buffer);
  dump->buffer = nullptr;
  dump->on = false;
}

// A dump that cannot start leaves neither file: half of a pair is no dump.
void abandon(Qel1WramDump* dump) {
  for (FileOutput* out : {&dump->payload, &dump->index}) {
    char why[256] = "";
    if (!FileOutputAbandon(out, why, sizeof(why))) {
      fprintf(stderr, "[wram-dump] could not remove %s: %s\n", out->path, why);
    }
  }
  release(dump);
}

// Asks about the open descriptor, not the name, so the answer is for the file being written. A
// failed query counts as not regular, and no cut is then tried.
bool is_regular(const FileOutput& out) {
  struct stat st;
  return fstat(fileno(out.file), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes all length bytes; 0, or the error with *done the bytes that went
// out before it.
int write_all(const FileOutput& out, const void* data, size_t length, size_t* done) {
  const int fd = fileno(out.file);
  const char* bytes = static_cast<const char*>(data);
  *done = 0;
  // write may take fewer bytes than asked, so each round goes on from *done.
  while (*done < length) {
    errno = 0;
    const ssize_t n = s_write(fd, bytes + *done, length - *done);
    if (n > 0) {
      *done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A result of 0, or a failure that set no errno, becomes EIO; otherwise the loop could spin
      // forever or report success for missing bytes.
      return n < 0 && errno != 0 ? errno : EIO;
    }
  }
  return 0;
}

// Cuts a regular file back to size bytes, the next write going there; false
// when it cannot be (a pipe or a device; then the bytes stay where they went).
bool cut_back(const FileOutput& out, bool regular, uint64_t size) {
  const int fd = fileno(out.file);
  const off_t at = static_cast<off_t>(size);
  // ftruncate does not move the file position, so the seek is needed as well: without it the next
  // write would leave a gap of zeros after the cut.
  return regular && ftruncate(fd, at) == 0 && lseek(fd, at, SEEK_SET) == at;
}

void tell_failure(const char* path, int error, int64_t relative_frame) {
  fprintf(stderr, "[wram-dump] could not write %s: %s; frame %ld is not in the dump\n", path, strerror(error),
          static_cast<long>(relative_frame));
}

}  // namespace

int Qel1WramDumpOpenFromEnvironment(Qel1WramDump* dump, char* message, size_t message_size) {
  set_message(message, message_size, "");
  // Ends a dump left open from an earlier call before its fields are cleared. This reads the file
  // and buffer fields, so a new record has to be zeroed before its first use.
  Qel1WramDumpClose(dump, nullptr, 0);
  dump->first_frame = dump->last_frame = 0;
  dump->range_count = 0;
  dump->payload_size = 0;
  dump->payload_path[0] = dump->index_path[0] = '\0';
  dump->offset = 0;
  dump->index_size = 0;
  dump->payload_regular = dump->index_regular = dump->index_torn = false;
  const char* window = getenv("QEL1_WRAM_DUMP");
  if (window == nullptr || window[0] == '\0') return 0;
  // All settings are checked before a file is opened, so a bad one leaves nothing on disk.
  if (!parse_window(window, &dump->first_frame, &dump->last_frame)) {
    set_message(message, message_size, "QEL1_WRAM_DUMP must be inclusive relative frames first-last");
    return -1;
  }
  const char* path = getenv("QEL1_WRAM_DUMP_PATH");
  if (path == nullptr || path[0] == '\0' || strlen(path) >= sizeof(dump->payload_path)) {
    set_message(message, message_size, "QEL1_WRAM_DUMP_PATH is required and is too long or empty");
    return -1;
  }
  const char* ranges = getenv("QEL1_WRAM_DUMP_RANGES");
  if (ranges == nullptr || ranges[0] == '\0') ranges = "00000-1ffff";
  if (!parse_ranges(ranges, dump)) {
    // Drops the ranges accepted before the bad one.
    dump->range_count = 0;
    set_message(message, message_size, "QEL1_WRAM_DUMP_RANGES must be sorted non-overlapping hex ranges");
    return -1;
  }
  snprintf(dump->payload_path, sizeof(dump->payload_path), "%s", path);
  // The longest path let through is 767 characters; with ".jsonl" it makes 773, which fits the 800
  // bytes of index_path.
  const int n = snprintf(dump->index_path, sizeof(dump->index_path), "%s.jsonl", path);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(dump->index_path)) {
    set_message(message, message_size, "WRAM dump index path is too long");
    return -1;
  }
  // Both ends are included, hence the + 1: "0-ff" counts 256 bytes, and the default range 131072.
  for (int64_t i = 0; i < dump->range_count; ++i) dump->payload_size += dump->ranges[i].high - dump->ranges[i].low + 1;
  dump->buffer = static_cast<uint8_t*>(malloc(dump->payload_size));
  if (dump->buffer == nullptr) {
    set_message(message, message_size, "unable to allocate WRAM dump buffer");
    return -1;
  }

  char why[256] = "";
  const char* failed = nullptr;
  // The index is not tried when the payload fails, so failed and why describe the same file.
  if (!FileOutputOpenStream(&dump->payload, dump->payload_path, FileOutputStart::kEmpty, why, sizeof(why))) {
    failed = dump->payload_path;
  } else if (!FileOutputOpenStream(&dump->index, dump->index_path, FileOutputStart::kEmpty, why, sizeof(why))) {
    failed = dump->index_path;
  }
  if (failed != nullptr) {
    fprintf(stderr, "[wram-dump] cannot create %s: %s; no WRAM dump is written\n", failed, why);
    abandon(dump);
    return 0;
  }
  dump->payload_regular = is_regular(dump->payload);
  dump->index_regular = is_regular(dump->index);
  char manifest[1024];
  int length = snprintf(manifest, sizeof(manifest),
                        "{\"schema\":\"qel1.wram.dump.v1\",\"type\":\"manifest\",\"first_frame\":%ld,"
                        "\"last_frame\":%ld,\"payload_size\":%zu,\"ranges\":[",
                        static_cast<long>(dump->first_frame), static_cast<long>(dump->last_frame),
                        static_cast<size_t>(dump->payload_size));
  // 32 ranges of at most 18 characters are 576, which with the fixed text stays under 1024. length
  // therefore stays inside the array and the size left cannot wrap.
  for (int64_t i = 0; i < dump->range_count; ++i) {
    length += snprintf(manifest + length, sizeof(manifest) - length, "%s[\"%05x\",\"%05x\"]", i > 0 ? "," : "",
                       dump->ranges[i].low, dump->ranges[i].high);
  }
  length += snprintf(manifest + length, sizeof(manifest) - length, "]}\n");
  size_t done = 0;
  if (const int error = write_all(dump->index, manifest, static_cast<size_t>(length), &done)) {
    fprintf(stderr, "[wram-dump] could not write %s: %s; no WRAM dump is written\n", dump->index_path,
            strerror(error));
    abandon(dump);
    return 0;
  }
  // Starts after the manifest, so cutting off a failed first line keeps the manifest.
  dump->index_size = static_cast<uint64_t>(length);
  // Set last, so each earlier return leaves the dump off.
  dump->on = true;
  return 1;
}

bool Qel1WramDumpFrame(Qel1WramDump* dump, int64_t relative_frame, uint32_t emulator_frame, const uint8_t* wram,
                       char* message, size_t message_size) {
  // A null record, a dump that is off and a frame outside the window all count as success, so the
  // caller can offer every frame.
  if (dump == nullptr || !dump->on || relative_frame < dump->first_frame || relative_frame > dump->last_frame) {
    return true;
  }
  // Ranges are packed without gaps: "10-1f,100-10f" puts the first 16 bytes at 0 and the next 16
  // at 16, whatever their WRAM offsets.
  uint8_t* out = dump->buffer;
  for (int64_t i = 0; i < dump->range_count; ++i) {
    const uint32_t length = dump->ranges[i].high - dump->ranges[i].low + 1;
    memcpy(out, wram + dump->ranges[i].low, length);
    out += length;
  }
  char digest[65];
  // Hashes the same buffer that is written, not WRAM itself; the digest is 64 hex digits and a
  // terminator.
  Qel1Sha256Hex(dump->buffer, dump->payload_size, digest);

  size_t done = 0;
  if (const int error = write_all(dump->payload, dump->buffer, dump->payload_size, &done)) {
    // What went out of a torn frame is cut off; where it cannot be, the next
    // frame begins after it.
    if (!cut_back(dump->payload, dump->payload_regular, dump->offset)) dump->offset += done;
    tell_failure(dump->payload_path, error, relative_frame);
    set_message(message, message_size, "unable to write WRAM dump payload");
    return false;
  }

  // After part of a line that could not be cut off, this line starts anew.
  char line[512];
  const int length =
      snprintf(line, sizeof(line),
               "%s{\"schema\":\"qel1.wram.dump.v1\",\"type\":\"frame\",\"relative_frame\":%ld,"
               "\"emulator_frame\":%d,\"offset\":%llu,\"length\":%zu,\"sha256\":\"%s\"}\n",
               dump->index_torn ? "\n" : "", static_cast<long>(relative_frame), static_cast<int32_t>(emulator_frame),
               static_cast<unsigned long long>(dump->offset), static_cast<size_t>(dump->payload_size), digest);
  if (const int error = write_all(dump->index, line, static_cast<size_t>(length), &done)) {
    // The torn line goes first, then the frame that no line describes now.
    if (!cut_back(dump->index, dump->index_regular, dump->index_size)) {
      dump->index_size += done;
      // With done at 0 nothing new reached the index, so the flag keeps its earlier value.
      if (done > 0) dump->index_torn = true;
    }
    // The payload write had succeeded, so where it cannot be cut the whole frame stays and the
    // next offset has to skip all of it.
    if (!cut_back(dump->payload, dump->payload_regular, dump->offset)) dump->offset += dump->payload_size;
    tell_failure(dump->index_path, error, relative_frame);
    set_message(message, message_size, "unable to write WRAM dump index");
    return false;
  }
  // Both writes are complete here, so both marks advance together; the line ended in a newline,
  // which ends any torn state.
  dump->index_size += static_cast<uint64_t>(length);
  dump->index_torn = false;
  dump->offset += dump->payload_size;
  return true;
}

bool Qel1WramDumpClose(Qel1WramDump* dump, char* message, size_t message_size) {
  if (dump == nullptr) return true;
  bool closed = true;
  for (FileOutput* out : {&dump->payload, &dump->index}) {
    char why[256] = "";
    // A failure on the payload does not stop the index from being closed.
    if (!FileOutputCommit(out, true, nullptr, why, sizeof(why))) {
      fprintf(stderr, "[wram-dump] could not close %s: %s\n", out->path, why);
      closed = false;
    }
  }
  // Done whatever the result, so a failed close also leaves the dump off and its buffer freed.
  release(dump);
  if (!closed) {
    set_message(message, message_size, "unable to close WRAM dump outputs");
    return false;
  }
  return true;
}

// The replacement stays in force for later dumps until this is called again with null.
void Qel1WramDumpUseWriteForTests(ssize_t (*write_bytes)(int fd, const void* data, size_t length)) {
  s_write = write_bytes != nullptr ? write_bytes : ::write;
}
