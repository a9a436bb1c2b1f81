// The body generator: follows each routine from its entry through its
// listing with the register widths of each flag mode, cuts the instructions
// into runs and writes one kit call per instruction.
#include "tools/bodygen/generate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "runtime/interp816.h"
#include "tools/asm816/asm816.h"

namespace bodygen {

namespace {

using qel_test::AsmMode;

std::string hex(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}
std::string label_of(uint32_t a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "L_%06X", a & 0xFFFFFF);
  return buf;
}
std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// ---- the interpreter's cycle counts -------------------------------------------

struct Sandbox {
  uint8_t code[8] = {};
};
uint8_t sandbox_read(void* user, uint32_t address) {
  const auto* s = static_cast<Sandbox*>(user);
  if (address >= 0x008000 && address < 0x008008) return s->code[address - 0x008000];
  return 0;
}
void sandbox_write(void*, uint32_t, uint8_t) {}

}  // namespace

int static_cycles(const std::vector<uint8_t>& instruction, bool m8, bool x8) {
  Sandbox box;
  std::memcpy(box.code, instruction.data(), std::min<size_t>(instruction.size(), sizeof box.code));
  Interp816State s;
  interp816_setup(&s, &box, sandbox_read, sandbox_write);
  s.pb = 0;
  s.pc = 0x8000;
  s.s = 0x01FF;
  s.flag_m = m8 ? 1 : 0;
  s.flag_x = x8 ? 1 : 0;
  // Flags that leave each conditional branch untaken.
  switch (instruction[0]) {
    case 0x10: s.flag_n = 1; break;  // BPL
    case 0x50: s.flag_v = 1; break;  // BVC
    case 0x90: s.flag_c = 1; break;  // BCC
    case 0xD0: s.flag_z = 1; break;  // BNE
    default: break;
  }
  return interp816_runOpcode(&s);
}

namespace {

// ---- following a routine -------------------------------------------------------

struct Widths {
  bool m8 = false, x8 = false;
  std::vector<uint8_t> saved;  // PHP: widths pushed, bit 1 m8, bit 0 x8
  bool operator==(const Widths&) const = default;
};
std::string widths_name(const Widths& w) { return std::string("M") + (w.m8 ? "1" : "0") + "X" + (w.x8 ? "1" : "0"); }

enum class Flow {
  Next,          // falls through
  Branch,        // conditional branch, then falls through
  Jump,          // unconditional transfer
  Call,          // JSR/JSL, then falls through
  ComputedCall,  // JSR (abs,X), then falls through
  ComputedJump,  // JMP (abs), JMP (abs,X), JML [abs]
  Return,        // RTS, RTL, RTI
  Idle,          // WAI that ends the body outside the scheduler
};

// Where a transfer goes.
enum class Dest { Local, Tail };

struct Node {
  uint32_t addr = 0;  // in the routine's bank
  const Stmt* stmt = nullptr;
  uint8_t opcode = 0;
  qel_test::AsmOpcode op{};
  uint32_t operand = 0;  // little-endian operand bytes
  int len = 0;
  Widths in, out;
  int cycles = 0;
  Flow flow = Flow::Next;
  uint32_t target = 0;  // Branch/Jump/Call: the target
  Dest target_dest = Dest::Local;
  uint32_t next = 0;  // the fall-through address (after inline arguments)
  Dest next_dest = Dest::Local;
  bool next_exists = false;  // the fall-through leads somewhere
  std::vector<uint32_t> known_targets;
  bool any_target = false;  // targets=none: nothing is known
  // @fixed: the target list is the table itself, in order; the body takes
  // entry X/2 of it instead of reading the table from the image.
  bool fixed = false;
  bool pushed_return = false;  // JML [abs] @return=: a long call whose frame the code pushed
  // A JSR or JSL to code of this listing that is no routine's entry: a call
  // of a local subroutine, whose body for the call's widths is entered
  // directly (it has no dispatch record).
  bool local_call = false;
  uint32_t hook_target = 0;
  bool has_hook_branch = false;
  // @hook_switch: where the hook's results 1, 2, ... go (the last one also
  // takes every larger result), and whether each is a tail transfer.
  std::vector<uint32_t> switch_targets;
  std::vector<Dest> switch_dests;
  // @bound: a table of computed targets that ends before X reaches
  // bound_limit; a larger X goes to bound_target instead.
  bool has_bound = false;
  uint32_t bound_limit = 0;
  uint32_t bound_target = 0;
};


// The entries of a listing's local subroutines: the targets of its JSR and
// JSL instructions that are code of the listing and no routine's entry (nor
// an `.external` address).
std::set<uint32_t> local_entries(const Listing& l);

class Follower {
 public:
  // `rt` is a routine of the listing, or a local subroutine (its entry a
  // member of `locals`), followed with the widths of `mode`.
  Follower(const Listing& l, const Routine& rt, int mode, const std::set<uint32_t>& locals)
      : l_(l), rt_(rt), mode_(mode), locals_(locals) {
    for (const Routine& r : l.routines) entries_.insert(r.entry);
  }

  std::map<uint32_t, Node> nodes;

  void run() {
    Widths w;
    w.m8 = mode_m8(mode_);
    w.x8 = mode_x8(mode_);
    visit(rt_.entry, w, rt_.line);
    while (!work_.empty()) {
      const auto [addr, widths, from] = work_.front();
      work_.pop_front();
      visit(addr, widths, from);
    }
  }

 private:
  const Listing& l_;
  const Routine& rt_;
  int mode_;
  const std::set<uint32_t>& locals_;
  std::set<uint32_t> entries_;
  std::deque<std::tuple<uint32_t, Widths, int>> work_;
  std::deque<Stmt> decoded_;  // instructions read from `@code` bytes

  [[noreturn]] void fail(int line, const std::string& m) const {
    l_.fail(line, rt_.name + " (" + mode_name(mode_) + "): " + m);
  }

  uint32_t in_bank(uint32_t at, uint32_t offset16) const { return (at & 0xFF0000) | (offset16 & 0xFFFF); }

  Dest classify(uint32_t target, int line, const char* what) const {
    if (target == rt_.entry) return Dest::Local;
    if (entries_.count(target) || l_.externals.count(target)) return Dest::Tail;
    if (l_.find(target) != nullptr) return Dest::Local;
    if (const Stmt* c = l_.covering(target); c != nullptr && is_code_bytes(*c)) return Dest::Local;
    if (const Stmt* c = l_.covering(target))
      fail(line, std::string(what) + " " + hex24(target) + " lands inside `" + c->text + "` (line " +
                     std::to_string(c->line) + ")");
    fail(line, std::string(what) + " " + hex24(target) +
                   " has no code in this listing; declare it with `.external " + hex24(target) + " \"what\"`");
  }

  using Successors = std::vector<std::tuple<uint32_t, Widths, int>>;

  // An instruction reached with other widths than before is accepted when it
  // reads, costs and leaves the same either way (a REP #$20 after two paths
  // of different accumulator widths, for example).
  void visit(uint32_t addr, const Widths& w, int from) {
    const auto found = nodes.find(addr);
    if (found != nodes.end()) {
      if (found->second.in == w) return;
      Successors ignored;
      const Node probe = build(addr, w, from, ignored);
      if (probe.len != found->second.len || probe.cycles != found->second.cycles || !(probe.out == found->second.out))
        fail(found->second.stmt->line, "reached with " + widths_name(w) + " (from line " + std::to_string(from) +
                                           ") and with " + widths_name(found->second.in));
      return;
    }
    Successors next;
    Node n = build(addr, w, from, next);
    nodes.emplace(addr, std::move(n));
    for (auto& t : next) {
      // A local subroutine is entered by its calls only: a jump, branch or
      // fall-through into it from other code would run its code in that
      // body, while its calls run it as a body of its own.
      const uint32_t to = std::get<0>(t);
      if (locals_.count(to) != 0 && to != rt_.entry)
        fail(std::get<2>(t), "control reaches " + hex24(to) + ", the entry of a local subroutine (the target of a JSR "
                             "or JSL of this listing), other than by a call; a local subroutine is entered by its "
                             "calls only");
      work_.push_back(std::move(t));
    }
  }

  static bool is_code_bytes(const Stmt& s) { return s.data && s.notes.count("code") != 0; }

