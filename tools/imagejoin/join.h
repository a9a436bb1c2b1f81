// Joining listings into one cartridge image. The player's image holds one
// byte at each ROM offset, so every listing of a program must agree with
// every other where they meet, and no instruction may lie on a data table
// that the reference places at an address with a size.
//
// Addresses are compared by ROM offset (HiROM): banks $00-$3F and $80-$BF
// show offsets $8000-$FFFF of bank & $3F, banks $40-$7D and $C0-$FF the
// whole 64 KiB of bank & $3F. With extended banks (the variant program's
// 6 MiB image) banks $40-$7D read offset bank x 65,536 + address instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/bodygen/listing.h"

namespace imagejoin {

// ROM offset of a guest address; -1 when the address is not ROM.
int64_t rom_offset(uint32_t address, bool extended_banks);

// A data table of the reference: `$BB:HHHH <size in bytes> <what it is>`.
struct ReservedTable {
  uint32_t address = 0;
  uint32_t size = 0;
  std::string what;
  int line = 0;
};
std::vector<ReservedTable> parse_reserved_tables(const std::string& path, const std::string& text);

// A finding that is known and accepted for now:
//   conflict <listing> <listing> $BB:HHHH-$BB:HHHH
//   table <listing> $BB:HHHH-$BB:HHHH
//   partial <base listing> <replacing listing> $BB:HHHH-$BB:HHHH
// The range covers the finding's.
struct KnownFinding {
  enum class Kind { Conflict, Table, Partial };
  Kind kind = Kind::Conflict;
  std::vector<std::string> listings;  // one (table) or two
  uint32_t first = 0, last = 0;       // guest addresses, inclusive
  int line = 0;
};
std::vector<KnownFinding> parse_known_findings(const std::string& path, const std::string& text);

struct JoinInput {
  std::string image_name = "game";          // "game", "variant": for messages
  std::vector<bodygen::Listing> base;       // the program's listings
  std::vector<bodygen::Listing> replacing;  // listings whose bytes take the place of the base's (the variant's)
  std::vector<ReservedTable> reserved;
  std::string reserved_path;
  std::vector<KnownFinding> known;
  std::string known_path;
  bool extended_banks = false;
};

struct ImageChunk {
  uint32_t offset;  // ROM offset of the first byte
  std::vector<uint8_t> bytes;
};

struct JoinResult {
  std::vector<std::string> errors;  // each "path:line: message"; the image is refused when any
  std::vector<std::string> notes;   // accepted known findings
  std::vector<ImageChunk> chunks;   // the joined bytes, by ascending offset
  size_t listing_count = 0;
  size_t byte_count = 0;
  bool ok() const { return errors.empty(); }
};

JoinResult join(const JoinInput& input);

// The joined image as a file: "QELJOIN1", then little-endian u32 counts of
// listings, reserved tables and chunks, then per chunk its u32 offset, u32
// size and bytes. testsupport/joined_image.h reads it.
std::vector<uint8_t> image_file(const JoinResult& result, size_t reserved_count);

}  // namespace imagejoin
