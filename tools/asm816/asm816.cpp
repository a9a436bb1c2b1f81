/*
 * Assembles 65816 source text into chunks of bytes at 24-bit addresses, and looks opcodes up again
 * for decoding from the same table. Assembler::run cuts the source into statements; statement()
 * deals with addresses, labels and directives and hands the rest to data() or instruction().
 * Operand bytes whose value may depend on a label are first emitted as zeros and queued as a
 * Fixup; resolve() fills them after the last line, which is why a label may be used before it is
 * defined. Parsing and range errors travel as Failure exceptions, which run() turns into an error
 * text with line and statement.
 */
#include "tools/asm816/asm816.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>


namespace qel_test {

namespace {

using Mode = AsmMode;

// Bytes after the opcode for modes whose size does not depend on the value.
int operand_size(Mode m) {
  switch (m) {
    case Mode::Imp: case Mode::Acc: return 0;
    case Mode::Dp: case Mode::DpX: case Mode::DpY: case Mode::Sr: case Mode::DpInd: case Mode::DpIndX:
    case Mode::DpIndY: case Mode::DpIndL: case Mode::DpIndLY: case Mode::SrIndY: case Mode::Rel8: return 1;
    case Mode::Abs: case Mode::AbsX: case Mode::AbsY: case Mode::AbsInd: case Mode::AbsIndX: case Mode::AbsIndL:
    case Mode::Rel16: case Mode::Move: return 2;
    case Mode::Long: case Mode::LongX: return 3;
    // Callers have to deal with Imm before they use this result as a count: instruction() keeps
    // the size it chose itself, and asm816_operand_bytes decides from the register widths.
    case Mode::Imm: return -1;  // by the value written
  }
  return 0;
}

using ModeMap = std::map<Mode, uint8_t>;

// Built on the first call and not changed afterwards, so references into it, and the name pointers
// that asm816_decode keeps, stay valid.
const std::map<std::string, ModeMap>& opcode_table() {
  static const std::map<std::string, ModeMap> table = [] {
    std::map<std::string, ModeMap> t;
    // These eight share one layout: a base per instruction plus an offset per addressing mode. LDA
    // has base 0xA0, so its direct-page form is 0xA0 + 0x05 = 0xA5 and its absolute form 0xA0 +
    // 0x0D = 0xAD.
    const std::pair<const char*, uint8_t> group1[] = {{"ORA", 0x00}, {"AND", 0x20}, {"EOR", 0x40}, {"ADC", 0x60},
                                                      {"STA", 0x80}, {"LDA", 0xA0}, {"CMP", 0xC0}, {"SBC", 0xE0}};
    for (const auto& [name, b] : group1) {
      ModeMap& m = t[name];
      m[Mode::DpIndX] = b + 0x01;
      m[Mode::Sr] = b + 0x03;
      m[Mode::Dp] = b + 0x05;
      m[Mode::DpIndL] = b + 0x07;
      // A store has no immediate form; the code it would take, 0x80 + 0x09 = 0x89, belongs to BIT
      // immediate below.
      if (b != 0x80) m[Mode::Imm] = b + 0x09;
      m[Mode::Abs] = b + 0x0D;
      m[Mode::Long] = b + 0x0F;
      m[Mode::DpIndY] = b + 0x11;
      m[Mode::DpInd] = b + 0x12;
      m[Mode::SrIndY] = b + 0x13;
      m[Mode::DpX] = b + 0x15;
      m[Mode::DpIndLY] = b + 0x17;
      m[Mode::AbsY] = b + 0x19;
      m[Mode::AbsX] = b + 0x1D;
      m[Mode::LongX] = b + 0x1F;
    }
    const std::pair<const char*, uint8_t> rmw[] = {{"ASL", 0x00}, {"ROL", 0x20}, {"LSR", 0x40}, {"ROR", 0x60}};
    for (const auto& [name, b] : rmw) {
      t[name] = {{Mode::Dp, b + 0x06}, {Mode::Acc, b + 0x0A}, {Mode::Abs, b + 0x0E},
                 {Mode::DpX, b + 0x16}, {Mode::AbsX, b + 0x1E}};
    }
    // DEC and INC are spelled out because their accumulator forms break the shift pattern: 0xC0 +
    // 0x0A would be 0xCA, which is DEX.
    t["DEC"] = {{Mode::Dp, 0xC6}, {Mode::Acc, 0x3A}, {Mode::Abs, 0xCE}, {Mode::DpX, 0xD6}, {Mode::AbsX, 0xDE}};
    t["INC"] = {{Mode::Dp, 0xE6}, {Mode::Acc, 0x1A}, {Mode::Abs, 0xEE}, {Mode::DpX, 0xF6}, {Mode::AbsX, 0xFE}};
    t["TSB"] = {{Mode::Dp, 0x04}, {Mode::Abs, 0x0C}};
    t["TRB"] = {{Mode::Dp, 0x14}, {Mode::Abs, 0x1C}};
    t["BIT"] = {{Mode::Imm, 0x89}, {Mode::Dp, 0x24}, {Mode::Abs, 0x2C}, {Mode::DpX, 0x34}, {Mode::AbsX, 0x3C}};
    t["STZ"] = {{Mode::Dp, 0x64}, {Mode::DpX, 0x74}, {Mode::Abs, 0x9C}, {Mode::AbsX, 0x9E}};
    t["STX"] = {{Mode::Dp, 0x86}, {Mode::Abs, 0x8E}, {Mode::DpY, 0x96}};
    t["STY"] = {{Mode::Dp, 0x84}, {Mode::Abs, 0x8C}, {Mode::DpX, 0x94}};
    t["LDX"] = {{Mode::Imm, 0xA2}, {Mode::Dp, 0xA6}, {Mode::Abs, 0xAE}, {Mode::DpY, 0xB6}, {Mode::AbsY, 0xBE}};
    t["LDY"] = {{Mode::Imm, 0xA0}, {Mode::Dp, 0xA4}, {Mode::Abs, 0xAC}, {Mode::DpX, 0xB4}, {Mode::AbsX, 0xBC}};
    t["CPX"] = {{Mode::Imm, 0xE0}, {Mode::Dp, 0xE4}, {Mode::Abs, 0xEC}};
    t["CPY"] = {{Mode::Imm, 0xC0}, {Mode::Dp, 0xC4}, {Mode::Abs, 0xCC}};
    const std::pair<const char*, uint8_t> branches[] = {{"BPL", 0x10}, {"BMI", 0x30}, {"BVC", 0x50}, {"BVS", 0x70},
                                                        {"BRA", 0x80}, {"BCC", 0x90}, {"BCS", 0xB0}, {"BNE", 0xD0},
                                                        {"BEQ", 0xF0}};
    for (const auto& [name, op] : branches) t[name] = {{Mode::Rel8, op}};
    t["BRL"] = {{Mode::Rel16, 0x82}};
    t["PER"] = {{Mode::Rel16, 0x62}};
    // JMP also lists the long encodings of JML, so `JMP $02:8000` assembles to 0x5C by the width
    // of its operand.
    t["JMP"] = {{Mode::Abs, 0x4C}, {Mode::Long, 0x5C}, {Mode::AbsInd, 0x6C}, {Mode::AbsIndX, 0x7C},
                {Mode::AbsIndL, 0xDC}};
    t["JML"] = {{Mode::Long, 0x5C}, {Mode::AbsIndL, 0xDC}};
    t["JSR"] = {{Mode::Abs, 0x20}, {Mode::AbsIndX, 0xFC}};
    t["JSL"] = {{Mode::Long, 0x22}};
    t["PEA"] = {{Mode::Abs, 0xF4}};
    t["PEI"] = {{Mode::DpInd, 0xD4}};
    t["MVN"] = {{Mode::Move, 0x54}};
    t["MVP"] = {{Mode::Move, 0x44}};
    t["REP"] = {{Mode::Imm, 0xC2}};
    t["SEP"] = {{Mode::Imm, 0xE2}};
    // Both forms share opcode 0x00: a bare BRK is one byte, while BRK with an operand gets a
    // signature byte after it.
    t["BRK"] = {{Mode::Imp, 0x00}, {Mode::Imm, 0x00}};
    t["COP"] = {{Mode::Imm, 0x02}};
    t["WDM"] = {{Mode::Imm, 0x42}};
    const std::pair<const char*, uint8_t> implied[] = {
        {"RTS", 0x60}, {"RTL", 0x6B}, {"RTI", 0x40}, {"PHA", 0x48}, {"PLA", 0x68}, {"PHX", 0xDA}, {"PLX", 0xFA},
        {"PHY", 0x5A}, {"PLY", 0x7A}, {"PHP", 0x08}, {"PLP", 0x28}, {"PHB", 0x8B}, {"PLB", 0xAB}, {"PHD", 0x0B},
        {"PLD", 0x2B}, {"PHK", 0x4B}, {"CLC", 0x18}, {"SEC", 0x38}, {"CLI", 0x58}, {"SEI", 0x78}, {"CLV", 0xB8},
        {"CLD", 0xD8}, {"SED", 0xF8}, {"XCE", 0xFB}, {"TAX", 0xAA}, {"TAY", 0xA8}, {"TXA", 0x8A}, {"TYA", 0x98},
        {"TXY", 0x9B}, {"TYX", 0xBB}, {"TSX", 0xBA}, {"TXS", 0x9A}, {"TCS", 0x1B}, {"TSC", 0x3B}, {"TCD", 0x5B},
        {"TDC", 0x7B}, {"XBA", 0xEB}, {"INX", 0xE8}, {"INY", 0xC8}, {"DEX", 0xCA}, {"DEY", 0x88}, {"NOP", 0xEA},
        {"WAI", 0xCB}, {"STP", 0xDB}, {"INA", 0x1A}, {"DEA", 0x3A}};
    for (const auto& [name, op] : implied) t[name] = {{Mode::Imp, op}};
    return t;
  }();
  return table;
}

// Immediates that are always one byte.
bool imm8_only(const std::string& m) { return m == "REP" || m == "SEP" || m == "BRK" || m == "COP" || m == "WDM"; }
// Tells whether a missing operand may stand for the accumulator, as in `ASL` for `ASL A`. DEC and
// INC qualify too.
bool is_rmw_with_acc(const ModeMap& modes) { return modes.count(Mode::Acc) != 0; }

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}
// Upper-cases the end of s but not the tail, so the tail must be given in upper case.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && upper(s.substr(s.size() - tail.size())) == tail;
}
// A dot counts as a letter, so `.loop` is a valid label. That is also why statement() tests for a
// label's colon before it looks for a dotted directive.
bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// Both parts are masked, so the text is at most eight characters, such as $7E:1234, and fits the
// buffer.
std::string hex24(uint32_t a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "$%02X:%04X", (a >> 16) & 0xFF, a & 0xFFFF);
  return buf;
}