  // `db ... @code`: bytes that run as code and are decoded with the widths
  // control reaches them with, so the same bytes can read as different
  // instructions in different body modes (or from an entry inside them).
  // Each instruction read from them becomes a statement of its own here.
  const Stmt* code_bytes_stmt(const Stmt& c, uint32_t addr, const Widths& w) {
    const uint32_t offset = (addr & 0xFFFF) - (c.address & 0xFFFF);
    const uint8_t opcode = c.bytes[offset];
    const qel_test::AsmOpcode op = qel_test::asm816_decode(opcode);
    if (op.mnemonic == nullptr) fail(c.line, "opcode " + hex(opcode, 2) + " unknown at " + hex24(addr));
    const uint32_t len = 1 + static_cast<uint32_t>(qel_test::asm816_operand_bytes(opcode, w.m8, w.x8));
    if (offset + len > c.size)
      fail(c.line, "with " + widths_name(w) + " the instruction at " + hex24(addr) + " runs past the @code bytes of line " +
                     std::to_string(c.line));
    Stmt s = c;
    s.address = addr;
    s.size = len;
    s.data = false;
    s.bytes.assign(c.bytes.begin() + offset, c.bytes.begin() + offset + len);
    s.notes.erase("code");
    s.text = std::string(op.mnemonic) + " (" + widths_name(w) + ", bytes of line " + std::to_string(c.line) + ")";
    s.pinned = entries_.count(addr) != 0 || (c.pinned && (offset == 0 || c.mark == Mark::Given));
    decoded_.push_back(std::move(s));
    return &decoded_.back();
  }

  Node build(uint32_t addr, const Widths& w, int from, Successors& work_) {
    const Stmt* s = l_.find(addr);
    if (s == nullptr || is_code_bytes(*s)) {
      if (const Stmt* c = s != nullptr ? s : l_.covering(addr); c != nullptr && is_code_bytes(*c))
        s = code_bytes_stmt(*c, addr, w);
    }
    if (s == nullptr) {
      if (const Stmt* c = l_.covering(addr))
        fail(from, "control reaches " + hex24(addr) + ", inside `" + c->text + "` (line " + std::to_string(c->line) + ")");
      fail(from, "control reaches " + hex24(addr) + ", where the listing has no code");
    }
    if (s->data) fail(from, "control reaches data at " + hex24(addr) + " (line " + std::to_string(s->line) + ")");

    Node n;
    n.addr = addr;
    n.stmt = s;
    n.opcode = s->bytes[0];
    n.op = qel_test::asm816_decode(n.opcode);
    if (n.op.mnemonic == nullptr) fail(s->line, "opcode " + hex(n.opcode, 2) + " unknown");
    n.len = 1 + qel_test::asm816_operand_bytes(n.opcode, w.m8, w.x8);
    if (static_cast<uint32_t>(n.len) != s->size) {
      const bool acc = n.op.mode == AsmMode::Imm;
      fail(s->line, "`" + s->text + "` is " + std::to_string(s->size) + " bytes, but with " + widths_name(w) +
                        " here the CPU reads it as " + std::to_string(n.len) +
                        (acc ? " (the immediate's width follows the register width)" : ""));
    }
    for (int i = 1; i < n.len; ++i) n.operand |= static_cast<uint32_t>(s->bytes[static_cast<size_t>(i)]) << (8 * (i - 1));
    n.in = w;
    n.out = w;
    n.cycles = static_cycles(s->bytes, w.m8, w.x8);
    n.next = in_bank(addr, addr + static_cast<uint32_t>(n.len));

    const std::string m = n.op.mnemonic;
    auto note = [&](const char* k) -> const std::string* {
      const auto it = s->notes.find(k);
      return it == s->notes.end() ? nullptr : &it->second;
    };

    // Widths after the instruction.
    if (m == "REP") {
      if (n.operand & 0x20) n.out.m8 = false;
      if (n.operand & 0x10) n.out.x8 = false;
    } else if (m == "SEP") {
      if (n.operand & 0x20) n.out.m8 = true;
      if (n.operand & 0x10) n.out.x8 = true;
    } else if (m == "PHP") {
      n.out.saved.push_back(static_cast<uint8_t>((w.m8 ? 2 : 0) | (w.x8 ? 1 : 0)));
    } else if (m == "PLP") {
      if (!n.out.saved.empty()) {
        n.out.m8 = (n.out.saved.back() & 2) != 0;
        n.out.x8 = (n.out.saved.back() & 1) != 0;
        n.out.saved.pop_back();
      } else if (note("flags") == nullptr) {
        fail(s->line, "PLP pulls flags this routine did not push; say the widths after it with @flags=MxXy");
      }
    } else if (m == "XCE") {
      const Stmt* prev = l_.covering(s->address - 1);
      const std::string pm = prev && !prev->data ? qel_test::asm816_decode(prev->bytes[0]).mnemonic : "";
      if (pm == "SEC") {
        n.out.m8 = n.out.x8 = true;
      } else if (pm != "CLC" && note("flags") == nullptr) {
        fail(s->line, "XCE without CLC or SEC right before it; say the widths after it with @flags=MxXy");
      }
    }
    if (const std::string* f = note("flags")) {
      if (f->size() != 4 || (*f)[0] != 'M' || (*f)[2] != 'X' || ((*f)[1] != '0' && (*f)[1] != '1') ||
          ((*f)[3] != '0' && (*f)[3] != '1'))
        fail(s->line, "write @flags=M0X0 (or M0X1, M1X0, M1X1)");
      n.out.m8 = (*f)[1] == '1';
      n.out.x8 = (*f)[3] == '1';
    }

    // Control flow.
    const AsmMode mode = n.op.mode;
    if (mode == AsmMode::Rel8 || mode == AsmMode::Rel16) {
      if (m == "PER") {
        n.flow = Flow::Next;
        n.target = in_bank(addr, n.next + n.operand);
      } else {
        const int32_t off = mode == AsmMode::Rel8 ? static_cast<int8_t>(n.operand) : static_cast<int16_t>(n.operand);
        n.target = in_bank(addr, static_cast<uint32_t>(static_cast<int32_t>(n.next) + off));
        n.flow = (m == "BRA" || m == "BRL") ? Flow::Jump : Flow::Branch;
      }
    } else if ((m == "JMP" || m == "JML") && (mode == AsmMode::Abs || mode == AsmMode::Long)) {
      n.flow = Flow::Jump;
      n.target = mode == AsmMode::Abs ? in_bank(addr, n.operand) : n.operand;
    } else if (m == "JMP" || m == "JML") {
      n.flow = Flow::ComputedJump;
    } else if ((m == "JSR" && mode == AsmMode::Abs) || m == "JSL") {
      n.flow = Flow::Call;
      n.target = m == "JSL" ? n.operand : in_bank(addr, n.operand);
      n.local_call = locals_.count(n.target) != 0;
    } else if (m == "JSR") {
      n.flow = Flow::ComputedCall;
    } else if (m == "RTS" || m == "RTL" || m == "RTI") {
      n.flow = Flow::Return;
    } else if (m == "WAI" && note("idle") != nullptr) {
      n.flow = Flow::Idle;
    } else if (m == "BRK" || m == "COP" || m == "STP") {
      fail(s->line, m + " has no body form");
    }
    if (note("idle") && m != "WAI") fail(s->line, "@idle belongs to a WAI");

    if (const std::string* ret = note("return")) {
      // JML [abs] after the code pushed a three-byte return frame: a long
      // call through the pointer, going on where the frame returns.
      if (n.flow != Flow::ComputedJump || mode != AsmMode::AbsIndL) fail(s->line, "@return belongs to a JML [abs]");
      try {
        n.next = parse_address(*ret, 0, "a return point");
      } catch (const Error& e) {
        fail(s->line, e.what());
      }
      if ((n.next >> 16) != (addr >> 16)) fail(s->line, "the return point of @return lies in the routine's bank");
      n.flow = Flow::ComputedCall;
      n.pushed_return = true;
    }
    if (n.flow == Flow::ComputedJump || n.flow == Flow::ComputedCall) {
      const std::string* t = note("targets");
      if (t == nullptr)
        fail(s->line, "a computed " + std::string(n.flow == Flow::ComputedCall ? "call" : "jump") +
                          " needs its targets: @targets=LIST, @targets=$BB:HHHH,... or @targets=none");
      if (*t == "none") {
        n.any_target = true;
      } else if (l_.target_lists.count(*t)) {
        n.known_targets = l_.target_lists.at(*t);
      } else {
        for (const std::string& word : split_words(*t)) {
          if (word.find(':') == std::string::npos) fail(s->line, "`" + *t + "` is not a target list");
          try {
            n.known_targets.push_back(parse_address(word, 0, "a target"));
          } catch (const Error& e) {
            fail(s->line, e.what());
          }
        }
      }
    } else if (note("targets")) {
      fail(s->line, "@targets belongs to a computed jump or call");
    }
    for (const uint32_t t : n.known_targets) {
      if (locals_.count(t & 0xFFFFFF))
        fail(s->line, "the computed transfer's target " + hex24(t) + " is the entry of a local subroutine, which has "
                      "no dispatch record; a local subroutine is entered by its calls only");
    }
    if (note("fixed")) {
      // The reference fixes the targets in the list's order and reads no
      // table: the body chooses by the index alone. The interpreter still
      // reads the image, so the listing says why it differs.
      if ((n.flow != Flow::ComputedCall && n.flow != Flow::ComputedJump) || mode != AsmMode::AbsIndX || n.pushed_return)
        fail(s->line, "@fixed belongs to a JSR (abs,X) or JMP (abs,X)");
      if (n.any_target) fail(s->line, "@fixed needs the targets in table order: @targets=LIST or @targets=$BB:HHHH,...");
      if (note("differs") == nullptr)
        fail(s->line, "@fixed reads no table where the interpreter reads the image: say why with @differs=\"why\"");
      if (!note("fixed")->empty()) fail(s->line, "@fixed takes no value");
      n.fixed = true;
    }

    if (const std::string* inl = note("inline")) {
      if (n.flow != Flow::Call && n.flow != Flow::ComputedCall) fail(s->line, "@inline belongs to a call");
      const uint32_t count = static_cast<uint32_t>(std::atoi(inl->c_str()));
      if (count == 0 || count > 255) fail(s->line, "write @inline=N with N the argument bytes (1-255)");
      for (uint32_t i = 0; i < count; ++i) {
        const Stmt* d = l_.covering(n.next + i);
        if (d == nullptr || !d->data) fail(s->line, "the " + std::to_string(count) + " argument bytes after the call must be data (`db`)");
      }
      n.next = in_bank(addr, n.next + count);
    }

    if (const std::string* hb = note("hook_branch")) {
      const size_t colon = hb->find(':');
      if (colon == std::string::npos) fail(s->line, "write @hook_branch=Name:label");
      const auto lab = l_.labels.find(hb->substr(colon + 1));
      if (lab == l_.labels.end()) fail(s->line, "no label `" + hb->substr(colon + 1) + "`");
      n.has_hook_branch = true;
      n.hook_target = in_bank(addr, lab->second);
      if (classify(n.hook_target, s->line, "the hook's branch to") != Dest::Local)
        fail(s->line, "a hook's branch stays inside the routine");
    }

    if (const std::string* hs = note("hook_switch")) {
      const size_t colon = hs->find(':');
      if (colon == std::string::npos || colon + 1 >= hs->size()) fail(s->line, "write @hook_switch=Name:target,target...");
      std::string list = hs->substr(colon + 1);
      size_t at = 0;
      while (at <= list.size()) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string word = list.substr(at, comma - at);
        uint32_t target = 0;
        if (const auto lab = l_.labels.find(word); lab != l_.labels.end()) {
          target = in_bank(addr, lab->second);
        } else {
          try {
            target = parse_address(word, 0, "a hook's target");
          } catch (const Error& e) {
            fail(s->line, "`" + word + "` is neither a label nor an address: " + e.what());
          }
        }
        n.switch_targets.push_back(target);
        n.switch_dests.push_back(classify(target, s->line, "the hook's transfer to"));
        // The hook acts before the instruction: its targets start with the
        // widths the instruction is reached with.
        if (n.switch_dests.back() == Dest::Local) work_.emplace_back(target, n.in, s->line);
        at = comma + 1;
      }
    }
    if (const std::string* bd = note("bound")) {
      const size_t colon = bd->find(':');
      if (colon == std::string::npos) fail(s->line, "write @bound=$HHHH:label");
      if ((n.flow != Flow::ComputedCall && n.flow != Flow::ComputedJump) || mode != AsmMode::AbsIndX || n.pushed_return)
        fail(s->line, "@bound belongs to a JSR (abs,X) or JMP (abs,X)");
      const std::string limit = bd->substr(0, colon);
      if (limit.size() < 2 || limit[0] != '$' || limit.find_first_not_of("0123456789ABCDEFabcdef", 1) != std::string::npos)
        fail(s->line, "write the bound of @bound as $HHHH");
      n.bound_limit = static_cast<uint32_t>(std::stoul(limit.substr(1), nullptr, 16));
      const auto lab = l_.labels.find(bd->substr(colon + 1));
      if (lab == l_.labels.end()) fail(s->line, "no label `" + bd->substr(colon + 1) + "`");
      n.has_bound = true;
      n.bound_target = in_bank(addr, lab->second);
      if (classify(n.bound_target, s->line, "the bound's branch to") != Dest::Local)
        fail(s->line, "a bound's branch stays inside the routine");
      work_.emplace_back(n.bound_target, n.in, s->line);
    }
    if (const std::string* ha = note("hook_after")) {
      // A procedure may follow a call: it runs once the callee returned 0.
      const bool procedure = ha->size() > 2 && ha->compare(ha->size() - 2, 2, "()") == 0;
      const bool call = n.flow == Flow::Call || n.flow == Flow::ComputedCall;
      if (procedure && !call) fail(s->line, "@hook_after=Name() belongs to a call");
      if (!procedure && n.flow != Flow::Next) fail(s->line, "@hook_after belongs to an instruction that runs on into the next");
    }
    if (const std::string* hn = note("hook_nz")) {
      // A register hook whose value the instruction then tests: N and Z
      // follow the new value.
      const size_t open = hn->find('(');
      const std::string arg = open == std::string::npos ? "" : hn->substr(open + 1, hn->size() - open - 1);
      if (open == 0 || (arg != "A)" && arg != "X)" && arg != "Y)")) fail(s->line, "write @hook_nz=Name(A), Name(X) or Name(Y)");
      if (note("hook")) fail(s->line, "@hook and @hook_nz on one instruction: write one of them");
    }
    if (const std::string* hc = note("hook_close")) {
      // A bracket's closing hook: it sees every way out of the callee.
      if (n.flow != Flow::Call) fail(s->line, "@hook_close belongs to a JSR or JSL");
      if (hc->empty() || hc->find_first_of("() ") != std::string::npos) fail(s->line, "write @hook_close=Name");
    }

