/*
 * Reads the reference's text into sets of addresses and names, then holds a listing's routine
 * entries and written statement addresses to them. Parsing works a line at a time and throws at
 * the first malformed one, while the check gathers all its refusals and throws them together. Both
 * the check's passes rest on ReferenceAddresses::holds, which looks in the full and offset tables
 * that parsing filled; the names are consulted separately.
 */
#include "tools/bodygen/reference.h"

#include <cctype>
#include <map>
#include <sstream>

namespace bodygen {

namespace {

// A range that runs past the end is refused before a character is read.
bool hex_run(const std::string& s, size_t from, size_t count) {
  if (from + count > s.size()) return false;
  for (size_t i = from; i < from + count; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// The address a routine name carries at its end: NAME_BBHHHH or
// NAME_BB_HHHH; 0 when it carries none.
uint32_t address_in_name(const std::string& name) {
  // The length tests keep the indexes from wrapping below zero and ask for at least one character
  // before the underscore. CODE_80C246 has n = 11, so the underscore is at 4 and the digits give
  // $80C246; bank_BE_B719 has n = 12, underscores at 4 and 7, and joins BE and B719.
  const size_t n = name.size();
  if (n >= 8 && name[n - 7] == '_' && hex_run(name, n - 6, 6)) return static_cast<uint32_t>(std::stoul(name.substr(n - 6), nullptr, 16));
  if (n >= 9 && name[n - 8] == '_' && name[n - 5] == '_' && hex_run(name, n - 7, 2) && hex_run(name, n - 4, 4))
    return static_cast<uint32_t>(std::stoul(name.substr(n - 7, 2) + name.substr(n - 4), nullptr, 16));
  return 0;
}

}  // namespace

bool ReferenceAddresses::holds(uint32_t address) const {
  // Either half of the mirror will do: $80:9640 in the reference also holds $00:9640.
  if (full.count(address) != 0 || full.count(mirror_of(address)) != 0) return true;
  const auto it = offsets.find(address & 0xFFFF);
  // The mirrored bank is taken from the whole address, since the offset decides whether there is a
  // mirror. `$C246 in $80` holds $80:C246 and $00:C246, but not $81:C246.
  return it != offsets.end() && (it->second.count(address >> 16) != 0 || it->second.count(mirror_of(address) >> 16) != 0);
}

std::string without_comment(const std::string& line) {
  // In `LDA #$2C40 # note` the first # is passed over and the second cuts the line. A comment
  // whose text starts with $ therefore needs a space after its #.
  for (size_t hash = line.find('#'); hash != std::string::npos; hash = line.find('#', hash + 1)) {
    if (hash + 1 < line.size() && line[hash + 1] == '$') continue;  // an immediate
    return line.substr(0, hash);
  }
  return line;
}

ReferenceAddresses parse_reference_addresses(const std::string& path, const std::string& text) {
  ReferenceAddresses r;
  r.path = path;
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // Comments go first, so that an equals sign inside one can't make the line look like an
    // instruction.
    line = without_comment(line);
    const auto fail = [&](const std::string& m) { throw Error(path + ":" + std::to_string(number) + ": " + m); };
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
      const std::vector<std::string> left = split_words(line.substr(0, equals));
      const std::string instruction = trimmed(line.substr(equals + 1));
      // The colon is required here because parse_address would otherwise take a bare offset to be
      // in bank 0.
      if (left.size() != 1 || left[0].find(':') == std::string::npos || instruction.empty())
        fail("write an instruction at an address as `$BB:HHHH = MNEMONIC [operand]`");
      ReferenceInstruction ri;
      try {
        ri.address = parse_address(left[0], 0, "an address");
      } catch (const Error& e) {
        fail(e.what());
      }
      ri.text = instruction;
      const size_t space = instruction.find_first_of(" \t");
      // Without an operand `space` is npos and substr takes the whole text. The instruction was
      // trimmed, so a trailing blank can't pass for an operand.
      ri.mnemonic = instruction.substr(0, space);
      for (char& c : ri.mnemonic) {
        if (!std::isalpha(static_cast<unsigned char>(c))) fail("`" + ri.mnemonic + "` is not a mnemonic");
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      if (ri.mnemonic.size() != 3) fail("`" + ri.mnemonic + "` is not a mnemonic");
      ri.has_operand = space != std::string::npos;
      ri.line = number;
      r.full.insert(ri.address);
      // emplace leaves an existing entry alone, which keeps the first line that wrote the address.
      r.lines.emplace(ri.address, number);
      r.instructions.push_back(std::move(ri));
      continue;
    }
    const std::vector<std::string> words = split_words(line);
    if (words.empty()) continue;
    const std::string& w = words[0];
    if (w[0] == '$') {
      uint32_t a = 0;
      try {
        a = parse_address(w, 0, "an address");
      } catch (const Error& e) {
        fail(e.what());
      }
      const bool banked = w.find(':') != std::string::npos;
      if (!banked) {
        // A bare offset vouches only in the banks it is written beside.
        if (words.size() < 3 || words[1] != "in")
          fail("write a bare offset with the banks the reference writes it beside: `" + w + " in $BB,$BB...`");
        // Several lines for one offset add their banks to the same set.
        std::set<uint32_t>& banks = r.offsets[a];
        for (size_t i = 2; i < words.size(); ++i) {
          const std::string& b = words[i];
          if (b.size() != 3 || b[0] != '$' || !hex_run(b, 1, 2)) fail("write each bank of a bare offset as $BB, not `" + b + "`");
          banks.insert(static_cast<uint32_t>(std::stoul(b.substr(1), nullptr, 16)));
        }
        continue;
      }
      if (words.size() == 1) {
        r.full.insert(a);
        r.lines.emplace(a, number);
        continue;
      }
      if (words.size() != 2) fail("after an address with its bank: return, end, operand, variant or example");
      const std::string& kind = words[1];
      // Leaves before the insertion into `full`, so this line alone never vouches for the address.
      if (kind == "example") {
        r.examples.insert(a);
        continue;
      }
      if (kind == "return") r.inner[a] = InnerKind::Return;
      else if (kind == "end") r.inner[a] = InnerKind::End;
      else if (kind == "operand") r.inner[a] = InnerKind::Operand;
      else if (kind == "variant") r.inner[a] = InnerKind::Variant;
      else fail("`" + kind + "` is none of return, end, operand, variant, example");
      // A second mark on an address replaces both the kind and this line, whereas `lines` below
      // keeps the first.
      r.inner_lines[a] = number;
      r.full.insert(a);
      r.lines.emplace(a, number);
      continue;
    }
    if (words.size() != 1) fail("one address or routine name a line");
    for (char c : w) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') fail("`" + w + "` is neither an address nor a name");
    }
    r.names.insert(w);
    // A name with an address at its end vouches twice: by name for whatever entry the listing
    // gives that routine, and by the address for any statement there.
    if (const uint32_t a = address_in_name(w)) {
      r.full.insert(a);
      r.lines.emplace(a, number);
    }
  }
  return r;
}

void check_written_addresses(const Listing& l, const ReferenceAddresses& reference) {
  // Lets a name without an address vouch: the listing supplies the entry, and a statement written
  // there passes too.
  std::set<uint32_t> named_entries;
  for (const Routine& rt : l.routines) {
    if (reference.names.count(rt.name)) named_entries.insert(rt.entry);
  }
  const auto written = [&](uint32_t a) {
    return reference.holds(a) || named_entries.count(a) != 0 || named_entries.count(mirror_of(a)) != 0;
  };
  // Ordered by line, so the final message follows the listing; refusals that share a line are
  // joined under one key.
  std::map<int, std::string> refused;  // by listing line
  // A routine's entry is a dispatch record and the first yield point of its
  // bodies: the reference must give it, by its address or its name.
  for (const Routine& rt : l.routines) {
    if (written(rt.entry)) continue;
    refused[rt.line] = "routine " + rt.name + " at " + hex24(rt.entry) +
                       ": the reference writes no such address and names no such routine; a step without an "
                       "address of its own stays in its routine's bytes or becomes a local subroutine (a JSR to a "
                       "label that is no routine's entry)";
  }
  // A statement is vouched for when the reference writes its address, or
  // when it continues the given code of a vouched statement before it.
  // Every statement that begins with its address must be: the address pins
  // a run, given or reconstructed.
  bool previous_vouched = false;
  const Stmt* previous = nullptr;
  for (const Stmt& s : l.stmts) {
    // Vouching passes down a chain: after a given statement at a written address, a given one that
    // continues it is vouched for, and so is the next. A reconstructed statement can end such a
    // chain but not extend it, since continues() wants the earlier one given.
    const bool vouched = written(s.address) || (previous != nullptr && previous_vouched && continues(*previous, s));
    if (s.written && !vouched) {
      std::string& m = refused[s.line];
      if (!m.empty()) m += "; ";
      m += hex24(s.address);
      if (s.mark == Mark::Given) {
        m += " is marked given, but the reference writes no such address and it does not continue given code "
             "from an earlier given address; mark it `.recon \"why\"`, or write it without its address where only "
             "the address is not given";
      } else {
        m += " begins a reconstructed statement, but the reference writes no such address and it does not "
             "continue given code: a written address pins a run (a yield point); write the statement without "
             "it and check the layout with `assert " + hex24(s.address) + "`";
      }
    }
    // Updated for statements without a written address as well; skipping them would break the
    // chain for a later one that has its address.
    previous_vouched = vouched;
    previous = &s;
  }
  if (refused.empty()) return;
  std::string text;
  for (const auto& [line, message] : refused) text += (text.empty() ? "" : "\n") + l.path + ":" + std::to_string(line) + ": " + message;
  throw Error(text);
}

}  // namespace bodygen