// Carries just the reason; run() adds the line number and the statement text. It must not be
// thrown outside run(), as nothing else catches it.
struct Failure {
  std::string message;
};

// A value as written: a number with the width its digits give (0 when the
// digits do not say), or a label with an offset.
struct Value {
  // Holds either the number or, when label is set, nothing of use: lookup() then works from label
  // and offset.
  uint32_t number = 0;
  int width = 0;
  std::string label;
  int32_t offset = 0;
  bool is_label() const { return !label.empty(); }
};

// Takes the digits alone, and the whole operand for the message. The length is not checked here:
// callers limit it to six digits, so the shift by four bits per digit cannot overflow.
uint32_t parse_hex(const std::string& digits, const std::string& whole) {
  if (digits.empty()) throw Failure{"missing hex digits in `" + whole + "`"};
  uint32_t v = 0;
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) throw Failure{"bad hex number `" + whole + "`"};
    v = v * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
  }
  return v;
}

// The number of hex digits decides the width, leading zeros included: $12 is one byte, $0012 two,
// $000012 three. A decimal number keeps width 0, so an instruction that needs the width to pick
// its mode rejects it unless a suffix such as .B gives one.
Value parse_number(const std::string& text) {
  Value v;
  if (text.empty()) throw Failure{"missing operand"};
  if (text[0] == '$') {
    const std::string body = text.substr(1);
    const size_t colon = body.find(':');
    if (colon != std::string::npos) {
      const std::string bank = body.substr(0, colon), off = body.substr(colon + 1);
      // The offset needs all four digits, while the bank may have one or two: $7E:1234 gives 0x7E
      // << 16 | 0x1234 = 0x7E1234.
      if (bank.empty() || bank.size() > 2 || off.size() != 4) throw Failure{"write a long address as $BB:HHHH, not `" + text + "`"};
      v.number = parse_hex(bank, text) << 16 | parse_hex(off, text);
      v.width = 3;
      return v;
    }
    if (body.size() > 6) throw Failure{"number `" + text + "` is wider than 24 bits"};
    v.number = parse_hex(body, text);
    v.width = body.size() <= 2 ? 1 : body.size() <= 4 ? 2 : 3;
    return v;
  }
  if (std::isdigit(static_cast<unsigned char>(text[0]))) {
    uint64_t n = 0;
    for (char c : text) {
      if (!std::isdigit(static_cast<unsigned char>(c))) throw Failure{"bad number `" + text + "`"};
      n = n * 10 + static_cast<uint64_t>(c - '0');
      // Checked after each digit, so n stays far below the range of its type however long the text
      // is.
      if (n > 0xFFFFFF) throw Failure{"number `" + text + "` is wider than 24 bits"};
    }
    v.number = static_cast<uint32_t>(n);
    return v;
  }
  throw Failure{"bad number `" + text + "`"};
}