    // Successors.
    if (n.flow == Flow::Branch || n.flow == Flow::Jump) {
      n.target_dest = classify(n.target, s->line, "the transfer to");
      if (n.target_dest == Dest::Local) work_.emplace_back(n.target, n.out, s->line);
    }
    if (n.has_hook_branch) work_.emplace_back(n.hook_target, n.out, s->line);
    const bool falls = n.flow == Flow::Next || n.flow == Flow::Branch || n.flow == Flow::Call || n.flow == Flow::ComputedCall;
    if (falls) {
      n.next_exists = true;
      if (n.next == rt_.entry) {
        n.next_dest = Dest::Local;
      } else if (entries_.count(n.next) || l_.externals.count(n.next)) {
        n.next_dest = Dest::Tail;
      } else if (l_.find(n.next) != nullptr) {
        n.next_dest = Dest::Local;
      } else if (const Stmt* c = l_.covering(n.next); c != nullptr && is_code_bytes(*c)) {
        n.next_dest = Dest::Local;
      } else {
        fail(s->line, "falls off the listing at " + hex24(n.next) + "; end with an exit, or declare what follows with `.external " +
                          hex24(n.next) + " \"what\"`");
      }
      if (n.next_dest == Dest::Local) work_.emplace_back(n.next, n.out, s->line);
    }
    return n;
  }
};

std::set<uint32_t> local_entries(const Listing& l) {
  std::set<uint32_t> entries, out;
  for (const Routine& r : l.routines) {
    entries.insert(r.entry);
    entries.insert(mirror_of(r.entry));
  }
  for (const Stmt& s : l.stmts) {
    if (s.data) continue;
    uint32_t target = 0;
    if (s.bytes[0] == 0x20 && s.size == 3) target = (s.address & 0xFF0000) | s.bytes[1] | s.bytes[2] << 8;
    else if (s.bytes[0] == 0x22 && s.size == 4) target = s.bytes[1] | s.bytes[2] << 8 | s.bytes[3] << 16;
    else continue;
    if (entries.count(target) || l.externals.count(target)) continue;
    const Stmt* at = l.find(target);
    const Stmt* code = at != nullptr ? at : l.covering(target);
    if (code == nullptr || (code->data && code->notes.count("code") == 0) || (at == nullptr && !code->data)) continue;
    out.insert(target);
  }
  return out;
}

std::string local_name(uint32_t entry) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "local_%06X", entry & 0xFFFFFF);
  return buf;
}
int mode_of(const Widths& w) { return (w.m8 ? 2 : 0) | (w.x8 ? 1 : 0); }

// ---- writing C++ -----------------------------------------------------------------

class Writer {
 public:
  explicit Writer(std::string file) : file_(std::move(file)) {}
  std::string text;
  int line = 1;
  void put(const std::string& s) {
    text += s;
    line += static_cast<int>(std::count(s.begin(), s.end(), '\n'));
  }
  void back_to_file() { put("#line " + std::to_string(line + 1) + " " + c_string(file_) + "\n"); }

