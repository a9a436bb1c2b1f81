// The generator refuses listings that contradict themselves or their run tables,
// naming the listing line: the build then fails there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/test_env.h"

namespace {

// Outcome of one generator run. The tests compare status with 0 only and search the output for
// messages, since a refusal has to be told by both.
struct Result {
  // The value pclose gives, which is a wait status and not the bare exit code: on Linux an exit
  // code of 1 shows up as 256. Compare it with 0 and nothing else, or decode it first. It is -1
  // when the command could not be started.
  int status;
  // Standard output and standard error of the generator together, in the order they came through
  // the pipe.
  std::string output;
};

// Writes the listing as bad.lst into a directory of its own, runs the generator on it through the
// shell and collects what it prints. No reference file is passed, so written addresses are not
// held to one here.
Result generate(const std::string& listing) {
  // Declared first so that the directory object outlives the child process: it goes out of scope
  // only after pclose has waited for the generator.
  qel_test::TempDir dir;
  {
    // The stream is a temporary and ends with this statement, which flushes and closes the file. A
    // named stream still open at popen could leave the generator reading an empty or cut listing.
    std::ofstream(dir.path() + "/bad.lst") << listing;
  }
  // The listing is named relative to --root, and the tests look for messages that begin with that
  // bare name, "bad.lst:", not with the directory. The 2>&1 is needed because popen hands over
  // only standard output, and diagnostics on standard error would be missing from the result.
  const std::string cmd = std::string(QEL1_BODYGEN_PATH) + " --listing bad.lst --root " + dir.path() + " --out " +
                          dir.path() + " --family t_bad --routines t_bad.routines.inc 2>&1";
  Result r{0, ""};
  FILE* p = popen(cmd.c_str(), "r");
  // A status of -1 fails the tests that expect acceptance, and the text "popen failed" holds no
  // listing line, so the tests that expect a refusal fail as well. A shell that cannot be started
  // is never counted as a refusal.
  if (p == nullptr) return {-1, "popen failed"};
  // One read takes at most 511 characters and the closing zero. A longer line arrives in pieces,
  // which appending joins again, so messages are not cut at the buffer size.
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) r.output += buf;
  // Called after the loop has read to the end of the output. Closing earlier could cut the
  // messages short or stop the generator while it is still writing.
  r.status = pclose(p);
  return r;
}

// The generator run with a file of the addresses the reference writes.
Result generate_held_to(const std::string& listing, const std::string& reference) {
  qel_test::TempDir dir;
  // Each stream is closed at the end of its statement, so both files are complete before the
  // command starts.
  std::ofstream(dir.path() + "/bad.lst") << listing;
  std::ofstream(dir.path() + "/reference.txt") << reference;
  // Differs from the plain run by --reference alone, so a listing that passes there and fails here
  // was refused because of the reference. The file is named without its directory, and complaints
  // about it are expected to begin with "reference.txt:".
  const std::string cmd = std::string(QEL1_BODYGEN_PATH) + " --listing bad.lst --root " + dir.path() + " --out " +
                          dir.path() + " --family t_bad --routines t_bad.routines.inc --reference reference.txt 2>&1";
  Result r{0, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {-1, "popen failed"};
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) r.output += buf;
  r.status = pclose(p);
  return r;
}

// The C++ file (or the file of another suffix) the generator writes for the
// one-listing family "t_hook" (listing hook.lst); empty when the generator
// refuses the listing.
std::string generated_hook_family(const std::string& listing, const std::string& suffix = ".cpp") {
  // Has to live until the generated file has been read back, because the output is written into
  // the same directory as the listing.
  qel_test::TempDir dir;
  std::ofstream(dir.path() + "/hook.lst") << listing;
  // Nothing captures the output here. With 2>&1 the diagnostics go to the test's own standard
  // output, where they explain an empty result.
  const std::string cmd = std::string(QEL1_BODYGEN_PATH) + " --listing hook.lst --root " + dir.path() + " --out " +
                          dir.path() + " --family t_hook --routines t_hook.routines.inc 2>&1";
  // Catches a refusal and also a command that could not be run. Both give the empty string, so
  // callers that go on to search the text check for emptiness first or print the text on failure.
  if (std::system(cmd.c_str()) != 0) return "";
  // The file name is the --family name with the suffix added: ".runs.inc" reads t_hook.runs.inc.
  // If the generator wrote no such file, the stream fails to open, nothing is copied and the
  // result is again empty.
  std::ifstream in(dir.path() + "/t_hook" + suffix);
  std::stringstream text;
  // Copies the file unchanged, line ends included, which the tests that compare a whole generated
  // file rely on.
  text << in.rdbuf();
  return text.str();
}

// One refused listing. The location and the message are both needed: a listing may be refused for
// another reason on the right line, or for the right reason on a wrong one.
struct Case {
  // Goes into the failure trace, as the rows have no other name.
  const char* what;
  const char* listing;
  const char* message;  // expected in the output, after "bad.lst:<line>: "
  // Counted from 1 by the line ends inside the listing text, not by the C++ source lines.
  // Statements parted by a semicolon share a line, and a literal continued in the source starts a
  // new line only if the part before it ended in \n.
  int line;
};

