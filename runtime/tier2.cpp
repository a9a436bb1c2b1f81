// Tier-2 discoveries: one record per gap in the recompiled coverage, an
// append-only journal line for every new one, snapshots of the work-RAM
// routines that were interpreted, and the coverage manifest written at exit.
#include "runtime/tier2.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/cpu_memory.h"
#include "runtime/env_switch.h"
#include "runtime/file_output.h"
#include "runtime/interp_tier.h"
#include "runtime/rtl.h"

namespace {

// One gap in the coverage. Site, target, mode and kind together identify it, with both addresses
// already folded by fold(); the remaining fields are counts and frames that tier2_record keeps up
// to date.
struct Discovery {
  uint32_t site;
  uint32_t target;
  uint8_t mode;
  uint8_t kind;
  uint64_t clean_hits;
  uint64_t bail_hits;
  uint32_t first_frame;
  uint32_t last_frame;
};

constexpr size_t kInitialRecords = 256;
constexpr int kCacheSlots = 1024;
constexpr int kRamRoutineMax = 64;
constexpr int kSnapshotBytes = 512;

// A work-RAM routine, identified by its entry address alone. Mode, first caller, hash and bytes
// come from the first sighting and are not replaced later.
struct RamRoutine {
  uint32_t entry;
  uint32_t first_caller;
  uint8_t mode;
  // Set once when a later look finds a different hash or length, and never cleared for that
  // record.
  uint8_t nondeterministic;
  uint16_t likely_len;  // 0: no terminator found
  uint32_t hash;
  uint64_t hits;
  uint32_t first_frame;
  uint8_t bytes[kSnapshotBytes];
};

// Grown with realloc, so a pointer into it may dangle after the next discovery. Indexes stay good,
// which is why tier2_discover returns one.
Discovery* s_records = nullptr;
size_t s_record_count = 0;
size_t s_record_capacity = 0;
// Only a shortcut: a hit is compared in full with its record, and a miss falls back to a scan of
// all records, so colliding slots cost time but never give a wrong answer.
uint32_t s_cache[kCacheSlots];  // record index + 1; 0 = empty

RamRoutine s_ram_routines[kRamRoutineMax];
int s_ram_routine_count = 0;

// Counts the times a new gap could not be stored for lack of memory; it is reported in the
// manifest.
uint64_t s_overflowed_tuples = 0;
uint64_t s_journal_write_failures = 0;
uint64_t s_ram_routines_overflow = 0;

bool s_paths_ready = false;
bool s_default_output = true;  // without a switch: files in the working directory
char s_capture_id[128];
char s_manifest_path[512];
char s_journal_path[512];

FILE* s_journal = nullptr;
bool s_close_registered = false;
bool s_verbose_read = false;
bool s_verbose = false;
bool s_journal_announced = false;
// The journal's refusal is told once: every discovery tries the open again.
bool s_journal_refusal_told = false;
// A journal that took a line no more (a full disk, a pipe whose reader has
// gone) is told once and written no more in this run.
bool s_journal_off = false;

constexpr const char* kModeNames[4] = {"M0X0", "M0X1", "M1X0", "M1X1"};
constexpr const char* kKindNames[5] = {"indirect_dispatch", "indirect_goto", "bank_miss", "call_gap", "goto_gap"};

const char* mode_name(uint8_t mode) { return kModeNames[mode & 3]; }
// A kind outside the table takes the first name, so 7 is printed as indirect_dispatch.
const char* kind_name(uint8_t kind) { return kind <= 4 ? kKindNames[kind] : kKindNames[0]; }

// Gives the mirrored banks 0x80-0xBF one form with 0x00-0x3F, so a gap reached through either is
// one record: 0x808123 becomes 0x008123. Other banks, 0x7E and 0x7F among them, are unchanged.
inline uint32_t fold(uint32_t address) {
  address &= 0xFFFFFF;
  const uint32_t bank = address >> 16;
  return bank >= 0x80 && bank <= 0xBF ? address - 0x800000 : address;
}

inline int cache_slot(uint32_t site, uint32_t target, uint8_t mode, uint8_t kind) {
  // The remainder is below 1,024 and kind fits in 8 bits, so the last XOR cannot leave the table,
  // whose size is a power of two. Site 0x008000, target 0x008100 and mode 1 give slot 0 for kind 0
  // and slot 2 for kind 2.
  return static_cast<int>((((target * 433u) ^ (static_cast<uint32_t>(mode) * 256u) ^ site) % kCacheSlots) ^ kind);
}

bool verbose() {
  // The switch is read from the environment once, and later calls reuse the answer.
  if (!s_verbose_read) {
    s_verbose_read = true;
    s_verbose = vexa_env_on("VEXARECOMP_TIER2_VERBOSE");
  }
  return s_verbose;
}

// Characters that cannot stand in a JSON string become "_".
void json_safe_title(const char* title, char* out, size_t limit) {
  size_t n = 0;
  for (const char* p = title != nullptr ? title : ""; *p != '\0' && n < limit; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    out[n++] = (c == '\\' || c == '"' || c < 0x20 || c == 0x7F) ? '_' : static_cast<char>(c);
  }
  out[n] = '\0';
}

// Fixes the capture id and both paths on the first call. Later calls change nothing, even with
// another title, so the environment and the default-output switch must be set before it.
void init_paths(const char* title) {
  if (s_paths_ready) return;
  s_paths_ready = true;
  if (title == nullptr || title[0] == '\0') title = "unknown";
  char clean[64];
  size_t n = 0;
  for (const char* p = title; *p != '\0' && n < 63; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // Letters become lower case, digits stay and everything else turns into an underscore, so the
    // title can stand in a file name: "My Game!" gives my_game_.
    clean[n++] = isupper(c) ? static_cast<char>(tolower(c)) : (isdigit(c) || islower(c)) ? static_cast<char>(c) : '_';
  }
  clean[n] = '\0';

  char stamp[32];
  const time_t now = time(nullptr);
  struct tm utc;
  if (gmtime_r(&now, &utc) == nullptr || strftime(stamp, sizeof(stamp), "%Y%m%dT%H%M%SZ", &utc) == 0) {
    snprintf(stamp, sizeof(stamp), "%lld", static_cast<long long>(now));
  }
  // The process id keeps apart two runs of the same title that start within the same second.
  snprintf(s_capture_id, sizeof(s_capture_id), "%s_%s_p%ld", clean, stamp, static_cast<long>(getpid()));

  // A path that does not fit is left empty rather than cut short, so that
  // nothing is ever written to a truncated name.
  const char* manifest = getenv("VEXARECOMP_TIER2_MANIFEST");
  const char* dir = getenv("VEXARECOMP_TIER2_DIR");
  int len;
  // An explicit manifest path wins over a directory, and a directory over the working directory.
  // With default output off and neither variable set, the path stays empty.
  if (manifest != nullptr && manifest[0] != '\0') {
    len = snprintf(s_manifest_path, sizeof(s_manifest_path), "%s", manifest);
  } else if (dir != nullptr && dir[0] != '\0') {
    len = snprintf(s_manifest_path, sizeof(s_manifest_path), "%s/tier2_%s.json", dir, s_capture_id);
  } else if (s_default_output) {
    len = snprintf(s_manifest_path, sizeof(s_manifest_path), "tier2_%s.json", s_capture_id);
  } else {
    len = 0;
    s_manifest_path[0] = '\0';
  }
  // snprintf returns the length it wanted to write, so a result as large as the buffer means that
  // the text was cut.
  if (len < 0 || static_cast<size_t>(len) >= sizeof(s_manifest_path)) s_manifest_path[0] = '\0';

  s_journal_path[0] = '\0';
  const char* journal = getenv("VEXARECOMP_TIER2_JOURNAL");
  if (journal != nullptr && journal[0] != '\0') {
    len = snprintf(s_journal_path, sizeof(s_journal_path), "%s", journal);
    if (len < 0 || static_cast<size_t>(len) >= sizeof(s_journal_path)) s_journal_path[0] = '\0';
    return;
  }
  // Without a manifest path there is no name to derive the journal's from.
  if (s_manifest_path[0] == '\0') return;
  size_t stem = strlen(s_manifest_path);
  // An ending of .json is taken off first, so run.json gives run.jsonl; a name without it simply
  // gains the new ending.
  if (stem > 4 && strcmp(s_manifest_path + stem - 5, ".json") == 0) stem -= 5;
  // The stem may have at most 505 characters: 505 plus the 7 bytes of the ending with its
  // terminator fill the 512 exactly.
  if (stem > sizeof(s_journal_path) - 1 - strlen(".jsonl")) {
    fprintf(stderr, "[tier2] manifest path is too long for journal suffix\n");
    return;
  }
  memcpy(s_journal_path, s_manifest_path, stem);
  memcpy(s_journal_path + stem, ".jsonl", sizeof(".jsonl"));
}

// The 32-bit FNV-1a hash. The result depends on the number of bytes as well as their values, so
// both sides of a comparison must use the same length rule.
uint32_t fnv1a(const uint8_t* bytes, size_t length) {
  uint32_t hash = 0x811C9DC5u;
  for (size_t i = 0; i < length; ++i) {
    hash ^= bytes[i];
    hash *= 0x01000193u;
  }
  return hash;
}

// Reads a work-RAM routine's first 512 bytes; returns its likely length.
uint16_t read_routine(uint32_t entry, uint8_t* bytes, uint32_t* hash) {
  CpuState probe = g_cpu;  // reads leave no trace on the live record
  const uint8_t bank = static_cast<uint8_t>(entry >> 16);
  uint16_t likely = 0;
  for (int i = 0; i < kSnapshotBytes; ++i) {
    // The offset is cut to 16 bits, so a routine near the end of its bank continues at offset 0 of
    // the same bank: from 0x7EFFF0, the 17th byte is read at 0x7E0000.
    bytes[i] = cpu_read8(&probe, bank, static_cast<uint16_t>((entry & 0xFFFF) + i));
    // The first of these three byte values ends the likely length, itself included. The bytes are
    // not decoded as instructions, so a match inside an operand counts as well, and the length is
    // only a guess.
    if (likely == 0 && (bytes[i] == 0x40 || bytes[i] == 0x60 || bytes[i] == 0x6B)) likely = static_cast<uint16_t>(i + 1);
  }
  *hash = fnv1a(bytes, likely != 0 ? likely : kSnapshotBytes);
  return likely;
}

// Takes a snapshot the first time an entry address is seen and on later hits checks whether the
// code there has changed. When the table is full, new entries are only counted.
void track_ram_routine(uint32_t site, uint32_t target, uint8_t mode) {
  target &= 0xFFFFFF;
  RamRoutine* rec = nullptr;
  for (int i = 0; i < s_ram_routine_count; ++i) {
    if (s_ram_routines[i].entry == target) {
      rec = &s_ram_routines[i];
      break;
    }
  }
  if (rec == nullptr) {
    if (s_ram_routine_count >= kRamRoutineMax) {
      ++s_ram_routines_overflow;
      return;
    }
    rec = &s_ram_routines[s_ram_routine_count++];
    // A slot may hold data from before a reset, which sets only the count to zero, so it is
    // cleared before use.
    memset(rec, 0, sizeof(*rec));
    rec->entry = target;
    rec->first_caller = site;
    rec->mode = mode;
    rec->first_frame = vexa_frame_counter;
    // Once a likely end is found, the hash covers only the bytes up to it, so data that changes
    // behind the routine does not mark it as changed.
    rec->likely_len = read_routine(target, rec->bytes, &rec->hash);
  } else if (rec->hits <= 63 && !rec->nondeterministic) {
    uint8_t scratch[kSnapshotBytes];
    uint32_t hash;
    const uint16_t likely = read_routine(target, scratch, &hash);
    if (hash != rec->hash || likely != rec->likely_len) rec->nondeterministic = 1;
  }
  ++rec->hits;
}

void write_discovery(FILE* f, const Discovery& d) {
  fprintf(f,
          "{\"site_pc24\": \"0x%06X\", \"target_pc24\": \"0x%06X\", \"entry_mx\": \"%s\", \"site_kind\": \"%s\", "
          "\"clean_hits\": %llu, \"bail_hits\": %llu, \"first_frame\": %d, \"last_frame\": %d}",
          d.site, d.target, mode_name(d.mode), kind_name(d.kind), static_cast<unsigned long long>(d.clean_hits),
          static_cast<unsigned long long>(d.bail_hits), static_cast<int>(d.first_frame), static_cast<int>(d.last_frame));
}

}  // namespace

