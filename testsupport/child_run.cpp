/*
 * Forks a test piece into a child whose standard error returns through a pipe, and makes and
 * checks the outputs a writer must refuse. The parent drains the pipe before it waits, so a child
 * with much to say cannot block on a full pipe. A failed pipe or fork returns finished false and
 * status -1.
 */
#include "testsupport/child_run.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace qel_test {

ChildRun run_in_child(const std::function<void()>& piece, unsigned alarm_seconds) {
  ChildRun run;
  int err[2];
  if (pipe(err) != 0) return run;
  fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = fork();
  if (child == 0) {
    alarm(alarm_seconds);
    close(err[0]);
    if (dup2(err[1], STDERR_FILENO) < 0) _exit(2);
    close(err[1]);
    piece();
    fflush(nullptr);
    // Skips the exit handlers and static destructors inherited from the parent.
    _exit(0);
  }
  // With this write end open the read loop would never see end of file.
  close(err[1]);
  if (child < 0) {
    close(err[0]);
    return run;
  }
  char buffer[4096];
  for (ssize_t n; (n = read(err[0], buffer, sizeof(buffer))) > 0;) run.err.append(buffer, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return run;
  run.finished = WIFEXITED(status);
  run.status = run.finished ? WEXITSTATUS(status) : -1;
  return run;
}

std::vector<RefusedOutput> refused_outputs(const TempDir& dir, const std::string& stem) {
  const std::string pipe = dir.file(stem + ".pipe");
  const std::string folder = dir.file(stem + ".folder");
  if (mkfifo(pipe.c_str(), 0600) != 0 || !std::filesystem::create_directory(folder)) {
    throw std::runtime_error("cannot make " + pipe + " and " + folder);
  }
  return {{pipe, "no program is reading from the pipe"}, {folder, "Is a directory"}};
}

bool refused_outputs_untouched(const std::vector<RefusedOutput>& outputs) {
  for (const RefusedOutput& o : outputs) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link put in either place fails the check.
    if (lstat(o.path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode) ? !std::filesystem::is_empty(o.path) : !S_ISFIFO(st.st_mode)) return false;
  }
  return true;
}

}  // namespace qel_test
