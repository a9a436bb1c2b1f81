/*
 * Joins assembled listings into one ROM image and checks them against each other, the reserved
 * tables and, when given, patch records and a reference. The parsers turn text files into records
 * and throw at the first bad line, naming its path and number. A Joiner then gives each statement
 * byte a ROM offset and its origin, lets replacing listings displace base statements, sorts the
 * bytes and collects findings. Known findings turn the ones they match into notes, and the rest
 * become errors in the result. The sorted bytes end as chunks, which `image_file` serialises,
 * while `figures_note` words the counts.
 */
#include "tools/imagejoin/join.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "tools/asm816/asm816.h"

namespace imagejoin {

using bodygen::Error;
using bodygen::hex24;
using bodygen::Listing;
using bodygen::Stmt;
using bodygen::trimmed;

// Maps a 24-bit guest address to its offset in the ROM image, or to -1 where the address shows no
// ROM. Several banks show the same bytes, so $00:8000, $80:8000 and $C0:8000 all give 0x008000.
// Comparisons elsewhere go through these offsets for that reason, not through guest addresses.
int64_t rom_offset(uint32_t address, bool extended_banks) {
  const uint32_t bank = (address >> 16) & 0xFF;
  const uint32_t offset = address & 0xFFFF;
  // Banks $7E and $7F are work RAM. They have bit 0x40 set, so without this test first they would
  // fall through to the last return and look like ROM.
  if (bank == 0x7E || bank == 0x7F) return -1;
  // Banks with bit 0x40 clear show ROM in their upper half alone. $BF:8593 gives bank 0xBF & 0x3F
  // = 0x3F and so offset 0x3F8593, while $BF:7FFF gives -1.
  if ((bank & 0x40) == 0) {
    if (offset < 0x8000) return -1;
    return static_cast<int64_t>((bank & 0x3F) << 16 | offset);
  }
  // With extended banks, $40 to $7D keep their bank number and reach the ROM above 4 MiB: $40:0000
  // is 0x400000 here, but 0x000000 without the flag.
  if (extended_banks && bank <= 0x7D) return static_cast<int64_t>(bank << 16 | offset);
  return static_cast<int64_t>((bank & 0x3F) << 16 | offset);
}

namespace {

// The noreturn mark matters to callers such as `full_address`, whose catch block ends in this call
// with no return after it.
[[noreturn]] void fail_at(const std::string& path, int line, const std::string& message) {
  throw Error(path + ":" + std::to_string(line) + ": " + message);
}

// Lines without comments (`#` to the end), split into words; empty lines skipped.
template <class Each>
void each_line(const std::string& text, Each each) {
  // The number counts blank and comment lines too, so messages point at the line an editor shows.
  // The callback gets the words and also the line as it stands after the comment is cut, for
  // callers that need the original spacing.
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (!w.empty()) each(number, w, line);
  }
}

// Insists on a colon before parsing, because the parser is handed bank 0 as a default and a bare
// `$8000` must not pass as a full address. Parser errors are rethrown with the path and line in
// front.
uint32_t full_address(const std::string& path, int line, const std::string& word) {
  if (word.find(':') == std::string::npos) fail_at(path, line, "write addresses with their bank ($BB:HHHH), not `" + word + "`");
  try {
    return bodygen::parse_address(word, 0, "an address");
  } catch (const Error& e) {
    fail_at(path, line, e.what());
  }
}

// `$BB:HHHH-$BB:HHHH` or `$BB:HHHH-$HHHH` (the same bank).
std::pair<uint32_t, uint32_t> parse_range(const std::string& path, int line, const std::string& word) {
  // Both ends are inclusive, so a range of one byte has equal ends. The first address serves as
  // the default for the second, which lets `$C0:8000-$8003` stand for four bytes in bank $C0.
  const size_t dash = word.find('-');
  if (dash == std::string::npos) fail_at(path, line, "write a range as $BB:HHHH-$BB:HHHH, not `" + word + "`");
  const uint32_t first = full_address(path, line, word.substr(0, dash));
  const std::string second = word.substr(dash + 1);
  uint32_t last;
  try {
    last = bodygen::parse_address(second, first, "the end of a range");
  } catch (const Error& e) {
    fail_at(path, line, e.what());
  }
  if (last < first) fail_at(path, line, "the range `" + word + "` ends before it begins");
  return {first, last};
}

std::string n_bytes(size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string range_text(uint32_t first, uint32_t last) {
  return first == last ? hex24(first) : hex24(first) + "-" + hex24(last);
}

}  // namespace

// Each line needs at least three words: address, size and a description that may run to the end of
// the line. The first bad line throws, so a returned list is complete and in file order.
std::vector<ReservedTable> parse_reserved_tables(const std::string& path, const std::string& text) {
  std::vector<ReservedTable> out;
  each_line(text, [&](int line, const std::vector<std::string>& w, const std::string& raw) {
    if (w.size() < 3) fail_at(path, line, "write `$BB:HHHH <size in bytes> <what the table is>`");
    ReservedTable t;
    t.address = full_address(path, line, w[0]);
    for (char c : w[1]) {
      if (!std::isdigit(static_cast<unsigned char>(c))) fail_at(path, line, "the size is a decimal count of bytes, not `" + w[1] + "`");
    }
    // Seven digits at most keep the value under ten million, so neither `std::stoul` nor the cast
    // to 32 bits can overflow. The digit check above has already excluded signs and hexadecimal.
    if (w[1].size() > 7) fail_at(path, line, "the size `" + w[1] + "` is too large");
    t.size = static_cast<uint32_t>(std::stoul(w[1]));
    if (t.size == 0) fail_at(path, line, "a table of 0 bytes");
    // In the banks that show 32 KiB the table must stay in its bank; the
    // others show whole 64 KiB banks, one after the other in the ROM.
    const bool whole_banks = (t.address & 0x400000) != 0;
    // The end is exclusive. At $80:FF00 a table of 256 bytes fits, since 0xFF00 + 0x100 is exactly
    // 0x10000, and one of 512 is refused. At $C0:FF00 the 512 bytes may run on into the next bank,
    // as long as they end within 4 MiB.
    if (rom_offset(t.address, false) < 0 || rom_offset(t.address, false) + t.size > (4u << 20) ||
        (!whole_banks && (t.address & 0xFFFF) + t.size > 0x10000))
      fail_at(path, line, "the table " + hex24(t.address) + " (" + w[1] + " bytes) runs out of its bank's ROM");
    const size_t what = raw.find(w[2], raw.find(w[1]) + w[1].size());
    // Cutting the description from the raw line, rather than joining the words again, keeps its
    // inner spacing as written.
    t.what = raw.substr(what);
    while (!t.what.empty() && std::isspace(static_cast<unsigned char>(t.what.back()))) t.what.pop_back();
    t.line = line;
    out.push_back(std::move(t));
  });
  return out;
}

// The first word picks the kind, and the kind fixes how many listing paths follow and whether the
// line ends in a range or a single address. `settle` later compares these fields with the findings
// of a run.
std::vector<KnownFinding> parse_known_findings(const std::string& path, const std::string& text) {
  std::vector<KnownFinding> out;
  each_line(text, [&](int line, const std::vector<std::string>& w, const std::string&) {
    KnownFinding k;
    k.line = line;
    size_t paths = 0;
    bool at_address = false;  // one address rather than a range
    if (w[0] == "conflict" || w[0] == "partial") {
      k.kind = w[0] == "conflict" ? KnownFinding::Kind::Conflict : KnownFinding::Kind::Partial;
      paths = 2;
    } else if (w[0] == "table") {
      k.kind = KnownFinding::Kind::Table;
      paths = 1;
    } else if (w[0] == "address" || w[0] == "instruction" || w[0] == "record") {
      k.kind = w[0] == "address"       ? KnownFinding::Kind::Address
               : w[0] == "instruction" ? KnownFinding::Kind::Instruction
                                       : KnownFinding::Kind::Record;
      paths = 1;
      at_address = true;
    } else {
      fail_at(path, line,
              "a known finding begins with `conflict`, `table`, `partial`, `address`, `instruction` or `record`, not `" +
                  w[0] + "`");
    }
    // The keyword and the location make two words besides the paths, so `conflict` and `partial`
    // take four words and the other kinds three. Paths therefore cannot contain spaces.
    if (w.size() != paths + 2)
      fail_at(path, line, paths == 2   ? "write `" + w[0] + " <listing> <listing> $BB:HHHH-$BB:HHHH`"
                          : at_address ? "write `" + w[0] + " <listing> $BB:HHHH`"
                                       : "write `table <listing> $BB:HHHH-$BB:HHHH`");
    k.listings.assign(w.begin() + 1, w.begin() + 1 + static_cast<std::ptrdiff_t>(paths));
    // A single address is stored as a range of one byte, so that matching can treat all kinds
    // alike.
    if (at_address) k.first = k.last = full_address(path, line, w.back());
    else std::tie(k.first, k.last) = parse_range(path, line, w.back());
    out.push_back(std::move(k));
  });
  return out;
}

namespace {

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
  std::string s;
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    if (!s.empty()) s += ' ';
    s += buf;
  }
  return s;
}

