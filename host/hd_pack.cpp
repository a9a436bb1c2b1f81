// HD material pack: the preload list, the fourfold raster files, the centre
// and silhouette indexes, the object bases, the connected worlds and the
// fixed plates, read once in preload mode.
//
// A pack is outside input from the player's disk. Every file is opened as a
// regular file without following a link at its last component, every name
// joined to the pack folder is a fixed name or a checked key (so no path can
// leave the folder), every size and count is checked against the file's
// length and the limits before anything is allocated, and the art of the
// whole pack is held to kQel1HdPackByteLimit.
#include "host/hd_pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/hd_scene.h"
#include "host/hd_scene_model.h"

// Fills the shared s_ tables that the scene code draws from. HdLoadPack reads the preload list and
// its rasters first; the alias indexes, object bases and worlds come later because they resolve
// their keys through HdFindPackIndex against the loaded entries. A failed list ends the load and
// empties the pack, while the other files may fail without taking the materials with them. Pack
// entries own their art, world cells borrow it, and HdFreePack releases everything together.
// Pixels are read straight into 32-bit words, hence the byte-order assertion.
static_assert(std::endian::native == std::endian::little, "pack files are read as little-endian words");

namespace qel1hd {

namespace {

// The ninth element is the string's terminator; readers compare 8 bytes, so it is not part of the
// file format.
constexpr char kRasterMagic[9] = "ZTHDv001";
constexpr char kBasesMagic[9] = "ZTHDb001";
constexpr char kWorldMagic[9] = "ZTHWv002";
constexpr size_t kPlateBytes = static_cast<size_t>(kHdMaxWidth) * kHdLines * 4;  // 4,902,912
// A world cell is a 64-byte key without terminator, then 32 x 32 native pixels of 4 bytes: 4160
// bytes in the file.
constexpr size_t kWorldCellBytes = 64 + 4096;
constexpr int kNamedSkipMessages = 8;

// load_preload_list reads this afresh, so a value set through the test hook takes effect at the
// next load.
uint64_t s_pack_byte_limit = kQel1HdPackByteLimit;
uint32_t s_skip_messages = 0;

// One message per skipped pack file, the first few by name, then a count.
void note_skipped(const char* path, const char* why) {
  // Counting goes on after the naming stops: with 12 skipped files, eight are named and
  // close_skip_messages then reports 12, the named ones included.
  ++s_skip_messages;
  if (s_skip_messages <= kNamedSkipMessages) {
    fprintf(stderr, "[hd-scene] skipped %s: %s\n", path, why);
  }
}

void close_skip_messages() {
  if (s_skip_messages > kNamedSkipMessages) {
    fprintf(stderr, "[hd-scene] %" PRIu32 " pack files skipped in all\n", s_skip_messages);
  }
  s_skip_messages = 0;
}

// Takes single bytes, so p needs no alignment; the bytes 0x58 0x05 give 0x0558, which is 1368.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  // The casts come before the shifts because a byte promotes to int, where a top byte of 0x80 or
  // more shifted by 24 would reach the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Consumes a byte when there is one, so it must be the last read of a file. Used beside the length
// taken at opening, it notices a file that has grown since. A read error also counts as the end.
bool at_end(FILE* f) { return fgetc(f) == EOF; }

// The header line of a text list: "<magic> <count>" with only white space
// after the count; the count 1..65536. Returns the offset of the next line,
// or 0 on failure.
size_t parse_header(const char* data, size_t size, const char* magic, uint32_t* count, std::string* error) {
  // The search is capped at kPackHeaderMax bytes, newline included, so a large file without line
  // breaks is refused without scanning it all.
  const char* newline = static_cast<const char*>(memchr(data, '\n', size < kPackHeaderMax ? size : kPackHeaderMax));
  if (newline == nullptr) {
    *error = "header line missing or too long";
    return 0;
  }
  const size_t line_length = static_cast<size_t>(newline - data);
  const size_t magic_length = strlen(magic);
  // The length test must come first, as it keeps memcmp and the look at data[magic_length] inside
  // the line. The blank stops a longer word that merely starts with the magic from passing.
  if (line_length < magic_length + 1 || memcmp(data, magic, magic_length) != 0 || data[magic_length] != ' ') {
    *error = std::string("header does not begin with \"") + magic + " \"";
    return 0;
  }
  size_t i = magic_length + 1;
  while (i < line_length && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\v' ||
                             data[i] == '\f')) {
    ++i;
  }
  uint64_t n = 0;
  size_t digits = 0;
  while (i < line_length && data[i] >= '0' && data[i] <= '9') {
    n = n * 10 + static_cast<uint64_t>(data[i] - '0');
    // Stopping once the limit is passed keeps n below 655,370, so a long run of digits cannot wrap
    // round to an acceptable count.
    if (n > kPackListMax) break;
    ++i;
    ++digits;
  }
  if (digits == 0 || n < 1 || n > kPackListMax) {
    *error = "header count is not 1..65536";
    return 0;
  }
  for (; i < line_length; ++i) {
    const char c = data[i];
    if (!(c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f')) {
      *error = "header has more than a count";
      return 0;
    }
  }
  *count = static_cast<uint32_t>(n);
  // The offset is at least 1, which leaves 0 free to mean failure, and at most size, so size - pos
  // in the callers cannot wrap.
  return line_length + 1;
}

}  // namespace

// A refusal in mid-list leaves the keys read so far in *keys, so callers must go by the return
// value.
bool HdParsePreloadList(const char* data, size_t size, std::vector<HdKeyText>* keys, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (keys == nullptr || data == nullptr) {
    *error = "no data";
    return false;
  }
  keys->clear();
  uint32_t n = 0;
  size_t pos = parse_header(data, size, "ZTHPv001", &n, error);
  if (pos == 0) return false;
  // A key line takes 65 bytes with its newline. The loop below reads lines without further length
  // checks and depends on this test: for n = 2, 129 remaining bytes give 1 and are refused, 130
  // give 2 and pass. Dividing avoids an overflow in n * 65.
  if ((size - pos) / 65 < n) {
    *error = "fewer key lines than the count";
    return false;
  }
  keys->reserve(n);
  for (uint32_t i = 0; i < n; ++i, pos += 65) {
    const char* line = data + pos;
    if (!HdIsKey(line, kKeyChars) || line[kKeyChars] != '\n') {
      *error = "line " + std::to_string(i + 2) + " is not 64 lowercase hexadecimal digits";
      return false;
    }
    // Strict order also rules out duplicates and gives HdFindPackIndex the sorted table its
    // bisection needs.
    if (!keys->empty() && memcmp(keys->back().text, line, kKeyChars) >= 0) {
      *error = "line " + std::to_string(i + 2) + " is not above the key before it";
      return false;
    }
    HdKeyText k;
    memcpy(k.text, line, kKeyChars);
    k.text[kKeyChars] = '\0';
    keys->push_back(k);
  }
  if (pos != size) {
    *error = "data after the last key";
    return false;
  }
  return true;
}

bool HdParseAliasIndex(const char* data, size_t size, const char* magic, std::vector<HdAliasText>* entries,
                       std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (entries == nullptr || data == nullptr || magic == nullptr) {
    *error = "no data";
    return false;
  }
  entries->clear();
  uint32_t n = 0;
  size_t pos = parse_header(data, size, magic, &n, error);
  if (pos == 0) return false;
  // A line is alias, blank, key and newline, at offsets 0, 64, 65 and 129.
  if ((size - pos) / 130 < n) {
    *error = "fewer index lines than the count";
    return false;
  }
  entries->reserve(n);
  for (uint32_t i = 0; i < n; ++i, pos += 130) {
    const char* line = data + pos;
    if (!HdIsKey(line, kKeyChars) || line[kKeyChars] != ' ' || !HdIsKey(line + 65, kKeyChars) || line[129] != '\n') {
      *error = "line " + std::to_string(i + 2) + " is not two keys";
      return false;
    }
    // Order is demanded of the alias column alone; several aliases may name the same key.
    if (!entries->empty() && memcmp(entries->back().alias, line, kKeyChars) >= 0) {
      *error = "line " + std::to_string(i + 2) + " is not above the alias before it";
      return false;
    }
    HdAliasText e;
    memcpy(e.alias, line, kKeyChars);
    e.alias[kKeyChars] = '\0';
    memcpy(e.key, line + 65, kKeyChars);
    e.key[kKeyChars] = '\0';
    entries->push_back(e);
  }
  if (pos != size) {
    *error = "data after the last line";
    return false;
  }
  return true;
}

FILE* HdOpenPackFile(const char* path, uint64_t* size) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  // O_NONBLOCK is needed at the open itself, which would otherwise wait for a writer on a FIFO
  // before the type check below could refuse it.
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  // Asking the open descriptor rather than the path ties the type and size to the very file that
  // will be read, even if the name is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    close(fd);
    return nullptr;
  }
  // On success the stream owns the descriptor and the caller's fclose closes both; after a failed
  // fdopen it must be closed by hand.
  FILE* f = fdopen(fd, "rb");
  if (f == nullptr) {
    close(fd);
    return nullptr;
  }
  if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  return f;
}

