// Reading a listing: the assembler does the bytes, addresses, labels and
// layout assertions; this file adds the marks, the routine declarations and
// the notes, and works out which addresses are known.
#include "tools/bodygen/listing.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "tools/asm816/asm816.h"

namespace bodygen {

// Masks each half separately, so 0x808123 prints as `$80:8123` and bits above the bank byte are
// dropped. The text is eight characters, well inside the buffer.
std::string hex24(uint32_t a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "$%02X:%04X", (a >> 16) & 0xFF, a & 0xFFFF);
  return buf;
}

// Splits at white space, and at commas when `commas` is set, but not inside double quotes. The
// quotes stay on the word so that callers can still tell a quoted reason from a bare word: `$8000,
// "a, b"` gives `$8000` and `"a, b"`. Empty words are not produced, so a comma followed by a space
// counts as one separator.
std::vector<std::string> split_words(const std::string& s, bool commas) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char c : s) {
    if (c == '"') {
      quoted = !quoted;
      cur += c;
      continue;
    }
    if (!quoted && (std::isspace(static_cast<unsigned char>(c)) || (commas && c == ','))) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

namespace {

// The length test keeps a lone `"` from counting as both its own opening and closing quote.
bool is_quoted(const std::string& w) { return w.size() >= 2 && w.front() == '"' && w.back() == '"'; }
// A word without quotes comes back unchanged, so a caller that insists on quotes has to test
// is_quoted itself.
std::string unquote(const std::string& w) { return is_quoted(w) ? w.substr(1, w.size() - 2) : w; }

// Guards std::stoul, which would otherwise accept leading white space, a sign or a `0x` prefix and
// stop quietly at the first bad character.
bool hex_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Returns the mode's index, which callers use as a bit number in Routine::modes, or -1 when the
// word is no mode name. The `.runs` directive relies on -1 to tell an optional mode from an
// address.
int parse_mode(const std::string& w) {
  for (int m = 0; m < kModeCount; ++m) {
    if (w == mode_name(m)) return m;
  }
  return -1;
}

}  // namespace

// Only the bank byte of `bank_of_short` is used, so a caller can pass a whole address such as a
// routine's entry: `$8123` with 0x80A000 gives 0x808123. A bank written in the word wins over it.
// The Error thrown here carries no path or line, since neither is known at this point.
uint32_t parse_address(const std::string& word, uint32_t bank_of_short, const std::string& what) {
  if (word.size() < 2 || word[0] != '$') throw Error("write " + what + " as $BB:HHHH or $HHHH, not `" + word + "`");
  const std::string body = word.substr(1);
  const size_t colon = body.find(':');
  if (colon != std::string::npos) {
    const std::string bank = body.substr(0, colon), off = body.substr(colon + 1);
    if (bank.size() != 2 || off.size() != 4 || !hex_digits(bank) || !hex_digits(off))
      throw Error("write " + what + " as $BB:HHHH, not `" + word + "`");
    return static_cast<uint32_t>(std::stoul(bank, nullptr, 16) << 16 | std::stoul(off, nullptr, 16));
  }
  if (body.size() != 4 || !hex_digits(body)) throw Error("write " + what + " as $BB:HHHH or $HHHH, not `" + word + "`");
  return (bank_of_short & 0xFF0000) | static_cast<uint32_t>(std::stoul(body, nullptr, 16));
}

void Listing::fail(int line, const std::string& message) const {
  throw Error(path + ":" + std::to_string(line) + ": " + message);
}

// The upper halves of banks $00-$3F and $80-$BF show the same memory, so flipping the top bank bit
// gives the other name: $00:8123 and $80:8123 map to each other. Addresses below $8000 and banks
// with bit $40 set are returned as they are, which makes a second lookup in find or covering
// merely repeat the first.
uint32_t mirror_of(uint32_t address) {
  const uint32_t bank = address >> 16;
  if ((address & 0x8000) == 0 || (bank & 0x40) != 0) return address;
  return address ^ 0x800000;
}

std::string trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Matches only the first byte of a statement; an address in the middle of one gives null. The
// address as given is tried before its mirror. The pointer points into `stmts` and lasts only
// until that vector changes.
const Stmt* Listing::find(uint32_t address) const {
  for (const uint32_t a : {address, mirror_of(address)}) {
    const auto it = at.find(a);
    if (it != at.end()) return &stmts[it->second];
  }
  return nullptr;
}

const Stmt* Listing::covering(uint32_t address) const {
  for (const uint32_t a : {address, mirror_of(address)}) {
    // upper_bound finds the first statement starting after `a`, so the one before it is the last
    // that starts at or before `a`. If there is none, the mirror is tried. The range test then
    // rejects an address in a gap: with three bytes at $8000, $8002 is covered and $8003 is not.
    auto it = at.upper_bound(a);
    if (it == at.begin()) continue;
    --it;
    const Stmt& s = stmts[it->second];
    if (a >= s.address && a < s.address + s.size) return &s;
  }
  return nullptr;
}

// Three things must hold together: the earlier statement is given code, control or data carries on
// past it, and no gap lies between the two. The mark of `s` itself plays no part.
bool continues(const Stmt& before, const Stmt& s) {
  return before.mark == Mark::Given && before.runs_on && before.address + before.size == s.address;
}

Listing parse_listing(const std::string& path, const std::string& text) {
  Listing l;
  l.path = path;
  qel_test::AsmOptions options;
  // Makes the assembler hand back the directives as statements in listing order, which the loop
  // below needs to apply each region and routine to what follows it.
  options.keep_directives = true;
  const qel_test::AsmResult r = qel_test::try_assemble(text, options);
  if (!r.ok()) {
    // The assembler says "line N: ..."; make it "path:N: ...".
    std::string e = r.error;
    if (e.rfind("line ", 0) == 0) {
      const size_t colon = e.find(':');
      e = path + ":" + e.substr(5, colon - 5) + e.substr(colon);
    } else {
      e = path + ": " + e;
    }
    throw Error(e);
  }
  l.labels = r.labels;
  for (const qel_test::AsmChunk& c : r.chunks) l.chunks.push_back({c.address, c.bytes});
  // Looks up the assembled byte at an address by searching the chunks; an address in no chunk
  // reads as 0.
  auto byte_at = [&](uint32_t a) -> uint8_t {
    for (const qel_test::AsmChunk& c : r.chunks) {
      if (a >= c.address && a < c.address + c.bytes.size()) return c.bytes[a - c.address];
    }
    return 0;
  };

  // The mark and reason in force, copied into each statement until the next `.given` or `.recon`.
  // Starting at None lets a statement before the first mark be reported.
  Mark region = Mark::None;
  std::string region_reason;
  // Points into `l.routines`, whose storage can move when it grows, so it must be set again after
  // every push_back there.
  Routine* current = nullptr;
  auto need_routine = [&](int line, const std::string& d) -> Routine& {
    if (current == nullptr) l.fail(line, "`" + d + "` belongs to a routine: put it after its `.routine`");
    return *current;
  };
  // The limit of seven digits keeps std::stoul from overflowing, and the digit test runs first so
  // that signs are refused.
  auto number = [&](int line, const std::string& w) -> uint32_t {
    for (char c : w) {
      if (!std::isdigit(static_cast<unsigned char>(c))) l.fail(line, "expected a decimal count, not `" + w + "`");
    }
    if (w.empty() || w.size() > 7) l.fail(line, "expected a decimal count, not `" + w + "`");
    return static_cast<uint32_t>(std::stoul(w));
  };
  // Adds the path and line that parse_address cannot know, by catching its Error and throwing it
  // again through fail.
  auto address = [&](int line, const std::string& w, uint32_t bank, const std::string& what) -> uint32_t {
    try {
      return parse_address(w, bank, what);
    } catch (const Error& e) {
      l.fail(line, e.what());
    }
  };

  for (const qel_test::AsmStatement& a : r.statements) {
    if (a.kind == qel_test::AsmStatement::Kind::Directive) {
      std::vector<std::string> w = split_words(a.text);
      const std::string d = w[0];
      if (!a.note.empty()) l.fail(a.line, "a directive takes no `@` note");
      if (d == ".given") {
        if (w.size() != 1) l.fail(a.line, "`.given` takes nothing after it");
        region = Mark::Given;
        region_reason.clear();
      } else if (d == ".recon") {
        if (w.size() != 2 || !is_quoted(w[1]) || unquote(w[1]).empty())
          l.fail(a.line, "`.recon` needs its reason in quotes");
        region = Mark::Recon;
        region_reason = unquote(w[1]);
      } else if (d == ".routine") {
        if (w.size() < 4) l.fail(a.line, "write `.routine NAME $BB:HHHH MODE...`");
        Routine rt;
        rt.name = w[1];
        for (char c : rt.name) {
          if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') l.fail(a.line, "`" + rt.name + "` is not a name");
        }
        rt.entry = address(a.line, w[2], 0, "a routine's entry");
        // Bank 0 was passed above only as a filler; without this test `$8000` would silently
        // become $00:8000.
        if (w[2].find(':') == std::string::npos) l.fail(a.line, "write a routine's entry with its bank ($BB:HHHH)");
        rt.line = a.line;
        for (size_t i = 3; i < w.size(); ++i) {
          const int m = parse_mode(w[i]);
          if (m < 0) l.fail(a.line, "`" + w[i] + "` is not a body mode (M0X0, M0X1, M1X0, M1X1)");
          // Each mode is one bit, so a bit already set means the word was repeated.
          if (rt.modes & (1 << m)) l.fail(a.line, "mode " + w[i] + " named twice");
          rt.modes |= 1 << m;
        }
        for (const Routine& o : l.routines) {
          if (o.name == rt.name) l.fail(a.line, "routine " + rt.name + " is declared twice");
          if (o.entry == rt.entry) l.fail(a.line, "two routines at " + hex24(rt.entry));
        }
        l.routines.push_back(rt);
        current = &l.routines.back();
      } else if (d == ".interpreted_in_scheduler") {
        Routine& rt = need_routine(a.line, d);
        if (w.size() != 2 || !is_quoted(w[1])) l.fail(a.line, "`.interpreted_in_scheduler` needs its reason in quotes");
        rt.interpreted_in_scheduler = true;
        rt.scheduler_reason = unquote(w[1]);
      } else if (d == ".runs") {
        Routine& rt = need_routine(a.line, d);
        size_t first = 1;
        int mode = -1;
        // The mode is optional and shifts the pairs by one word. In `.runs M1X0 $8000 12, $8010 7`
        // the pairs start at word 2 and four words remain, an even number; without the mode they
        // start at word 1, and `mode` stays -1.
        if (w.size() > 1 && parse_mode(w[1]) >= 0) {
          mode = parse_mode(w[1]);
          if ((rt.modes & (1 << mode)) == 0) l.fail(a.line, "the routine has no " + w[1] + " body");
          first = 2;
        }
        if (w.size() < first + 2 || (w.size() - first) % 2 != 0)
          l.fail(a.line, "write `.runs [MODE] $HHHH cycles, $HHHH cycles ...`");
        for (size_t i = first; i + 1 < w.size(); i += 2) {
          const uint32_t at = address(a.line, w[i], rt.entry, "a run");
          // A short address takes the bank of the routine's entry, but only the low 16 bits are
          // stored, so a bank written here is dropped.
          rt.runs.push_back({static_cast<uint16_t>(at), number(a.line, w[i + 1]), a.line, mode});
        }
      } else if (d == ".charge") {
        Routine& rt = need_routine(a.line, d);
        if (w.size() != 4 || !is_quoted(w[3]) || unquote(w[3]).empty())
          l.fail(a.line, "write `.charge $HHHH cycles \"why\"`");
        const uint32_t at = address(a.line, w[1], rt.entry, "a run");
        rt.charges.push_back({static_cast<uint16_t>(at), number(a.line, w[2]), unquote(w[3]), a.line});
      } else if (d == ".targets") {
        if (w.size() < 3) l.fail(a.line, "write `.targets NAME $BB:HHHH, ...`");
        if (l.target_lists.count(w[1])) l.fail(a.line, "target list " + w[1] + " defined twice");
        std::vector<uint32_t>& list = l.target_lists[w[1]];
        for (size_t i = 2; i < w.size(); ++i) {
          if (w[i].find(':') == std::string::npos) l.fail(a.line, "write each target with its bank ($BB:HHHH)");
          list.push_back(address(a.line, w[i], 0, "a target"));
        }
      } else if (d == ".external") {
        if (w.size() != 3 || !is_quoted(w[2])) l.fail(a.line, "write `.external $BB:HHHH \"what it is\"`");
        if (w[1].find(':') == std::string::npos) l.fail(a.line, "write an external address with its bank ($BB:HHHH)");
        l.externals[address(a.line, w[1], 0, "an external address")] = unquote(w[2]);
      } else {
        l.fail(a.line, "unknown directive `" + d + "`");
      }
      continue;
    }

    Stmt s;
    s.line = a.line;
    s.address = a.address;
    s.size = a.size;
    s.data = a.kind == qel_test::AsmStatement::Kind::Data;
    s.written = a.address_written;
    s.text = a.text;
    s.mark = region;
    s.reason = region_reason;
    // The bytes are fetched by address, because the assembler's statements give place and size
    // while the chunks hold the contents.
    for (uint32_t i = 0; i < a.size; ++i) s.bytes.push_back(byte_at(a.address + i));
    // Commas do not split notes, so an unquoted value may contain them. Each item is cut at its
    // first `=`, leaving later ones in the value; an item without `=` is stored with an empty
    // value, and presence is then tested with count.
    for (const std::string& item : split_words(a.note, false)) {
      const size_t eq = item.find('=');
      const std::string key = item.substr(0, eq);
      const std::string value = eq == std::string::npos ? "" : unquote(item.substr(eq + 1));
      static const std::set<std::string> keys = {"targets", "inline", "flags", "idle", "hook", "hook_branch",
                                                  "hook_after", "hook_close", "hook_switch", "hook_nz", "bound",
                                                  "page_cycle", "differs", "given", "recon", "return", "code",
                                                  "fixed", "restart"};
      if (!keys.count(key)) l.fail(a.line, "unknown note `@" + key + "`");
      if (s.notes.count(key)) l.fail(a.line, "note `@" + key + "` given twice");
      s.notes[key] = value;
    }
    // A mark in a note overrides the region for this one statement and leaves `region` as it was
    // for the next.
    if (s.notes.count("given")) {
      s.mark = Mark::Given;
      s.reason.clear();
    }
    if (s.notes.count("recon")) {
      if (s.notes.count("given")) l.fail(a.line, "a statement is either given or reconstructed");
      if (s.notes["recon"].empty()) l.fail(a.line, "`@recon` needs its reason: @recon=\"why\"");
      s.mark = Mark::Recon;
      s.reason = s.notes["recon"];
    }
    for (const char* needs_reason : {"page_cycle", "differs", "restart"}) {
      if (s.notes.count(needs_reason) && s.notes[needs_reason].empty())
        l.fail(a.line, std::string("`@") + needs_reason + "` needs its reason: @" + needs_reason + "=\"why\"");
    }
    if (s.notes.count("code") && !s.data) l.fail(a.line, "@code belongs to `db` bytes that run as code");
    // Tested after the notes, so a statement outside any region passes if it carries its own
    // `@given` or `@recon`.
    if (s.mark == Mark::None) l.fail(a.line, "no mark: put `.given` or `.recon \"why\"` before this statement");
    // A statement without bytes would share its address with the next one in `at`, and the steps
    // below read `bytes[0]`.
    if (s.size == 0) continue;
    // The index has to be taken before the push_back, while the size still equals the new
    // statement's position.
    l.at[s.address] = l.stmts.size();
    l.stmts.push_back(std::move(s));
  }

  // What runs on into the next address: an instruction that neither jumps
  // nor returns, data into more data, and a call over its argument bytes.
  uint32_t arguments_end = 0;  // the end of the inline arguments of the call before
  for (size_t i = 0; i < l.stmts.size(); ++i) {
    Stmt& s = l.stmts[i];
    const bool next_is_data = i + 1 < l.stmts.size() && l.stmts[i + 1].data;
    if (s.data) {
      // Argument bytes run on into the code after them. For a three-byte call at $8000 with
      // `@inline=2`, arguments_end is $8005, so two data bytes at $8003 end exactly there and
      // still run on. Data past that point runs on only when more data follows.
      s.runs_on = next_is_data || s.address + s.size <= arguments_end;
      continue;
    }
    // Cleared at each instruction, so that one call's arguments cannot cover data behind a later
    // instruction.
    arguments_end = 0;
    if (const auto it = s.notes.find("inline"); it != s.notes.end())
      arguments_end = s.address + s.size + static_cast<uint32_t>(std::atoi(it->second.c_str()));
    switch (s.bytes[0]) {
      case 0x40: case 0x60: case 0x6B:                        // RTI, RTS, RTL
      case 0x4C: case 0x5C: case 0x6C: case 0x7C: case 0xDC:  // JMP, JML
      case 0x80: case 0x82:                                   // BRA, BRL
      case 0xDB:                                              // STP
        s.runs_on = false;
        break;
      default:
        // Calls and conditional branches land here too, since control can come back to or fall
        // through to the next address.
        s.runs_on = true;
    }
  }

  // Known addresses: written ones, routine entries, and every statement that
  // continues given code.
  std::set<uint32_t> entries;
  for (const Routine& rt : l.routines) entries.insert(rt.entry);
  for (size_t i = 0; i < l.stmts.size(); ++i) {
    Stmt& s = l.stmts[i];
    // Entries are compared under both bank names, so a routine declared at $80:8000 also pins a
    // statement assembled at $00:8000.
    s.pinned = s.written || entries.count(s.address) != 0 || entries.count(mirror_of(s.address)) != 0;
    // One forward pass is enough, because a statement depends only on the one before it, already
    // settled. A reconstructed statement right after pinned given code is pinned as well, but it
    // passes nothing on: the next one needs a written address or a routine entry.
    if (!s.pinned && i > 0) s.pinned = l.stmts[i - 1].pinned && continues(l.stmts[i - 1], s);
  }
  if (l.routines.empty()) throw Error(path + ": declares no routine (`.routine NAME $BB:HHHH MODE`)");
  return l;
}

}  // namespace bodygen