 private:
  std::string file_;
};

const std::map<std::string, std::string>& implied_calls() {
  static const std::map<std::string, std::string> m = {
      {"CLC", "b.clc();"}, {"SEC", "b.sec();"}, {"CLI", "b.cli();"}, {"SEI", "b.sei();"}, {"CLD", "b.cld();"},
      {"SED", "b.sed();"}, {"CLV", "b.clv();"}, {"TAX", "b.tax();"}, {"TAY", "b.tay();"}, {"TXA", "b.txa();"},
      {"TYA", "b.tya();"}, {"TXY", "b.txy();"}, {"TYX", "b.tyx();"}, {"TSX", "b.tsx();"}, {"TXS", "b.txs();"},
      {"TCS", "b.tcs();"}, {"TSC", "b.tsc();"}, {"TCD", "b.tcd();"}, {"TDC", "b.tdc();"}, {"XBA", "b.xba();"},
      {"INX", "b.inx();"}, {"INY", "b.iny();"}, {"DEX", "b.dex();"}, {"DEY", "b.dey();"}, {"PHA", "b.pha();"},
      {"PHX", "b.phx();"}, {"PHY", "b.phy();"}, {"PLA", "b.pla();"}, {"PLX", "b.plx();"}, {"PLY", "b.ply();"},
      {"PHB", "b.phb();"}, {"PLB", "b.plb();"}, {"PHK", "b.phk();"}, {"PHD", "b.phd();"}, {"PLD", "b.pld();"},
      {"PHP", "b.php();"}, {"PLP", "b.plp();"}, {"XCE", "b.xce();"}, {"NOP", "/* NOP */"}, {"WDM", "/* WDM */"},
  };
  return m;
}

const std::map<std::string, std::string>& memory_ops() {
  static const std::map<std::string, std::string> m = {
      {"LDA", "lda"}, {"LDX", "ldx"}, {"LDY", "ldy"}, {"STA", "sta"}, {"STX", "stx"}, {"STY", "sty"},
      {"STZ", "stz"}, {"ADC", "adc"}, {"SBC", "sbc"}, {"AND", "and_"}, {"ORA", "ora"}, {"EOR", "eor"},
      {"CMP", "cmp"}, {"CPX", "cpx"}, {"CPY", "cpy"}, {"BIT", "bit"}, {"ASL", "asl"}, {"LSR", "lsr"},
      {"ROL", "rol"}, {"ROR", "ror"}, {"INC", "inc"}, {"DEC", "dec"}, {"TSB", "tsb"}, {"TRB", "trb"},
  };
  return m;
}
bool writes_memory(const std::string& m) {
  static const std::set<std::string> w = {"STA", "STX", "STY", "STZ", "ASL", "LSR", "ROL", "ROR", "INC", "DEC", "TSB", "TRB"};
  return w.count(m) != 0;
}

const char* branch_test(const std::string& m) {
  if (m == "BEQ") return "b.eq()";
  if (m == "BNE") return "b.ne()";
  if (m == "BCS") return "b.cs()";
  if (m == "BCC") return "b.cc()";
  if (m == "BMI") return "b.mi()";
  if (m == "BPL") return "b.pl()";
  if (m == "BVS") return "b.vs()";
  return "b.vc()";
}

struct Emitted {
  std::string code;  // the function body, without the BODY line's name
  bool uses_hooks = false;
  std::vector<std::string> runs;  // per run: "start, end, pinned" (pinned: RUN, else RUN_UNPINNED)
};

class BodyWriter {
 public:
  // `local`: the body of a local subroutine (no dispatch record, an entry
  // that is no known address).
  BodyWriter(const Listing& l, const Routine& rt, int mode, const std::map<uint32_t, Node>& nodes, bool local = false)
      : l_(l), rt_(rt), mode_(mode), nodes_(nodes), local_(local) {}

  Emitted write() {
    order();
    find_runs();
    check_run_tables();
    Emitted e;
    std::string& o = e.code;
    if (rt_.interpreted_in_scheduler) {
      o += "  // " + rt_.scheduler_reason + "\n";
      o += "  if (interp_bridge_in_lle_scheduler()) return b.leave(interp_bridge_lle_yield_unwind(st, " + hex(rt_.entry, 6) + "));\n";
    }
    // The instructions of one listing line go on one line of C++, under the
    // listing's line number.
    std::string last_reason, line, texts;
    int line_of = 0, last_written = -1;
    bool comments_since = true;
    auto flush = [&] {
      if (line.empty()) return;
      if (comments_since || line_of != last_written + 1) o += "#line " + std::to_string(line_of) + " " + c_string(l_.path) + "\n";
      o += "  " + line + "  // " + texts + "\n";
      last_written = line_of;
      comments_since = false;
      line.clear();
      texts.clear();
    };
    for (size_t i = 0; i < order_.size(); ++i) {
      const Node& n = *order_[i];
      const Stmt& s = *n.stmt;
      const bool joins = !line.empty() && s.line == line_of && order_[i - 1]->next == n.addr;
      if (!joins) flush();
      std::string comments;
      if (s.mark == Mark::Recon && s.reason != last_reason) comments += "  // reconstructed: " + s.reason + "\n";
      last_reason = s.mark == Mark::Recon ? s.reason : "";
      if (const auto it = s.notes.find("differs"); it != s.notes.end())
        comments += "  // differs from the interpreter on purpose: " + it->second + "\n";
      if (const auto it = s.notes.find("page_cycle"); it != s.notes.end())
        comments += "  // pays the page-crossing cycle: " + it->second + "\n";
      const auto run = run_cycles_.find(n.addr);
      if (const auto c = charged_.find(n.addr); c != charged_.end())
        comments += "  // run charged as its run table counts it: " + c->second + "\n";
      if (!comments.empty()) {
        flush();
        o += comments;
        comments_since = true;
      }
      line_of = s.line;
      if (!line.empty()) line += " ";
      if (labels_.count(n.addr)) line += label_of(n.addr) + ": ";
      if (loop_heads_.count(n.addr)) line += "LOOP_HEAD(); ";
      if (s.notes.count("restart")) line += restart(n);
      if (run != run_cycles_.end()) {
        line += std::string(s.pinned ? "RUN(" : "RUN_UNPINNED(") + hex(n.addr, 6) + ", " + std::to_string(run->second) + "); ";
        e.runs.push_back(hex(n.addr, 6) + ", " + hex(run_ends_.at(n.addr), 6) + (s.pinned ? ", 1" : ", 0"));
      }
      line += instruction(n, e.uses_hooks);
      texts += (texts.empty() ? "" : "; ") + s.text;
      const bool falls = n.flow == Flow::Next || n.flow == Flow::Branch || n.flow == Flow::Call || n.flow == Flow::ComputedCall;
      if (falls) {
        if (n.next_dest == Dest::Tail) {
          line += " TAIL(" + hex(n.next, 6) + ");";
        } else if (i + 1 >= order_.size() || order_[i + 1]->addr != n.next) {
          line += " goto " + label_of(n.next) + ";";
        }
      }
    }
    flush();
    return e;
  }

 private:
  const Listing& l_;
  const Routine& rt_;
  int mode_;
  const std::map<uint32_t, Node>& nodes_;
  bool local_;
  std::vector<const Node*> order_;
  std::map<uint32_t, size_t> position_;
  std::set<uint32_t> labels_, loop_heads_;
  std::map<uint32_t, uint32_t> run_cycles_;
  std::map<uint32_t, uint32_t> run_ends_;  // each run's first address after its last instruction
  std::map<uint32_t, std::string> charged_;

  [[noreturn]] void fail(int line, const std::string& m) const {
    l_.fail(line, rt_.name + " (" + mode_name(mode_) + "): " + m);
  }

  // The entry first, then the rest in address order.
  void order() {
    for (const auto& [a, n] : nodes_) {
      if (a >= rt_.entry) order_.push_back(&n);
    }
    for (const auto& [a, n] : nodes_) {
      if (a < rt_.entry) order_.push_back(&n);
    }
    for (size_t i = 0; i < order_.size(); ++i) position_[order_[i]->addr] = i;
    auto edge = [&](const Node& from, uint32_t to) {
      labels_.insert(to);
      if (position_.at(to) <= position_.at(from.addr)) loop_heads_.insert(to);
    };
    for (const Node* n : order_) {
      if ((n->flow == Flow::Branch || n->flow == Flow::Jump) && n->target_dest == Dest::Local) edge(*n, n->target);
      if (n->has_hook_branch) edge(*n, n->hook_target);
      if (n->has_bound) edge(*n, n->bound_target);
      for (size_t k = 0; k < n->switch_targets.size(); ++k) {
        if (n->switch_dests[k] == Dest::Local) edge(*n, n->switch_targets[k]);
      }
    }
    for (size_t i = 0; i < order_.size(); ++i) {
      const Node& n = *order_[i];
      const bool falls = n.flow == Flow::Next || n.flow == Flow::Branch || n.flow == Flow::Call || n.flow == Flow::ComputedCall;
      if (falls && n.next_dest == Dest::Local && (i + 1 >= order_.size() || order_[i + 1]->addr != n.next)) edge(n, n.next);
    }
  }