// Returns the index of the record for this gap, making one if needed, or -1 when memory runs out.
// It adds no hits, and outcome matters only for the journal line of a new record.
int tier2_discover(uint32_t site, uint32_t target, uint8_t entry_mode, uint8_t kind, int outcome) {
  site = fold(site);
  target = fold(target);
  const int slot = cache_slot(site, target, entry_mode, kind);
  auto matches = [&](const Discovery& d) {
    return d.site == site && d.target == target && d.mode == entry_mode && d.kind == kind;
  };
  const uint32_t cached = s_cache[slot];
  // Slots hold index + 1 so that a zeroed table reads as empty. The bound is checked before the
  // record is touched.
  if (cached != 0 && cached <= s_record_count && matches(s_records[cached - 1])) return static_cast<int>(cached - 1);
  for (size_t i = 0; i < s_record_count; ++i) {
    if (matches(s_records[i])) {
      s_cache[slot] = static_cast<uint32_t>(i + 1);
      return static_cast<int>(i);
    }
  }
  if (s_record_count == s_record_capacity) {
    const size_t grown = s_record_capacity == 0 ? kInitialRecords : s_record_capacity * 2;
    auto* bigger = static_cast<Discovery*>(realloc(s_records, grown * sizeof(Discovery)));
    // When realloc fails the old block is still valid, so the existing records are kept and only
    // the new gap is lost.
    if (bigger == nullptr) {
      ++s_overflowed_tuples;
      return -1;
    }
    s_records = bigger;
    s_record_capacity = grown;
  }
  const size_t index = s_record_count++;
  // The hit counts start at 0 because tier2_record adds the first hit after this returns.
  s_records[index] = Discovery{site, target, entry_mode, kind, 0, 0, vexa_frame_counter, vexa_frame_counter};
  // A failed append is counted, but the record stays, so the manifest can still list a gap that
  // the journal lacks.
  if (!tier2_capture_append_discovery(rtl_game_title(), site, target, mode_name(entry_mode), kind_name(kind), outcome,
                                      vexa_frame_counter)) {
    ++s_journal_write_failures;
  }
  s_cache[slot] = static_cast<uint32_t>(index + 1);
  return static_cast<int>(index);
}