const Case kCases[] = {
    {"a filler instruction shifts a given address",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 LDA #$0001\n.recon \"filler\"\nNOP\n.given\n$80:9003 RTS\n",
     "lands at $80:9004, expected $80:9003", 7},
    {"a cycle total contradicts the run table",
     ".routine R $80:9000 M0X0\n.runs $9000 8\n.given\n$80:9000 LDA #$0001; STA $10\n RTS\n",
     "the run at $80:9000 costs 13 cycles as written, but the listing's run table (line 2) gives 8", 4},
    {"the run table names a run that does not begin",
     ".routine R $80:9000 M0X0\n.runs $9001 8\n.given\n$80:9000 LDA #$0001; RTS\n",
     "the run table names $80:9001, which this body does not reach", 2},
    {"an immediate of the wrong width",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 SEP #$20; LDA #$0001; RTS\n",
     "`LDA #$0001` is 3 bytes, but with M1X0 here the CPU reads it as 2", 3},
    {"PLP of flags the routine did not push",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 PLP; RTS\n", "PLP pulls flags this routine did not push", 3},
    {"a computed jump without its targets",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 JMP ($9100,X)\n", "a computed jump needs its targets", 3},
    {"a pushed-frame return on a jump that is not JML [abs]",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 JMP ($0030) @targets=none return=$80:9003\n$80:9003 RTS\n",
     "@return belongs to a JML [abs]", 3},
    {"a pushed-frame return in another bank",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 JML [$0030] @targets=none return=$81:9010\n",
     "the return point of @return lies in the routine's bank", 3},
    {"code that falls off the listing",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 INC $10\n", "falls off the listing at $80:9002", 3},
    {"a jump to nowhere", ".routine R $80:9000 M0X0\n.given\n$80:9000 JMP $9100\n",
     "the transfer to $80:9100 has no code in this listing", 3},
    {"a branch into the middle of an instruction",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 LDA #$1234; BNE $9001; RTS\n", "lands inside `LDA #$1234`", 3},
    {"a statement without a mark", ".routine R $80:9000 M0X0\n$80:9000 RTS\n", "no mark", 2},
    {"a reconstruction without its reason", ".routine R $80:9000 M0X0\n.recon\n$80:9000 RTS\n",
     "`.recon` needs its reason in quotes", 2},
    {"an unknown note", ".routine R $80:9000 M0X0\n.given\n$80:9000 RTS @fast\n", "unknown note `@fast`", 3},
    {"a routine reached with two widths",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 LDA $10; BEQ join; SEP #$20\njoin: RTS\n",
     "reached with M1X0", 4},
    {"a charge where no run begins",
     ".routine R $80:9000 M0X0\n.charge $9004 9 \"why\"\n.given\n$80:9000 LDA #$0001; STA $10; RTS\n",
     "`.charge` names $80:9004, where no run of this body begins", 2},
    {"a hook after an instruction that does not run on",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 LDA $10; BEQ $9004 @hook_after=SelectStreamX(A)\n$80:9004 RTS\n",
     "@hook_after belongs to an instruction that runs on into the next", 3},
    {"a procedure hook after an instruction that is not a call",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 INC $10 @hook_after=EndPlacedActorDispatch(); RTS\n",
     "@hook_after=Name() belongs to a call", 3},
    {"a flag-setting hook without its register",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 BMI $9002 @hook_nz=BiasCullX(); RTS\n",
     "write @hook_nz=Name(A), Name(X) or Name(Y)", 3},
    {"a flag-setting hook beside another register hook",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 BMI $9002 @hook_nz=BiasCullX(A) hook=SelectStreamX(A); RTS\n",
     "@hook and @hook_nz on one instruction", 3},
    {"a closing hook on an instruction that is not a call",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 INC $10 @hook_close=MarginProxyEndRender; RTS\n",
     "@hook_close belongs to a JSR or JSL", 3},
    {"a closing hook written as a procedure",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 JSR $9004 @hook_close=MarginProxyEndRender(); RTS\n$80:9004 RTS\n",
     "write @hook_close=Name", 3},
    {"a hook argument that is neither a register nor a word",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 LDA $10 @hook=PromoteOamSizeMask(A,$1234); RTS\n",
     "a hook's further argument is A, X, Y, a direct-page word $NN or a stack word S+$NN", 3},
    {"a hook with further arguments whose result goes nowhere",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 LDA $10 @hook=PromoteOamSizeMask($10,A); RTS\n",
     "the first argument is the register the result goes to", 3},
    {"a hook's choice that goes nowhere",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 RTS @hook_switch=AdvanceWideRowBuild:$80:9100\n",
     "the hook's transfer to $80:9100 has no code in this listing", 3},
    {"a hook's choice without targets",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 RTS @hook_switch=AdvanceWideRowBuild\n",
     "write @hook_switch=Name:target,target...", 3},
    {"a table bound on a direct call",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 JSR $9004 @bound=$0004:end\nend: RTS\n",
     "@bound belongs to a JSR (abs,X) or JMP (abs,X)", 3},
    {"a table bound without its label",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 JSR ($9100,X) @targets=none bound=$0004:gone\n RTS\n",
     "no label `gone`", 3},
    {"fixed targets on a jump through a pointer",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 JMP ($0030) @targets=$80:9000 fixed differs=\"why\"\n",
     "@fixed belongs to a JSR (abs,X) or JMP (abs,X)", 3},
    {"fixed targets without a list",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 JMP ($9100,X) @targets=none fixed differs=\"why\"\n",
     "@fixed needs the targets in table order", 3},
    {"fixed targets without the difference said",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 JMP ($9100,X) @targets=$80:9000 fixed\n",
     "@fixed reads no table where the interpreter reads the image: say why with @differs", 3},
    {"a restart that is no loop head",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 PHP; LDA $10 @restart=\"why\"\n PLP; RTS\n",
     "@restart belongs to the head of a loop", 3},
    {"a restart after a store",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 PHP; STZ $10\nwait: LDA $2140 @restart=\"why\"; BNE wait\n PLP; RTS\n",
     "`STZ $10` before the loop cannot be done again", 3},
    {"a restart whose flags are changed before they are saved",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 SEP #$20; PHP\nwait: LDA $2140 @restart=\"why\"; BNE wait\n PLP; RTS\n",
     "`SEP #$20` changes the flags before the PHP that saves them", 3},
    {"a restart whose routine saves no flags",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 NOP\nwait: LDA $2140 @restart=\"why\"; BNE wait\n RTS\n",
     "@restart: the routine saves no flags (PHP) before the loop", 4},
    {"a restart of a loop that writes",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 PHP\nwait: LDA $2140 @restart=\"why\"; STA $10; BNE wait\n PLP; RTS\n",
     "`STA $10` in the loop cannot be done again", 4},
    {"a restart without its reason",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 PHP\nwait: LDA $2140 @restart; BNE wait\n PLP; RTS\n",
     "`@restart` needs its reason", 4},
    {"code bytes that end inside an instruction of the body's widths",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 db $A9,$00 @code\n",
     "with M0X0 the instruction at $80:9000 runs past the @code bytes of line 3", 3},
    {"a code note on an instruction", ".routine R $80:9000 M0X0\n.given\n$80:9000 RTS @code\n",
     "@code belongs to `db` bytes that run as code", 3},
    {"a local subroutine also entered by a branch",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 JSR $9005; BRA $9005\n RTS\n",
     "control reaches $80:9005, the entry of a local subroutine (the target of a JSR or JSL of this listing), other "
     "than by a call", 3},
    {"a local subroutine also entered by falling into it",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 JSR $9004; NOP\n RTS\n", "the entry of a local subroutine", 3},
    {"a local subroutine that another routine jumps into",
     ".routine R $80:9000 M0X0\n.routine S $80:9010 M0X0\n.given\n$80:9000 JSR $9020; RTS\norg $80:9010\n"
     "$80:9010 JMP $9020\norg $80:9020\n INC $10; RTS\n",
     "S (M0X0): control reaches $80:9020, the entry of a local subroutine", 6},
    {"a local subroutine that jumps into another one",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 JSR $9010; JSR $9020; RTS\norg $80:9010\n JMP $9020\norg $80:9020\n"
     " RTS\n",
     "local_809010 (M0X0): control reaches $80:9020, the entry of a local subroutine", 5},
    {"a local subroutine among a computed jump's targets",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 JSR $9010; JMP ($9100,X) @targets=$80:9010\norg $80:9010\n RTS\n",
     "the computed transfer's target $80:9010 is the entry of a local subroutine", 3},
    {"a local subroutine that returns with other widths than the call goes on with",
     ".routine R $80:9000 M1X1\n.given\n$80:9000 JSR $9004; RTS\n REP #$30; RTS\n",
     "the local subroutine at $80:9004 returns with M0X0 (line 4), but the call goes on with M1X1", 3},
    {"a restart in a local subroutine",
     ".routine R $80:9000 M0X0\n.given\n$80:9000 JSR $9004; RTS\n PHP\nwait: LDA $2140 @restart=\"why\"; BNE wait\n"
     " PLP; RTS\n",
     "@restart yields at the entry, and a local subroutine's entry is no known address", 5},
};

TEST(GeneratorErrors, RefusesAndNamesTheLine) {
  for (const Case& c : kCases) {
    // Adds the row's description to any failure below, since all rows run through the same three
    // checks.
    SCOPED_TRACE(c.what);
    const Result r = generate(c.listing);
    // These are EXPECT checks, so a failing row is reported and the loop goes on to the remaining
    // ones.
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("bad.lst:" + std::to_string(c.line) + ": "), std::string::npos) << r.output;
    // Searched apart from the location, so the test doesn't require both to stand in one
    // diagnostic. Only a part of the message is given in each row, which leaves its surroundings
    // free to change.
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

// The counterpart to the refusals. Without it a generator that fails on every listing, or can't be
// started, would satisfy the status check above for the wrong reason.
TEST(GeneratorErrors, AcceptsTheSameListingsWhenRight) {
  // The listing whose run table was refused with 8, now with the total that its instructions give:
  // 3 + 4 + 6 = 13.
  const Result r = generate(".routine R $80:9000 M0X0\n.runs $9000 13\n.given\n$80:9000 LDA #$0001; STA $10; RTS\n");
  EXPECT_EQ(r.status, 0) << r.output;
}

// A given statement's written address must be one the reference writes, or
// continue given code from one without a gap: a given address pins a run
// where a body may yield and the interpreter resume from the player's image.
const char* const kReference =
    "# what the reference writes\n"
    "$80:9000\n"
    "$9010 in $80,$81,$C2   # a bare offset, written beside banks $80, $81 and $C2\n"
    "CODE_809020\n"
    "bank_80_9030\n"
    "Named_Routine\n";

TEST(GivenAddresses, AStrayGivenAddressIsRefused) {
  // Hides the Case of the enclosing namespace inside this test. It has no message field because
  // all refusals here are expected to carry the same wording.
  struct Case {
    const char* what;
    const char* listing;
    int line;  // 0: accepted
  };
  // Keep the stray address third: the check after the loop takes it as cases[2]. The rows follow a
  // chain: $80:9000 is in the reference, a one-byte NOP there leads to $9001 and another to $9002,
  // so both are vouched for. A jump, a return, a reconstructed stretch or a change between code
  // and table breaks the chain, while a call does not: JSL takes four bytes and its inline
  // arguments two, so $9006 still continues. A bare offset listed beside $81 also covers $01, but
  // one beside $C2 does not cover $42.
  const Case cases[] = {
      {"an address the reference writes", ".routine R $80:9000 M0X0\n.given\n$80:9000 RTS\n", 0},
      {"given code that runs on from it", ".routine R $80:9000 M0X0\n.given\n$80:9000 NOP\n$80:9001 NOP\n$80:9002 RTS\n", 0},
      {"a stray given address", ".routine R $80:9000 M0X0\n.given\n$80:9000 BRA $9004\norg $80:9004\n$80:9004 RTS\n", 5},
      {"given code without addresses runs on to a written one", ".routine R $80:9000 M0X0\n.given\n$80:9000 LDA $10\n NOP\n$80:9003 RTS\n", 0},
      {"given code after a jump is a stream of its own", ".routine R $80:9000 M0X0\n.given\n$80:9000 BRA $9003\n NOP\n$80:9003 RTS\n", 5},
      {"given code after a return is a stream of its own", ".routine R $80:9000 M0X0\n.given\n$80:9000 RTS\n$80:9001 RTS\n", 4},
      {"a call runs on over its arguments", ".routine R $80:9000 M0X0\n.given\n$80:9000 JSL $81:8000 @inline=2\n db $01, $02\n"
       "$80:9006 RTS\n.external $81:8000 \"a callee\"\n", 0},
      {"a table runs on", ".routine R $80:9020 M0X0\n.given\norg $80:9020\n$80:9020 RTS\norg $80:9000\n$80:9000 dw $0001\n"
       " dw $0002\n$80:9004 dw $0003\n", 0},
      {"code after a table is a stream of its own", ".routine R $80:9020 M0X0\n.given\norg $80:9020\n$80:9020 RTS\n"
       "org $80:9000\n$80:9000 dw $0001\n$80:9002 RTS\n", 7},
      {"a table after a return is a stream of its own", ".routine R $80:9000 M0X0\n.given\n$80:9000 RTS\n dw $0001\n"
       "$80:9003 dw $0002\n", 5},
      {"after a reconstructed stretch",
       ".routine R $80:9000 M0X0\n.given\n$80:9000 NOP\n.recon \"why\"\n NOP\n.given\n$80:9002 RTS\n", 7},
      {"a reconstructed statement carries no claim", ".routine R $80:9000 M0X0\n.given\n$80:9000 NOP\n"
       "$80:9001 RTS @recon=\"why\"\n", 0},
      {"the chain does not run through a stray address",
       ".routine R $80:9000 M0X0\n.given\n$80:9000 BRA $9004\norg $80:9004\n$80:9004 NOP\n$80:9005 RTS\n", 5},
      {"a bare offset in a bank it is written beside", ".routine R $81:9010 M0X0\n.given\n$81:9010 RTS\n", 0},
      {"a bare offset in another bank", ".routine R $80:9000 M0X0\n.given\n$80:9000 RTS\norg $82:9010\n$82:9010 RTS\n", 5},
      {"a bare offset in the mirror of its bank", ".routine R $80:9000 M0X0\n.given\n$80:9000 RTS\norg $01:9010\n$01:9010 RTS\n", 0},
      {"a bare offset in the bank its bank mirrors", ".routine R $80:9000 M0X0\n.given\n$80:9000 RTS\norg $42:9010\n$42:9010 RTS\n", 5},
      {"the mirror of a written address", ".routine R $00:9000 M0X0\n.given\n$00:9000 RTS\n", 0},
      {"an address carried by a routine name", ".routine R $80:9020 M0X0\n.routine S $80:9030 M0X0\n.given\n"
       "$80:9020 RTS\norg $80:9030\n$80:9030 RTS\n", 0},
      {"the entry of a routine the reference names", ".routine Named_Routine $80:9040 M0X0\n.given\n$80:9040 RTS\n", 0},
      {"a routine the reference does not name", ".routine Other $80:9040 M0X0\n.given\n$80:9040 RTS\n", 3},
      {"given data at a stray address", ".routine R $80:9000 M0X0\n.given\n$80:9000 RTS\norg $80:9050\n$80:9050 dw $1234\n", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row is held to the same reference text, so a change to it can turn several rows at
    // once. Row addresses such as $80:9004 and $80:9050 must stay out of it.
    const Result r = generate_held_to(c.listing, kReference);
    // Line numbers start at 1, which leaves 0 free to mean that the listing passes.
    if (c.line == 0) {
      EXPECT_EQ(r.status, 0) << r.output;
    } else {
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.output.find("bad.lst:" + std::to_string(c.line) + ": "), std::string::npos) << r.output;
      // Required of each refused row, so a listing turned down for a layout error on the same line
      // does not pass for a stray address.
      EXPECT_NE(r.output.find("is marked given, but the reference writes no such address"), std::string::npos) << r.output;
    }
  }
  // Without the file the same listing passes (the generator's own test
  // listings are not the reference's).
  EXPECT_EQ(generate(cases[2].listing).status, 0);
}

// A reconstructed statement that begins with its address pins a run just
// as a given one does: its address too must be one the reference writes or
// continue given code without a gap; `assert` checks the layout and pins
// nothing. Every such statement of a listing is named at once.
TEST(WrittenAddresses, AStrayReconstructedAddressIsRefused) {
  // Holds a list of lines in place of a single one, because these rows also test that several
  // stray addresses are reported in one run.
  struct Case {
    const char* what;
    const char* listing;
    // Complete for its row: the number of output lines is compared with its size, so a further
    // diagnostic fails the row just as a missing one does.
    std::vector<int> lines;  // refused lines; none: accepted
  };
  const Case cases[] = {
      {"a reconstructed return point after a reconstructed call",
       ".routine R $80:9000 M0X0\n.recon \"why\"\n$80:9000 JSR $9010\n$80:9003 RTS\norg $80:9010\n$80:9010 RTS\n", {4}},
      {"the same statement checked by `assert`",
       ".routine R $80:9000 M0X0\n.recon \"why\"\n$80:9000 JSR $9010\n         assert $80:9003; RTS\norg $80:9010\n"
       "$80:9010 RTS\n",
       {}},
      {"a reconstructed statement right after given code",
       ".routine R $80:9000 M0X0\n.given\n$80:9000 NOP\n.recon \"why\"\n$80:9001 RTS\n", {}},
      {"a reconstructed statement at an address the reference writes",
       ".routine R $80:9000 M0X0\n.recon \"why\"\n$80:9000 BRA $9010\norg $80:9010\n$80:9010 RTS\n", {}},
      {"reconstructed data at a stray address",
       ".routine R $80:9000 M0X0\n.recon \"why\"\n$80:9000 RTS\norg $80:9060\n$80:9060 dw $1234\n", {5}},
      {"a reconstructed branch target right after a given return",
       ".routine R $80:9000 M0X0\n.given\n$80:9000 LDA $10; BEQ skip\n RTS\n.recon \"why\"\nskip:\n$80:9005 INC $10\n"
       " RTS\n", {7}},
      {"a reconstructed statement after reconstructed code",
       ".routine R $80:9000 M0X0\n.given\n$80:9000 NOP\n.recon \"why\"\n NOP\n$80:9002 RTS\n", {6}},
      {"every stray address at once, given and reconstructed",
       ".routine R $80:9000 M0X0\n.recon \"why\"\n$80:9000 BRA $9004\norg $80:9004\n$80:9004 BRA $9008\n"
       "org $80:9008\n.given\n$80:9008 RTS\n",
       {5, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = generate_held_to(c.listing, kReference);
    // An accepted row is done once the status is checked. Its output is not counted, so the
    // generator may print something on success.
    if (c.lines.empty()) {
      EXPECT_EQ(r.status, 0) << r.output;
      continue;
    }
    EXPECT_NE(r.status, 0);
    for (const int line : c.lines) EXPECT_NE(r.output.find("bad.lst:" + std::to_string(line) + ": "), std::string::npos) << r.output;
    EXPECT_EQ(static_cast<size_t>(std::count(r.output.begin(), r.output.end(), '\n')), c.lines.size()) << r.output;
  }
  // The loop checks only locations and counts. The wording is checked once, on the first row,
  // which is run again for it.
  EXPECT_NE(generate_held_to(cases[0].listing, kReference)
                .output.find("$80:9003 begins a reconstructed statement, but the reference writes no such address"),
            std::string::npos);
  // The message must also offer the assert form of the address, the form that the second row shows
  // to be accepted.
  EXPECT_NE(generate_held_to(cases[0].listing, kReference).output.find("`assert $80:9003`"), std::string::npos);
}

// A routine's entry is a dispatch record and its bodies' first yield point:
// the reference must write it in some form, or name the routine, whether
// or not the listing writes the address on the entry's statement.
TEST(GivenAddresses, ARoutineTheReferenceDoesNotGiveIsRefused) {
  // Only the entry varies between rows, as the listing around it is built in the loop. The
  // expected result can be a plain bool because a refusal falls on the same line each time.
  struct Case {
    const char* what;
    const char* entry;  // the `.routine` line's name and address
    bool accepted;
  };
  // The last row depends on an example mark for $80:9050 that is added to the shared reference in
  // the loop. It separates an address merely mentioned from one that is vouched for.
  const Case cases[] = {
      {"an entry the reference writes with its bank", "R $80:9000", true},
      {"an entry at a bare offset in a bank it is written beside", "R $81:9010", true},
      {"an entry at a bare offset in another bank", "R $82:9010", false},
      {"an entry carried by a routine name", "R $80:9020", true},
      {"a routine the reference names", "Named_Routine $80:9040", true},
      {"a routine the reference neither names nor places", "Other $80:9040", false},
      {"an entry the reference gives only as an example", "R $80:9050", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string entry = c.entry;
    // Runs from the dollar sign to the end of the text: "R $82:9010" gives "$82:9010". A row must
    // therefore have nothing after its address.
    const std::string address = entry.substr(entry.find('$'));
    const Result r = generate_held_to(".recon \"why\"\n.routine " + entry + " M0X0\norg " + address + "\n         assert " +
                                          address + "; RTS\n",
                                      std::string(kReference) + "$80:9050 example\n");
    if (c.accepted) {
      EXPECT_EQ(r.status, 0) << r.output;
    } else {
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.output.find("bad.lst:2: routine " + entry.substr(0, entry.find(' ')) + " at " + address +
                              ": the reference writes no such address and names no such routine"),
                std::string::npos)
          << r.output;
    }
  }
}

TEST(GivenAddresses, AMalformedReferenceLineIsRefused) {
  // The second line has two offset digits where the form needs four. The first line already covers
  // the listing's only address, so the refusal has to come from reading the reference and not from
  // the listing.
  const Result r = generate_held_to(".routine R $80:9000 M0X0\n.given\n$80:9000 RTS\n", "$80:9000\n$80:90\n");
  EXPECT_NE(r.status, 0);
  // The location names the reference file with its own line count, as the error lies there and not
  // in bad.lst.
  EXPECT_NE(r.output.find("reference.txt:2: "), std::string::npos) << r.output;
}

// The reference's marks on an address: where it lies inside a statement
// (return, end, operand), an example that is no address of the image, and
// the instruction it names there. A `#` begins a comment except in `#$`.
TEST(GivenAddresses, ReferenceMarksAndInstructions) {
  // The listing is the same for all rows and the reference text changes, which is why the expected
  // line belongs to the reference.
  struct Case {
    const char* what;
    const char* reference;
    int line;  // the refused reference line; 0: accepted
  };
  const Case cases[] = {
      {"an inner mark still vouches", "$80:9000 return\n", 0},
      {"the three inner kinds", "$80:9000 end\n$80:9100 operand\n$80:9200 return # a call's last byte\n", 0},
      {"the variant's own address still vouches", "$80:9000 variant\n", 0},
      {"an instruction with an immediate and a comment", "$80:9000 = LDA #$2C40   # the kind-1 icon\n", 0},
      {"an instruction by its mnemonic", "$80:9000 = jsl\n", 0},
      {"an unknown kind", "$80:9000\n$80:9010 retrun\n", 2},
      {"a kind on a bare offset", "$80:9000\n$9010 end\n", 2},
      {"an instruction without one", "$80:9000\n$80:9010 =\n", 2},
      {"an instruction at a bare offset", "$80:9000\n$9010 = RTS\n", 2},
      {"a bare offset with its bank", "$80:9000\n$9010 in $81\n", 0},
      {"a bare offset with its banks", "$80:9000\n$9010 in $81, $C2 # beside both\n", 0},
      {"a bare offset without its banks", "$80:9000\n$9010\n", 2},
      {"a bare offset with no bank after `in`", "$80:9000\n$9010 in\n", 2},
      {"a bare offset with a malformed bank", "$80:9000\n$9010 in $8\n", 2},
      {"a bare offset with a bank and an offset", "$80:9000\n$9010 in $80:9010\n", 2},
      {"not a mnemonic", "$80:9000\n$80:9010 = LD #$12\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = generate_held_to(".routine R $80:9000 M0X0\n.given\n$80:9000 RTS\n", c.reference);
    if (c.line == 0) {
      EXPECT_EQ(r.status, 0) << r.output;
    } else {
      EXPECT_NE(r.status, 0);
      // The shared listing has three lines too, so the file name in the search text is what tells
      // a refused reference line from a refused listing line.
      EXPECT_NE(r.output.find("reference.txt:" + std::to_string(c.line) + ": "), std::string::npos) << r.output;
    }
  }
  // An example vouches for nothing: the given address is then stray.
  const Result example = generate_held_to(".routine R $80:9000 M0X0\n.given\n$80:9000 RTS\n", "$80:9000 example\n");
  EXPECT_NE(example.status, 0);
  EXPECT_NE(example.output.find("bad.lst:3: "), std::string::npos) << example.output;
}

// Hook sites call the host's wrappers with the native value.
TEST(GeneratorOutput, HookSitesCallTheWrappers) {
  // Covers three forms of hook in one listing: a bare name that changes an operand, a name with a
  // register that replaces its value, and a name with a constant that is called for its effect
  // only.
  const std::string cpp = generated_hook_family(
      ".routine R $80:9000 M0X0\n.given\n$80:9000 ADC #$0100 @hook=ExpandCullSpan; TAX @hook=SelectStreamX(A)\n"
      "INC $48 @hook=BeginWideRowBuild(0); RTS\n");
  // Stops the test here, because searches in an empty text would all fail and bury the real cause,
  // the refusal.
  ASSERT_FALSE(cpp.empty()) << "the generator refused the listing";
  EXPECT_NE(cpp.find("#include \"host/ws_hook_sites.h\""), std::string::npos);
  // The bare form wraps the operand: the immediate $0100 goes through the hook and ADC adds what
  // comes back.
  EXPECT_NE(cpp.find("b.adc_imm(qel1_site::ExpandCullSpan(st, 0x0100));"), std::string::npos);
  // The register is replaced ahead of the instruction, so TAX copies the new value of A. With the
  // order reversed X would keep the old one.
  EXPECT_NE(cpp.find("st->a = qel1_site::SelectStreamX(st, st->a); b.tax();"), std::string::npos);
  // The hook's result is not used and INC works on its direct-page word as usual. The 0 written in
  // the listing is passed on as the argument after the state.
  EXPECT_NE(cpp.find("qel1_site::BeginWideRowBuild(st, 0); b.inc(b.dp(0x48));"), std::string::npos);
  EXPECT_NE(cpp.find("#line 3 \"hook.lst\""), std::string::npos);
}

// A hook after an instruction replaces the register once it has run; a hook
// switch before an instruction goes to its first target on 1, to its last on
// anything larger (a tail transfer for another routine's entry), and runs the
// instruction on 0.
TEST(GeneratorOutput, HookAfterAndHookSwitch) {
  // ADC with a 16-bit immediate takes three bytes, which puts the label again at $9003. INC takes
  // two, so the RTL with the switch is at $9005. These are the numbers in the expected label and
  // return.
  const std::string cpp = generated_hook_family(
      ".routine R $80:9000 M0X0\n.routine S $80:9010 M0X0\n.given\n"
      "$80:9000 ADC #$0100 @hook_after=SelectStreamX(A)\nagain: INC $48\n"
      "RTL @hook_switch=AdvanceWideRowBuild:again,$80:9010\norg $80:9010\n$80:9010 RTL\n");
  ASSERT_FALSE(cpp.empty()) << "the generator refused the listing";
  // Here the call follows the addition, so the hook receives the sum. With a plain register hook
  // it would get A as it was before the ADC.
  EXPECT_NE(cpp.find("b.adc_imm(0x0100); st->a = qel1_site::SelectStreamX(st, st->a);"), std::string::npos) << cpp;
  // Searched as one string to pin the order of the parts. A result of 1 jumps back to again within
  // the body, 2 or more leaves for S at $80:9010, and 0 falls through to the RTL, which has to
  // come after the block.
  EXPECT_NE(cpp.find("{ const uint32_t hook_r_ = qel1_site::AdvanceWideRowBuild(st); if (hook_r_ == 1) { goto L_809003; } "
                     "else if (hook_r_ >= 2) { TAIL(0x809010); } } return b.rtl(0x809005);"),
            std::string::npos)
      << cpp;
}

// A register hook for a branch that tests the new value: N and Z follow
// it, at the register's width where the branch stands.
TEST(GeneratorOutput, FlagSettingHook) {
  // SEP #$10 sets the X flag alone, so the index registers are 8 bits wide from there on while A
  // keeps its 16. One listing thus covers both widths.
  const std::string cpp = generated_hook_family(
      ".routine R $80:9000 M0X0\n.given\n"
      "$80:9000 SEP #$10; LDA $10; BMI $900A @hook_nz=BiasCullX(A)\n"
      "$80:9006 BEQ $900A @hook_nz=SelectStreamX(X)\n"
      "$80:9008 NOP; NOP\n$80:900A RTS\n");
  ASSERT_FALSE(cpp.empty()) << "the generator refused the listing";
  // The flags are set between the hook and the test. Without that, BMI would still act on the
  // flags of the LDA before it. The true marks the 16-bit width of A, so N comes from bit 15.
  EXPECT_NE(cpp.find("st->a = qel1_site::BiasCullX(st, st->a); b.set_nz(st->a, true); if (b.mi())"), std::string::npos)
      << cpp;
  // The false marks the 8-bit width of X after the SEP, so N and Z follow from its low byte alone.
  EXPECT_NE(cpp.find("st->x = qel1_site::SelectStreamX(st, st->x); b.set_nz(st->x, false); if (b.eq())"),
            std::string::npos)
      << cpp;
}

// A procedure hook after a call runs once the callee returned 0, before the
// next run begins; one before the call runs ahead of it.
TEST(GeneratorOutput, ProcedureHookAroundACall) {
  const std::string cpp = generated_hook_family(
      ".routine R $80:9000 M0X0\n.given\n"
      "$80:9000 JSL $81:8000 @hook=BeginPlacedActorDispatch() hook_after=EndPlacedActorDispatch()\n"
      "$80:9004 RTS\n.external $81:8000 \"a callee\"\n");
  ASSERT_FALSE(cpp.empty()) << "the generator refused the listing";
  // The three parts are matched as one string, which proves their order and that nothing is
  // generated between them.
  EXPECT_NE(cpp.find("qel1_site::BeginPlacedActorDispatch(st); CALL_JSL(0x809000, 0x818000); "
                     "qel1_site::EndPlacedActorDispatch(st);"),
            std::string::npos)
      << cpp;
}

// A branch target behind given code that returns is no known address: the
// given stream ends with the return, and the target's address is only the
// reconstruction's (it pins no run).
TEST(GeneratorOutput, ABranchTargetBehindAGivenReturnIsNoYieldPoint) {
  // LDA and BEQ take two bytes each, so the first run is $9000 to $9004. The RTS fills $9004, and
  // skip begins at $9005.
  const std::string runs = generated_hook_family(
      ".routine R $80:9000 M0X0\n.given\n$80:9000 LDA $10; BEQ skip\n RTS\n.recon \"a step\"\nskip: INC $10\n RTS\n",
      ".runs.inc");
  // Compared as a whole, so an extra run or another order also fails. The run at $9004 ends in 1
  // since it follows given code. The one at $9005 ends in 0, because the given RTS before it does
  // not run on and the label itself is reconstructed.
  EXPECT_EQ(runs,
            "QEL_BODY_RUN(R, M0X0, 0x809000, 0x809004, 1)\nQEL_BODY_RUN(R, M0X0, 0x809004, 0x809005, 1)\n"
            "QEL_BODY_RUN(R, M0X0, 0x809005, 0x809008, 0)\n");
}

// A JSR or JSL to code of the listing that is no routine's entry calls a
// local subroutine: the body for the call's widths, entered directly. It is
// in no routine list (no dispatch record), and its runs are listed under
// its own name, unpinned.
TEST(GeneratorOutput, ALocalSubroutineIsCalledDirectly) {
  // Both calls go to $80:9010, but SEP #$30 stands between them and sets M and X. The subroutine
  // is therefore needed with 16-bit and with 8-bit registers, which gives two bodies. JSR takes
  // three bytes and SEP two, so the second call is at $9005.
  const std::string listing =
      ".routine R $80:9000 M0X0\n.given\n$80:9000 JSR $9010; SEP #$30; JSR $9010; RTS\norg $80:9010\nstep: INC $10\n"
      " RTS\n";
  const std::string cpp = generated_hook_family(listing);
  // The call names the C++ function of the body directly, with the widths in force at this call in
  // its name.
  EXPECT_NE(cpp.find("CALL_LOCAL(b.jsr_local(0x809000, local_809010_M0X0));"), std::string::npos) << cpp;
  EXPECT_NE(cpp.find("CALL_LOCAL(b.jsr_local(0x809005, local_809010_M1X1));"), std::string::npos) << cpp;
  EXPECT_NE(cpp.find("static uint32_t local_809010_M1X1(CpuState* st) {\n  LOCAL_BODY(\"local_809010_M1X1\", 0x809010);"),
            std::string::npos)
      << cpp;
  // An exact comparison, so the list holds R and nothing else: an entry for either body of the
  // subroutine would fail it.
  EXPECT_EQ(generated_hook_family(listing, ".routines.inc"), "QEL_ROUTINE(R, 0x809000, 1, 0, 0, 0)\n");
  const std::string runs = generated_hook_family(listing, ".runs.inc");
  // INC takes two bytes and RTS one, so the run is $9010 to $9013 whatever the widths are. The two
  // bodies share a name in this list and are told apart by the width column. The last value is 0
  // even though the code is marked given.
  EXPECT_NE(runs.find("QEL_BODY_RUN(local_809010, M0X0, 0x809010, 0x809013, 0)\n"), std::string::npos) << runs;
  EXPECT_NE(runs.find("QEL_BODY_RUN(local_809010, M1X1, 0x809010, 0x809013, 0)\n"), std::string::npos) << runs;
  // A closing hook on the call sees the local subroutine's result.
  const std::string bracket = generated_hook_family(
      ".routine R $80:9000 M0X0\n.given\n$80:9000 JSR $9010 @hook=MarginProxyBeginRender() hook_close=MarginProxyEndRender\n"
      " RTS\norg $80:9010\n RTS\n");
  EXPECT_NE(bracket.find("#include \"host/ws_hook_sites.h\""), std::string::npos);
  // The result is kept in a variable so that the closing hook can run before the body unwinds on a
  // nonzero value. It is thus called on both outcomes, unlike hook_after, which waits for a result
  // of 0. Testing the result first would leave the opening hook without its counterpart when the
  // callee unwinds.
  EXPECT_NE(bracket.find("qel1_site::MarginProxyBeginRender(st); { const uint32_t body_r_ = b.jsr_local(0x809000, "
                         "local_809010_M0X0); qel1_site::MarginProxyEndRender(st, body_r_); if (body_r_) return "
                         "b.unwind(body_r_); }"),
            std::string::npos)
      << bracket;
  // Code of the listing that a routine of the mirror bank begins at is that
  // routine: the call goes through the dispatch table.
  const std::string mirrored = generated_hook_family(
      ".routine R $80:9000 M0X0\n.routine Low $00:9010 M0X0\n.given\n$80:9000 JSR $9010; RTS\norg $00:9010\n$00:9010 RTS\n");
  EXPECT_NE(mirrored.find("CALL_JSR(0x809000, 0x9010);"), std::string::npos) << mirrored;
}

// The run list names every run of every body: where it begins, where its
// last instruction ends, and whether the body may yield there (a known
// address: written, the entry, or right after given code) or not.
TEST(GeneratorOutput, RunListNamesEveryRunAndWhetherItMayYield) {
  // The routine R is built for two widths and ends in reconstructed code. S sets its marks on
  // single statements instead, with @given and @recon, while the .recon from above is still in
  // force.
  const std::string listing =
      ".routine R $80:9000 M0X0 M1X1\n.given\n$80:9000 LDA $10; BEQ skip\n"
      ".recon \"a step\"\nINC $10; INC $10\nskip: JSL $81:8000\nRTS\n"
      ".routine S $80:9020 M0X0\norg $80:9020\n$80:9020 LDA #$0001 @given\n$80:9023 RTS @recon=\"the return\"\n"
      ".external $81:8000 \"a callee\"\n";
  const std::string runs = generated_hook_family(listing, ".runs.inc");
  // Put together in the order in which the generator lists the runs: by routine, then by width,
  // then by address.
  std::string expected;
  // Both widths of R expect the same addresses, as none of its instructions has an immediate whose
  // size depends on M or X.
  for (const char* mode : {"M0X0", "M1X1"}) {
    // BEQ ends the first run at $9004. The two INC take it to $9008, where skip begins a run as a
    // branch target, and the four-byte JSL ends that one at $900C. The second run is reconstructed
    // but follows given code, so it may yield. The last two follow reconstructed code and may not.
    for (const char* run : {"0x809000, 0x809004, 1", "0x809004, 0x809008, 1", "0x809008, 0x80900C, 0",
                            "0x80900C, 0x80900D, 0"})
      expected += std::string("QEL_BODY_RUN(R, ") + mode + ", " + run + ")\n";
  }
  // One run for both statements, because LDA does not end a run: $9020 to $9023 and one byte more
  // for RTS. It may yield as the entry, and the reconstructed RTS inside it makes no difference.
  expected += "QEL_BODY_RUN(S, M0X0, 0x809020, 0x809024, 1)\n";
  EXPECT_EQ(runs, expected);
  // The bodies start the same runs.
  const std::string cpp = generated_hook_family(listing);
  // The parenthesis directly after RUN keeps the two forms apart: RUN(0x809000 does not match
  // inside RUN_UNPINNED(0x809000. The list and the generated bodies must therefore agree on which
  // runs of R may yield.
  for (const char* run : {"RUN(0x809000, ", "RUN(0x809004, ", "RUN_UNPINNED(0x809008, ", "RUN_UNPINNED(0x80900C, "})
    EXPECT_NE(cpp.find(run), std::string::npos) << run;
}

}  // namespace