  // @restart: the head of a wait loop whose address is not known (its run
  // is unpinned). What the routine did from its entry up to the loop, and
  // what the loop does, can be done again: a PHP first, then flag and width
  // changes and accumulator loads; loads and compares in the loop, and the
  // branch back. A frame deadline at the loop head pulls the flags the PHP
  // saved (S and P as at the entry) and yields at the entry, a known
  // address: the interpreter starts the routine over there, and the loop's
  // loads and compares read again what they read.
  std::string restart(const Node& n) const {
    const int line = n.stmt->line;
    if (!loop_heads_.count(n.addr)) fail(line, "@restart belongs to the head of a loop (a backward branch's target)");
    if (local_) fail(line, "@restart yields at the entry, and a local subroutine's entry is no known address");
    // Only the accumulator is loaded again: the reason says it is no input.
    static const std::set<std::string> before = {"PHP", "SEP", "REP", "CLC", "SEC", "CLV", "LDA", "NOP"};
    static const std::set<std::string> in_loop = {"LDA", "CMP", "CPX", "CPY", "BIT", "NOP"};
    int pushes = 0;
    for (uint32_t a = rt_.entry; a != n.addr;) {
      const auto it = nodes_.find(a);
      if (it == nodes_.end()) fail(line, "@restart: control does not run from the entry into the loop");
      const Node& p = it->second;
      const std::string m = p.op.mnemonic;
      if (p.flow != Flow::Next || !before.count(m))
        fail(p.stmt->line, "@restart at line " + std::to_string(line) + ": `" + p.stmt->text +
                               "` before the loop cannot be done again (only flag and width changes, one PHP and "
                               "accumulator loads)");
      if (m == "PHP" && ++pushes > 1) fail(p.stmt->line, "@restart: the routine pushes more than once before the loop");
      if (m != "PHP" && m != "NOP" && pushes == 0)
        fail(p.stmt->line, "@restart at line " + std::to_string(line) + ": `" + p.stmt->text +
                               "` changes the flags before the PHP that saves them");
      a = p.next;
    }
    for (const Node* p : order_) {
      if (p->addr < n.addr) continue;
      const std::string m = p->op.mnemonic;
      const bool branch_back = p->flow == Flow::Branch && p->target == n.addr;
      if (!branch_back && (p->flow != Flow::Next || !in_loop.count(m)))
        fail(p->stmt->line, "@restart at line " + std::to_string(line) + ": `" + p->stmt->text +
                                "` in the loop cannot be done again (only loads, compares and the branch back)");
      if (branch_back) break;
    }
    if (pushes == 0) fail(line, "@restart: the routine saves no flags (PHP) before the loop, whose compares change them");
    return "if (interp_bridge_lle_master_deadline_reached(st)) { b.plp(); return b.leave(interp_bridge_lle_yield_unwind(st, " +
           hex(rt_.entry, 6) + ")); } ";
  }

  bool forced(uint32_t addr) const {
    for (const RunSpec& r : rt_.runs) {
      if ((r.mode < 0 || r.mode == mode_) && r.offset == (addr & 0xFFFF)) return true;
    }
    for (const ChargeSpec& c : rt_.charges) {
      if (c.offset == (addr & 0xFFFF)) return true;
    }
    return false;
  }

  // A run begins at the entry, at every transfer target, after every
  // conditional branch and every call, after anything that does not fall
  // into the next instruction written, and where the listing's run table
  // says one begins.
  void find_runs() {
    std::vector<bool> start(order_.size(), false);
    for (size_t i = 0; i < order_.size(); ++i) {
      const Node& n = *order_[i];
      if (i == 0 || labels_.count(n.addr) || forced(n.addr)) {
        start[i] = true;
        continue;
      }
      const Node& p = *order_[i - 1];
      const bool falls_here = (p.flow == Flow::Next || p.flow == Flow::Branch || p.flow == Flow::Call ||
                               p.flow == Flow::ComputedCall) &&
                              p.next_dest == Dest::Local && p.next == n.addr;
      if (!falls_here || p.flow == Flow::Branch || p.flow == Flow::Call || p.flow == Flow::ComputedCall) start[i] = true;
    }
    for (size_t i = 0; i < order_.size();) {
      uint32_t cycles = 0;
      size_t j = i;
      do {
        cycles += static_cast<uint32_t>(order_[j]->cycles);
        ++j;
      } while (j < order_.size() && !start[j]);
      run_cycles_[order_[i]->addr] = cycles;
      run_ends_[order_[i]->addr] = order_[j - 1]->addr + static_cast<uint32_t>(order_[j - 1]->len);
      i = j;
    }
    for (const ChargeSpec& c : rt_.charges) {
      const uint32_t addr = (rt_.entry & 0xFF0000) | c.offset;
      auto it = run_cycles_.find(addr);
      if (it == run_cycles_.end()) fail(c.line, "`.charge` names " + hex24(addr) + ", where no run of this body begins");
      it->second = c.cycles;
      charged_[addr] = c.reason;
    }
  }

  void check_run_tables() const {
    for (const RunSpec& r : rt_.runs) {
      if (r.mode >= 0 && r.mode != mode_) continue;
      const uint32_t addr = (rt_.entry & 0xFF0000) | r.offset;
      const auto it = run_cycles_.find(addr);
      if (it == run_cycles_.end()) fail(r.line, "the run table names " + hex24(addr) + ", which this body does not reach");
      if (charged_.count(addr)) fail(r.line, "run " + hex24(addr) + " is both in the run table and charged");
      if (it->second != r.cycles) {
        const Node& n = nodes_.at(addr);
        fail(n.stmt->line, "the run at " + hex24(addr) + " costs " + std::to_string(it->second) +
                               " cycles as written, but the listing's run table (line " + std::to_string(r.line) +
                               ") gives " + std::to_string(r.cycles));
      }
    }
  }

  std::string ea(const Node& n, bool write, bool page_cycle) const {
    const uint32_t v = n.operand;
    if (page_cycle && n.op.mode != AsmMode::AbsX && n.op.mode != AsmMode::AbsY && n.op.mode != AsmMode::DpIndY)
      fail(n.stmt->line, "@page_cycle belongs to an indexed load (abs,X, abs,Y or (dp),Y)");
    if (page_cycle && write) fail(n.stmt->line, "@page_cycle belongs to a load");
    const std::string idx = write ? "_w" : page_cycle ? "_pc" : "";
    switch (n.op.mode) {
      case AsmMode::Dp: return "b.dp(" + hex(v, 2) + ")";
      case AsmMode::DpX: return "b.dpx(" + hex(v, 2) + ")";
      case AsmMode::DpY: return "b.dpy(" + hex(v, 2) + ")";
      case AsmMode::Sr: return "b.sr(" + hex(v, 2) + ")";
      case AsmMode::DpInd: return "b.ind(" + hex(v, 2) + ")";
      case AsmMode::DpIndX: return "b.indx(" + hex(v, 2) + ")";
      case AsmMode::DpIndY: return "b.indy" + idx + "(" + hex(v, 2) + ")";
      case AsmMode::DpIndL: return "b.indl(" + hex(v, 2) + ")";
      case AsmMode::DpIndLY: return "b.indly(" + hex(v, 2) + ")";
      case AsmMode::SrIndY: return "b.sry(" + hex(v, 2) + ")";
      case AsmMode::Abs: return "b.abs(" + hex(v, 4) + ")";
      case AsmMode::AbsX: return "b.absx" + idx + "(" + hex(v, 4) + ")";
      case AsmMode::AbsY: return "b.absy" + idx + "(" + hex(v, 4) + ")";
      case AsmMode::Long: return "b.lng(" + hex(v, 6) + ")";
      case AsmMode::LongX: return "b.lngx(" + hex(v, 6) + ")";
      default: fail(n.stmt->line, "no data address in `" + n.stmt->text + "`");
    }
  }

  std::string known_list(const Node& n) const {
    std::string s;
    for (uint32_t t : n.known_targets) s += (s.empty() ? "" : ", ") + hex(t, 6);
    return s;
  }