// Accepts a number, or a label with at most one offset, such as `table+2` or `table-$10`. A second
// sign ends up inside the offset's digits and is rejected there, and a plain number takes no
// offset at all.
Value parse_value(const std::string& raw) {
  const std::string text = trim(raw);
  if (text.empty()) throw Failure{"missing operand"};
  if (!ident_start(text[0])) return parse_number(text);
  size_t i = 0;
  while (i < text.size() && ident_char(text[i])) ++i;
  Value v;
  v.label = text.substr(0, i);
  const std::string rest = trim(text.substr(i));
  if (!rest.empty()) {
    if (rest[0] != '+' && rest[0] != '-') throw Failure{"bad operand `" + text + "`"};
    const Value off = parse_number(trim(rest.substr(1)));
    // The offset is at most 24 bits wide, so it fits a signed 32-bit value and can be negated.
    v.offset = rest[0] == '+' ? static_cast<int32_t>(off.number) : -static_cast<int32_t>(off.number);
  }
  return v;
}

// The syntactic form of an operand.
enum class Form { None, Acc, Imm, Plain, X, Y, S, Ind, IndX, IndY, IndLong, IndLongY, SrIndY, Pair };

struct Operand {
  Form form = Form::None;
  Value value;
  Value second;  // the destination bank of MVN/MVP
};

// The indirect forms by their opening bracket and closing text, each before
// any form whose closing text ends its own; the value lies between the two.
struct IndirectForm {
  char open;
  const char* close;
  Form form;
};
constexpr IndirectForm kIndirectForms[] = {
    {'(', ",S),Y", Form::SrIndY}, {'(', "),Y", Form::IndY}, {'(', ",X)", Form::IndX}, {'(', ")", Form::Ind},
    {'[', "],Y", Form::IndLongY}, {'[', "]", Form::IndLong},
};

// Recognises the shape of the operand without knowing the instruction; whether the instruction has
// such a mode is settled later by pick(). An empty operand gives Form::None, not an error.
Operand parse_operand(const std::string& raw) {
  // Spaces inside an operand carry no meaning.
  std::string text;
  for (char c : raw) {
    if (!std::isspace(static_cast<unsigned char>(c))) text += c;
  }
  Operand o;
  if (text.empty()) return o;
  // A lone A means the accumulator, so a label of that name cannot be used as a bare operand.
  if (upper(text) == "A") {
    o.form = Form::Acc;
    return o;
  }
  // The comma test lets `#$7E,#$00`, the banks of a block move, go on to the pair case below
  // instead of being read as one immediate.
  if (text[0] == '#' && text.find(',') == std::string::npos) {
    o.form = Form::Imm;
    o.value = parse_value(text.substr(1));
    return o;
  }
  if (text[0] == '(' || text[0] == '[') {
    for (const IndirectForm& f : kIndirectForms) {
      if (f.open != text[0] || !ends_with(text, f.close)) continue;
      o.form = f.form;
      // For `($03,S),Y` the length is 9 - 5 - 1 = 3, which leaves `$03`. The length cannot go
      // below zero, because the opening bracket is not part of any closing text and so adds at
      // least one character.
      o.value = parse_value(text.substr(1, text.size() - strlen(f.close) - 1));
      return o;
    }
    throw Failure{"bad indirect operand `" + text + "`"};
  }
  const size_t comma = text.rfind(',');
  if (comma == std::string::npos) {
    o.form = Form::Plain;
    o.value = parse_value(text);
    return o;
  }
  const std::string index = upper(trim(text.substr(comma + 1)));
  const std::string base = text.substr(0, comma);
  // X, Y and S after the last comma are taken as index registers before a pair is considered, so
  // labels with these names cannot serve as the second bank.
  if (index == "X" || index == "Y" || index == "S") {
    o.form = index == "X" ? Form::X : index == "Y" ? Form::Y : Form::S;
    o.value = parse_value(base);
    return o;
  }
  // Two values: the banks of a block move (either may carry a '#').
  auto bank = [](std::string t) {
    t = trim(t);
    if (!t.empty() && t[0] == '#') t = t.substr(1);
    return parse_value(t);
  };
  o.form = Form::Pair;
  o.value = bank(base);
  o.second = bank(text.substr(comma + 1));
  return o;
}

