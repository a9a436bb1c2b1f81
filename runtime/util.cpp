// Text and configuration helpers, the byte array, packed-block look-ups, the
// BPS patcher, the per-frame WRAM dump, the execution-mode switch and the
// inert DMA recorder hooks.
#include "runtime/util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/cpu_state.h"
#include "runtime/file_output.h"
#include "runtime/rtl.h"

namespace {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Stops at the terminator, which is no blank, so an empty or all-blank text gives a pointer to its
// end and not null. Line ends are not skipped.
char* skip_blanks(char* s) {
  while (is_blank(*s)) ++s;
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Text helpers

char* NextDelim(char** cursor, int delim) {
  // The last token sets the cursor to null, so the call after it returns null and ends a caller's
  // loop. Only leading blanks go: cutting "a , b" at a comma gives "a " and then "b".
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  char* token = skip_blanks(*cursor);
  char* at = strchr(token, delim);
  if (at != nullptr) {
    *at = '\0';
    *cursor = at + 1;
  } else {
    *cursor = nullptr;
  }
  return token;
}

// A blank or comment-only line comes back as an empty string; null means the text is used up. Text
// that ends in a newline therefore gives one more empty line before the null.
char* NextLineStripComments(char** cursor) {
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  char* line = *cursor;
  char* nl = strchr(line, '\n');
  if (nl != nullptr) {
    *nl = '\0';
    *cursor = nl + 1;
  } else {
    *cursor = nullptr;
  }
  // The comment is cut before the trimming, so blanks that stood in front of the "#" go as well.
  // Quotes are not looked at: a "#" inside them also starts a comment.
  if (char* hash = strchr(line, '#')) *hash = '\0';
  size_t n = strlen(line);
  while (n > 0 && (is_blank(line[n - 1]) || line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = '\0';
  return skip_blanks(line);
}

// At the end of the text this returns an empty string, not null, and leaves the cursor on the
// terminator. A loop over tokens has to test for the empty token, though a quoted "" gives one
// too.
char* NextPossiblyQuotedString(char** cursor) {
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  char* s = skip_blanks(*cursor);
  char* token;
  char* end;
  if (*s == '"') {
    token = s + 1;
    end = strchr(token, '"');
    // Without a closing quote the token runs to the end of the text.
    if (end == nullptr) end = token + strlen(token);
  } else {
    token = s;
    end = s;
    while (*end != '\0' && !is_blank(*end)) ++end;
  }
  // Steps past the closing quote or the blank only when there is one, so the cursor never moves
  // beyond the terminator.
  if (*end != '\0') *end++ = '\0';
  *cursor = skip_blanks(end);
  return token;
}

char* SplitKeyValue(char* text) {
  if (text == nullptr) return nullptr;
  char* eq = strchr(text, '=');
  if (eq == nullptr) return nullptr;
  *eq = '\0';
  // Walks back from the "=" and overwrites blanks; the bound at text stops it for "=value", whose
  // key becomes empty.
  for (char* k = eq; k > text && is_blank(k[-1]);) *--k = '\0';
  return skip_blanks(eq + 1);
}

bool StringEqualsNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // When one string is shorter, its terminator differs from the other's letter here, so neither
    // string is read past its end.
    if (lower_ascii(*a) != lower_ascii(*b)) return false;
    if (*a == '\0') return true;
  }
}

const char* StringStartsWithNoCase(const char* text, const char* prefix) {
  for (;; ++text, ++prefix) {
    // The end of the prefix is tested first, so an empty prefix matches every text, and a text
    // equal to the prefix gives a pointer to its terminator.
    if (*prefix == '\0') return text;
    if (lower_ascii(*text) != lower_ascii(*prefix)) return nullptr;
  }
}

const char* SkipPrefix(const char* text, const char* prefix) {
  const size_t n = strlen(prefix);
  return strncmp(text, prefix, n) == 0 ? text + n : nullptr;
}

// Both slash styles end a directory. For "a/b.txt" and "c", dir is 2 and the result is "a/c"; a
// path without a slash gives just the name.
char* ReplaceFilenameWithNewPath(const char* path, const char* name) {
  size_t dir = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '/' || path[i] == '\\') dir = i + 1;
  }
  const size_t n = strlen(name);
  char* out = static_cast<char*>(malloc(dir + n + 1));
  if (out == nullptr) return nullptr;
  memcpy(out, path, dir);
  memcpy(out + dir, name, n + 1);
  return out;
}

