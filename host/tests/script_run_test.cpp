// Scripted runs: the script format, the step engine frame by frame, and the
// refusals of bad files.
#include "host/script_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testsupport/test_env.h"

namespace {

// The engine is reached through free functions that take no handle, so the loaded script is shared
// state outside the fixture. A test loads text, then steps the script one call at a time with
// wram_ as the memory its predicates read. Changing wram_ between calls is how a test makes a
// wait, hold or pulse come true.
class ScriptRun : public testing::Test {
 protected:
  // Freeing after each test keeps a script, its cursor or its error text from being carried into
  // the next one.
  void TearDown() override { Qel1ScriptFree(); }

  // Loads the text as a script file; returns the load's result.
  int load(const std::string& text) {
    const std::string path = dir_.file("route.txt");
    qel_test::write_text(path, text);
    // Cleared before the load, so a message read afterwards cannot be left over from an earlier
    // refusal.
    message_[0] = '\0';
    return Qel1ScriptLoad(path.c_str(), message_, sizeof(message_));
  }

  // The words of the next n calls, with each call's input-step flag.
  struct Call {
    uint32_t word;
    bool input_step;
    bool failed;
  };
  // Calls advance the loaded script, so a second calls(n) goes on where the first stopped. Request
  // and failed flag are new for each call, which ties every recorded flag to the call that set it.
  std::vector<Call> calls(int n) {
    std::vector<Call> out;
    for (int i = 0; i < n; ++i) {
      Qel1ScriptRequest request{};
      bool failed = false;
      const uint32_t word = Qel1ScriptNextInput(wram_.data(), &request, &failed);
      out.push_back({word, request.input_step, failed});
    }
    return out;
  }
  std::vector<uint32_t> words(int n) {
    std::vector<uint32_t> out;
    for (const Call& c : calls(n)) out.push_back(c.word);
    return out;
  }