std::string hex6(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "$%06X", v);
  return buf;
}

// An empty string is refused. Callers test with this before `std::stoul`, which would throw on
// text without digits and would accept a sign or a `0x` prefix.
bool all_hex(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The instructions of `source` assembled from `address` on, each with its bytes.
std::vector<PatchInstruction> assemble_code(const std::string& path, int line, const std::string& source,
                                            uint32_t address) {
  // Old and new code of a patch record both come through here, assembled at the same guest address
  // so that relative operands and offsets agree with the image.
  qel_test::AsmResult a = qel_test::try_assemble(source, address);
  if (!a.ok()) fail_at(path, line, "`" + trimmed(source) + "` does not assemble at " + hex24(address) + ": " + a.error);
  const std::vector<uint8_t> bytes = a.bytes();
  std::vector<PatchInstruction> out;
  uint32_t next = address;
  for (const qel_test::AsmStatement& st : a.statements) {
    if (st.kind == qel_test::AsmStatement::Kind::Directive) continue;
    // Statements must follow one another without a gap or overlap. This is what makes `st.address
    // - address` a valid index into the assembled bytes below. With sizes 2 and 3 at $C0:8000, the
    // expected addresses are $C0:8000 and $C0:8002, and `next` ends at $C0:8005.
    if (st.address != next) fail_at(path, line, "`" + trimmed(source) + "`: write the instructions one after the other");
    next += st.size;
    PatchInstruction i;
    i.address = st.address;
    i.text = st.text;
    i.data = st.kind == qel_test::AsmStatement::Kind::Data;
    const size_t from = st.address - address;
    i.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                   bytes.begin() + static_cast<std::ptrdiff_t>(from + st.size));
    out.push_back(std::move(i));
  }
  return out;
}

size_t code_size(const std::vector<PatchInstruction>& code) {
  size_t n = 0;
  for (const PatchInstruction& i : code) n += i.bytes.size();
  return n;
}

}  // namespace

// Turns an image offset back into a guest address by its distance from the record's own address,
// so the result stays in the bank the record uses. For a record at $C0:8000, offset 0x8002 gives
// $C0:8002. The record's address must be ROM, which the parser below checks.
uint32_t PatchRecord::guest(uint32_t image_offset) const {
  return address + static_cast<uint32_t>(image_offset - rom_offset(address, false));
}