void StrSet(char** slot, const char* text) {
  // The copy is made before the old string is freed, so text may point into the slot's own string.
  // A null text empties the slot.
  char* copy = text != nullptr ? strdup(text) : nullptr;
  free(*slot);
  *slot = copy;
}

int ParseBool(const char* text, bool* out) {
  static const char* const kFalse[] = {"0", "false", "no", "off"};
  static const char* const kTrue[] = {"1", "true", "yes", "on"};
  // -1 stands for an unrecognised or null text. With out given, that returns 0 and leaves *out as
  // it was, so a caller can preset its default there.
  int value = -1;
  if (text != nullptr) {
    for (const char* w : kFalse) {
      if (StringEqualsNoCase(text, w)) value = 0;
    }
    for (const char* w : kTrue) {
      if (StringEqualsNoCase(text, w)) value = 1;
    }
  }
  if (out == nullptr) return value == 1;
  if (value < 0) return 0;
  *out = value == 1;
  return 1;
}

const char* DescribeNonRegularFile(unsigned mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "it is a directory";
  if (S_ISFIFO(mode)) return "it is a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
  if (S_ISSOCK(mode)) return "it is a socket";
  return "it is not a regular file";
}

namespace {

// The system's open takes variable arguments, so it needs a wrapper with the exact two-argument
// type of the table.
int system_open(const char* path, int flags) { return open(path, flags); }
int system_stat(const char* path, struct stat* st) { return stat(path, st); }

constexpr PlayerFileCalls kSystemCalls = {system_open, system_stat};
// Only the pointer is kept, so a table put in here must live as long as it is in use. The release
// store pairs with the acquire load: who sees the pointer also sees the filled table.
std::atomic<const PlayerFileCalls*> s_calls{&kSystemCalls};

const PlayerFileCalls& calls() { return *s_calls.load(std::memory_order_acquire); }

}  // namespace

void OpenRegularFileUseCalls(const PlayerFileCalls* player_calls) {
  s_calls.store(player_calls != nullptr ? player_calls : &kSystemCalls, std::memory_order_release);
}

// Looks at each longer piece of the path in turn. If "/a/b" cannot be entered, "/a" and "/a/b" can
// still be looked at, "/a/b/c" is refused, and the answer is "/a/b". The search for slashes starts
// at 1 so that a leading slash makes no empty name.
bool FolderThatCannotBeEntered(const char* path, char* folder, size_t folder_size) {
  if (path == nullptr || path[0] == '\0' || folder == nullptr || folder_size == 0) return false;
  const std::string whole = path;
  struct stat st;
  // A look at a file needs no permission of the file's own: when it is
  // refused, a folder on the way cannot be entered.
  if (calls().stat(path, &st) == 0 || errno != EACCES) return false;
  // The first name on the way that cannot be looked at is in that folder.
  for (size_t slash = whole.find('/', 1);; slash = whole.find('/', slash + 1)) {
    const std::string name = slash == std::string::npos ? whole : whole.substr(0, slash);
    if (calls().stat(name.c_str(), &st) != 0) {
      // Any other error, such as a missing name, says nothing about permission, so no folder is
      // named.
      if (errno != EACCES) return false;
      const size_t cut = name.find_last_of('/');
      // A name without a slash lies in the working folder; one whose only slash comes first lies
      // in the root, where cutting at 0 would leave an empty string.
      const std::string in = cut == std::string::npos ? "." : cut == 0 ? "/" : name.substr(0, cut);
      const int n = snprintf(folder, folder_size, "%s", in.c_str());
      // A folder name that does not fit counts as a failure, although the buffer then holds its
      // cut-off start.
      return n >= 0 && static_cast<size_t>(n) < folder_size;
    }
    if (slash == std::string::npos) return false;
  }
}