// Operand bytes still to be filled in. The place is kept as a chunk index and an offset because
// both vectors may move their storage as they grow; line and text are kept so that a late error
// still names the statement that caused it.
struct Fixup {
  size_t chunk;
  size_t offset;
  int size;         // bytes to fill: 1, 2 or 3
  bool relative;    // a branch offset from `next`
  bool same_bank;   // the target must lie in the bank of `site`
  uint32_t site;    // address of the instruction
  uint32_t next;    // address after the instruction (relative fixups)
  Value value;
  int line;
  std::string text;
};

// Good for one run: run() moves the chunks and statements out, and labels and fixups stay behind
// from that source.
class Assembler {
 public:
  Assembler(uint32_t origin, const AsmSymbols& symbols, AsmOptions options = {}) : options_(options), symbols_(symbols) {
    if (origin != kAsmNoOrigin) set_origin(origin);
  }

  // Everything up to the overlap check lies in one try block, so the first failure ends the run,
  // and the result then carries the error without any chunks, labels or statements.
  AsmResult run(const std::string& source) {
    AsmResult result;
    int line_no = 0;
    size_t pos = 0;
    try {
      // With <= the last line is handled even without a newline; one step later pos is size + 1
      // and the loop ends. A source that ends in a newline yields one more, empty line, which
      // statement() ignores.
      while (pos <= source.size()) {
        size_t nl = source.find('\n', pos);
        if (nl == std::string::npos) nl = source.size();
        const std::string line = source.substr(pos, nl - pos);
        pos = nl + 1;
        ++line_no;
        line_ = line_no;
        for (const std::string& piece : split_statements(line)) statement(piece);
      }
      line_ = line_no;
      text_ = "end of source";
      // An address or assert on the last line has no statement after it to trigger the check, so
      // it is made here.
      check_pending_assert();
      for (const Fixup& f : fixups_) resolve(f);
      check_overlaps();
    } catch (const Failure& f) {
      result.error = "line " + std::to_string(line_) + ": " + f.message + " (in `" + text_ + "`)";
      return result;
    }
    // Empty chunks are dropped only now, because the fixups refer to chunks by index and removing
    // one earlier would shift the others.
    for (AsmChunk& c : chunks_) {
      if (!c.bytes.empty()) result.chunks.push_back(std::move(c));
    }
    result.labels = labels_;
    result.statements = std::move(statements_);
    return result;
  }

  AsmOptions options_;

 private:
  // Held by reference, so the caller's map must live until run() returns.
  const AsmSymbols& symbols_;
  std::vector<AsmChunk> chunks_;
  std::map<std::string, uint32_t> labels_;
  std::vector<Fixup> fixups_;
  // Once this is true chunks_ is not empty, which emit() and put_value() rely on when they use the
  // last chunk.
  bool have_pc_ = false;
  uint32_t pc_ = 0;
  // The address that the next label or statement must land on. It is checked once and cleared;
  // while there is no origin yet, it becomes the origin.
  std::optional<uint32_t> pending_assert_;
  int line_ = 0;
  std::string text_;
  std::vector<AsmStatement> statements_;
  // Labels seen since the last recorded statement. They go to the next record() call, even across
  // an `org`, which records nothing itself.
  std::vector<std::string> pending_labels_;