// Reads the lines itself instead of through `each_line`, which would cut an instruction at the `#`
// of an immediate operand such as `CMP #$0005`. A record is accepted once its bytes, its old code
// and its new code agree with each other, so the checks on the image can rely on that.
std::vector<PatchRecord> parse_patch_records(const std::string& path, const std::string& text) {
  std::vector<PatchRecord> out;
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = bodygen::without_comment(line);
    if (trimmed(line).empty()) continue;
    const auto fail = [&](const std::string& m) { fail_at(path, number, m); };
    const std::string form = "write `$OOOOOO BB BB ... at $BB:HHHH: OLD; OLD -> NEW; NEW`";
    const size_t arrow = line.find("->");
    // Exactly one arrow is allowed, since everything before it is header and old code and
    // everything after it is new code.
    if (arrow == std::string::npos || line.find("->", arrow + 2) != std::string::npos) fail(form);
    const std::string new_text = trimmed(line.substr(arrow + 2));
    std::istringstream words(line.substr(0, arrow));
    PatchRecord r;
    r.line = number;
    std::string w;
    words >> w;
    // The offset is a dollar sign and one to six hex digits, so it fits in 24 bits and the
    // conversion cannot throw.
    if (w.size() < 2 || w[0] != '$' || !all_hex(w.substr(1)) || w.size() > 7) fail(form + ", not `" + w + "` for the image offset");
    r.offset = static_cast<uint32_t>(std::stoul(w.substr(1), nullptr, 16));
    // If the line ends before `at`, the failed read leaves `w` as something other than `at`, and
    // the check after the loop reports the form.
    while (words >> w && w != "at") {
      if (w.size() != 2 || !all_hex(w)) fail("the record's bytes are two hex digits each, not `" + w + "`");
      r.bytes.push_back(static_cast<uint8_t>(std::stoul(w, nullptr, 16)));
    }
    if (w != "at" || r.bytes.empty()) fail(form);
    words >> w;
    // The word must end in a colon and hold an earlier one, as in `$C0:8000:`. If the only colon
    // is the last character, the bank is absent.
    if (w.size() < 2 || w.back() != ':' || w.find(':') == w.size() - 1) fail(form + ", the guest address with its bank and a colon");
    try {
      r.address = bodygen::parse_address(w.substr(0, w.size() - 1), 0, "the guest address");
    } catch (const Error& e) {
      fail(e.what());
    }
    std::string old_text;
    std::getline(words, old_text);
    old_text = trimmed(old_text);
    if (old_text.empty() || new_text.empty()) fail(form);
    const int64_t first = rom_offset(r.address, false);
    if (first < 0) fail(hex24(r.address) + " is not ROM");
    r.old_code = assemble_code(path, number, old_text, r.address);
    r.new_code = assemble_code(path, number, new_text, r.address);
    const size_t span = code_size(r.old_code);
    // Equal sizes let the two codes be compared byte by byte below, and keep whatever follows the
    // patch at its address. When a shorter instruction replaces a longer one, the leftover bytes
    // have to be spelled out.
    if (code_size(r.new_code) != span)
      fail("the new instructions are " + n_bytes(code_size(r.new_code)) + ", the old " + n_bytes(span) +
           ": write the bytes the patch leaves of an old instruction as `db` among the new");
    // The record may write fewer bytes than the instructions span, but none outside them. The end
    // comparison is exclusive on both sides, so a record that covers the whole span passes.
    if (r.offset < first || r.offset + r.bytes.size() > first + span)
      fail("the record (" + n_bytes(r.bytes.size()) + " at image offset " + hex6(r.offset) +
           ") does not lie inside the instructions at " + hex24(r.address) + " (image offset " +
           hex6(static_cast<uint32_t>(first)) + ", " + n_bytes(span) + ")");
    std::vector<uint8_t> old_bytes, new_bytes;
    for (const PatchInstruction& i : r.old_code) old_bytes.insert(old_bytes.end(), i.bytes.begin(), i.bytes.end());
    for (const PatchInstruction& i : r.new_code) new_bytes.insert(new_bytes.end(), i.bytes.begin(), i.bytes.end());
    // Walks the span and demands the new code's byte where the record writes and an unchanged byte
    // elsewhere. Take `$008001 07 at $C0:8000: LDA #$05 -> LDA #$07`: offset 0x8000 is not written
    // and holds A9 in both codes, and offset 0x8001 is written with 07, which the new code has
    // too.
    for (size_t k = 0; k < span; ++k) {
      const uint32_t off = static_cast<uint32_t>(first) + static_cast<uint32_t>(k);
      const bool written = off >= r.offset && off < r.offset + r.bytes.size();
      if (written && r.bytes[off - r.offset] != new_bytes[k])
        fail("the record writes " + hex_bytes({r.bytes[off - r.offset]}) + " at " + hex24(r.guest(off)) +
             ", the new instructions have " + hex_bytes({new_bytes[k]}) + " there");
      if (!written && old_bytes[k] != new_bytes[k])
        fail("the new instructions change the byte at " + hex24(r.guest(off)) + " from " + hex_bytes({old_bytes[k]}) +
             " to " + hex_bytes({new_bytes[k]}) + ", outside the record's bytes");
    }
    out.push_back(std::move(r));
  }
  return out;
}

namespace {

// One byte that a statement places.
struct ByteAt {
  // ROM offset of the byte. Negative results of `rom_offset` are filtered out before a ByteAt is
  // made, so the unsigned type is enough.
  uint32_t offset;
  uint32_t listing;  // index into the joined list: base listings first
  // Index into the statements of that listing, so listing and statement together identify the
  // origin of the byte.
  uint32_t stmt;
  uint8_t value;
};

struct Finding {
  KnownFinding::Kind kind;
  std::vector<std::string> listings;
  // Both ends are inclusive. A known finding has to cover the whole of this range to accept the
  // finding.
  int64_t first, last;  // ROM offsets
  std::string message;
};

class Joiner {
 public:
  // Stores pointers into the input's vectors, so the input must outlive the Joiner and its
  // listings must not move. Adding the base listings first is what lets `is_replacing` decide by
  // index alone.
  explicit Joiner(const JoinInput& in) : in_(in) {
    for (const Listing& l : in.base) all_.push_back(&l);
    for (const Listing& l : in.replacing) all_.push_back(&l);
  }

  // The order of steps matters. Conflicts and table overlaps are searched in sorted bytes from
  // which replaced statements are gone, and findings are settled after the last check has added
  // its own. Findings do not stop the run, so the chunks are made even when there are errors.
  JoinResult run() {
    JoinResult r;
    r.listing_count = all_.size();
    std::vector<ByteAt> bytes = place_bytes(r);
    // Copied before `replace` drops base statements, because the old code of a patch record must
    // be looked up in the image as it was. It is filled only when there are records to check.
    std::vector<ByteAt> game;  // the base listings' bytes: the game's image
    if (!in_.patch_records.empty()) {
      for (const ByteAt& b : bytes) {
        if (!is_replacing(b.listing)) game.push_back(b);
      }
      sort_bytes(game);
    }
    // Takes the bytes still in placement order, where each statement's bytes run from first to
    // last. Sorting comes afterwards, as the searches and chunks need neighbours by offset.
    bytes = replace(bytes);
    sort_bytes(bytes);
    find_conflicts(bytes);
    find_code_on_tables(bytes);
    if (!in_.patch_records.empty()) check_patch_records(game, bytes, r);
    if (in_.reference != nullptr) {
      // Must run before the instruction check, which consults `reported_` to avoid reporting the
      // same misplaced byte twice.
      check_addresses(bytes, r);
      check_instructions(bytes, r);
    }
    settle(r);
    make_chunks(bytes, r);
    return r;
  }

 private:
  // The indices here and in `stmt` are not range checked. They come from ByteAt records, which
  // `place_bytes` builds from the same lists.
  const Listing& listing(uint32_t i) const { return *all_[i]; }
  const Stmt& stmt(uint32_t l, uint32_t s) const { return all_[l]->stmts[s]; }
  int64_t offset(uint32_t address) const { return rom_offset(address, in_.extended_banks); }
  bool is_replacing(uint32_t l) const { return l >= in_.base.size(); }
  std::string place(uint32_t l, uint32_t s) const { return listing(l).path + ":" + std::to_string(stmt(l, s).line); }
  // The guest address of a statement's byte at a ROM offset, as its listing writes it.
  uint32_t guest(uint32_t l, uint32_t s, int64_t off) const {
    // Adds the distance in ROM to the statement's own address, so messages show the bank the
    // listing uses. With a statement at $BF:8593, offset 0x3F8594 gives $BF:8594.
    const Stmt& st = stmt(l, s);
    return st.address + static_cast<uint32_t>(off - offset(st.address));
  }