FILE* OpenRegularFileForReading(const char* path, uint64_t* size, char* why, size_t why_size) {
  if (why != nullptr && why_size > 0) why[0] = '\0';
  if (size != nullptr) *size = 0;
  if (path == nullptr) {
    errno = EINVAL;
    if (why != nullptr && why_size > 0) snprintf(why, why_size, "%s", strerror(EINVAL));
    return nullptr;
  }
  // O_NONBLOCK keeps the open of a named pipe from waiting for a writer. The kind of file can only
  // be checked after the open, so the flag has to be there from the start.
  const int fd = calls().open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (why != nullptr && why_size > 0) snprintf(why, why_size, "%s", strerror(errno));
    return nullptr;
  }
  struct stat st;
  // Asks the open descriptor and not the path, so the file that is checked is the one that will be
  // read, even if the path is replaced meanwhile.
  const bool stated = fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    // The reason is fetched before close, which may change errno. DescribeNonRegularFile cannot
    // return null here, since a regular file does not enter this branch.
    const char* kind = stated ? DescribeNonRegularFile(st.st_mode) : strerror(errno);
    close(fd);
    if (why != nullptr && why_size > 0) snprintf(why, why_size, "%s", kind);
    errno = 0;
    return nullptr;
  }
  // Reads of a regular file never wait; the flag goes all the same.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // On success the stream owns the descriptor and fclose closes it; only a failed fdopen leaves it
  // to be closed here.
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    if (why != nullptr && why_size > 0) snprintf(why, why_size, "%s", strerror(errno));
    close(fd);
    return nullptr;
  }
  if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  return file;
}

// Measures the file by seeking to its end, so it suits only files that can seek. An empty file
// gives a one-byte buffer holding 0, and length does not count the added terminator.
uint8_t* ReadWholeFile(const char* path, size_t* length) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return nullptr;
  fseek(f, 0, SEEK_END);
  const long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  if (size < 0) {
    fclose(f);
    Die("fread failed");
  }
  uint8_t* data = static_cast<uint8_t*>(malloc(static_cast<size_t>(size) + 1));
  if (data == nullptr) {
    fclose(f);
    Die("malloc failed");
  }
  if (fread(data, 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) {
    fclose(f);
    Die("fread failed");
  }
  fclose(f);
  data[size] = 0;
  if (length != nullptr) *length = static_cast<size_t>(size);
  return data;
}

// ---------------------------------------------------------------------------
// Byte array

void ByteArray_Resize(ByteArray* array, size_t size) {
  // Capacity never shrinks, and bytes gained by growing are not cleared. Growth may move the data,
  // so pointers into it do not survive a call.
  if (size > array->capacity) {
    // Growing by half spreads the cost of many small appends: from capacity 0 a size of 1 gives 8,
    // and then a size of 9 gives 20. A larger request is met exactly.
    size_t grown = array->capacity + array->capacity / 2 + 8;
    const size_t capacity = size > grown ? size : grown;
    uint8_t* data = static_cast<uint8_t*>(realloc(array->data, capacity));
    if (data == nullptr) Die("memory allocation failed");
    array->data = data;
    array->capacity = capacity;
  }
  array->size = size;
}

void ByteArray_AppendData(ByteArray* array, const uint8_t* bytes, size_t count) {
  const size_t at = array->size;
  ByteArray_Resize(array, at + count);
  // With a count of 0 bytes may be null, which memcpy does not allow. The source must not lie in
  // the array itself, because the resize may have moved it.
  if (count != 0) memcpy(array->data + at, bytes, count);
}

void ByteArray_Destroy(ByteArray* array) {
  free(array->data);
  array->data = nullptr;
  array->size = 0;
  array->capacity = 0;
}

// ---------------------------------------------------------------------------
// Packed blocks

namespace {
inline uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
inline uint32_t le24(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16); }
// The top byte is widened to unsigned before the shift, as a value of 0x80 or more would otherwise
// reach the sign bit of an int.
inline uint32_t le32(const uint8_t* p) { return le24(p) | static_cast<uint32_t>(p[3]) << 24; }
}  // namespace

// The block is read from its end: a two-byte trailer, before it an optional remap table with its
// count, and at the front the end offsets followed by the data. In the trailer the low 12 bits are
// the offset count, 0x4000 announces the remap table and 0x8000 selects two-byte offsets.
MemBlk FindIndexInMemblk(MemBlk block, size_t index) {
  const MemBlk none = {nullptr, 0};
  if (block.ptr == nullptr || block.size < 2) return none;
  size_t end = block.size - 2;
  const uint32_t trailer = le16(block.ptr + end);
  const size_t count = trailer & 0xFFF;
  if (trailer & 0x4000) {
    if (end < 2) return none;
    end -= 2;
    const size_t remap_count = le16(block.ptr + end);
    const size_t width = remap_count < 256 ? 1 : 2;
    // Each size is compared with what is left before it is subtracted, since end is unsigned and
    // would wrap.
    if (remap_count * width > end) return none;
    end -= remap_count * width;
    if (index >= remap_count) return none;
    const uint8_t* table = block.ptr + end;
    // From here on index is the stored entry's number; the caller's index only picked a slot in
    // the remap table.
    index = width == 1 ? table[index] : le16(table + index * 2);
  }
  const size_t offset_width = (trailer & 0x8000) ? 2 : 4;
  const size_t table_end = count * offset_width;
  // An index equal to count is valid: count offsets separate count + 1 entries, the last of which
  // ends where the data ends.
  if (table_end > end || index > count) return none;
  auto end_offset = [&](size_t i) -> size_t {
    const uint8_t* p = block.ptr + i * offset_width;
    return offset_width == 2 ? le16(p) : le32(p);
  };
  // Offsets count from the end of the table. With one two-byte offset of 2 and five data bytes,
  // entry 0 is bytes 0 to 1 and entry 1 is bytes 2 to 4. An empty entry has size 0 but a non-null
  // pointer.
  const size_t start = index == 0 ? 0 : end_offset(index - 1);
  const size_t stop = index == count ? end - table_end : end_offset(index);
  if (start > stop || stop > end - table_end) return none;
  return {block.ptr + table_end + start, stop - start};
}