// Counts one interpreted run: a nonzero result is clean, zero is a bail. A run whose gap could not
// be stored is dropped entirely, its work-RAM routine included.
void tier2_record(uint32_t site, uint32_t target, uint8_t entry_mode, uint8_t kind, uint32_t run_result) {
  const int index = tier2_discover(site, target, entry_mode, kind, run_result != 0 ? kTier2Clean : kTier2Bail);
  if (index < 0) return;
  Discovery& d = s_records[index];
  if (run_result != 0) {
    ++d.clean_hits;
  } else {
    ++d.bail_hits;
  }
  d.last_frame = vexa_frame_counter;
  const uint32_t bank = (target >> 16) & 0xFF;
  // These two banks are work RAM, where the code can change while the program runs, so its bytes
  // are captured too.
  if (bank == 0x7E || bank == 0x7F) track_ram_routine(site, target, entry_mode);
}

// Sums the counts afresh on each call; any of the three pointers may be null.
void interp_tier2_stats(int* distinct, uint64_t* clean, uint64_t* bail) {
  uint64_t c = 0, b = 0;
  for (size_t i = 0; i < s_record_count; ++i) {
    c += s_records[i].clean_hits;
    b += s_records[i].bail_hits;
  }
  if (distinct != nullptr) *distinct = static_cast<int>(s_record_count);
  if (clean != nullptr) *clean = c;
  if (bail != nullptr) *bail = b;
}