  static void sort_bytes(std::vector<ByteAt>& bytes) {
    // Ties on the offset are broken by listing and then statement. This fixes the order of
    // messages and the byte `make_chunks` takes where several share an offset.
    std::sort(bytes.begin(), bytes.end(), [](const ByteAt& a, const ByteAt& b) {
      return a.offset != b.offset ? a.offset < b.offset : a.listing != b.listing ? a.listing < b.listing : a.stmt < b.stmt;
    });
  }

  // The bytes placed at a ROM offset, one for each statement there.
  static std::pair<std::vector<ByteAt>::const_iterator, std::vector<ByteAt>::const_iterator> at(
      const std::vector<ByteAt>& sorted, int64_t off) {
    // A binary search that needs bytes sorted by `sort_bytes` and a non-negative offset, since the
    // cast would turn -1 into a large one. Only offsets are compared, so the zeros in the probe
    // play no part. An empty range means no listing places the byte.
    return std::equal_range(sorted.begin(), sorted.end(), ByteAt{static_cast<uint32_t>(off), 0, 0, 0},
                            [](const ByteAt& a, const ByteAt& b) { return a.offset < b.offset; });
  }

  // Where in its statement a byte lies (0 for the first).
  uint32_t position(const ByteAt& b) const { return b.offset - static_cast<uint32_t>(offset(stmt(b.listing, b.stmt).address)); }

  // Whether an instruction of the image begins at the byte: its statement's
  // first byte, or, inside `db ... @code` bytes, where a routine of the
  // listing begins (the generator decodes an instruction there).
  bool begins(const ByteAt& b) const {
    if (position(b) == 0) return true;
    const Stmt& st = stmt(b.listing, b.stmt);
    if (!st.data || st.notes.count("code") == 0) return false;
    // Entries are compared as ROM offsets, so a routine named through another bank that shows the
    // same byte still matches.
    for (const bodygen::Routine& rt : listing(b.listing).routines) {
      if (offset(rt.entry) == b.offset) return true;
    }
    return false;
  }

  // "byte 2 of 3 of `CMP #$0005` at $BF:8593"
  std::string inside_text(const ByteAt& b) const {
    const Stmt& st = stmt(b.listing, b.stmt);
    return "byte " + std::to_string(position(b) + 1) + " of " + std::to_string(st.size) + " of `" + st.text + "` at " +
           hex24(st.address);
  }

  std::string reference_at(int line) const { return in_.reference->path + ":" + std::to_string(line); }

  // On the variant image the patch records hold what stands at the bytes
  // they change (check_patch_records); the reference's addresses and
  // instructions there are the game's.
  bool in_patch_record(int64_t off) const {
    // Covers the whole span of the old instructions, not just the bytes written. A record that
    // changes one operand byte thus also takes the opcode before it out of the reference checks.
    for (const PatchRecord& p : in_.patch_records) {
      const int64_t first = rom_offset(p.address, false);
      if (off >= first && off < first + static_cast<int64_t>(code_size(p.old_code))) return true;
    }
    return false;
  }

  std::string in_image() const { return in_.replacing.empty() ? "" : " in the " + in_.image_name + " image"; }

  // Every address the reference writes with its bank that lies in the
  // image's bytes begins a statement there, or lies inside one as its mark
  // says.
  void check_addresses(const std::vector<ByteAt>& bytes, JoinResult& r) {
    const bodygen::ReferenceAddresses& ref = *in_.reference;
    AddressFigures& f = r.figures;
    // Addresses outside ROM or where nothing is placed are passed over without a count. The others
    // add to `inside` and then to at most one further figure, so the figures fall short of
    // `inside` when an address has a finding.
    for (const uint32_t a : ref.full) {
      const int64_t off = offset(a);
      if (off < 0) continue;
      const auto [from, to] = at(bytes, off);
      if (from == to) continue;
      ++f.inside;
      if (!in_.replacing.empty() && in_patch_record(off)) {
        ++f.by_records;
        continue;
      }
      const auto mark = ref.inner.find(a);
      bool held = true;
      // Several statements may share the offset, and each has to agree with the reference. One
      // that does not is enough to keep the address out of the good counts.
      for (auto b = from; b != to; ++b) {
        const std::string problem = address_problem(*b, a, mark == ref.inner.end() ? nullptr : &mark->second);
        if (problem.empty()) continue;
        held = false;
        // Remembered for `check_instructions`, which stays silent where the address check has
        // already reported an instruction that lies inside a statement.
        reported_.insert({b->listing, b->offset});
        findings_.push_back({KnownFinding::Kind::Address, {listing(b->listing).path}, off, off,
                             place(b->listing, b->stmt) + ": " + problem});
      }
      if (!held) continue;
      // On the variant's image a variant mark demands a statement start, like no mark at all, so
      // it is counted with the starts. In the other case the mark's numeric value is the index,
      // and `figures_note` relies on that order: return, end, operand, variant.
      if (mark == ref.inner.end() || (mark->second == bodygen::InnerKind::Variant && !in_.replacing.empty())) ++f.starts;
      else ++f.marked[static_cast<int>(mark->second)];
    }
  }

