// Joining listings into one cartridge image. The player's image holds one
// byte at each ROM offset, so every listing of a program must agree with
// every other where they meet, and no instruction may lie on a data table
// that the reference places at an address with a size.
//
// With the reference's addresses (tools/bodygen/reference.h) the join holds
// the image to them: every address the reference writes that lies in the
// image's bytes begins a statement, unless the reference marks it as lying
// inside one (the last byte of a call, of a range, a byte read as data), and
// every instruction the reference names at an address is the statement that
// begins there. The variant's image is also held to the records of the
// mod's patch: the bytes each writes, the game's instructions it replaces
// and the variant's that stand there instead.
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
#include "tools/bodygen/reference.h"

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

// A record of the mod's patch, one a line:
//   $OOOOOO BB BB ... at $BB:HHHH: OLD; OLD ... -> NEW; NEW ...
// the image offset, the bytes the record writes there, and the game's
// instructions from the guest address on that the record changes, then the
// variant's that stand there instead (a byte the patch leaves of an old
// instruction is written `db $xx` among the new ones). `#` begins a
// comment, except where it begins an immediate (`#$`).
struct PatchInstruction {
  uint32_t address = 0;
  std::string text;
  std::vector<uint8_t> bytes;
  bool data = false;  // `db`: bytes left, not an instruction
};
struct PatchRecord {
  uint32_t offset = 0;  // into the image
  std::vector<uint8_t> bytes;
  uint32_t address = 0;  // guest address of the first instruction
  std::vector<PatchInstruction> old_code, new_code;
  int line = 0;
  // The guest address of an image offset inside the instructions' span.
  uint32_t guest(uint32_t image_offset) const;
};
// Throws Error ("path:line: message") on a malformed record, or one whose
// bytes are not the new instructions' or that changes a byte outside them.
std::vector<PatchRecord> parse_patch_records(const std::string& path, const std::string& text);

// A finding that is known and accepted for now:
//   conflict <listing> <listing> $BB:HHHH-$BB:HHHH
//   table <listing> $BB:HHHH-$BB:HHHH
//   partial <base listing> <replacing listing> $BB:HHHH-$BB:HHHH
//   address <listing> $BB:HHHH       a reference address inside a statement
//   instruction <listing> $BB:HHHH   a reference instruction not there
//   record <listing> $BB:HHHH        a patch record (at its guest address) not held
// The range covers the finding's. A `record` finding where no listing
// places the bytes names the records file.
struct KnownFinding {
  enum class Kind { Conflict, Table, Partial, Address, Instruction, Record };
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
  const bodygen::ReferenceAddresses* reference = nullptr;  // none: no address check
  std::vector<PatchRecord> patch_records;                  // the variant's
  std::string patch_records_path;
};

// What the address check held, for the build's note.
struct AddressFigures {
  size_t inside = 0;          // reference addresses inside the image's bytes
  size_t starts = 0;          // ... that begin a statement there
  size_t marked[4] = {};      // ... that lie inside one as marked (return, end, operand, variant)
  size_t by_records = 0;      // ... inside a patch record's instructions, left to the record
  size_t instructions = 0;    // instructions checked at their statement
  size_t not_placed = 0;      // instructions at addresses no listing places
  size_t instructions_in_records = 0;  // instructions inside a patch record's, left to the record
  size_t records = 0;         // patch records checked
};

struct ImageChunk {
  uint32_t offset;  // ROM offset of the first byte
  std::vector<uint8_t> bytes;
};

struct JoinResult {
  std::vector<std::string> errors;  // each "path:line: message"; the image is refused when any
  std::vector<std::string> notes;   // accepted known findings
  std::vector<ImageChunk> chunks;   // the joined bytes, by ascending offset
  AddressFigures figures;
  size_t listing_count = 0;
  size_t byte_count = 0;
  bool ok() const { return errors.empty(); }
};

JoinResult join(const JoinInput& input);

// "note: ..." with what the address check and the patch records held.
std::string figures_note(const JoinResult& result, const JoinInput& input);

// The joined image as a file: "QELJOIN1", then little-endian u32 counts of
// listings, reserved tables and chunks, then per chunk its u32 offset, u32
// size and bytes. testsupport/joined_image.h reads it.
std::vector<uint8_t> image_file(const JoinResult& result, size_t reserved_count);

}  // namespace imagejoin