// The returned pointer is to a static buffer. An empty string means that no usable path was found.
const char* tier2_capture_manifest_path(const char* title) {
  init_paths(title);
  return s_manifest_path;
}

const char* tier2_capture_journal_path(const char* title) {
  init_paths(title);
  return s_journal_path;
}

// Appends one JSON line and returns whether it was written. The file is opened by the first line
// that needs it, so a run without discoveries creates no journal. An outcome above 0 is written as
// one clean hit, 0 as one bail, and below 0 as still pending with no hits.
bool tier2_capture_append_discovery(const char* title, uint32_t site, uint32_t target, const char* mode_name_text,
                                    const char* kind_name_text, int outcome, uint32_t frame) {
  const char* path = tier2_capture_journal_path(title);
  if (path[0] == '\0' && !s_default_output) return false;  // switched off
  if (s_journal_off) return false;
  if (s_journal == nullptr) {
    // Appended in place, under the writer's rules: a pipe that no program
    // reads is refused at once, as is a folder, with the reason.
    FileOutput out;
    char why[256];
    if (!FileOutputOpenStream(&out, path, FileOutputStart::kAppend, why, sizeof(why))) {
      if (!s_journal_refusal_told) {
        s_journal_refusal_told = true;
        fprintf(stderr, "[tier2] cannot append dispatch-miss journal: %s (%s)\n", path, why);
      }
      return false;
    }
    s_journal = out.file;
    // atexit handlers cannot be removed, so one registration serves the whole process, even if the
    // journal is closed and opened again.
    if (!s_close_registered) {
      s_close_registered = true;
      atexit(tier2_capture_close);
    }
    if (verbose() && !s_journal_announced) {
      s_journal_announced = true;
      fprintf(stderr, "[tier2] append-only dispatch-miss journal: %s\n", path);
    }
  }
  char safe[128];
  json_safe_title(title, safe, 127);
  // Cleared first, so that the message below cannot blame an error left by some earlier call.
  errno = 0;
  const int written = fprintf(
      s_journal,
      "{\"schema\":\"vexarecomp tier2 discovery v1\",\"capture_id\":\"%s\",\"rom_title\":\"%s\",\"site_pc24\":\"0x%06X\","
      "\"target_pc24\":\"0x%06X\",\"entry_mx\":\"%s\",\"site_kind\":\"%s\",\"clean_hits\":%d,\"bail_hits\":%d,"
      "\"outcome_pending\":%s,\"first_frame\":%d,\"last_frame\":%d}\n",
      s_capture_id, safe, site & 0xFFFFFF, target & 0xFFFFFF, mode_name_text, kind_name_text, outcome > 0 ? 1 : 0,
      outcome == 0 ? 1 : 0, outcome < 0 ? "true" : "false", static_cast<int>(frame), static_cast<int>(frame));
  // Each line is flushed at once, so the lines already written survive if the program later
  // crashes.
  if (written < 0 || fflush(s_journal) != 0) {
    fprintf(stderr, "[tier2] failed appending dispatch-miss journal: %s (%s); this output is off\n",
            path, errno != 0 ? strerror(errno) : "write error");
    // Closed without a word of its own: its close fails for the same reason.
    FILE* f = s_journal;
    s_journal = nullptr;
    s_journal_off = true;
    fclose(f);
    return false;
  }
  return true;
}