  // What is wrong with the reference's address `a` at the byte `b`; empty
  // when nothing is.
  std::string address_problem(const ByteAt& b, uint32_t a, const bodygen::InnerKind* kind) const {
    using bodygen::InnerKind;
    const Stmt& st = stmt(b.listing, b.stmt);
    const uint32_t pos = position(b);
    const bool last = pos + 1 == st.size;
    // The variant's own addresses begin a statement of the variant's image.
    if (kind != nullptr && *kind == InnerKind::Variant && !in_.replacing.empty()) kind = nullptr;
    // Without a mark, or with a variant mark on the variant's image, the address has to begin an
    // instruction or statement.
    if (kind == nullptr) {
      if (begins(b)) return "";
      return hex24(a) + " lies inside `" + st.text + "` at " + hex24(st.address) + " (byte " + std::to_string(pos + 1) +
             " of " + std::to_string(st.size) + ")" + in_image() + "; the reference writes it as an address of the image (" +
             reference_at(ref_line(a)) +
             "): lay the stretch so a statement begins there, or mark the reference line with its kind";
    }
    // `at` throws when the address has no entry, so `inner_lines` must hold a line for each
    // address in `inner`.
    const int line = in_.reference->inner_lines.at(a);
    const std::string marked = hex24(a) + " is marked `";
    switch (*kind) {
      case InnerKind::Return: {
        const uint8_t op = st.bytes[0];
        // The 65816 pushes the address of a call's last byte, not of the next instruction. A JSR
        // at $C0:8000 takes three bytes and pushes $C0:8002, so a return mark is right only on
        // that byte. The data test keeps a `db` that happens to start with 20, 22 or FC from
        // counting as a call.
        const bool call = !st.data && (op == 0x20 || op == 0x22 || op == 0xFC);
        if (call && last) return "";
        return marked + "return` (" + reference_at(line) + "), but it is " + inside_text(b) +
               (call ? ", not its last byte" : ", not the last byte of a call (JSR, JSL, JSR (abs,X))") +
               ": correct the mark or lay the call so that it ends there";
      }
      case InnerKind::End:
        if (last) return "";
        return marked + "end` (" + reference_at(line) + "), but it is " + inside_text(b) +
               ", not its last byte: correct the mark or lay the stretch so that a statement ends there";
      case InnerKind::Operand:
      case InnerKind::Variant:
        // Both marks claim that nothing begins here. A variant mark gets this far only on the
        // game's image, because it was cleared above for the variant's.
        if (!begins(b)) return "";
        return marked + (*kind == InnerKind::Operand ? "operand" : "variant") + "` (" + reference_at(line) + "), but `" +
               st.text + "` begins there" + in_image() +
               (*kind == InnerKind::Operand ? ": a byte read as data lies inside an instruction; drop the mark or correct the listing"
                                            : ": the game's image has no other instruction there; drop the mark or correct the listing");
    }
    return "";
  }

  // Gives 0 when the reference has no line for the address, so a message can still be built.
  int ref_line(uint32_t a) const {
    const auto it = in_.reference->lines.find(a);
    return it == in_.reference->lines.end() ? 0 : it->second;
  }

  // Every instruction the reference names at an address is the statement
  // that begins there: its mnemonic, and its bytes where the reference
  // writes the operand (the digits written give the width). An address no
  // listing places is counted only.
  void check_instructions(const std::vector<ByteAt>& bytes, JoinResult& r) {
    for (const bodygen::ReferenceInstruction& ri : in_.reference->instructions) {
      // Stays empty when the reference names a mnemonic without an operand, and then only the
      // mnemonic is compared.
      std::vector<uint8_t> claim;
      if (ri.has_operand) {
        const qel_test::AsmResult a = qel_test::try_assemble(ri.text, ri.address);
        if (!a.ok()) {
          // Goes straight to the errors and not through the findings, so a known finding cannot
          // accept it.
          r.errors.push_back(reference_at(ri.line) + ": `" + ri.text + "` does not assemble at " + hex24(ri.address) +
                             ": " + a.error);
          continue;
        }
        claim = a.bytes();
      }
      const int64_t off = offset(ri.address);
      const auto [from, to] = off < 0 ? std::make_pair(bytes.end(), bytes.end()) : at(bytes, off);
      if (from == to) {
        ++r.figures.not_placed;
        continue;
      }
      if (!in_.replacing.empty() && in_patch_record(off)) {
        ++r.figures.instructions_in_records;
        continue;
      }
      // Counts instructions that were compared, whether or not they agree. An instruction placed
      // by two listings counts once, though each statement is checked.
      ++r.figures.instructions;
      for (auto b = from; b != to; ++b) {
        const Stmt& st = stmt(b->listing, b->stmt);
        const std::string named = place(b->listing, b->stmt) + ": the reference names `" + ri.text + "` at " +
                                  hex24(ri.address) + " (" + reference_at(ri.line) + "), but ";
        std::string problem;
        if (!begins(*b)) {
          if (reported_.count({b->listing, b->offset})) continue;  // the address check said so
          problem = "it lies inside `" + st.text + "` at " + hex24(st.address) + " (byte " +
                    std::to_string(position(*b) + 1) + " of " + std::to_string(st.size) + ")";
        } else if (st.data && st.notes.count("code") == 0) {
          problem = "the listing has data there (`" + st.text + "`)";
        } else {
          // The position is above 0 only inside `db ... @code` bytes, where a routine starts
          // partway through the statement.
          const uint32_t pos = position(*b);
          const qel_test::AsmOpcode op = qel_test::asm816_decode(st.bytes[pos]);
          const bool same = op.mnemonic != nullptr && same_mnemonic(ri.mnemonic, op.mnemonic);
          // The size test comes first so that `std::equal` does not read past the statement. The
          // last condition catches a shared prefix: `LDA #$05` is A9 05 and `LDA #$0005` is A9 05
          // 00, which match for two bytes but differ in width. Code bytes in a `db` may run on
          // after the claimed instruction, so the size test is left out there.
          const bool operand_differs =
              ri.has_operand && (pos + claim.size() > st.size || !std::equal(claim.begin(), claim.end(), st.bytes.begin() + pos) ||
                                 (pos == 0 && !st.data && claim.size() != st.size));
          if (!same || operand_differs) {
            problem = "the statement there is `" + st.text + "`";
            if (same) {
              // For a `db`, shows as many bytes as the reference claims, cut at the statement's
              // end. For an instruction the position is 0, so its full size stays in bounds.
              const size_t n = st.data ? std::min<size_t>(claim.size(), st.size - pos) : st.size;
              const std::vector<uint8_t> held(st.bytes.begin() + pos, st.bytes.begin() + pos + n);
              problem += " (" + hex_bytes(held) + ", the reference's " + hex_bytes(claim) + ")";
            }
          }
        }
        if (problem.empty()) continue;
        findings_.push_back({KnownFinding::Kind::Instruction, {listing(b->listing).path}, off, off,
                             named + problem + in_image()});
      }
    }
  }

  // The decoder gives one name an opcode; the reference may write another
  // the assembler takes for it.
  static bool same_mnemonic(const std::string& named, const std::string& decoded) {
    // The aliases work in one direction: the reference may write INA where the decoder says INC,
    // but a reference that writes JML where the decoder says JMP is a mismatch.
    if (named == decoded) return true;
    return (named == "INA" && decoded == "INC") || (named == "DEA" && decoded == "DEC") ||
           (named == "JMP" && decoded == "JML");
  }