  // One line cut into statements at `;`, without its `//` comment; quoted
  // text keeps both.
  static std::vector<std::string> split_statements(const std::string& line) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '"') quoted = !quoted;
      if (!quoted && c == '/' && i + 1 < line.size() && line[i + 1] == '/') break;
      if (!quoted && c == ';') {
        out.push_back(trim(current));
        current.clear();
        continue;
      }
      current += c;
    }
    if (quoted) throw Failure{"a quote is not closed on this line"};
    out.push_back(trim(current));
    return out;
  }

  // Splits ` @note` off a statement (outside quotes).
  static std::string take_note(std::string& s) {
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '"') quoted = !quoted;
      if (!quoted && s[i] == '@') {
        std::string note = trim(s.substr(i + 1));
        s = trim(s.substr(0, i));
        return note;
      }
    }
    return {};
  }

  void record(AsmStatement::Kind kind, uint32_t address, uint32_t size, bool written, const std::string& text,
              const std::string& note) {
    AsmStatement st;
    st.kind = kind;
    st.line = line_;
    st.address = address;
    st.size = size;
    st.address_written = written;
    st.text = text;
    st.note = note;
    st.labels = std::move(pending_labels_);
    // A moved-from vector has no promised content, so it is cleared before it collects labels
    // again.
    pending_labels_.clear();
    statements_.push_back(std::move(st));
  }

  // Starts a new chunk, or moves the last one if nothing was written to it. No fixup can point
  // into an empty chunk, so moving it is harmless.
  void set_origin(uint32_t address) {
    pc_ = address & 0xFFFFFF;
    have_pc_ = true;
    if (chunks_.empty() || !chunks_.back().bytes.empty()) chunks_.push_back({pc_, {}});
    else chunks_.back().address = pc_;
  }

  void check_pending_assert() {
    if (!pending_assert_) return;
    const uint32_t want = *pending_assert_;
    pending_assert_.reset();
    if (!have_pc_) {
      set_origin(want);
      return;
    }
    if (pc_ != want) throw Failure{"lands at " + hex24(pc_) + ", expected " + hex24(want)};
  }

  uint32_t require_pc() {
    if (!have_pc_) throw Failure{"no origin: give one, or begin with `org` or an address"};
    return pc_;
  }

  // Appends bytes at the current address; returns the offset of the first.
  size_t emit(const std::vector<uint8_t>& bytes) {
    const uint32_t at = require_pc();
    AsmChunk& c = chunks_.back();
    // A chunk may fill its bank to the last byte but not go on. After a byte at $00:FFFF pc_ wraps
    // to $00:0000 while the chunk ends at 0x010000, so the two differ and the next emit fails
    // instead of writing at the start of the bank.
    if ((at & 0xFFFF) + bytes.size() > 0x10000 || c.address + c.bytes.size() != at)
      throw Failure{"runs past the end of bank " + hex24(at)};
    const size_t offset = c.bytes.size();
    c.bytes.insert(c.bytes.end(), bytes.begin(), bytes.end());
    pc_ = (at & 0xFF0000) | ((at + static_cast<uint32_t>(bytes.size())) & 0xFFFF);
    return offset;
  }

  // Returns nothing for an unknown label and leaves the error to the caller. No name can be in
  // both maps, because statement() refuses a label that either already holds. The sum with the
  // offset wraps at 24 bits.
  std::optional<uint32_t> lookup(const Value& v) const {
    if (!v.is_label()) return v.number;
    auto it = labels_.find(v.label);
    if (it == labels_.end()) {
      auto sym = symbols_.find(v.label);
      if (sym == symbols_.end()) return std::nullopt;
      return static_cast<uint32_t>(static_cast<int64_t>(sym->second) + v.offset) & 0xFFFFFF;
    }
    return static_cast<uint32_t>(static_cast<int64_t>(it->second) + v.offset) & 0xFFFFFF;
  }

  // Works from left to right through note, address, labels and finally the mnemonic, cutting each
  // part off s. The order matters: a leading address has to be pending before the labels after it
  // are placed, so that `$00:8000 main:` puts main at that address.
  void statement(std::string s) {
    if (s.empty()) return;
    text_ = s;
    const std::string note = take_note(s);
    if (s.empty()) throw Failure{"a note (`@...`) needs a statement before it"};
    bool written = false;
    // A leading address asserts (or sets) where the statement lies.
    if (s[0] == '$') {
      written = true;
      size_t end = 0;
      while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
      std::string addr = s.substr(0, end);
      // The address may end in a colon, as in `$00:8000: NOP`; without this the colon would end up
      // among the offset digits and be rejected.
      if (addr.size() > 1 && addr.back() == ':') addr.pop_back();
      const Value v = parse_number(addr);
      if (v.width != 3) throw Failure{"a statement address needs a bank ($BB:HHHH)"};
      pending_assert_ = v.number;
      s = trim(s.substr(end));
      // An address on a line of its own stays pending for the label or statement that follows.
      if (s.empty()) return;
    }
    // Labels.
    for (;;) {
      size_t i = 0;
      if (s.empty() || !ident_start(s[0])) break;
      while (i < s.size() && ident_char(s[i])) ++i;
      if (i >= s.size() || s[i] != ':') break;
      check_pending_assert();
      const std::string name = s.substr(0, i);
      if (labels_.count(name) || symbols_.count(name)) throw Failure{"label `" + name + "` defined twice"};
      labels_[name] = require_pc();
      pending_labels_.push_back(name);
      s = trim(s.substr(i + 1));
    }
    if (s.empty()) {
      if (!note.empty()) throw Failure{"a note (`@...`) needs a statement before it"};
      return;
    }
    size_t i = 0;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::string mnemonic = upper(s.substr(0, i));
    const std::string operand = trim(s.substr(i));
    const bool dotted = mnemonic[0] == '.';
    if (dotted) mnemonic = mnemonic.substr(1);
    // Such a directive is recorded as text with address and size 0, emits nothing and leaves a
    // pending address untouched. Without the option the dot is simply dropped, so `.NOP` assembles
    // as NOP and an unknown word fails as an unknown mnemonic.
    if (dotted && options_.keep_directives && mnemonic != "ORG" && mnemonic != "ASSERT" && mnemonic != "DB" &&
        mnemonic != "DW" && mnemonic != "DL") {
      if (written) throw Failure{"a directive does not take an address"};
      record(AsmStatement::Kind::Directive, 0, 0, false, s, note);
      return;
    }
    if ((mnemonic == "ORG" || mnemonic == "ASSERT") && !note.empty())
      throw Failure{"`" + mnemonic + "` takes no note"};
    if (mnemonic == "ORG") {
      const Value v = parse_value(operand);
      // Looked up at once, since everything after depends on it: a label must be defined above
      // this line or be among the given symbols.
      const std::optional<uint32_t> a = lookup(v);
      if (!a) throw Failure{"`org` needs a known address"};
      if (have_pc_) check_pending_assert();  // an assertion before `org` checks where the code stopped
      pending_assert_.reset();
      set_origin(*a);
      return;
    }
    if (mnemonic == "ASSERT") {
      const std::optional<uint32_t> a = lookup(parse_value(operand));
      if (!a) throw Failure{"`assert` needs a known address"};
      // The earlier assertion has to be checked before the new one replaces it.
      check_pending_assert();
      pending_assert_ = *a;
      return;
    }
    check_pending_assert();
    // Taken before anything is emitted, as pc_ moves with every byte; the difference gives the
    // size to record.
    const uint32_t at = require_pc();
    const AsmStatement::Kind kind =
        (mnemonic == "DB" || mnemonic == "DW" || mnemonic == "DL") ? AsmStatement::Kind::Data : AsmStatement::Kind::Instruction;
    if (kind == AsmStatement::Kind::Data) {
      data(mnemonic == "DB" ? 1 : mnemonic == "DW" ? 2 : 3, operand);
    } else {
      instruction(mnemonic, operand);
    }
    // The mask keeps the size right when the statement ends exactly at the end of the bank: two
    // bytes from $00:FFFE leave pc_ at 0, and 0 - 0xFFFE masked to 16 bits is 2.
    record(kind, at, static_cast<uint32_t>((pc_ - at) & 0xFFFF), written, s, note);
  }

  void data(int size, const std::string& operand) {
    size_t start = 0;
    // With <= the text after a trailing comma, or a wholly empty operand, is still parsed and
    // fails as a missing operand.
    while (start <= operand.size()) {
      size_t comma = operand.find(',', start);
      if (comma == std::string::npos) comma = operand.size();
      const Value v = parse_value(operand.substr(start, comma - start));
      put_value(v, size, require_pc());
      start = comma + 1;
    }
  }

  // Emits a value of `size` bytes now or as a fixup.
  void put_value(const Value& v, int size, uint32_t site, bool same_bank = false) {
    const size_t offset = emit(std::vector<uint8_t>(static_cast<size_t>(size), 0));
    fixups_.push_back({chunks_.size() - 1, offset, size, false, same_bank, site, 0, v, line_, text_});
  }

  void instruction(std::string mnemonic, const std::string& operand_text) {
    int forced = 0;
    const size_t dot = mnemonic.find('.');
    if (dot != std::string::npos) {
      const std::string suffix = mnemonic.substr(dot + 1);
      mnemonic = mnemonic.substr(0, dot);
      // The suffix overrides the width the digits give: `LDA.W $12` is a three-byte absolute load,
      // `LDA $12` a two-byte direct-page one.
      forced = suffix == "B" ? 1 : suffix == "W" ? 2 : suffix == "L" ? 3 : -1;
      if (forced < 0) throw Failure{"unknown width suffix `." + suffix + "`"};
    }
    const auto& table = opcode_table();
    const auto it = table.find(mnemonic);
    if (it == table.end()) throw Failure{"unknown mnemonic `" + mnemonic + "`"};
    const ModeMap& modes = it->second;
    const Operand op = parse_operand(operand_text);
    // Taken before the opcode goes out, since the bank checks in resolve() are made against the
    // address of the instruction.
    const uint32_t site = require_pc();

    // The value's width: forced by a suffix, else by its digits, else (labels)
    // absolute, or long for the long jumps; a label inside brackets is a
    // direct-page pointer except for the jumps.
    const bool jump = mnemonic == "JMP" || mnemonic == "JML" || mnemonic == "JSR" || mnemonic == "JSL";
    auto width_of = [&](const Value& v, bool pointer = false) {
      if (forced) return forced;
      if (v.is_label()) {
        // So `LDA (ptr)` takes a one-byte direct-page address, while `JMP (ptr)` takes a two-byte
        // absolute one.
        if (pointer) return jump ? 2 : 1;
        return (mnemonic == "JSL" || mnemonic == "JML") ? 3 : 2;
      }
      if (v.width == 0) throw Failure{"write `" + operand_text + "` in hex ($..) so that its width is known"};
      return v.width;
    };
    auto pick = [&](Mode m) -> uint8_t {
      auto f = modes.find(m);
      if (f == modes.end()) throw Failure{mnemonic + " has no such addressing mode: `" + operand_text + "`"};
      return f->second;
    };
    auto by_width = [&](int w, Mode dp, Mode abs, Mode lng) {
      const Mode m = w == 1 ? dp : w == 2 ? abs : lng;
      // Callers pass Mode::Imp for a width that the operand form does not offer, such as a 24-bit
      // address indexed by Y.
      if (m == Mode::Imp) throw Failure{mnemonic + " has no " + (w == 1 ? "8" : w == 2 ? "16" : "24") +
                                        "-bit form of `" + operand_text + "`"};
      return m;
    };

    // Relative targets.
    if (modes.count(Mode::Rel8) || modes.count(Mode::Rel16)) {
      if (op.form != Form::Plain) throw Failure{mnemonic + " takes a target address"};
      const bool rel8 = modes.count(Mode::Rel8) != 0;
      const int size = rel8 ? 1 : 2;
      Value target = op.value;
      if (!target.is_label()) {
        if (target.width == 1) throw Failure{"write the target of " + mnemonic + " as $HHHH or $BB:HHHH"};
        // A target written with four digits is meant in the bank of the instruction; without its
        // bank the check in resolve() would refuse it anywhere but in bank 0.
        if (target.width == 2) target.number |= site & 0xFF0000;
      }
      const size_t offset = emit({rel8 ? modes.at(Mode::Rel8) : modes.at(Mode::Rel16)});
      emit(std::vector<uint8_t>(static_cast<size_t>(size), 0));
      // offset + 1 skips the opcode. pc_ is read after both emits, so it is the address of the
      // next instruction, from which the processor counts the distance.
      fixups_.push_back({chunks_.size() - 1, offset + 1, size, true, true, site, pc_, target, line_, text_});
      return;
    }
    if (modes.count(Mode::Move)) {
      if (op.form != Form::Pair) throw Failure{mnemonic + " takes two banks: source,destination"};
      const std::optional<uint32_t> src = lookup(op.value), dst = lookup(op.second);
      if (!src || !dst || *src > 0xFF || *dst > 0xFF) throw Failure{mnemonic + " banks must be known bytes"};
      // The source text names the source bank first, but the machine code holds the destination
      // first: `MVN $7E,$00` gives 54 00 7E.
      emit({pick(Mode::Move), static_cast<uint8_t>(*dst), static_cast<uint8_t>(*src)});
      return;
    }

    Mode mode = Mode::Imp;
    int size = 0;
    Value value = op.value;
    // A mode chosen by the operand's width: direct page, absolute or long.
    auto sized = [&](bool pointer, Mode dp, Mode abs, Mode lng) {
      size = width_of(value, pointer);
      mode = by_width(size, dp, abs, lng);
    };
    switch (op.form) {
      case Form::None:
        // Imp is tried first, so a bare BRK takes its one-byte form; the accumulator is the
        // fallback for the shifts, INC and DEC.
        mode = modes.count(Mode::Imp) ? Mode::Imp : Mode::Acc;
        if (mode == Mode::Acc && !is_rmw_with_acc(modes)) throw Failure{mnemonic + " needs an operand"};
        break;
      case Form::Acc: mode = Mode::Acc; break;
      case Form::Imm: {
        if (mnemonic == "PEA") {  // PEA #$1234 is accepted for PEA $1234
          mode = Mode::Abs;
          size = 2;
          break;
        }
        mode = Mode::Imm;
        // The processor's register widths are not tracked: the digits choose, so `LDA #$12` emits
        // one operand byte and `LDA #$0012` two. A label counts as two bytes unless a suffix says
        // otherwise.
        size = imm8_only(mnemonic) ? 1 : width_of(value);
        if (imm8_only(mnemonic) && (forced > 1 || (!value.is_label() && value.width > 1)))
          throw Failure{mnemonic + " takes an 8-bit immediate"};
        if (size == 3) throw Failure{"an immediate is 8 or 16 bits"};
        break;
      }
      case Form::Plain: {
        if (mnemonic == "PEA") {
          mode = Mode::Abs;
          size = 2;
          break;
        }
        size = width_of(value);
        mode = by_width(size, Mode::Dp, Mode::Abs, Mode::Long);
        if (mnemonic == "BRK" || mnemonic == "COP" || mnemonic == "WDM") {
          if (size != 1) throw Failure{mnemonic + " takes a one-byte signature"};
          // `BRK $12` is accepted for `BRK #$12`. Their tables have no direct-page mode, so pick()
          // would fail without this change.
          mode = Mode::Imm;
        }
        break;
      }
      case Form::X: sized(false, Mode::DpX, Mode::AbsX, Mode::LongX); break;
      case Form::Y: sized(false, Mode::DpY, Mode::AbsY, Mode::Imp); break;
      // The stack and the Y-indexed indirect forms exist with a one-byte operand alone, so the
      // written width is not asked for. A decimal offset as in `LDA 3,S` therefore works, and a
      // value that is too large is caught in resolve().
      case Form::S: mode = Mode::Sr; size = 1; break;
      case Form::Ind: sized(true, Mode::DpInd, Mode::AbsInd, Mode::Imp); break;
      case Form::IndX: sized(true, Mode::DpIndX, Mode::AbsIndX, Mode::Imp); break;
      case Form::IndY: mode = Mode::DpIndY; size = 1; break;
      case Form::IndLong: sized(true, Mode::DpIndL, Mode::AbsIndL, Mode::Imp); break;
      case Form::IndLongY: mode = Mode::DpIndLY; size = 1; break;
      case Form::SrIndY: mode = Mode::SrIndY; size = 1; break;
      case Form::Pair: throw Failure{"bad operand `" + operand_text + "`"};
    }
    if (mode != Mode::Imm && operand_size(mode) > 0) size = operand_size(mode);
    const uint8_t opcode = pick(mode);
    emit({opcode});
    if (size == 0) return;
    // JMP/JSR to a 16-bit address stay in the program bank.
    const bool same_bank = (mnemonic == "JMP" || mnemonic == "JSR") && mode == Mode::Abs;
    put_value(value, size, site, same_bank);
  }

  void resolve(const Fixup& f) {
    line_ = f.line;
    text_ = f.text;
    const std::optional<uint32_t> target = lookup(f.value);
    if (!target) throw Failure{"unknown label `" + f.value.label + "`"};
    uint32_t v = *target;
    if (f.relative) {
      // Branches cannot leave their bank, so the bank bytes must match before the distance is
      // taken from the low 16 bits.
      if ((v & 0xFF0000) != (f.site & 0xFF0000)) throw Failure{"target " + hex24(v) + " is in another bank"};
      // Taken modulo 0x10000 and read as signed, so it also holds across the bank's wrap. BRA to
      // itself at $00:8000 has next = $8002, giving -2, stored as FE; from next = $0002 to $FFF0
      // it gives -18.
      const int32_t delta = static_cast<int16_t>(static_cast<uint16_t>(v - f.next));
      if (f.size == 1 && (delta < -128 || delta > 127))
        throw Failure{"target " + hex24(v) + " is out of branch range (offset " + std::to_string(delta) + ")"};
      v = static_cast<uint32_t>(delta);
    } else {
      if (f.same_bank && f.value.is_label() && (v & 0xFF0000) != (f.site & 0xFF0000))
        throw Failure{"target " + hex24(v) + " is not in the program bank"};
      // Labels may be truncated to their low bytes (an absolute operand in the
      // data bank); explicit numbers already have the written width.
      if (f.value.is_label() && f.size == 1 && (v & 0xFFFF00) != 0)
        throw Failure{"label `" + f.value.label + "` does not fit in a byte"};
      // `db 300` fails here, as 300 >> 8 is 1. Three-byte values need no test because parse_number
      // already stops at 24 bits.
      if (!f.value.is_label() && f.size < 3 && v >> (8 * f.size) != 0)
        throw Failure{"value " + hex24(v) + " does not fit in " + std::to_string(f.size) + " byte(s)"};
    }
    std::vector<uint8_t>& bytes = chunks_[f.chunk].bytes;
    // Low byte first: $7E:1234 in three bytes is stored as 34 12 7E, and a label of that value in
    // two bytes as 34 12.
    for (int i = 0; i < f.size; ++i) bytes[f.offset + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  }

  void check_overlaps() {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (const AsmChunk& c : chunks_) {
      if (!c.bytes.empty()) ranges.push_back({c.address, c.address + static_cast<uint32_t>(c.bytes.size())});
    }
    std::sort(ranges.begin(), ranges.end());
    // Once sorted by start, comparing neighbours is enough: if any two ranges overlap, some
    // adjacent pair does too. The ends are exclusive, so chunks that just touch are accepted.
    for (size_t i = 1; i < ranges.size(); ++i) {
      if (ranges[i].first < ranges[i - 1].second) throw Failure{"output overlaps itself at " + hex24(ranges[i].first)};
    }
  }
};

}  // namespace