  qel_test::TempDir dir_;
  // 0x20000 bytes make 1FFFF the last valid address, the bound that the address cases of the load
  // tests sit on. The zero fill means that a predicate such as "1F00 == 5" starts out false.
  std::vector<uint8_t> wram_ = std::vector<uint8_t>(0x20000, 0);
  char message_[256] = "";
};

// n frames of word, then the end of the script (0).
std::vector<uint32_t> pressed(uint32_t word, int n) {
  // The parentheses pick the count-and-value constructor. With braces, the list would be two
  // elements, n and word.
  std::vector<uint32_t> out(static_cast<size_t>(n), word);
  out.push_back(0);
  return out;
}

TEST_F(ScriptRun, InputLinesPressTheirMaskForTheirCount) {
  struct Case {
    const char* line;
    std::vector<uint32_t> words;  // then the script has ended (0)
  };
  // Masks are hexadecimal and counts are decimal: "40 10" presses for ten frames, not sixteen, and
  // "09" is nine, so a leading zero does not mean octal. A missing count, even after a star, gives
  // one frame.
  const Case cases[] = {
      {"80 * 3", {0x80, 0x80, 0x80, 0}},
      {"80 3", {0x80, 0x80, 0x80, 0}},
      {"80 *", {0x80, 0}},
      {"80", {0x80, 0}},
      {"0x1234 2 further tokens are ignored", {0x1234, 0x1234, 0}},
      {"FFFFFF", {0xFFFFFF, 0}},
      // Decimal counts with every digit's edges: 0 and 9.
      {"40 10", pressed(0x40, 10)},
      {"40 * 09", pressed(0x40, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(load(std::string(c.line) + "\n"), 1) << message_;
    EXPECT_TRUE(Qel1ScriptActive());
    // The expected list is one longer than the count, so "80 * 3" is called four times. The
    // closing 0 shows that the mask is not pressed for an extra frame.
    EXPECT_EQ(words(static_cast<int>(c.words.size())), c.words);
    EXPECT_TRUE(Qel1ScriptFinished());
  }
}

TEST_F(ScriptRun, BadLinesAreRefusedWithTheirLineNumber) {
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"80 *3\n", "line 1: repeat count must be 1..1000000"},
      {"# start\n\n80 0\n", "line 3: repeat count must be 1..1000000"},
      {"80 1000001\n", "line 1: repeat count must be 1..1000000"},
      {"80 18446744073709551617\n", "line 1: repeat count must be 1..1000000"},  // 2^64 + 1
      {"wait 10 == 10000000000000000\n", "line 1: expected hexadecimal comparison value"},  // 2^64
      {"80 +3\n", "line 1: repeat count must be 1..1000000"},
      {"1000000\n", "line 1: expected hex input mask or directive"},
      {"jump 10\n", "line 1: expected hex input mask or directive"},
      {"-80\n", "line 1: expected hex input mask or directive"},
      {"wait 1FFFF == 0\n", "line 1: predicate value/mask/shift exceeds its WRAM width"},
      {"wait 20000 == 0 width 1\n", "line 1: expected hex WRAM address"},
      {"wait 10 ==\n", "line 1: expected hex WRAM address"},
      {"wait 10 => 5\n", "line 1: operator must be == != > >= < <= & !&"},
      {"wait 10 == 5g\n", "line 1: expected hexadecimal comparison value"},
      {"wait 10 == 1FF width 1\n", "line 1: predicate value/mask/shift exceeds its WRAM width"},
      {"wait 10 == 0 mask 100 width 1\n", "line 1: predicate value/mask/shift exceeds its WRAM width"},
      {"wait 10 == 0 shift 16\n", "line 1: predicate value/mask/shift exceeds its WRAM width"},
      {"wait 10 == 0 signed mask 0\n", "line 1: predicate value/mask/shift exceeds its WRAM width"},
      {"wait 10 == 0 width 3\n", "line 1: options: width 1|2|4, mask HEX, shift N, signed, timeout N"},
      {"wait 10 == 0 timeout 0\n", "line 1: options: width 1|2|4, mask HEX, shift N, signed, timeout N"},
      {"wait 10 == 0 colour red\n", "line 1: options: width 1|2|4, mask HEX, shift N, signed, timeout N"},
      {"wait 10 == 0 timeout\n", "line 1: dangling predicate option"},
      {"hold 80 10 ==\n", "line 1: hold needs MASK then a predicate"},
      {"hold 1FFFFFFFF 10 == 0\n", "line 1: hold needs MASK then a predicate"},
      {"pulse 80 0 3 10 == 0\n", "line 1: pulse needs MASK ON OFF then a predicate"},
      {"pulse 80 2 601 10 == 0\n", "line 1: pulse needs MASK ON OFF then a predicate"},
      {"pulse 80 2 3 base 1000\n", "line 1: pulse needs MASK ON OFF then a predicate"},
      {"pulse 80 2 3 base 1000 10\n", "line 1: expected hex WRAM address"},
      {"checkpoint\n", "line 1: directive needs exactly one argument"},
      {"state_save a b\n", "line 1: directive needs exactly one argument"},
      {"checkpoint ../x\n", "line 1: checkpoint name must be a safe 1..64 character filename"},
      {"checkpoint -x\n", "line 1: checkpoint name must be a safe 1..64 character filename"},
      {"checkpoint " + std::string(65, 'a') + "\n", "line 1: checkpoint name must be a safe 1..64 character filename"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(load(c.text), 0);
    EXPECT_STREQ(message_, c.message);
    // The reason is available in two places with the same text: the caller's buffer and
    // Qel1ScriptError.
    EXPECT_STREQ(Qel1ScriptError(), c.message);
    // Nothing of a refused file is kept.
    EXPECT_FALSE(Qel1ScriptActive());
    // A refused load counts as finished, unlike a script that fails while running, so Finished
    // alone does not mean success.
    EXPECT_TRUE(Qel1ScriptFinished());
    EXPECT_EQ(words(1), std::vector<uint32_t>{0});
  }
}

TEST_F(ScriptRun, PredicatesThatFitTheirWidthLoad) {
  // The first three read right up to the end of memory: 1FFFF + 1, 1FFFE + 2 and 1FFFC + 4 all
  // equal 20000. A 0x prefix is accepted on address and value, a hold mask may be 0, and a state
  // path may contain a slash.
  for (const char* line : {"wait 1FFFF == 0 width 1", "wait 1FFFE == FFFF", "wait 1FFFC == 0 width 4",
                           "wait 10 == F width 1 mask F0 shift 4", "wait 0x10 != 0x0", "hold 0 10 == 0 signed",
                           "checkpoint _cp-1.x", "state_save saves/a.state"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(load(std::string(line) + "\n"), 1) << message_;
  }
}

TEST_F(ScriptRun, ASatisfiedWaitConsumesNoFrame) {
  wram_[0x1F00] = 5;
  ASSERT_EQ(load("wait 1F00 == 5\n40 2\n"), 1) << message_;
  bool failed = true;  // whatever the caller left there is cleared
  Qel1ScriptRequest request{};
  // A caller may reuse one request for many calls, so the engine has to clear pointers it does not
  // set this time.
  request.checkpoint = "stale";
  // The wait already holds, so this same call passes it and returns the first of the two frames of
  // 40. The two calls below then see the second frame and the end.
  EXPECT_EQ(Qel1ScriptNextInput(wram_.data(), &request, &failed), 0x40u);
  EXPECT_FALSE(failed);
  EXPECT_EQ(request.checkpoint, nullptr);
  const std::vector<Call> got = calls(2);
  EXPECT_EQ(got[0].word, 0x40u);
  EXPECT_TRUE(got[0].input_step);
  EXPECT_EQ(got[1].word, 0u);
  EXPECT_FALSE(got[1].input_step);
}

TEST_F(ScriptRun, AWaitThatNeverHoldsTimesOutOnTheCallAfterItsTimeout) {
  ASSERT_EQ(load("80\n\n# the wait\nwait 1F00 == 5 timeout 2\n40\n"), 1) << message_;
  const std::vector<Call> got = calls(5);
  EXPECT_EQ(got[0].word, 0x80u);
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(got[i].word, 0u);
    EXPECT_TRUE(got[i].input_step);
    EXPECT_FALSE(got[i].failed);
  }
  // The failed flag is raised on this one call and is false again on the next. A caller that
  // misses it can still see the failure in the status text.
  EXPECT_TRUE(got[3].failed);
  EXPECT_FALSE(got[3].input_step);
  // The message spells out the defaults: without options the predicate reads two bytes, so the
  // mask is 0000FFFF and the shift is 0.
  EXPECT_STREQ(Qel1ScriptError(), "line 4: wait timed out: [01F00]&0000FFFF >> 0 == 00000005 after 2 frames");
  // A failed script stays failed, without requests, and is not finished.
  EXPECT_FALSE(got[4].failed);
  EXPECT_EQ(got[4].word, 0u);
  EXPECT_FALSE(Qel1ScriptFinished());
  char status[160];
  Qel1ScriptStatus(status, sizeof(status));
  EXPECT_STREQ(status, "FAILED: line 4: wait timed out: [01F00]&0000FFFF >> 0 == 00000005 after 2 frames");
}

TEST_F(ScriptRun, HoldAndPulsePressWhileTheyWait) {
  struct Case {
    const char* line;
    std::vector<uint32_t> words;
  };
  // A pulse repeats ON frames then OFF frames. With 2 and 3 the period is five: frames 0 and 1
  // press, 2 to 4 release, 5 and 6 press again. The base mask stays down throughout and is
  // combined with the pulse, 1000 | 80 = 1080.
  const Case cases[] = {
      {"pulse 80 2 3 1F00 == 5", {0x80, 0x80, 0, 0, 0, 0x80, 0x80, 0}},
      {"pulse 80 2 3 base 1000 1F00 == 5", {0x1080, 0x1080, 0x1000, 0x1000, 0x1000, 0x1080, 0x1080, 0x1000}},
      {"hold 1008 1F00 == 5", {0x1008, 0x1008, 0x1008}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(load(std::string(c.line) + "\n"), 1) << message_;
    EXPECT_EQ(words(static_cast<int>(c.words.size())), c.words);
    // Once the predicate holds the step is done.
    wram_[0x1F00] = 5;
    // The predicate is tested before the step presses, so this call gives 0 and not another 1000
    // or 1008.
    EXPECT_EQ(words(1), std::vector<uint32_t>{0});
    EXPECT_TRUE(Qel1ScriptFinished());
    // Memory is shared by all cases of the loop, so it must be false again before the next one
    // starts.
    wram_[0x1F00] = 0;
  }
}

TEST_F(ScriptRun, PredicatesReadLittleEndianWordsThroughMaskAndShift) {
  struct Case {
    const char* predicate;
    std::vector<uint8_t> bytes;  // at $100
    bool holds;
  };
  // The lowest address holds the low byte, so 12 34 reads as 3412. The mask is applied before the
  // shift: 6A & F0 = 60, and 60 >> 4 = 6. Byte 80 is 128 unsigned, above 7F, but -128 when signed,
  // below 0.
  const Case cases[] = {
      {"100 == 3412", {0x12, 0x34}, true},
      {"100 == 12 width 1", {0x12, 0x34}, true},
      {"100 == 78563412 width 4", {0x12, 0x34, 0x56, 0x78}, true},
      {"100 == 6 mask F0 shift 4 width 1", {0x6A}, true},
      {"100 > 7F width 1", {0x80}, true},
      {"100 < 0 width 1 signed", {0x80}, true},
      {"100 < 0 width 1 signed", {0xFF}, true},
      {"100 < 0 width 1 signed", {0x7F}, false},
      {"100 < 0 width 1", {0xFF}, false},
      {"100 & 8 width 1", {0x0C}, true},
      {"100 !& 8 width 1", {0x0C}, false},
      {"100 != 0", {0x00, 0x01}, true},
      {"100 <= 1234", {0x34, 0x12}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.predicate);
    // Cases write between one and four bytes, so the rest must be cleared of the previous case's
    // values.
    std::fill(wram_.begin(), wram_.end(), 0);
    std::copy(c.bytes.begin(), c.bytes.end(), wram_.begin() + 0x100);
    // One call is enough to tell the outcome: a true predicate falls through to the 77 step at
    // once, while a false one spends its first waiting frame and returns 0.
    ASSERT_EQ(load(std::string("wait ") + c.predicate + " timeout 1\n77\n"), 1) << message_;
    EXPECT_EQ(words(1), std::vector<uint32_t>{c.holds ? 0x77u : 0u});
  }

  // Every operator against 40 with the byte just below, at and just above it.
  struct Edge {
    const char* op;
    bool below, at, above;
  };
  // The & operator tests bits, not size: 3F & 40 is 0, while 40 and 41 both keep bit 40. The !&
  // row is its exact opposite.
  const Edge edges[] = {
      {"==", false, true, false}, {"!=", true, false, true}, {"<", true, false, false}, {"<=", true, true, false},
      {">", false, false, true},  {">=", false, true, true},  {"&", false, true, true},  {"!&", true, false, false},
  };
  for (const Edge& e : edges) {
    const std::pair<uint8_t, bool> values[] = {{0x3F, e.below}, {0x40, e.at}, {0x41, e.above}};
    for (const auto& [byte, holds] : values) {
      SCOPED_TRACE(std::string(e.op) + " at " + std::to_string(byte));
      wram_[0x100] = byte;
      ASSERT_EQ(load(std::string("wait 100 ") + e.op + " 40 width 1 timeout 1\n77\n"), 1) << message_;
      EXPECT_EQ(words(1), std::vector<uint32_t>{holds ? 0x77u : 0u});
    }
  }
}

TEST_F(ScriptRun, SignedFieldsTakeTheirSignBitFromTheMask) {
  // A 1-bit field: 1 is -1.
  wram_[0x100] = 1;
  // The sign bit is the top bit of the mask, here bit 0, and not bit 7 of the byte. With bit 7,
  // the value 1 would stay positive and the wait would not hold.
  ASSERT_EQ(load("wait 100 < 0 width 1 signed mask 1 timeout 1\n77\n"), 1) << message_;
  EXPECT_EQ(words(1), std::vector<uint32_t>{0x77u});
  // A 3-bit field (mask 7): 4 to 7 are -4 to -1.
  for (uint8_t v = 0; v < 8; ++v) {
    SCOPED_TRACE(static_cast<int>(v));
    wram_[0x100] = v;
    ASSERT_EQ(load("wait 100 < 0 width 1 signed mask 7 timeout 1\n77\n"), 1) << message_;
    // With mask 7 the sign bit is worth 4, so 3 stays 3 and 4 becomes 4 - 8 = -4.
    EXPECT_EQ(words(1), std::vector<uint32_t>{v >= 4 ? 0x77u : 0u});
  }
}

TEST_F(ScriptRun, RequestStepsAreHandedOutWithoutAFrame) {
  // Each request takes a call of its own but no frame. Its word is 0, just like that of a waiting
  // frame, so input_step is what tells the two apart.
  ASSERT_EQ(load("checkpoint start\nstate_save a.state\nstate_load b.state\n10\n"), 1) << message_;
  char status[160];
  Qel1ScriptStatus(status, sizeof(status));
  EXPECT_STREQ(status, "step 1/4 checkpoint start");
  Qel1ScriptRequest r{};
  bool failed = false;
  EXPECT_EQ(Qel1ScriptNextInput(wram_.data(), &r, &failed), 0u);
  ASSERT_NE(r.checkpoint, nullptr);
  EXPECT_STREQ(r.checkpoint, "start");
  EXPECT_FALSE(r.input_step);
  // The same request is passed again on purpose: the checkpoint from the previous call must be
  // gone once the save path is set.
  Qel1ScriptNextInput(wram_.data(), &r, &failed);
  ASSERT_NE(r.save_state_path, nullptr);
  EXPECT_STREQ(r.save_state_path, "a.state");
  EXPECT_EQ(r.checkpoint, nullptr);
  Qel1ScriptNextInput(wram_.data(), &r, &failed);
  ASSERT_NE(r.load_state_path, nullptr);
  EXPECT_STREQ(r.load_state_path, "b.state");
  EXPECT_EQ(Qel1ScriptNextInput(wram_.data(), &r, &failed), 0x10u);
  EXPECT_TRUE(r.input_step);
  EXPECT_EQ(r.load_state_path, nullptr);
}

TEST_F(ScriptRun, StatusLinesFollowTheCursor) {
  // A lone mask is a step of one frame.
  ASSERT_EQ(load("1A\n"), 1) << message_;
  char lone[160];
  Qel1ScriptStatus(lone, sizeof(lone));
  EXPECT_STREQ(lone, "step 1/1 input 01A (0/1)");

  ASSERT_EQ(load("1A 2\nwait 1F00 == 5\npulse 80 1 1 10 != 0 timeout 9\n"), 1) << message_;
  char status[160];
  std::vector<std::string> seen;
  // The status is read before each call, so it shows frames already spent. After the second call
  // the input step is used up and the cursor is on the wait, at 0 of the default 3600.
  for (int i = 0; i < 4; ++i) {
    Qel1ScriptStatus(status, sizeof(status));
    seen.push_back(status);
    calls(1);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"step 1/3 input 01A (0/2)", "step 1/3 input 01A (1/2)",
                                            "step 2/3 wait [01F00] == 5 (0/3600)", "step 2/3 wait [01F00] == 5 (1/3600)"}));
  wram_[0x1F00] = 5;
  // This call passes the satisfied wait and also spends the pulse's first frame, hence 1/9 and not
  // 0/9.
  calls(1);
  Qel1ScriptStatus(status, sizeof(status));
  EXPECT_STREQ(status, "step 3/3 pulse [00010] != 0 (1/9)");
  wram_[0x10] = 1;
  calls(1);
  // The return value is the length of the text written, and a null buffer gives 0.
  EXPECT_EQ(Qel1ScriptStatus(status, sizeof(status)), static_cast<int>(strlen("complete (3 steps)")));
  EXPECT_STREQ(status, "complete (3 steps)");
  EXPECT_EQ(Qel1ScriptStatus(nullptr, 10), 0);
}

TEST_F(ScriptRun, TokensAndLinesHaveTheirLimits) {
  // A 21st token is not read: here it would be a bad option.
  std::string line = "wait 10 == 0";
  // "wait 10 == 0" is four tokens, and sixteen more make twenty, so "bad" is the 21st.
  for (int i = 0; i < 16; ++i) line += " signed";
  line += " bad";
  ASSERT_EQ(load(line + "\n"), 1) << message_;
  // Lines of any length up to 64 KiB are whole lines: a long comment does not
  // spill into a bad line of its own, and later lines keep their numbers.
  const std::string long_line = "80" + std::string(598, ' ') + "\n";
  ASSERT_EQ(load(long_line), 1) << message_;
  // The "# " and the filler together are exactly the maximum, newline not counted. The extra # in
  // the last load makes it one too many.
  const std::string comment = "# " + std::string(kQel1ScriptMaxLineBytes - 2, 'x') + "\n";
  ASSERT_EQ(load("80\n" + comment + "wait 10 == 1\n"), 1) << message_;
  EXPECT_EQ(load("80\n" + comment + "zz\n"), 0);
  EXPECT_STREQ(message_, "line 3: expected hex input mask or directive");
  // One character more is refused by its line.
  EXPECT_EQ(load("80\n#" + comment + "80\n"), 0);
  EXPECT_STREQ(message_, "line 2: line is longer than 65536 characters");
}

TEST_F(ScriptRun, TheStepTableHoldsAtMost4096Steps) {
  std::string text;
  for (int i = 0; i < 4096; ++i) text += "1\n";
  ASSERT_EQ(load(text), 1) << message_;
  EXPECT_EQ(load(text + "# comment\n2\n"), 0);
  EXPECT_STREQ(message_, "line 4098: script has too many steps");
}

TEST_F(ScriptRun, FilesThatAreNoScriptAreRefused) {
  char message[256];
  EXPECT_EQ(Qel1ScriptLoad(dir_.file("missing.txt").c_str(), message, sizeof(message)), 0);
  EXPECT_STREQ(message, "unable to open script");
  EXPECT_EQ(Qel1ScriptLoad(dir_.path().c_str(), message, sizeof(message)), 0);
  EXPECT_STREQ(message, "script is not a regular file");
  // This device never reaches an end of file, so the kind of file has to be checked before its
  // contents are read.
  EXPECT_EQ(Qel1ScriptLoad("/dev/zero", message, sizeof(message)), 0);
  EXPECT_STREQ(message, "script is not a regular file");
  // A file past the size cap, even of comments only.
  std::string big(kQel1ScriptMaxFileBytes + 1, '#');
  // Newlines every 1000 characters keep each line far below the line limit, so the size of the
  // file is what gets it refused.
  for (size_t at = 1000; at < big.size(); at += 1000) big[at] = '\n';
  EXPECT_EQ(load(big), 0);
  EXPECT_STREQ(message_, "script file is too large");
  // A NUL byte in a line is refused, not taken for the line's end.
  EXPECT_EQ(load(std::string("10\n\0wait 10 == 1\n", 17)), 0);
  EXPECT_STREQ(message_, "line 2: line holds a NUL byte");
  // Comments only: loads, not active, finished.
  EXPECT_EQ(load("# nothing\n; here\n\n"), 1);
  EXPECT_FALSE(Qel1ScriptActive());
  EXPECT_TRUE(Qel1ScriptFinished());
}

}  // namespace