  // @fixed: the targets in table order, and entry X/2 of them for an even X
  // inside the list; any other X reads the table as the instruction does.
  std::string fixed_table(const Node& n) const {
    return "static constexpr uint32_t fixed_targets_[] = {" + known_list(n) + "};";
  }
  std::string fixed_target(const Node& n) const {
    return "((st->x & 1) == 0 && st->x < " + hex(static_cast<uint32_t>(2 * n.known_targets.size()), 4) +
           " ? fixed_targets_[st->x >> 1] : b.table_target(" + hex(n.operand, 4) + "))";
  }

  // The kit calls of one instruction, on one line.
  std::string instruction(const Node& n, bool& uses_hooks) const {
    const std::string m = n.op.mnemonic;
    const Stmt& s = *n.stmt;
    const auto note = [&](const char* k) -> const std::string* {
      const auto it = s.notes.find(k);
      return it == s.notes.end() ? nullptr : &it->second;
    };
    std::string o;

    // Hook sites that act before the instruction, or replace its immediate.
    std::string imm_hook;
    if (const std::string* h = note("hook")) {
      uses_hooks = true;
      const size_t open = h->find('(');
      if (open == std::string::npos) {
        if (n.op.mode != AsmMode::Imm) fail(s.line, "@hook=Name replaces an immediate; write @hook=Name(A) for a register");
        imm_hook = *h;
      } else {
        if (h->back() != ')') fail(s.line, "write @hook=Name(A), Name(X), Name(Y), Name() or Name(number)");
        const std::string name = h->substr(0, open), arg = h->substr(open + 1, h->size() - open - 2);
        if (arg.find(',') != std::string::npos) {
          // Name(R,more...): the register R becomes Name(st, R, more...), each
          // further argument a register, a direct-page word ($NN) or a
          // stack-relative word (S+$NN), read without a cycle of its own.
          std::vector<std::string> args;
          for (size_t from = 0;;) {
            const size_t comma = arg.find(',', from);
            args.push_back(arg.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
            if (comma == std::string::npos) break;
            from = comma + 1;
          }
          const auto reg_of = [](const std::string& r) -> std::string {
            return r == "A" ? "st->a" : r == "X" ? "st->x" : r == "Y" ? "st->y" : "";
          };
          const std::string dest = reg_of(args[0]);
          if (dest.empty()) fail(s.line, "write @hook=Name(A,...): the first argument is the register the result goes to");
          std::string call = "qel1_site::" + name + "(st, " + dest;
          for (size_t k = 1; k < args.size(); ++k) {
            const std::string& w = args[k];
            const bool stack = w.rfind("S+$", 0) == 0;
            const std::string digits = stack ? w.substr(3) : (w.rfind('$', 0) == 0 ? w.substr(1) : "");
            if (!reg_of(w).empty()) {
              call += ", " + reg_of(w);
            } else if (digits.size() == 2 && digits.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos) {
              const std::string off = "0x" + digits;
              call += stack ? ", b.rd16(b.sr(" + off + "))"
                            : ", b.rd16(kit::Bank0Ea{static_cast<uint16_t>(st->d + " + off + ")})";
            } else {
              fail(s.line, "a hook's further argument is A, X, Y, a direct-page word $NN or a stack word S+$NN");
            }
          }
          o += dest + " = " + call + "); ";
        } else if (arg == "A" || arg == "X" || arg == "Y") {
          const std::string reg = arg == "A" ? "st->a" : arg == "X" ? "st->x" : "st->y";
          o += reg + " = qel1_site::" + name + "(st, " + reg + "); ";
        } else if (arg.empty()) {
          o += "qel1_site::" + name + "(st); ";
        } else {
          o += "qel1_site::" + name + "(st, " + arg + "); ";
        }
      }
    }
    // A register hook that also sets N and Z from the new value, at the
    // register's width, for the instruction that tests them.
    if (const std::string* hn = note("hook_nz")) {
      uses_hooks = true;
      const size_t open = hn->find('(');
      const char r = (*hn)[open + 1];
      const std::string reg = r == 'A' ? "st->a" : r == 'X' ? "st->x" : "st->y";
      const bool wide = r == 'A' ? !n.in.m8 : !n.in.x8;
      o += reg + " = qel1_site::" + hn->substr(0, open) + "(st, " + reg + "); b.set_nz(" + reg + ", " +
           (wide ? "true" : "false") + "); ";
    }
    if (note("hook_branch")) uses_hooks = true;
    // A hook that chooses where to go before the instruction: 0 runs it.
    if (const std::string* hs = note("hook_switch")) {
      uses_hooks = true;
      o += "{ const uint32_t hook_r_ = qel1_site::" + hs->substr(0, hs->find(':')) + "(st);";
      for (size_t k = 0; k < n.switch_targets.size(); ++k) {
        const bool last = k + 1 == n.switch_targets.size();
        const std::string go = n.switch_dests[k] == Dest::Local ? "goto " + label_of(n.switch_targets[k]) + ";"
                                                                : "TAIL(" + hex(n.switch_targets[k], 6) + ");";
        o += std::string(" ") + (k ? "else " : "") + "if (hook_r_ " + (last ? ">= " : "== ") + std::to_string(k + 1) +
             ") { " + go + " }";
      }
      o += " } ";
    }

    // An index past the table's end reads no target.
    if (n.has_bound) o += "if (st->x >= " + hex(n.bound_limit, 4) + ") goto " + label_of(n.bound_target) + "; ";

    const uint32_t site = n.addr;
    const auto mem = memory_ops().find(m);
    if (mem != memory_ops().end()) {
      if (n.op.mode == AsmMode::Imm) {
        std::string value = hex(n.operand, n.len == 2 ? 2 : 4);
        if (!imm_hook.empty()) value = "qel1_site::" + imm_hook + "(st, " + value + ")";
        o += "b." + (m == "AND" ? std::string("and") : mem->second) + "_imm(" + value + ");";
      } else if (n.op.mode == AsmMode::Acc) {
        o += "b." + mem->second + "_a();";
      } else {
        o += "b." + mem->second + "(" + ea(n, writes_memory(m), note("page_cycle") != nullptr) + ");";
      }
    } else if (!imm_hook.empty()) {
      fail(s.line, "@hook=Name replaces the immediate of a load, store or arithmetic instruction");
    } else if (note("page_cycle")) {
      fail(s.line, "@page_cycle belongs to an indexed load");
    } else if (implied_calls().count(m)) {
      o += implied_calls().at(m);
    } else if (m == "REP" || m == "SEP") {
      o += "b." + std::string(m == "REP" ? "rep" : "sep") + "(" + hex(n.operand, 2) + ");";
    } else if (m == "PEA") {
      o += "b.pea(" + hex(n.operand, 4) + ");";
    } else if (m == "PEI") {
      o += "b.pei(" + hex(n.operand, 2) + ");";
    } else if (m == "PER") {
      o += "b.per(" + hex(n.target & 0xFFFF, 4) + ");";
    } else if (m == "MVN" || m == "MVP") {
      // One repetition per byte, 7 cycles each; the run counts the first.
      o += "while (b." + std::string(m == "MVN" ? "mvn" : "mvp") + "_step(" + hex(n.operand & 0xFF, 2) + ", " +
           hex(n.operand >> 8, 2) + ")) b.extra_cycles(7);";
    } else if (n.flow == Flow::Branch) {
      o += std::string("if (") + branch_test(m) + ") { b.branch_taken(); " +
           (n.target_dest == Dest::Local ? "goto " + label_of(n.target) + ";" : "TAIL(" + hex(n.target, 6) + ");") + " }";
    } else if (n.flow == Flow::Jump) {
      o += n.target_dest == Dest::Local ? "goto " + label_of(n.target) + ";" : "TAIL(" + hex(n.target, 6) + ");";
    } else if (n.flow == Flow::Call && n.local_call) {
      // A local subroutine: its body for the call's widths, entered directly.
      const std::string callee = local_name(n.target) + "_" + mode_name(mode_of(n.in));
      const std::string call = m == "JSL" ? "b.jsl_local(" + hex(site, 6) + ", " + hex(n.target, 6) + ", " + callee + ")"
                                          : "b.jsr_local(" + hex(site, 6) + ", " + callee + ")";
      if (const std::string* hc = note("hook_close")) {
        uses_hooks = true;
        o += "{ const uint32_t body_r_ = " + call + "; qel1_site::" + *hc + "(st, body_r_); if (body_r_) return b.unwind(body_r_); }";
      } else {
        o += "CALL_LOCAL(" + call + ");";
      }
    } else if (n.flow == Flow::Call && note("hook_close")) {
      // The closing hook runs whatever the callee returned: after a return,
      // before an unwind (a yield inside the callee included) is passed up.
      uses_hooks = true;
      o += "{ static ::kit::SiteCache site_cache_; const uint32_t body_r_ = ";
      if (m == "JSL") o += "b.jsl(" + hex(site, 6) + ", " + hex(n.target, 6) + ", &site_cache_);";
      else o += "b.jsr(" + hex(site, 6) + ", " + hex(n.target & 0xFFFF, 4) + ", &site_cache_);";
      o += " qel1_site::" + *note("hook_close") + "(st, body_r_); if (body_r_) return b.unwind(body_r_); }";
    } else if (n.flow == Flow::Call) {
      if (m == "JSL") o += "CALL_JSL(" + hex(site, 6) + ", " + hex(n.target, 6) + ");";
      else o += "CALL_JSR(" + hex(site, 6) + ", " + hex(n.target & 0xFFFF, 4) + ");";
    } else if (n.flow == Flow::ComputedCall && n.pushed_return) {
      const std::string target = "b.indirect_long_target(" + hex(n.operand, 4) + ")";
      if (n.any_target) o += "CALL_PUSHED_LONG(" + hex(site, 6) + ", " + target + ", 0);";
      else o += "CALL_PUSHED_LONG(" + hex(site, 6) + ", " + target + ", " + known_list(n) + ");";
    } else if (n.flow == Flow::ComputedCall && n.fixed) {
      o += "{ " + fixed_table(n) + " CALL_JSR_COMPUTED(" + hex(site, 6) + ", " + fixed_target(n) + ", " + known_list(n) + "); }";
    } else if (n.flow == Flow::ComputedCall) {
      if (n.any_target) {
        o += "CALL_JSR_INDEXED(" + hex(site, 6) + ", " + hex(n.operand, 4) + ");";
      } else {
        o += "CALL_JSR_COMPUTED(" + hex(site, 6) + ", b.table_target(" + hex(n.operand, 4) + "), " + known_list(n) + ");";
      }
    } else if (n.flow == Flow::ComputedJump && n.fixed) {
      o += "{ " + fixed_table(n) + " JUMP_COMPUTED(" + hex(site, 6) + ", " + fixed_target(n) + ", " + known_list(n) + "); }";
    } else if (n.flow == Flow::ComputedJump) {
      std::string target;
      if (n.op.mode == AsmMode::AbsIndX) target = "b.table_target(" + hex(n.operand, 4) + ")";
      else if (n.op.mode == AsmMode::AbsInd) target = "b.indirect_target(" + hex(n.operand, 4) + ")";
      else target = "b.indirect_long_target(" + hex(n.operand, 4) + ")";
      if (n.any_target) o += "return b.computed_jump(" + hex(site, 6) + ", " + target + ", nullptr, 0);";
      else o += "JUMP_COMPUTED(" + hex(site, 6) + ", " + target + ", " + known_list(n) + ");";
    } else if (n.flow == Flow::Return) {
      if (m == "RTS") o += "return b.rts(" + hex(site, 6) + ");";
      else if (m == "RTL") o += "return b.rtl(" + hex(site, 6) + ");";
      else o += "return b.rti();";
    } else if (m == "WAI") {
      o += "WAI(" + hex((site & 0xFF0000) | ((site + 1) & 0xFFFF), 6) + ");";
      if (n.flow == Flow::Idle) o += " return b.leave(0);";
    } else {
      fail(s.line, "no body form for `" + s.text + "`");
    }
    if (const std::string* ha = note("hook_after")) {
      uses_hooks = true;
      const size_t open = ha->find('(');
      const std::string arg = open == std::string::npos ? "" : ha->substr(open + 1, ha->size() - open - 2);
      if (open != std::string::npos && ha->back() == ')' && arg.empty()) {
        o += " qel1_site::" + ha->substr(0, open) + "(st);";
      } else {
        if (open == std::string::npos || ha->back() != ')' || (arg != "A" && arg != "X" && arg != "Y"))
          fail(s.line, "write @hook_after=Name(A), Name(X), Name(Y) or, after a call, Name()");
        const std::string reg = arg == "A" ? "st->a" : arg == "X" ? "st->x" : "st->y";
        o += " " + reg + " = qel1_site::" + ha->substr(0, open) + "(st, " + reg + ");";
      }
    }
    if (n.has_hook_branch) {
      const std::string& hb = s.notes.at("hook_branch");
      o += " if (qel1_site::" + hb.substr(0, hb.find(':')) + "(st) != 0) goto " + label_of(n.hook_target) + ";";
    }
    return o;
  }
};

std::string modes_flags(int modes) {
  std::string s;
  for (int m = 0; m < kModeCount; ++m) s += std::string(", ") + ((modes >> m) & 1 ? "1" : "0");
  return s;
}

}  // namespace

