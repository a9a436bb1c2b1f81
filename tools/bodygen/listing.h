// A guest listing as the body generator reads it: the assembled statements
// of one routine family with their marks and annotations, and the routines
// declared in it.
//
// The notation is the assembler's (tools/asm816/asm816.h) with these
// additions (docs/bodies.md has the whole guide):
//
//   .routine NAME $BB:HHHH M0X0 [M0X1 M1X0 M1X1]   a routine, its entry, its bodies
//   .interpreted_in_scheduler "why"                 (for the routine above)
//   .runs [MODE] $HHHH 40, $HHHH 18 ...             the listing's run table: asserted
//   .charge $HHHH 30 "why"                          a run charged other than its instructions
//   .given                                          what follows is as the original game has it
//   .recon "why"                                    what follows is reconstructed
//   .targets NAME $BB:HHHH, ...                     a list of computed-transfer targets
//   .external $BB:HHHH "what"                       a transfer target outside this listing
//
// and, after an instruction, notes introduced by `@`:
//
//   @targets=NAME | targets=$BB:HHHH,... | targets=none    computed transfer targets
//   @fixed             (with a target list, on JMP/JSR (abs,X)) the list is the table, in
//                      order: the body takes entry X/2 without reading the image
//   @inline=N          N argument bytes follow the call
//   @flags=M1X0        the widths after this instruction (after PLP or a call)
//   @idle              WAI: outside the scheduler the body returns here
//   @restart="why"     at the head of a wait loop whose address is not known: a frame
//                      deadline there undoes the routine's PHP and yields at its entry
//   @hook=Name | hook=Name(A) | hook=Name(0) | hook_branch=Name:label
//   @page_cycle="why"  an indexed load that pays the page-crossing cycle
//   @differs="why"     a deliberate difference from the interpreter
//   @given | @recon="why"   the mark of this one statement
//   @code              on `db`: bytes that run as code, decoded per body widths
//
// A statement that begins with its address (`$80:C0CA LDA $4C`) says the
// original game has that address; `assert` only checks the layout. A JSR or
// JSL to code of the listing that is no routine's entry calls a local
// subroutine: a body of its own, entered directly, with no dispatch record.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace bodygen {

// A failure with its place: "path:line: message".
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Mark { None, Given, Recon };

// Body modes: bit 0 M0X0, bit 1 M0X1, bit 2 M1X0, bit 3 M1X1 (the dispatch
// table's order).
constexpr int kModeCount = 4;
inline const char* mode_name(int mode) {
  static const char* const names[kModeCount] = {"M0X0", "M0X1", "M1X0", "M1X1"};
  return names[mode];
}
inline bool mode_m8(int mode) { return (mode & 2) != 0; }
inline bool mode_x8(int mode) { return (mode & 1) != 0; }

struct Stmt {
  int line = 0;
  uint32_t address = 0;
  uint32_t size = 0;
  bool data = false;
  bool written = false;  // began with its address: a known address
  bool pinned = false;   // its address is known (written, a routine's entry, or continuing given code)
  // What runs on from it into the next address: the CPU, after an
  // instruction that neither jumps nor returns; a table, from data into
  // more data; a call, over its inline argument bytes.
  bool runs_on = false;
  Mark mark = Mark::None;
  std::string reason;  // of a reconstruction
  std::string text;
  std::map<std::string, std::string> notes;  // key -> value ("" for a bare flag)
  std::vector<uint8_t> bytes;
};

struct RunSpec {
  uint16_t offset;  // in the routine's bank
  uint32_t cycles;
  int line;
  int mode;  // the body mode it is given for; -1 for every mode
};

struct ChargeSpec {
  uint16_t offset;
  uint32_t cycles;
  std::string reason;
  int line;
};

struct Routine {
  std::string name;
  uint32_t entry = 0;
  int modes = 0;  // bit per mode
  int line = 0;
  bool interpreted_in_scheduler = false;
  std::string scheduler_reason;
  std::vector<RunSpec> runs;
  std::vector<ChargeSpec> charges;
};

struct Chunk {
  uint32_t address;
  std::vector<uint8_t> bytes;
};

struct Listing {
  std::string path;  // as messages and #line show it
  std::vector<Stmt> stmts;
  std::map<uint32_t, size_t> at;  // statement index by address (instructions and data)
  std::map<std::string, uint32_t> labels;
  std::vector<Routine> routines;
  std::map<std::string, std::vector<uint32_t>> target_lists;
  std::map<uint32_t, std::string> externals;
  std::vector<Chunk> chunks;

  // The statement at a guest address, looking through the mirror of banks
  // $00-$3F in $80-$BF (offsets $8000 and up show the same ROM); null when
  // none begins there.
  const Stmt* find(uint32_t address) const;
  // The statement that covers `address` (begins at or before it).
  const Stmt* covering(uint32_t address) const;
  [[noreturn]] void fail(int line, const std::string& message) const;
};

Listing parse_listing(const std::string& path, const std::string& text);

// Whether `s` continues the given code of `before`, the statement written
// before it: `before` is given, ends where `s` begins and runs on into it
// (so that the reference's stream, by its own steps, reaches the address of
// `s`). A stream that ends with a jump or a return carries no address past
// its end: what follows begins a stream of its own.
bool continues(const Stmt& before, const Stmt& s);

// Helpers shared with the emitter.
std::string hex24(uint32_t a);
// The address in the other half of the mirrored banks ($00-$3F and $80-$BF,
// offsets $8000 and up); any other address itself.
uint32_t mirror_of(uint32_t address);
std::string trimmed(const std::string& s);  // without the blanks around it
std::vector<std::string> split_words(const std::string& s, bool commas = true);  // spaces (and commas); quotes kept together
uint32_t parse_address(const std::string& word, uint32_t bank_of_short, const std::string& what);

}  // namespace bodygen