// Finds labels defined in the source; the symbols passed in are not copied into the result.
uint32_t AsmResult::label(const std::string& name) const {
  auto it = labels.find(name);
  if (it == labels.end()) throw std::out_of_range("asm816: no label `" + name + "`");
  return it->second;
}

// Joins the chunks in source order without filling the gaps between them, so addresses can no
// longer be told from the positions when there is more than one chunk.
std::vector<uint8_t> AsmResult::bytes() const {
  std::vector<uint8_t> out;
  for (const AsmChunk& c : chunks) out.insert(out.end(), c.bytes.begin(), c.bytes.end());
  return out;
}

// One past the last byte of the chunk that comes last in the source, which need not be the highest
// address. With no output it is 0.
uint32_t AsmResult::end() const {
  if (chunks.empty()) return 0;
  return chunks.back().address + static_cast<uint32_t>(chunks.back().bytes.size());
}

void AsmResult::place(const std::function<void(uint32_t, uint8_t)>& put) const {
  for (const AsmChunk& c : chunks) {
    // emit() keeps a chunk within its bank, so the sum does not run into the next one.
    for (size_t i = 0; i < c.bytes.size(); ++i) put(c.address + static_cast<uint32_t>(i), c.bytes[i]);
  }
}

AsmResult try_assemble(const std::string& source, uint32_t origin, const AsmSymbols& symbols) {
  return Assembler(origin, symbols).run(source);
}