// May be called at any time and more than once. After a close, the next append opens the journal
// again under the same path.
void tier2_capture_close() {
  if (s_journal == nullptr) return;
  FILE* f = s_journal;
  s_journal = nullptr;
  if (fclose(f) != 0) fprintf(stderr, "[tier2] failed to close dispatch-miss journal: %s\n", s_journal_path);
}

// Writes only the array's elements, with the separators between them; the caller supplies the
// brackets. With no records it writes nothing, which leaves the array valid.
void tier2_emit_discoveries(FILE* file, const char* indent) {
  for (size_t i = 0; i < s_record_count; ++i) {
    fputs(i == 0 ? "\n" : ",\n", file);
    fputs(indent, file);
    write_discovery(file, s_records[i]);
  }
}

void Tier2CoverageWriteManifest(const char* path, const char* title) {
  // Written whole through a temporary file that replaces the path only once
  // complete: a full disk leaves no cut or empty manifest behind (a pipe or
  // a device takes it as a stream).
  FileOutput out;
  char why[256] = "";
  if (!FileOutputOpen(&out, path, why, sizeof(why))) {
    fprintf(stderr, "[tier2] cannot write coverage manifest: %s (%s)\n", path != nullptr ? path : "", why);
    return;
  }
  FILE* f = out.file;
  char safe[64];
  json_safe_title(title, safe, 63);
  fprintf(f,
          "{\n  \"schema\": \"vexarecomp tier2 coverage v1\",\n  \"rom_title\": \"%s\",\n  \"total_tier_hits\": %ld,\n"
          "  \"distinct_sites\": %d,\n  \"overflowed_tuples\": %llu,\n  \"journal_write_failures\": %llu,\n"
          "  \"discoveries\": [",
          safe, static_cast<long>(interp_tier_hit_count()), static_cast<int>(s_record_count),
          static_cast<unsigned long long>(s_overflowed_tuples),
          static_cast<unsigned long long>(s_journal_write_failures));
  tier2_emit_discoveries(f, "    ");
  fprintf(f, "\n  ],\n  \"ram_routines_overflow\": %llu,\n  \"ram_routines\": [",
          static_cast<unsigned long long>(s_ram_routines_overflow));
  for (int i = 0; i < s_ram_routine_count; ++i) {
    const RamRoutine& r = s_ram_routines[i];
    fputs(i == 0 ? "\n" : ",\n", f);
    // Without a likely end the whole snapshot is written, 512 bytes as 1,024 hex digits, and
    // "terminated" tells the two cases apart.
    const unsigned len = r.likely_len != 0 ? r.likely_len : kSnapshotBytes;
    fprintf(f,
            "    {\"entry_pc24\":\"0x%06X\",\"likely_len\":%u,\"terminated\":%s,\"hash\":\"0x%08X\",\"hits\":%llu,"
            "\"first_frame\":%d,\"first_caller\":\"0x%06X\",\"entry_mx\":\"%s\",\"nondeterministic\":%s,\"bytes\":\"",
            r.entry, len, r.likely_len != 0 ? "true" : "false", r.hash, static_cast<unsigned long long>(r.hits),
            static_cast<int>(r.first_frame), r.first_caller & 0xFFFFFF, mode_name(r.mode),
            r.nondeterministic ? "true" : "false");
    for (unsigned b = 0; b < len; ++b) fprintf(f, "%02X", r.bytes[b]);
    fputs("\"}", f);
  }
  fputs("\n  ]\n}\n", f);
  // ferror stays set after any failed write, so this one check covers all the prints above.
  if (!FileOutputCommit(&out, ferror(f) == 0, nullptr, why, sizeof(why))) {
    fprintf(stderr, "[tier2] failed closing coverage manifest: %s (%s)\n", path, why);
  }
}

