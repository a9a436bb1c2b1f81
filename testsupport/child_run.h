// A piece of a test run in a child process of its own: an open or a write
// that waits for ever (a named pipe that no program reads) ends there at an
// alarm instead of holding the test, and what the piece changes (a file size
// limit, the environment, the runtime's state) stays there. Check the effects
// on files in the parent: a failed expectation in the child is not seen.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "testsupport/test_env.h"

namespace qel_test {

struct ChildRun {
  bool finished = false;  // the piece returned (it was not ended by the alarm or a signal)
  int status = -1;        // the child's exit status when it finished (0 after the piece)
  std::string err;        // what it wrote to standard error
};

// Runs piece in a child process, which the alarm ends after alarm_seconds.
ChildRun run_in_child(const std::function<void()>& piece, unsigned alarm_seconds = 60);

// The places where an output must be refused at once, made in dir: a named
// pipe that no program reads ("<stem>.pipe") and a folder ("<stem>.folder"),
// each with the reason the writer gives.
struct RefusedOutput {
  std::string path;
  std::string reason;
};
std::vector<RefusedOutput> refused_outputs(const TempDir& dir, const std::string& stem);
// Whether they are still what they were: the pipe a pipe, the folder empty.
bool refused_outputs_untouched(const std::vector<RefusedOutput>& outputs);

}  // namespace qel_test