bool HdReadSmallFile(const char* path, size_t limit, std::vector<char>* data) {
  uint64_t size = 0;
  FILE* f = HdOpenPackFile(path, &size);
  if (f == nullptr) return false;
  bool ok = size <= limit;
  if (ok) {
    data->resize(static_cast<size_t>(size));
    // An empty file succeeds with an empty vector, and fread is skipped because data() may then be
    // null. After a failed read the vector holds partial contents and must be ignored.
    ok = (size == 0 || fread(data->data(), 1, data->size(), f) == data->size()) && at_end(f);
  }
  fclose(f);
  return ok;
}

// Needs s_pack_entries in ascending key order, which holds because load_preload_list appends in
// list order and skipped files leave no gap. The key must be terminated for strcmp.
int64_t HdFindPackIndex(const char* key) {
  // A key that is present lies in the half-open range lo to hi; an empty pack makes that range
  // empty at once and yields -1.
  uint32_t lo = 0;
  uint32_t hi = s_pack_count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const int c = strcmp(s_pack_entries[mid].key, key);
    if (c == 0) return mid;
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return -1;
}

namespace {

// ReadHdRaster with a budget: the art may add at most *budget bytes (null:
// no budget); why names the refusal.
uint32_t* read_raster(const char* path, int native_width, int native_height, int* out_width, int* out_height,
                      uint64_t* budget, const char** why) {
  ++s_file_reads;
  *why = "does not open as a regular file";
  uint64_t size = 0;
  FILE* f = HdOpenPackFile(path, &size);
  if (f == nullptr) return nullptr;
  uint8_t header[12];
  uint32_t* pixels = nullptr;
  do {
    *why = "truncated header";
    // Each reason is set before its test, so whichever break is taken leaves the matching text in
    // *why. A new test needs its own reason.
    if (size < 12 || fread(header, 1, 12, f) != 12) break;
    *why = "bad magic";
    if (memcmp(header, kRasterMagic, 8) != 0) break;
    const int w = le16(header + 8);
    const int h = le16(header + 10);
    *why = "dimensions outside 4..1368 x 4..896 or not multiples of 4";
    if (w < 4 || w > kHdMaxWidth || h < 4 || h > kHdLines || w % 4 != 0 || h % 4 != 0) break;
    *why = "size differs from the material's";
    // Zero means no particular size is expected on that axis; a native width of 32 demands a
    // raster 128 wide.
    if ((native_width != 0 && w != 4 * native_width) || (native_height != 0 && h != 4 * native_height)) break;
    // Both sides are bounded by now, so this is at most 4,902,912 and cannot overflow.
    const uint64_t bytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4;
    *why = "file length does not match its dimensions";
    if (size != 12 + bytes) break;
    *why = "the pack's art would exceed its size limit";
    // Tested before the allocation, while the subtraction waits for a complete read, so a file
    // that fails costs the budget nothing.
    if (budget != nullptr && bytes > *budget) break;
    *why = "out of memory";
    pixels = static_cast<uint32_t*>(malloc(static_cast<size_t>(bytes)));
    if (pixels == nullptr) break;
    *why = "truncated pixels";
    if (fread(pixels, 1, static_cast<size_t>(bytes), f) != bytes || !at_end(f)) {
      free(pixels);
      pixels = nullptr;
      break;
    }
    if (budget != nullptr) *budget -= bytes;
    // Reports native dimensions: a 128 x 64 raster gives 32 x 16.
    if (out_width != nullptr) *out_width = w / 4;
    if (out_height != nullptr) *out_height = h / 4;
    *why = nullptr;
  } while (false);
  fclose(f);
  return pixels;
}

void free_index(HdAliasEntry** index, uint32_t* count) {
  free(*index);
  *index = nullptr;
  *count = 0;
}

// Loads an alias index; entries whose material is not in the pack or has the
// wrong size are skipped with a message. False (nothing kept) when the file
// is missing or malformed, or no entry is left.
bool load_index(const char* name, const char* magic, bool centres, HdAliasEntry** out, uint32_t* out_count) {
  char path[4096];
  if (!HdJoinPath(path, sizeof(path), s_pack_dir, name)) return false;
  std::vector<char> data;
  if (!HdReadSmallFile(path, kIndexFileMax, &data)) return false;
  std::vector<HdAliasText> entries;
  std::string error;
  if (!HdParseAliasIndex(data.data(), data.size(), magic, &entries, &error)) {
    fprintf(stderr, "[hd-scene] %s refused: %s\n", path, error.c_str());
    return false;
  }
  // Sized for the whole list; the entries that fit are packed to the front, which keeps the alias
  // order, and *out_count tells how many slots are filled.
  HdAliasEntry* index = static_cast<HdAliasEntry*>(calloc(entries.size(), sizeof(HdAliasEntry)));
  if (index == nullptr) return false;
  uint32_t kept = 0;
  uint32_t skipped = 0;
  for (const HdAliasText& e : entries) {
    const int64_t at = HdFindPackIndex(e.key);
    bool fits = at >= 0;
    if (fits) {
      const HdPackEntry& p = s_pack_entries[at];
      // Centres must be exactly one 32 x 32 background block; silhouettes may have the sizes that
      // load_bases accepts.
      fits = centres ? (p.width == 32 && p.height == 32)
                     : (p.width >= 1 && p.width <= 128 && p.height >= 1 && p.height <= 128);
    }
    if (!fits) {
      ++skipped;
      continue;
    }
    memcpy(index[kept].key, e.alias, sizeof(index[kept].key));
    index[kept].pack_index = static_cast<uint32_t>(at);
    ++kept;
  }
  if (skipped > 0) {
    fprintf(stderr, "[hd-scene] %s: skipped %" PRIu32 " entries whose material is not in the pack at that size\n", path,
            skipped);
  }
  if (kept == 0) {
    free(index);
    return false;
  }
  *out = index;
  *out_count = kept;
  return true;
}

void free_bases() {
  // The entries and their HD art stay usable. Nulling the pointer keeps free_pack_entries from
  // freeing a base twice.
  for (uint32_t i = 0; i < s_pack_count; ++i) {
    free(s_pack_entries[i].base);
    s_pack_entries[i].base = nullptr;
  }
}

// Reads object-bases.bin into the pack entries' bases. 1 loaded, 0 missing,
// -1 refused (the caller drops every base and the silhouette index).
int load_bases() {
  char path[4096];
  if (!HdJoinPath(path, sizeof(path), s_pack_dir, "object-bases.bin")) return 0;
  uint64_t size = 0;
  FILE* f = HdOpenPackFile(path, &size);
  if (f == nullptr) return 0;
  const char* why = nullptr;
  uint8_t header[12];
  // Bytes of the file not yet consumed. Pixels are allocated only once this shows the file can
  // hold them, so a record cannot ask for more memory than the file is long.
  uint64_t remaining = size;
  do {
    why = "bad header";
    if (size < 12 || fread(header, 1, 12, f) != 12 || memcmp(header, kBasesMagic, 8) != 0) break;
    remaining -= 12;
    const uint32_t n = le32(header + 8);
    why = "count is not 1..65536";
    if (n < 1 || n > kPackListMax) break;
    char previous[kKeyChars + 1] = "";
    uint32_t i = 0;
    for (; i < n; ++i) {
      // A record head is the 64-digit key and two 16-bit sizes; for a 16 x 16 object 1024 pixel
      // bytes follow, 1092 in all.
      uint8_t head[68];
      why = "truncated record";
      if (remaining < 68 || fread(head, 1, 68, f) != 68) break;
      remaining -= 68;
      char key[kKeyChars + 1];
      memcpy(key, head, kKeyChars);
      key[kKeyChars] = '\0';
      why = "record key is not 64 lowercase hexadecimal digits";
      if (!HdIsKey(key, kKeyChars)) break;
      why = "record keys are not in ascending order";
      if (i > 0 && strcmp(previous, key) >= 0) break;
      memcpy(previous, key, sizeof(previous));
      const int w = le16(head + 64);
      const int h = le16(head + 66);
      why = "record size is not 1..128";
      if (w < 1 || w > 128 || h < 1 || h > 128) break;
      const int64_t at = HdFindPackIndex(key);
      why = "record key is not in the pack at that size";
      if (at < 0 || s_pack_entries[at].width != w || s_pack_entries[at].height != h) break;
      const size_t bytes = static_cast<size_t>(w) * h * 4;
      why = "truncated record";
      if (remaining < bytes) break;
      uint32_t* pixels = static_cast<uint32_t*>(malloc(bytes));
      why = "out of memory";
      if (pixels == nullptr) break;
      why = "truncated record";
      if (fread(pixels, 1, bytes, f) != bytes) {
        free(pixels);
        break;
      }
      remaining -= bytes;
      // Replaces a base from an earlier load; within one file the ascending keys give an entry at
      // most one record. A later refusal does not undo bases already set, hence the caller's
      // free_bases.
      free(s_pack_entries[at].base);
      s_pack_entries[at].base = pixels;
    }
    // The breaks inside the record loop leave just that loop; a short count shows that one was
    // taken, and why already holds its reason.
    if (i < n) break;
    why = "data after the last record";
    if (!at_end(f)) break;
    why = nullptr;
  } while (false);
  fclose(f);
  if (why != nullptr) {
    fprintf(stderr, "[hd-scene] %s refused: %s\n", path, why);
    return -1;
  }
  return 1;
}

void free_plates() {
  free(s_hoard_plate);
  free(s_treehouse_plate);
  s_hoard_plate = s_treehouse_plate = nullptr;
}

void free_pack_entries() {
  // s_pack_count rises as rasters are kept, so this also cleans up after a preload that stopped
  // halfway.
  for (uint32_t i = 0; i < s_pack_count; ++i) {
    free(s_pack_entries[i].hd);
    free(s_pack_entries[i].base);
  }
  free(s_pack_entries);
  s_pack_entries = nullptr;
  s_pack_count = 0;
  s_resident_bytes = 0;
}

// Steps 1 to 3: the preload list and its rasters. False on failure (the
// caller frees).
bool load_preload_list() {
  char path[4096];
  if (s_pack_dir == nullptr) {
    fprintf(stderr, "[hd-scene] no pack folder (QEL1_HD_SCENE_PACK) is set\n");
    return false;
  }
  // A pack folder that is not there is told as such, not as its list.
  struct stat folder;
  const bool stated = stat(s_pack_dir, &folder) == 0;
  // Other stat failures, such as a denied permission, pass through here and surface when
  // preload.txt does not open.
  if ((!stated && (errno == ENOENT || errno == ENOTDIR)) || (stated && !S_ISDIR(folder.st_mode))) {
    fprintf(stderr, "[hd-scene] the pack folder %s (QEL1_HD_SCENE_PACK) %s\n", s_pack_dir,
            stated ? "is not a folder" : "is missing");
    return false;
  }
  if (!HdJoinPath(path, sizeof(path), s_pack_dir, "preload.txt")) return false;
  std::vector<char> data;
  if (!HdReadSmallFile(path, kPreloadFileMax, &data)) {
    fprintf(stderr, "[hd-scene] %s does not open as a regular file of at most %zu bytes\n", path, kPreloadFileMax);
    return false;
  }
  std::vector<HdKeyText> keys;
  std::string error;
  if (!HdParsePreloadList(data.data(), data.size(), &keys, &error)) {
    fprintf(stderr, "[hd-scene] %s refused: %s\n", path, error.c_str());
    return false;
  }
  // The art's files are measured before any is read: a pack over the limit
  // is refused at once, not after reading up to the limit.
  uint64_t listed = 0;
  for (const HdKeyText& k : keys) {
    char name[80];
    snprintf(name, sizeof(name), "%s.zthd", k.text);
    char raster[4096];
    struct stat st;
    if (!HdJoinPath(raster, sizeof(raster), s_pack_dir, name)) return false;
    // lstat agrees with the reader's refusal of links. Files that are missing, irregular or
    // shorter than a header are passed over here and end up as skipped in the loading pass.
    if (lstat(raster, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 12) continue;
    // The 12 header bytes are not art. Just the length is known here, so a file that later proves
    // damaged still counts towards the limit.
    listed += static_cast<uint64_t>(st.st_size) - 12;
    if (listed > s_pack_byte_limit) {
      fprintf(stderr, "[hd-scene] %s: the pack's art exceeds %" PRIu64 " bytes; pack refused\n", path,
              s_pack_byte_limit);
      return false;
    }
  }
  // Zeroed so that each base starts null. The parser refuses a count of 0, so the size is not
  // zero; slots of skipped files stay unused at the end.
  s_pack_entries = static_cast<HdPackEntry*>(calloc(keys.size(), sizeof(HdPackEntry)));
  if (s_pack_entries == nullptr) return false;
  // The limit is applied again while reading, since a file may have changed after it was measured.
  uint64_t budget = s_pack_byte_limit;
  for (const HdKeyText& k : keys) {
    char name[80];
    snprintf(name, sizeof(name), "%s.zthd", k.text);
    char raster[4096];
    if (!HdJoinPath(raster, sizeof(raster), s_pack_dir, name)) return false;
    int w = 0;
    int h = 0;
    const char* why = nullptr;
    uint32_t* hd = read_raster(raster, 0, 0, &w, &h, &budget, &why);
    if (hd == nullptr) {
      // The case is recognised by its text, so this literal and the one in read_raster must stay
      // identical; otherwise an oversized pack would be treated as a row of skipped files.
      if (why != nullptr && strcmp(why, "the pack's art would exceed its size limit") == 0) {
        fprintf(stderr, "[hd-scene] %s: the pack's art exceeds %" PRIu64 " bytes; pack refused\n", raster,
                s_pack_byte_limit);
        return false;
      }
      // A raster that does not load fails only its own material: it is
      // skipped with a message naming it and the rest of the pack is kept.
      // Failing the whole preload for it, which would leave every material
      // of the run without art, is the stricter rule this departs from: one
      // damaged file in a pack of thousands would take all its art away.
      note_skipped(raster, why != nullptr ? why : "unreadable");
      continue;
    }
    HdPackEntry& e = s_pack_entries[s_pack_count++];
    memcpy(e.key, k.text, sizeof(e.key));
    e.width = w;
    e.height = h;
    e.hd = hd;
    // Sixteen enlarged pixels for each native one, at four bytes apiece: a 32 x 32 material holds
    // 65,536 bytes.
    s_resident_bytes += static_cast<uint64_t>(w) * h * 64;
  }
  if (s_pack_count == 0) {
    fprintf(stderr, "[hd-scene] %s: no material of the list could be read\n", path);
    return false;
  }
  return true;
}

}  // namespace

uint32_t* ReadHdRaster(const char* path, int native_width, int native_height, int* out_width, int* out_height) {
  const char* why = nullptr;
  return read_raster(path, native_width, native_height, out_width, out_height, nullptr, &why);
}

uint32_t* LoadFixedPlate(const char* name) {
  char path[4096];
  if (s_pack_dir == nullptr || !HdJoinPath(path, sizeof(path), s_pack_dir, name)) return nullptr;
  uint64_t size = 0;
  FILE* f = HdOpenPackFile(path, &size);
  if (f == nullptr) return nullptr;
  uint32_t* pixels = nullptr;
  // A plate has no header, so its exact length is the one check on its shape. The caller owns the
  // returned pixels.
  if (size == kPlateBytes) {
    pixels = static_cast<uint32_t*>(malloc(kPlateBytes));
    if (pixels != nullptr && (fread(pixels, 1, kPlateBytes, f) != kPlateBytes || !at_end(f))) {
      free(pixels);
      pixels = nullptr;
    }
  } else {
    fprintf(stderr, "[hd-scene] %s is %" PRIu64 " bytes, not %zu\n", path, size, kPlateBytes);
  }
  fclose(f);
  return pixels;
}

// Frees the native pixels, which the cells own, and leaves hd alone because it belongs to the pack
// entries. Resetting sizes and pointer makes a second call do nothing.
void FreeWorldLayers(HdWorld* world) {
  if (world == nullptr) return;
  for (HdWorldLayer& layer : world->layers) {
    if (layer.cells != nullptr) {
      const size_t n = static_cast<size_t>(layer.cols) * static_cast<size_t>(layer.rows);
      for (size_t i = 0; i < n; ++i) free(layer.cells[i].native);
      free(layer.cells);
    }
    layer.cols = layer.rows = 0;
    layer.cells = nullptr;
  }
}

bool LoadWorldFile(const char* name, HdWorld* world) {
  char path[4096];
  if (world == nullptr || s_pack_dir == nullptr || !HdJoinPath(path, sizeof(path), s_pack_dir, name)) return false;
  uint64_t size = 0;
  FILE* f = HdOpenPackFile(path, &size);
  if (f == nullptr) return false;
  const char* why = nullptr;
  do {
    uint8_t header[32];
    why = "bad header";
    // 1056 is the 32-byte header plus the 1024-byte colour map.
    if (size < 1056 || fread(header, 1, 32, f) != 32 || memcmp(header, kWorldMagic, 8) != 0) break;
    uint8_t map[1024];
    if (fread(map, 1, sizeof(map), f) != sizeof(map)) break;
    for (int i = 0; i < 256; ++i) world->color_map[i] = le32(map + 4 * i);
    int32_t cols[3];
    int32_t rows[3];
    uint64_t cells = 0;
    why = nullptr;
    for (int l = 0; l < 3; ++l) {
      // Columns and rows alternate after the magic: layer 0 at bytes 8 and 12, layer 1 at 16 and
      // 20, layer 2 at 24 and 28.
      cols[l] = static_cast<int32_t>(le32(header + 8 + 8 * l));
      rows[l] = static_cast<int32_t>(le32(header + 12 + 8 * l));
      if (cols[l] < 1 || cols[l] > 168 || rows[l] < 1 || rows[l] > 16) why = "a layer is not 1..168 by 1..16 cells";
      cells += static_cast<uint64_t>(cols[l] > 0 ? cols[l] : 0) * static_cast<uint64_t>(rows[l] > 0 ? rows[l] : 0);
    }
    if (why != nullptr) break;
    why = "file length does not match its layers";
    // Checked before any layer is allocated. The largest layout, three layers of 168 x 16, has
    // 8064 cells, or 33,546,240 bytes.
    if (size != 1056 + cells * kWorldCellBytes) break;
    why = nullptr;
    for (int l = 0; l < 3 && why == nullptr; ++l) {
      HdWorldLayer& layer = world->layers[l];
      const size_t n = static_cast<size_t>(cols[l]) * static_cast<size_t>(rows[l]);
      layer.cells = static_cast<HdMaterial*>(calloc(n, sizeof(HdMaterial)));
      if (layer.cells == nullptr) {
        why = "out of memory";
        break;
      }
      // Set right after the zeroed allocation, so that FreeWorldLayers can walk a partly read
      // layer, where cells not reached yet have a null native.
      layer.cols = cols[l];
      layer.rows = rows[l];
      for (size_t c = 0; c < n && why == nullptr; ++c) {
        // The chain below stops at its first failure. It terminates the key before HdIsKey and
        // HdFindPackIndex see it, since the file stores no zero byte.
        HdMaterial& cell = layer.cells[c];
        cell.native = static_cast<uint32_t*>(malloc(4096));
        if (cell.native == nullptr) {
          why = "out of memory";
        } else if (fread(cell.key, 1, kKeyChars, f) != static_cast<size_t>(kKeyChars)) {
          why = "truncated cell";
        } else if (cell.key[kKeyChars] = '\0', !HdIsKey(cell.key, kKeyChars)) {
          why = "cell key is not 64 lowercase hexadecimal digits";
        } else if (fread(cell.native, 1, 4096, f) != 4096) {
          why = "truncated cell";
        } else {
          const int64_t at = HdFindPackIndex(cell.key);
          if (at < 0 || s_pack_entries[at].width != 32 || s_pack_entries[at].height != 32) {
            why = "cell key is not a 32 x 32 material of the pack";
          } else {
            cell.width = cell.height = 32;
            // Shares the entry's art without copying it, so the pack entries must be loaded first
            // and stay alive as long as the world is used.
            cell.hd = s_pack_entries[at].hd;
            cell.borrowed = 1;
            cell.pack_index = static_cast<uint32_t>(at);
          }
        }
      }
    }
    if (why == nullptr && !at_end(f)) why = "data after the last cell";
  } while (false);
  fclose(f);
  if (why != nullptr) {
    fprintf(stderr, "[hd-scene] %s refused: %s\n", path, why);
    FreeWorldLayers(world);
    return false;
  }
  return true;
}

// Worlds, entries and indexes go together because cells point at the entries' art and index
// entries hold positions in the entry table. s_preload_attempted stays set, so freeing does not by
// itself bring a new load.
void HdFreePack() {
  FreeWorldLayers(&s_world);
  FreeWorldLayers(&s_cave);
  free_pack_entries();
  free_index(&s_center_index, &s_center_count);
  free_index(&s_silhouette_index, &s_silhouette_count);
  free_plates();
}

void HdLoadPack() {
  // Set before the work, so that a failed load is not tried again at the next frame.
  s_preload_attempted = true;
  const bool listed = load_preload_list();
  close_skip_messages();
  if (!listed) {
    HdFreePack();
    fprintf(stderr, "[hd-scene] preload failed; using original pixels without gameplay texture reads\n");
    // Whole-scene replacement is switched off for the run rather than left on
    // in preload mode with no material given art: that would show the same
    // native picture, but compose every frame back into it at the cost of
    // the whole HD preparation.
    s_scene_enabled = false;
    return;
  }
  fprintf(stderr, "[hd-scene] preloaded %" PRIu32 " materials (%" PRIu64 " bytes); gameplay texture reads disabled\n",
          s_pack_count, s_resident_bytes);

  if (s_exact_centers) {
    HdAliasEntry* index = nullptr;
    uint32_t count = 0;
    // Loads into locals, so an existing index is replaced only by a complete new one.
    const bool loaded = load_index("background-centers.txt", "ZTHCv001", true, &index, &count);
    if (loaded) {
      free(s_center_index);
      s_center_index = index;
      s_center_count = count;
    }
    fprintf(stderr, "[hd-scene] exact center index %s (%" PRIu32 " entries)\n", loaded ? "loaded" : "unavailable",
            s_center_count);
  }

  {
    HdAliasEntry* index = nullptr;
    uint32_t count = 0;
    bool loaded = load_index("object-silhouettes.txt", "ZTHOs001", false, &index, &count);
    if (loaded) {
      free(s_silhouette_index);
      s_silhouette_index = index;
      s_silhouette_count = count;
      // A missing bases file returns 0 and keeps the index; a malformed one returns -1 and costs
      // the silhouettes as well, but the materials remain.
      if (load_bases() < 0) {
        free_bases();
        free_index(&s_silhouette_index, &s_silhouette_count);
        loaded = false;
      }
    }
    fprintf(stderr, "[hd-scene] object silhouette index %s (%" PRIu32 " entries)\n", loaded ? "loaded" : "unavailable",
            s_silhouette_count);
  }

  free_plates();
  s_hoard_plate = LoadFixedPlate("fixed-hoard-wide.bgra");
  s_treehouse_plate = LoadFixedPlate("fixed-treehouse-wide.bgra");
  fprintf(stderr, "[hd-scene] fixed plates hoard=%s treehouse=%s\n", s_hoard_plate ? "loaded" : "unavailable",
          s_treehouse_plate ? "loaded" : "unavailable");

  if (s_connected_world) {
    // A cell's key must name a loaded 32 x 32 entry, so a single skipped raster that a cell uses
    // is enough to refuse the whole world.
    const bool world = LoadWorldFile("connected-world.bin", &s_world);
    fprintf(stderr, "[hd-scene] connected world %s\n", world ? "loaded" : "unavailable");
    const bool cave = LoadWorldFile("connected-cave.bin", &s_cave);
    fprintf(stderr, "[hd-scene] cave world %s\n", cave ? "loaded" : "unavailable");
  }
}

}  // namespace qel1hd

void Qel1HdSetPackByteLimitForTests(uint64_t bytes) {
  // Zero restores the built-in limit rather than forbidding all art.
  qel1hd::s_pack_byte_limit = bytes != 0 ? bytes : kQel1HdPackByteLimit;
}