void Tier2CoverageWriteDefaultManifest(const char* title) {
  const char* path = tier2_capture_manifest_path(title);
  // An empty path with default output still on goes through to the writer, so the failure is
  // reported and not passed over in silence.
  if (path[0] == '\0' && !s_default_output) return;  // switched off: nothing is written
  Tier2CoverageWriteManifest(path, title);
  if (verbose()) fprintf(stderr, "[tier2] per-run coverage manifest: %s\n", path);
}

// Writes one member of a larger JSON object and ends with a comma, so the caller must have opened
// the object and must write another member after it.
void Tier2CoverageDumpJson(FILE* file) {
  fprintf(file,
          "  \"tier2_coverage\": {\n    \"total_tier_hits\": %ld,\n    \"distinct_sites\": %d,\n"
          "    \"overflowed_tuples\": %llu,\n    \"journal_write_failures\": %llu,\n    \"discoveries\": [",
          static_cast<long>(interp_tier_hit_count()), static_cast<int>(s_record_count),
          static_cast<unsigned long long>(s_overflowed_tuples),
          static_cast<unsigned long long>(s_journal_write_failures));
  tier2_emit_discoveries(file, "      ");
  fputs("\n    ]\n  },\n", file);
}

// Has to come before the first use of a path, since init_paths reads the flag only once.
void Tier2SetDefaultOutputEnabled(bool enabled) { s_default_output = enabled; }

// Puts the module back to its state at start, so the next test reads the environment again. The
// registration of the exit handler is kept, because the handler itself still is.
void tier2_reset_process_state_for_tests() {
  tier2_capture_close();
  free(s_records);
  s_records = nullptr;
  s_record_count = 0;
  s_record_capacity = 0;
  memset(s_cache, 0, sizeof(s_cache));
  s_ram_routine_count = 0;
  s_overflowed_tuples = 0;
  s_journal_write_failures = 0;
  s_ram_routines_overflow = 0;
  s_paths_ready = false;
  s_default_output = true;
  s_capture_id[0] = s_manifest_path[0] = s_journal_path[0] = '\0';
  s_verbose_read = false;
  s_verbose = false;
  s_journal_announced = false;
  s_journal_refusal_told = false;
  s_journal_off = false;
}