const uint8_t* FindAddrInMemblk(MemBlk block, uint32_t address) {
  if (block.ptr == nullptr || block.size < 2) return nullptr;
  const size_t count = le16(block.ptr);
  // Two bytes of count, then three bytes of key and three of value per entry.
  if (block.size < 6 * count + 2) return nullptr;
  const uint8_t* keys = block.ptr + 2;
  const uint8_t* values = keys + 3 * count;
  size_t lo = 0;
  size_t hi = count;
  // Finds the first key not below the address; the keys must be in ascending order for this.
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (le24(keys + 3 * mid) < address) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // Without an exact match the entry before it applies, so the address falls in the range that
  // begins at the greatest key below it. With keys 0x8000 and 0x9000, address 0x8010 takes the
  // first entry plus 0x10. Below the first key, or in an empty map, there is none.
  if (lo == count || le24(keys + 3 * lo) != address) {
    if (lo == 0) return nullptr;
    --lo;
  }
  // Values are offsets from the start of the block. A range has no end of its own: only the
  // block's size limits how far past its key an address may reach.
  const uint64_t at = static_cast<uint64_t>(le24(values + 3 * lo)) + (address - le24(keys + 3 * lo));
  return at < block.size ? block.ptr + at : nullptr;
}

// ---------------------------------------------------------------------------
// CRC-32 and BPS