  // The mod's patch records on the variant's image: the game's image holds
  // each record's old instructions as statements, the variant's image its
  // bytes and its new instructions. One finding per record and listing.
  void check_patch_records(const std::vector<ByteAt>& game, const std::vector<ByteAt>& variant, JoinResult& r) {
    for (const PatchRecord& p : in_.patch_records) {
      ++r.figures.records;
      const std::string record = in_.patch_records_path + ":" + std::to_string(p.line);
      std::vector<std::pair<std::string, std::string>> problems;  // (listing, message)
      // Keeps the first message for a path and drops later ones. The checks below therefore run
      // from old code to written bytes to new code, and the earliest disagreement is the one a
      // reader sees.
      auto add = [&](const std::string& path, const std::string& message) {
        for (const auto& problem : problems) {
          if (problem.first == path) return;
        }
        problems.push_back({path, message});
      };
      // Looks up each instruction in the given image. If nothing is placed there, the problem is
      // filed under the patch records' own path, since there is no listing to blame.
      auto hold = [&](const std::vector<ByteAt>& image, const std::vector<PatchInstruction>& instructions,
                      const char* image_name, const char* verb) {
        for (const PatchInstruction& i : instructions) {
          const int64_t off = offset(i.address);
          const auto [from, to] = at(image, off);
          if (from == to) {
            add(in_.patch_records_path, record + ": the mod's patch record " + verb + " `" + i.text + "` at " +
                                            hex24(i.address) + ", where the " + image_name + " image places no bytes");
          }
          for (auto b = from; b != to; ++b) {
            const Stmt& st = stmt(b->listing, b->stmt);
            const bool starts = position(*b) == 0;
            const bool code = !st.data || st.notes.count("code") != 0;
            // A match needs the whole statement to start here and have the same bytes. Plain data
            // with equal bytes is accepted only where the record itself writes `db`, so code
            // listed as data still gives a finding.
            if (starts && st.bytes == i.bytes && (code || i.data)) continue;
            add(listing(b->listing).path,
                place(b->listing, b->stmt) + ": the mod's patch record (" + record + ") " + verb + " `" + i.text +
                    "` at " + hex24(i.address) + ", but the " + image_name + " image has " +
                    (starts ? "`" + st.text + "` there" : inside_text(*b)));
          }
        }
      };
      hold(game, p.old_code, "game", "replaces");
      // Checks values byte by byte, independent of how the listing cuts its statements. The
      // instruction check that follows then compares the cut as well.
      for (size_t k = 0; k < p.bytes.size(); ++k) {
        const int64_t off = static_cast<int64_t>(p.offset) + static_cast<int64_t>(k);
        const auto [from, to] = at(variant, off);
        if (from == to) {
          add(in_.patch_records_path, record + ": the mod's patch record writes " + hex_bytes({p.bytes[k]}) + " at " +
                                          hex24(p.guest(static_cast<uint32_t>(off))) + " (image offset " +
                                          hex6(static_cast<uint32_t>(off)) + "), where the variant image places no byte");
        }
        for (auto b = from; b != to; ++b) {
          if (b->value == p.bytes[k]) continue;
          add(listing(b->listing).path,
              place(b->listing, b->stmt) + ": the variant image has " + hex_bytes({b->value}) + " at " +
                  hex24(p.guest(static_cast<uint32_t>(off))) + " (image offset " + hex6(static_cast<uint32_t>(off)) +
                  "), where the mod's patch record (" + record + ") writes " + hex_bytes({p.bytes[k]}) +
                  (is_replacing(b->listing) ? "" : ": no variant listing places the record's bytes there"));
        }
      }
      hold(variant, p.new_code, "variant", "puts");
      // The finding sits at the record's guest address, even when the disagreement is at a later
      // byte. A `record` line among the known findings has to name that address.
      const int64_t off = offset(p.address);
      for (const auto& [path, message] : problems) findings_.push_back({KnownFinding::Kind::Record, {path}, off, off, message});
    }
  }

  std::vector<ByteAt> place_bytes(JoinResult& r) const {
    std::vector<ByteAt> out;
    for (uint32_t l = 0; l < all_.size(); ++l) {
      const Listing& li = listing(l);
      for (uint32_t s = 0; s < li.stmts.size(); ++s) {
        const Stmt& st = li.stmts[s];
        for (uint32_t i = 0; i < st.size; ++i) {
          const int64_t off = offset(st.address + i);
          // One error per statement is enough, so the first byte outside ROM ends it. The bytes
          // before it stay placed, and the join goes on with the next statement.
          if (off < 0) {
            r.errors.push_back(place(l, s) + ": " + hex24(st.address + i) + " is not ROM: a listing places only image bytes");
            break;
          }
          out.push_back({static_cast<uint32_t>(off), l, s, st.bytes[i]});
        }
      }
    }
    return out;
  }

  // The replacing listings' bytes take the place of the base's: a base
  // statement they cover wholly is dropped, one they cover in part is an
  // error (the two listings cut the image's instructions differently).
  std::vector<ByteAt> replace(const std::vector<ByteAt>& bytes) {
    if (in_.replacing.empty()) return bytes;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> covered;  // offset -> replacing statement
    for (const ByteAt& b : bytes) {
      // `emplace` keeps the first entry, so where two replacing statements share an offset, the
      // earlier one is named in messages.
      if (is_replacing(b.listing)) covered.emplace(b.offset, std::make_pair(b.listing, b.stmt));
    }
    // Collects each base statement's bytes in placement order, so `front` and `back` further down
    // are its first and last byte. The pointers refer to the input vector, which is not changed
    // here.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<const ByteAt*>> by_stmt;
    for (const ByteAt& b : bytes) {
      if (!is_replacing(b.listing)) by_stmt[{b.listing, b.stmt}].push_back(&b);
    }
    std::set<std::pair<uint32_t, uint32_t>> dropped;
    for (const auto& [key, list] : by_stmt) {
      size_t n = 0;
      const std::pair<uint32_t, uint32_t>* by = nullptr;
      for (const ByteAt* b : list) {
        const auto it = covered.find(b->offset);
        if (it != covered.end()) {
          ++n;
          if (by == nullptr) by = &it->second;
        }
      }
      if (n == 0) continue;
      // Even a statement covered in part is dropped whole, so its uncovered bytes leave the image
      // too. If a replacement covers 2 bytes of a 3-byte instruction, the third goes as well and a
      // partial finding reports 2 of the 3 bytes. Afterwards no base byte shares an offset with a
      // replacing one, so conflicts arise only within one of the two groups.
      dropped.insert(key);
      if (n == list.size()) continue;
      const Stmt& st = stmt(key.first, key.second);
      findings_.push_back({KnownFinding::Kind::Partial,
                           {listing(key.first).path, listing(by->first).path},
                           list.front()->offset,
                           list.back()->offset,
                           place(key.first, key.second) + ": " + place(by->first, by->second) + " replaces " +
                               std::to_string(n) + " of the " + n_bytes(list.size()) + " of `" + st.text +
                               "` at " + hex24(st.address) + ": the two listings cut the image differently"});
    }
    std::vector<ByteAt> out;
    for (const ByteAt& b : bytes) {
      if (is_replacing(b.listing) || !dropped.count({b.listing, b.stmt})) out.push_back(b);
    }
    return out;
  }