AsmResult try_assemble(const std::string& source, const AsmOptions& options) {
  // The empty symbol map is a temporary that lives until the end of this full expression, long
  // enough for the reference the Assembler holds.
  return Assembler(kAsmNoOrigin, {}, options).run(source);
}

AsmOpcode asm816_decode(uint8_t opcode) {
  static const std::array<AsmOpcode, 256> table = [] {
    std::array<AsmOpcode, 256> t{};
    // Entries that no instruction fills keep a null mnemonic and Imp, so callers must test the
    // pointer before using it as text.
    for (auto& e : t) e = {nullptr, Mode::Imp};
    for (const auto& [name, modes] : opcode_table()) {
      for (const auto& [mode, op] : modes) {
        // One name per opcode: the plain forms win over the aliases.
        if (name == "INA" || name == "DEA" || name == "JML" || (name == "BRK" && mode == Mode::Imm)) continue;
        t[op] = {name.c_str(), mode};
      }
    }
    // Written after the loop because JMP has filled both of these slots with its own name.
    t[0x5C] = {"JML", Mode::Long};
    t[0xDC] = {"JML", Mode::AbsIndL};
    return t;
  }();
  return table[opcode];
}

// The two flags say whether the accumulator and the index registers are 8 bits wide; they matter
// for immediates alone. LDA immediate takes 1 byte with m8 and 2 without, whatever x8 says.
int asm816_operand_bytes(uint8_t opcode, bool m8, bool x8) {
  const AsmOpcode o = asm816_decode(opcode);
  if (o.mode != Mode::Imm) return operand_size(o.mode);
  // A blank table entry has mode Imp and has already returned above, so the pointer is not null
  // here.
  const std::string name = o.mnemonic;
  if (imm8_only(name)) return 1;
  if (name == "LDX" || name == "LDY" || name == "CPX" || name == "CPY") return x8 ? 1 : 2;
  return m8 ? 1 : 2;
}

// The throwing counterpart of try_assemble: a failed run becomes an AsmError that carries the line
// and statement from run().
AsmResult assemble(const std::string& source, uint32_t origin, const AsmSymbols& symbols) {
  AsmResult r = try_assemble(source, origin, symbols);
  if (!r.ok()) throw AsmError("asm816: " + r.error);
  return r;
}

std::vector<uint8_t> assemble_bytes(const std::string& source, uint32_t origin) {
  return assemble(source, origin).bytes();
}

}  // namespace qel_test