uint32_t crc32(const void* data, size_t length) {
  if (length == 0) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= p[i];
    // The subtraction turns the low bit into a mask of all ones or all zeros, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

namespace {

// The format's variable-length number; false when it runs past `end` or
// does not fit in 64 bits.
bool bps_number(const uint8_t* patch, size_t end, size_t* pos, uint64_t* out) {
  // Seven bits per byte, lowest first, with the high bit set on the last byte. Each further byte
  // also adds the new shift, so longer forms do not repeat shorter ones: 0xFF is 127 and 0x00 0x80
  // is 128.
  uint64_t value = 0;
  uint64_t shift = 1;
  for (;;) {
    if (*pos >= end) return false;
    const uint8_t x = patch[(*pos)++];
    const uint64_t digit = x & 0x7F;
    // Each check comes before the step it guards, because wrapped 64-bit arithmetic could pass for
    // a small valid number.
    if (digit != 0 && shift > UINT64_MAX / digit) return false;
    if (value > UINT64_MAX - digit * shift) return false;
    value += digit * shift;
    if (x & 0x80) break;
    if (shift > (UINT64_MAX >> 7)) return false;
    shift <<= 7;
    if (value > UINT64_MAX - shift) return false;
    value += shift;
  }
  *out = value;
  return true;
}

// Moves a relative cursor by a signed offset (bit 0 the sign); false when it
// would leave [0, limit].
bool bps_seek(uint64_t* cursor, uint64_t offset, uint64_t limit) {
  // An offset of 5 moves back by 2, and 4 moves forward by 2.
  const uint64_t delta = offset >> 1;
  if (offset & 1) {
    if (delta > *cursor) return false;
    *cursor -= delta;
  } else {
    if (*cursor > limit || delta > limit - *cursor) return false;
    *cursor += delta;
  }
  return true;
}

}  // namespace

uint8_t* ApplyBps(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
                  size_t* out_length) {
  if (out_length != nullptr) *out_length = 0;
  constexpr size_t kFooter = 12;
  // The shortest patch has the four-byte mark, three one-byte numbers and the footer of three
  // checksums. This check also keeps the footer reads and the later subtraction inside the patch.
  if (patch == nullptr || patch_length < 4 + 3 + kFooter || memcmp(patch, "BPS1", 4) != 0) return nullptr;
  if (source == nullptr && source_length != 0) return nullptr;
  const uint8_t* footer = patch + patch_length - kFooter;
  const uint32_t source_crc = le32(footer);
  const uint32_t target_crc = le32(footer + 4);
  const uint32_t patch_crc = le32(footer + 8);
  if (crc32(source, source_length) != source_crc) return nullptr;
  // The patch's checksum is its last four bytes and covers everything before them, including the
  // other two checksums.
  if (crc32(patch, patch_length - 4) != patch_crc) return nullptr;

  const size_t end = patch_length - kFooter;
  size_t pos = 4;
  uint64_t source_size;
  uint64_t target_size;
  uint64_t metadata_size;
  if (!bps_number(patch, end, &pos, &source_size) || source_size != source_length) return nullptr;
  if (!bps_number(patch, end, &pos, &target_size) || !bps_number(patch, end, &pos, &metadata_size)) return nullptr;
  // The target is allocated whole before the commands run: its size is held
  // to what an image can be, not to what the patch names.
  if (metadata_size > end - pos || target_size > kBpsMaxTargetSize) return nullptr;
  pos += metadata_size;

  // malloc(0) may return null, which would look like a lack of memory for an empty target.
  uint8_t* out = static_cast<uint8_t*>(malloc(target_size != 0 ? target_size : 1));
  if (out == nullptr) return nullptr;
  uint64_t out_pos = 0;
  uint64_t source_rel = 0;
  uint64_t target_rel = 0;
  bool ok = true;
  while (ok && pos < end) {
    uint64_t command;
    if (!bps_number(patch, end, &pos, &command)) {
      ok = false;
      break;
    }
    // The low two bits choose the command and the rest is the length less one: 13 is a target read
    // of 4 bytes. No command is empty, so each one moves the output on.
    const uint64_t length = (command >> 2) + 1;
    // out_pos never exceeds target_size, so the subtraction cannot wrap, and no command below can
    // write past the buffer.
    if (length > target_size - out_pos) {
      ok = false;
      break;
    }
    switch (command & 3) {
      case 0:  // source read: the source byte at the same position
        ok = out_pos <= source_length && length <= source_length - out_pos;
        if (ok) memcpy(out + out_pos, source + out_pos, length);
        break;
      case 1:  // target read: bytes from the patch
        ok = length <= end - pos;
        if (ok) {
          memcpy(out + out_pos, patch + pos, length);
          pos += length;
        }
        break;
      case 2: {  // source copy
        uint64_t offset;
        // source_rel, like target_rel, carries over from one copy to the next, and the offset is
        // relative to where the last copy of its kind ended.
        ok = bps_number(patch, end, &pos, &offset) && bps_seek(&source_rel, offset, source_length) &&
             length <= source_length - source_rel;
        if (ok) {
          memcpy(out + out_pos, source + source_rel, length);
          source_rel += length;
        }
        break;
      }
      default: {  // target copy: may overlap what it writes, byte by byte
        uint64_t offset;
        ok = bps_number(patch, end, &pos, &offset) && bps_seek(&target_rel, offset, out_pos) && target_rel < out_pos;
        if (ok) {
          // Must go forward one byte at a time, as a copy may read bytes it has just written: with
          // out_pos 1, target_rel 0 and length 4, the first byte is repeated four times. memcpy is
          // not defined for such an overlap.
          for (uint64_t i = 0; i < length; ++i) out[out_pos + i] = out[target_rel + i];
          target_rel += length;
        }
        break;
      }
    }
    if (ok) out_pos += length;
  }
  // Commands that end early leave part of the buffer unwritten, so the position is tested before
  // the checksum reads all of it.
  if (!ok || out_pos != target_size || crc32(out, target_size) != target_crc) {
    free(out);
    return nullptr;
  }
  if (out_length != nullptr) *out_length = target_size;
  return out;
}

// ---------------------------------------------------------------------------
// Frame dump

namespace {
char s_framedump_dir[512];
uint32_t s_framedump_start = 0;
uint32_t s_framedump_end = 0xFFFFFFFFu;

bool s_framedump_told = false;  // a file that could not be written was told

// Writes one whole file of the dump; one that cannot be written is skipped,
// and the first such file of the run is told with its reason.
void framedump_write(const char* path, const void* data, size_t length) {
  char why[256];
  // The write is tried first and the flag only silences the message, so later files are still
  // attempted after a failure.
  if (FileOutputWriteWhole(path, data, length, why, sizeof(why)) || s_framedump_told) return;
  s_framedump_told = true;
  fprintf(stderr, "framedump: cannot write %s: %s; such files are skipped\n", path, why);
}

uint32_t env_u32(const char* name, uint32_t fallback) {
  const char* v = getenv(name);
  if (v == nullptr || v[0] == '\0') return fallback;
  // Base 0 takes decimal, 0x for hexadecimal and a leading 0 for octal, so "010" is 8. Text that
  // is no number gives 0, not the fallback.
  return static_cast<uint32_t>(strtoul(v, nullptr, 0));
}
}  // namespace

void FrameDump_Init(const char* directory) {
  snprintf(s_framedump_dir, sizeof(s_framedump_dir), "%s", directory != nullptr ? directory : "");
  s_framedump_start = env_u32("VEXARECOMP_FRAMEDUMP_START", 0);
  s_framedump_end = env_u32("VEXARECOMP_FRAMEDUMP_END", 0xFFFFFFFFu);
  // The result is not looked at: the directory may already exist, and if it cannot be made,
  // framedump_write tells of the first file that fails.
  mkdir(s_framedump_dir, 0755);
  g_framedump_callback = framedump_callback;
  fprintf(stderr, "framedump: writing to '%s' frames %u..%u\n", s_framedump_dir, s_framedump_start, s_framedump_end);
}

void framedump_callback(uint32_t frame, const uint8_t* wram) {
  // Both ends of the window are included. wram must hold kWramSize bytes, since the checksum and
  // the dump read that many.
  if (frame < s_framedump_start || frame > s_framedump_end || wram == nullptr) return;
  char path[640];
  char text[160];
  const int n = snprintf(text, sizeof(text),
                         "{\n  \"frame\": %u,\n  \"wram_size\": %u,\n  \"crc32_wram\": \"0x%08X\"\n}\n", frame,
                         static_cast<unsigned>(kWramSize), crc32(wram, kWramSize));
  snprintf(path, sizeof(path), "%s/frame_%06u.json", s_framedump_dir, frame);
  framedump_write(path, text, static_cast<size_t>(n));
  snprintf(path, sizeof(path), "%s/frame_%06u_wram.bin", s_framedump_dir, frame);
  framedump_write(path, wram, kWramSize);
}

// ---------------------------------------------------------------------------
// Execution mode

namespace {
// -1 means not decided yet.
int s_execution_mode = -1;
}

const char* vexarecomp_execution_mode_name(int mode) { return mode == kExecutionLle ? "lle" : "hle"; }

int vexarecomp_execution_mode(int default_mode) {
  if (s_execution_mode >= 0) return s_execution_mode;
  // Any default other than kExecutionLle counts as HLE, which agrees with how the name function
  // prints it.
  int mode = default_mode == kExecutionLle ? kExecutionLle : kExecutionHle;
  const char* v = getenv("VEXARECOMP_EXECUTION_MODE");
  if (v != nullptr && v[0] != '\0') {
    if (StringEqualsNoCase(v, "hle")) {
      mode = kExecutionHle;
    } else if (StringEqualsNoCase(v, "lle")) {
      mode = kExecutionLle;
    } else {
      fprintf(stderr, "[execution_mode] ignoring VEXARECOMP_EXECUTION_MODE='%s' (expected hle or lle)\n", v);
    }
  }
  fprintf(stderr, "[execution_mode] selected %s (default %s)\n", vexarecomp_execution_mode_name(mode),
          vexarecomp_execution_mode_name(default_mode));
  // The first call settles the mode: later calls return it at once, whatever default they pass,
  // and do not read the environment again.
  s_execution_mode = mode;
  return mode;
}

// ---------------------------------------------------------------------------
// DMA recorder (disabled)

void ppudma_record_dma(int, int, uint8_t) {}

// Writes members of an object the caller has already opened. Each line ends in a comma, so another
// member has to follow for the JSON to be valid.
void ppudma_dump_json(FILE* file) {
  fputs("  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n", file);
  fputs("  \"wram_probes\": {\"disabled\":true},\n", file);
  fputs("  \"dma_events\": {\"disabled\":true,\"events\":[]},\n", file);
}

void util_reset_process_state_for_tests() {
  s_framedump_dir[0] = '\0';
  s_framedump_start = 0;
  s_framedump_end = 0xFFFFFFFFu;
  s_framedump_told = false;
  // Back at undecided, the next vexarecomp_execution_mode call reads the environment again.
  s_execution_mode = -1;
}