  void find_conflicts(const std::vector<ByteAt>& bytes) {
    struct Shared {
      uint32_t offset;
      uint32_t stmt_a, stmt_b;
      bool differ;
    };
    std::map<std::pair<uint32_t, uint32_t>, std::vector<Shared>> pairs;
    for (size_t i = 0; i < bytes.size();) {
      size_t j = i + 1;
      while (j < bytes.size() && bytes[j].offset == bytes[i].offset) ++j;
      for (size_t a = i; a < j; ++a) {
        for (size_t b = a + 1; b < j; ++b) {
          // Because of the sort, the lower listing index comes first, so two listings meet under
          // one key. Both indices can be the same when statements of one listing overlap. Equal
          // values are recorded too, since they help to form the runs below.
          pairs[{bytes[a].listing, bytes[b].listing}].push_back(
              {bytes[i].offset, bytes[a].stmt, bytes[b].stmt, bytes[a].value != bytes[b].value});
        }
      }
      i = j;
    }
    for (const auto& [pair, shared] : pairs) {
      for (size_t i = 0; i < shared.size();) {
        // Extends the run while the shared offsets are consecutive, whether or not the values
        // differ.
        size_t j = i + 1;
        while (j < shared.size() && shared[j].offset == shared[j - 1].offset + 1) ++j;
        size_t differ = 0;
        const Shared* first = nullptr;
        for (size_t k = i; k < j; ++k) {
          if (!shared[k].differ) continue;
          ++differ;
          if (first == nullptr) first = &shared[k];
        }
        // Listings may place the same bytes twice as long as they agree. If a run of 8 shared
        // bytes has 2 that differ, one finding covers all 8 and says `2 differ`, so a known
        // finding must span the whole run and not just the differing bytes.
        if (differ != 0) {
          const auto [la, lb] = pair;
          const uint32_t from = guest(la, shared[i].stmt_a, shared[i].offset);
          const uint32_t to = guest(la, shared[j - 1].stmt_a, shared[j - 1].offset);
          std::ostringstream m;
          m << place(la, first->stmt_a) << ": " << range_text(from, to) << ": " << n_bytes(j - i)
            << " placed here and by " << place(lb, first->stmt_b) << ", "
            << (differ == 1 ? std::string("1 differs") : std::to_string(differ) + " differ") << " (from "
            << hex24(guest(la, first->stmt_a, first->offset)) << ": `" << stmt(la, first->stmt_a).text << "` against `"
            << stmt(lb, first->stmt_b).text << "`)";
          findings_.push_back({KnownFinding::Kind::Conflict,
                               {listing(la).path, listing(lb).path},
                               shared[i].offset,
                               shared[j - 1].offset,
                               m.str()});
          // Summed over pairs of listings, so an offset that three listings fill differently
          // counts more than once. Accepted conflicts count as well.
          differing_ += differ;
        }
        i = j;
      }
    }
  }

  static bool is_code(const Stmt& s) { return !s.data || s.notes.count("code") != 0; }

  void find_code_on_tables(const std::vector<ByteAt>& bytes) {
    struct Span {
      uint32_t first_stmt;
      int64_t first, last;  // offsets
    };
    // The end is exclusive here, while the ends in Span and Finding are inclusive. That is why 1
    // is taken off `hi` below.
    std::vector<std::pair<int64_t, int64_t>> tables;  // [first, end) offsets
    for (const ReservedTable& t : in_.reserved) tables.push_back({offset(t.address), offset(t.address) + t.size});
    std::map<std::pair<uint32_t, size_t>, Span> spans;  // (listing, table)
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (const ByteAt& b : bytes) {  // by offset: each statement at its first byte
      const Stmt& st = stmt(b.listing, b.stmt);
      // Data may lie on a reserved table, so only code is looked at. Bytes come in offset order,
      // which makes the first sight of a statement its lowest byte, and `seen` skips the rest.
      if (!is_code(st) || !seen.insert({b.listing, b.stmt}).second) continue;
      const int64_t first = b.offset, end = first + st.size;
      for (size_t t = 0; t < tables.size(); ++t) {
        // Clips the statement to the table. A 3-byte instruction at offset 0x8FFF against a table
        // starting at 0x9000 gives 0x9000 to 0x9002 exclusive, so two bytes are reported.
        const int64_t lo = std::max(first, tables[t].first), hi = std::min(end, tables[t].second);
        if (lo >= hi) continue;
        // One span per listing and table, so separate pieces of code on a table merge into one
        // finding that includes the gap between them. The start needs no update because offsets
        // ascend, but the end takes the maximum, as an overlapping earlier statement may reach
        // further.
        auto [s, fresh] = spans.try_emplace({b.listing, t}, Span{b.stmt, lo, hi - 1});
        if (!fresh) s->second.last = std::max(s->second.last, hi - 1);
      }
    }
    for (const auto& [key, span] : spans) {
      const ReservedTable& t = in_.reserved[key.second];
      const uint32_t from = guest(key.first, span.first_stmt, span.first);
      const uint32_t to = from + static_cast<uint32_t>(span.last - span.first);
      findings_.push_back({KnownFinding::Kind::Table,
                           {listing(key.first).path},
                           span.first,
                           span.last,
                           place(key.first, span.first_stmt) + ": code at " + range_text(from, to) +
                               " lies on the reserved table " + range_text(t.address, t.address + t.size - 1) + " (" +
                               n_bytes(t.size) + ": " + t.what + "; " + in_.reserved_path + ":" +
                               std::to_string(t.line) + ")"});
    }
  }