Output generate(const Listing& l, const GenOptions& opt) {
  Output out;
  Writer cpp(opt.cpp_file);
  cpp.put("// Generated by qel_bodygen from " + l.path + "; do not edit.\n");
  std::string bodies;
  bool uses_hooks = false;
  // The bounded transfers by site: the first routine that reaches each, its
  // entry, the bound, the label and the transfer's cycles.
  std::map<uint32_t, std::tuple<std::string, uint32_t, uint32_t, uint32_t, int>> bound_sites;
  const auto note_bound_sites = [&](const Routine& rt, int m, const std::map<uint32_t, Node>& nodes) {
    for (const auto& [a, n] : nodes) {
      if (!n.has_bound) continue;
      const auto [it, added] = bound_sites.emplace(a, std::make_tuple(rt.name, rt.entry, n.bound_limit, n.bound_target, n.cycles));
      if (!added && std::get<4>(it->second) != n.cycles)
        l.fail(n.stmt->line, "the bounded transfer costs " + std::to_string(n.cycles) + " cycles in " + rt.name + " (" +
                                 mode_name(m) + ") and " + std::to_string(std::get<4>(it->second)) + " elsewhere");
    }
  };
  // Local subroutines: a body for each mode a call reaches one with, made
  // once every call is known; each call's widths after it are held to the
  // widths its callee returns with.
  const std::set<uint32_t> locals = local_entries(l);
  struct LocalCall {
    uint32_t target;
    int mode;
    int line;
    Widths after;
  };
  std::vector<LocalCall> local_calls;
  std::set<std::pair<uint32_t, int>> local_bodies;
  std::deque<std::pair<uint32_t, int>> local_work;
  const auto note_local_calls = [&](const std::map<uint32_t, Node>& nodes) {
    for (const auto& [a, n] : nodes) {
      if (!n.local_call) continue;
      local_calls.push_back({n.target, mode_of(n.in), n.stmt->line, n.out});
      if (local_bodies.insert({n.target, mode_of(n.in)}).second) local_work.emplace_back(n.target, mode_of(n.in));
    }
  };
  for (const Routine& rt : l.routines) {
    const std::string args = rt.name + ", " + hex(rt.entry, 6) + modes_flags(rt.modes) + ")\n";
    out.routines_inc += "QEL_ROUTINE(" + args;
    out.routine_rows_inc += "QEL_TEST_ROUTINE_ROW(" + args;
    if (rt.modes == 0) l.fail(rt.line, rt.name + " names no body mode");
    std::map<int, Emitted> per_mode;
    for (int m = 0; m < kModeCount; ++m) {
      if (!(rt.modes & (1 << m))) continue;
      Follower f(l, rt, m, locals);
      f.run();
      note_bound_sites(rt, m, f.nodes);
      note_local_calls(f.nodes);
      per_mode[m] = BodyWriter(l, rt, m, f.nodes).write();
      uses_hooks = uses_hooks || per_mode[m].uses_hooks;
      for (const std::string& r : per_mode[m].runs)
        out.runs_inc += "QEL_BODY_RUN(" + rt.name + ", " + mode_name(m) + ", " + r + ")\n";
    }
    // Modes whose bodies read the same share one function.
    std::vector<int> done;
    for (const auto& [m, e] : per_mode) {
      if (std::find(done.begin(), done.end(), m) != done.end()) continue;
      std::vector<int> same;
      for (const auto& [m2, e2] : per_mode) {
        if (e2.code == e.code) same.push_back(m2);
      }
      done.insert(done.end(), same.begin(), same.end());
      if (same.size() == 1) {
        bodies += "\nuint32_t " + rt.name + "_" + mode_name(m) + "(CpuState* st) {\n";
        bodies += "  BODY(\"" + rt.name + "_" + mode_name(m) + "\", " + hex(rt.entry, 6) + ");\n";
        bodies += e.code + "}\n";
      } else {
        const std::string helper = rt.name + "_" + mode_name(m) + "_shared";
        bodies += "\nstatic uint32_t " + helper + "(CpuState* st, const char* name) {\n";
        bodies += "  BODY(name, " + hex(rt.entry, 6) + ");\n";
        bodies += e.code + "}\n";
        for (int m2 : same) {
          bodies += "uint32_t " + rt.name + "_" + mode_name(m2) + "(CpuState* st) { return " + helper + "(st, \"" +
                    rt.name + "_" + mode_name(m2) + "\"); }\n";
        }
      }
    }
  }
  // The local subroutines' bodies, static to this file and declared ahead
  // of every body that calls them.
  std::string local_declarations;
  std::map<std::pair<uint32_t, int>, std::vector<std::pair<int, Widths>>> local_returns;  // line, widths of each RTS/RTL
  while (!local_work.empty()) {
    const auto [entry, m] = local_work.front();
    local_work.pop_front();
    Routine rt;
    rt.name = local_name(entry);
    rt.entry = entry;
    rt.modes = 1 << m;
    const Stmt* first = l.find(entry) != nullptr ? l.find(entry) : l.covering(entry);
    rt.line = first->line;
    Follower f(l, rt, m, locals);
    f.run();
    note_bound_sites(rt, m, f.nodes);
    note_local_calls(f.nodes);
    for (const auto& [a, n] : f.nodes) {
      const std::string mn = n.op.mnemonic;
      if (mn == "RTS" || mn == "RTL") local_returns[{entry, m}].emplace_back(n.stmt->line, n.in);
    }
    const Emitted e = BodyWriter(l, rt, m, f.nodes, true).write();
    uses_hooks = uses_hooks || e.uses_hooks;
    for (const std::string& r : e.runs) out.runs_inc += "QEL_BODY_RUN(" + rt.name + ", " + mode_name(m) + ", " + r + ")\n";
    const std::string name = rt.name + "_" + mode_name(m);
    local_declarations += "static uint32_t " + name + "(CpuState* st);\n";
    bodies += "\nstatic uint32_t " + name + "(CpuState* st) {\n";
    bodies += "  LOCAL_BODY(\"" + name + "\", " + hex(entry, 6) + ");\n";
    bodies += e.code + "}\n";
  }
  for (const LocalCall& c : local_calls) {
    for (const auto& [line, w] : local_returns[{c.target, c.mode}]) {
      if (w.m8 == c.after.m8 && w.x8 == c.after.x8) continue;
      l.fail(c.line, "the local subroutine at " + hex24(c.target) + " returns with " + widths_name(w) + " (line " +
                         std::to_string(line) + "), but the call goes on with " + widths_name(c.after) +
                         "; say the widths after the call with @flags=MxXy");
    }
  }
  cpp.put("#include <cstdint>\n\n#include \"game/routines.h\"\n#include \"runtime/body_kit.h\"\n");
  if (uses_hooks) cpp.put("#include \"host/ws_hook_sites.h\"\n");
  // A second build of routines of the same names (the variant program's)
  // keeps its bodies apart in a namespace of its own.
  if (!opt.name_space.empty()) cpp.put("\nnamespace " + opt.name_space + " {\n");
  cpp.put("\n// The bodies, declared from the listing's own routine list.\n");
  cpp.put("#define QEL_ROUTINE(name, address, m0x0, m0x1, m1x0, m1x1) \\\n"
          "  QEL_DECLARE(name, M0X0, m0x0) QEL_DECLARE(name, M0X1, m0x1) QEL_DECLARE(name, M1X0, m1x0) QEL_DECLARE(name, M1X1, m1x1)\n");
  cpp.put("#include \"" + opt.routines_file + "\"\n#undef QEL_ROUTINE\n");
  if (!local_declarations.empty()) cpp.put("\n// The local subroutines, called directly by the bodies of this listing.\n" + local_declarations);
  // Bodies: each line of generated code outside a listing's #line stretch
  // is put back under the generated file's name.
  std::istringstream in(bodies);
  std::string line;
  bool in_listing = false;
  while (std::getline(in, line)) {
    if (line.rfind("#line ", 0) == 0) {
      cpp.put(line + "\n");
      in_listing = true;
      continue;
    }
    const bool ours = line.empty() || line.rfind("uint32_t ", 0) == 0 || line.rfind("static uint32_t ", 0) == 0 ||
                      line.rfind("  BODY(", 0) == 0 || line.rfind("  LOCAL_BODY(", 0) == 0 || line == "}";
    if (ours && in_listing) {
      cpp.back_to_file();
      in_listing = false;
    }
    cpp.put(line + "\n");
  }
  if (!opt.name_space.empty()) cpp.put("\n}  // namespace " + opt.name_space + "\n");
  out.cpp = cpp.text;

  // The bounded transfers: at each, an X at or above the bound goes to the
  // label, and the body has charged the transfer's own cycles (it ends its
  // run) and nothing else.
  std::string& bs = out.bound_sites_inc;
  bs += "// Generated by qel_bodygen from " + l.path + "; do not edit.\n";
  bs += "// QEL_BOUND_SITE(routine, entry, site, bound, label, cycles)\n";
  for (const auto& [site, b] : bound_sites) {
    const auto& [name, entry, bound, label, cycles] = b;
    bs += "QEL_BOUND_SITE(" + name + ", " + hex(entry, 6) + ", " + hex(site, 6) + ", " + hex(bound, 4) + ", " +
          hex(label, 6) + ", " + std::to_string(cycles) + ")\n";
  }

  // The declarations, for code that names the bodies (a family's tests):
  // they change only when a routine's name or modes do.
  std::string& d = out.bodies_h;
  d += "// Generated by qel_bodygen from " + l.path + "; do not edit.\n#pragma once\n\n";
  d += "#include <cstdint>\n\n#include \"runtime/dispatch.h\"\n\n";
  if (!opt.name_space.empty()) d += "namespace " + opt.name_space + " {\n\n";
  for (const Routine& rt : l.routines) {
    for (int m = 0; m < kModeCount; ++m) {
      if (rt.modes & (1 << m)) d += "uint32_t " + rt.name + "_" + mode_name(m) + "(CpuState* st);\n";
    }
    d += "uint32_t " + rt.name + "(CpuState* st);\n";
  }
  if (!opt.name_space.empty()) d += "\n}  // namespace " + opt.name_space + "\n";

  // The image for tests.
  std::string& h = out.image_h;
  h += "// Generated by qel_bodygen from " + l.path + "; do not edit.\n#pragma once\n\n";
  h += "#include \"testsupport/listing_image.h\"\n\nnamespace qel_listing {\nnamespace " + opt.family + "_data {\n";
  for (size_t i = 0; i < l.chunks.size(); ++i) {
    h += "inline constexpr uint8_t kBytes" + std::to_string(i) + "[] = {";
    for (size_t k = 0; k < l.chunks[i].bytes.size(); ++k) {
      if (k % 16 == 0) h += "\n    ";
      h += hex(l.chunks[i].bytes[k], 2) + ",";
    }
    h += "\n};\n";
  }
  h += "inline constexpr qel_test::ListingChunk kChunks[] = {\n";
  for (size_t i = 0; i < l.chunks.size(); ++i)
    h += "    {" + hex(l.chunks[i].address, 6) + ", kBytes" + std::to_string(i) + ", sizeof kBytes" + std::to_string(i) + "},\n";
  h += "};\ninline constexpr qel_test::ListingLabel kLabels[] = {\n";
  for (const auto& [name, addr] : l.labels) h += "    {\"" + name + "\", " + hex(addr, 6) + "},\n";
  for (const Routine& rt : l.routines) h += "    {\"" + rt.name + "\", " + hex(rt.entry, 6) + "},\n";
  h += "};\n";
  size_t list_number = 0;
  for (const auto& [name, addresses] : l.target_lists) {
    h += "inline constexpr uint32_t kTargets" + std::to_string(list_number++) + "[] = {";
    for (size_t k = 0; k < addresses.size(); ++k) h += std::string(k % 8 == 0 ? "\n    " : " ") + hex(addresses[k], 6) + ",";
    h += "\n};\n";
  }
  std::string lists = "nullptr, 0";
  if (!l.target_lists.empty()) {
    h += "inline constexpr qel_test::ListingTargets kTargetLists[] = {\n";
    list_number = 0;
    for (const auto& [name, addresses] : l.target_lists) {
      const std::string array = "kTargets" + std::to_string(list_number++);
      h += "    {\"" + name + "\", " + array + ", std::size(" + array + ")},\n";
    }
    h += "};\n";
    lists = opt.family + "_data::kTargetLists, std::size(" + opt.family + "_data::kTargetLists)";
  }
  h += "}  // namespace " + opt.family + "_data\n\n";
  h += "inline constexpr qel_test::ListingImage " + opt.family + "{" + c_string(l.path) + ", " + opt.family +
       "_data::kChunks, std::size(" + opt.family + "_data::kChunks), " + opt.family + "_data::kLabels, std::size(" +
       opt.family + "_data::kLabels), " + lists + "};\n\n}  // namespace qel_listing\n";
  return out;
}

}  // namespace bodygen