  // Known findings accept what they cover; the rest are errors, and so is a
  // known finding of this image that no longer occurs.
  void settle(JoinResult& r) {
    std::set<std::string> here, replacing;
    for (uint32_t l = 0; l < all_.size(); ++l) {
      here.insert(listing(l).path);
      if (is_replacing(l)) replacing.insert(listing(l).path);
    }
    std::vector<bool> used(in_.known.size(), false);
    for (const Finding& f : findings_) {
      bool accepted = false;
      for (size_t k = 0; k < in_.known.size() && !accepted; ++k) {
        const KnownFinding& kn = in_.known[k];
        if (kn.kind != f.kind) continue;
        // Compared as multisets, so the order of the two paths does not matter, but a listing in
        // conflict with itself has to be named twice.
        if (std::multiset<std::string>(kn.listings.begin(), kn.listings.end()) !=
            std::multiset<std::string>(f.listings.begin(), f.listings.end()))
          continue;
        if (offset(kn.first) > f.first || offset(kn.last) < f.last) continue;
        // The first matching line takes the finding and the search stops. One line can accept
        // several findings, while a second line that covers the same finding stays unused and may
        // be reported below.
        accepted = used[k] = true;
        r.notes.push_back("note: known, " + in_.known_path + ":" + std::to_string(kn.line) + ": " + f.message);
      }
      if (!accepted) r.errors.push_back(f.message);
    }
    // Record findings without a listing to blame carry this path, so a known finding that names it
    // must count as present.
    if (!in_.patch_records_path.empty()) here.insert(in_.patch_records_path);
    for (size_t k = 0; k < in_.known.size(); ++k) {
      if (used[k]) continue;
      const KnownFinding& kn = in_.known[k];
      bool all_here = true, touches_replacing = false;
      for (const std::string& p : kn.listings) {
        all_here = all_here && here.count(p) != 0;
        touches_replacing = touches_replacing || replacing.count(p) != 0;
      }
      const std::string at = in_.known_path + ":" + std::to_string(kn.line) + ": ";
      // The address checks' known findings are each image's own: every line
      // is judged by the image whose file it is.
      if (kn.kind == KnownFinding::Kind::Address || kn.kind == KnownFinding::Kind::Instruction ||
          kn.kind == KnownFinding::Kind::Record) {
        // For these kinds an unused line is an error in any run, either as outdated or as naming
        // an absent listing.
        r.errors.push_back(at + (all_here ? "this known finding no longer occurs in the " + in_.image_name +
                                                " image: remove the line"
                                          : "names a listing that is not in the " + in_.image_name + " image"));
        continue;
      }
      if (!all_here) {
        // The game image does not know the variant's listings; the variant's
        // image holds every listing there is.
        if (!in_.replacing.empty()) r.errors.push_back(at + "names a listing that is in no image");
        continue;
      }
      // The game's run reports each outdated line whose listings are all present. The variant's
      // run reports only lines that involve a replacing listing, since a line about two base
      // listings is left to the game's run.
      if (in_.replacing.empty() || touches_replacing)
        r.errors.push_back(at + "this known finding no longer occurs in the " + in_.image_name + " image: remove the line");
    }
    // The summary also appears when known findings were accepted but no bytes differ, and then it
    // gives 0 bytes.
    if (differing_ != 0 || !r.notes.empty()) {
      r.notes.push_back("note: " + n_bytes(differing_) + (differing_ == 1 ? " differs" : " differ") +
                        " between listings of the " + in_.image_name + " image");
    }
  }

  void make_chunks(const std::vector<ByteAt>& bytes, JoinResult& r) const {
    // Starts at -2 so that offset 0 is neither a repeat nor a continuation. With -1, a byte at
    // offset 0 would be appended to a chunk that does not exist yet.
    int64_t last = -2;
    for (const ByteAt& b : bytes) {
      if (static_cast<int64_t>(b.offset) == last) continue;  // the same offset again
      // A gap starts a new chunk. Offsets 5, 5, 6 and 9 give one chunk of two bytes at 5 and one
      // of one byte at 9, with a byte count of 3. At a repeated offset the first byte in sort
      // order stays, so the lowest listing index decides.
      if (static_cast<int64_t>(b.offset) != last + 1) r.chunks.push_back({b.offset, {}});
      r.chunks.back().bytes.push_back(b.value);
      last = b.offset;
      ++r.byte_count;
    }
  }

  // A reference and not a copy, so the input has to live as long as the Joiner.
  const JoinInput& in_;
  std::vector<const Listing*> all_;
  std::vector<Finding> findings_;
  std::set<std::pair<uint32_t, int64_t>> reported_;  // (listing, offset) with an address finding
  // Total of differing bytes over the listing pairs, used only for the summary note.
  size_t differing_ = 0;
};

// Writes the lowest byte first whatever the host's byte order: 0x00012345 becomes 45 23 01 00.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// Uses a new Joiner for each call because its findings and counts build up during a run and are
// not reset. Disagreements come back in the result's errors and are not thrown.
JoinResult join(const JoinInput& input) { return Joiner(input).run(); }

std::string figures_note(const JoinResult& result, const JoinInput& input) {
  const AddressFigures& f = result.figures;
  std::ostringstream m;
  m << "note: the " << input.image_name << " image";
  if (input.reference != nullptr) {
    m << " holds " << f.inside << " of the reference's addresses in its bytes: " << f.starts << " begin a statement, "
      << f.marked[0] << " end a call (return), " << f.marked[1] << " end a statement (end), " << f.marked[2]
      << " lie inside one (operand)";
    // Rare figures are mentioned only when they are not zero, while the main ones are printed even
    // at 0.
    if (f.marked[3] != 0) m << ", " << f.marked[3] << " are the variant's (variant)";
    if (f.by_records != 0) m << ", " << f.by_records << " lie in patch records";
    m << "; " << f.instructions << " instructions checked, " << f.not_placed << " at addresses no listing places";
    if (f.instructions_in_records != 0) m << ", " << f.instructions_in_records << " in patch records";
  }
  // The separator depends on whether the reference part has already supplied the verb `holds`.
  if (!input.patch_records.empty()) m << (input.reference != nullptr ? "; " : " holds ") << f.records << " patch records";
  return m.str();
}

// The layout is an 8-byte tag, three 32-bit counts and then, for each chunk, its offset, its
// length and its bytes without padding. A single chunk of 3 bytes makes 20 + 8 + 3 = 31 bytes.
// Chunks are written in the result's order, which `make_chunks` leaves ascending by offset.
std::vector<uint8_t> image_file(const JoinResult& result, size_t reserved_count) {
  std::vector<uint8_t> out = {'Q', 'E', 'L', 'J', 'O', 'I', 'N', '1'};
  put32(out, static_cast<uint32_t>(result.listing_count));
  put32(out, static_cast<uint32_t>(reserved_count));
  put32(out, static_cast<uint32_t>(result.chunks.size()));
  for (const ImageChunk& c : result.chunks) {
    put32(out, c.offset);
    put32(out, static_cast<uint32_t>(c.bytes.size()));
    out.insert(out.end(), c.bytes.begin(), c.bytes.end());
  }
  return out;
}

}  // namespace imagejoin
