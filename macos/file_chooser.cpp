/*
 * Finds a chooser tool, builds its command line, runs it as a child process and turns its exit
 * status and first output line into a result. Qel1RunFileChooser drives the other functions and
 * blocks its caller until the tool has ended. The order around the child matters: close the
 * parent's write end, read to the end, and only then collect the exit status.
 */
#include "macos/file_chooser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

bool is_executable_file(const std::string& path) {
  struct stat info;
  // access alone would accept a directory, where X_OK means that it may be searched, hence the
  // check for a regular file.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Looks the name up in the absolute directories of PATH (relative entries,
// the current directory among them, are skipped).
std::string find_in_path(const char* name) {
  const char* path = getenv("PATH");
  if (path == nullptr) return std::string();
  const std::string list(path);
  size_t start = 0;
  // The comparison includes the size so that an empty last entry still ends the loop cleanly. For
  // "/a:/b", of size 5, start takes the values 0 and 3 and then 6, which stops it.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string directory = list.substr(start, end - start);
    if (!directory.empty() && directory[0] == '/') {
      const std::string candidate = directory + "/" + name;
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::string();
}

// Reads the child's output until the end, keeping at most the limit.
bool read_all(int fd, std::string* out) {
  char buffer[4096];
  bool fits = true;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n == 0) return fits;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Output over the limit is still read and dropped, because a child writing to a full pipe
    // would block and not exit. Once fits is false it stays false, even if a later, smaller piece
    // is appended.
    if (out->size() + static_cast<size_t>(n) > kQel1ChooserMaxOutput) {
      fits = false;
    } else {
      out->append(buffer, static_cast<size_t>(n));
    }
  }
}

// Returns the raw wait status, which the caller must take apart with WIFEXITED and WEXITSTATUS, or
// -1 when waiting fails.
int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

std::string Qel1FindChooserTool(std::string* tool_name) {
  for (const char* name : kQel1ChooserTools) {
    std::string path = find_in_path(name);
    if (!path.empty()) {
      if (tool_name != nullptr) *tool_name = name;
      return path;
    }
  }
  if (tool_name != nullptr) tool_name->clear();
  return std::string();
}

std::vector<std::string> Qel1ChooserArguments(const std::string& tool_name, const std::string& tool_path,
                                              const Qel1ChooserRequest& request) {
  const std::string title = request.title != nullptr ? request.title : "";
  const std::string filter_name = request.filter_name != nullptr ? request.filter_name : "";
  const std::string patterns = request.patterns != nullptr ? request.patterns : "*";
  // The two tools want the filter in opposite orders: kdialog gets "*.vxa *.vxb|Quillomar ROM",
  // zenity gets "Quillomar ROM | *.vxa *.vxb". kdialog also takes a start folder ahead of the
  // filter, so one is given even without a usable HOME.
  if (tool_name == "kdialog") {
    const char* home = getenv("HOME");
    const std::string start = home != nullptr && home[0] == '/' ? std::string(home) : std::string("/");
    return {tool_path, "--title", title, "--getopenfilename", start, patterns + "|" + filter_name};
  }
  return {tool_path,
          "--file-selection",
          "--title=" + title,
          "--file-filter=" + filter_name + " | " + patterns,
          "--file-filter=All files | *"};
}

Qel1ChooserResult Qel1RunFileChooser(const Qel1ChooserRequest& request, std::string* path, std::string* failure) {
  std::string name;
  const std::string tool = Qel1FindChooserTool(&name);
  if (tool.empty()) return Qel1ChooserResult::kNoTool;
  const std::vector<std::string> arguments = Qel1ChooserArguments(name, tool, request);
  std::vector<char*> argv;
  // The pointers borrow from arguments, which must stay unchanged until posix_spawn has returned.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  auto fail = [&](const std::string& reason) {
    if (failure != nullptr) *failure = reason;
    return Qel1ChooserResult::kFailed;
  };
  int pipe_fds[2];
  // O_CLOEXEC closes both pipe ends in the child; the copy that dup2 makes as descriptor 1 does
  // not inherit the flag and stays open as its output.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(std::string("could not create a pipe: ") + strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  pid_t pid = 0;
  const int spawn_error = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent holds a write end, read would not report the end of the output, even after
  // the child has exited.
  close(pipe_fds[1]);
  // posix_spawn returns its error number directly, so errno is not consulted.
  if (spawn_error != 0) {
    close(pipe_fds[0]);
    return fail("could not start " + name + ": " + strerror(spawn_error));
  }
  std::string output;
  // Reading comes before waiting: a child stuck on a full pipe would not exit, and both sides
  // would wait for each other.
  const bool complete = read_all(pipe_fds[0], &output);
  close(pipe_fds[0]);
  const int status = wait_for(pid);
  if (status < 0 || !WIFEXITED(status)) return fail(name + " did not finish normally");
  const int code = WEXITSTATUS(status);
  // The exit status is judged before the output, so a cancel stays a cancel whatever the tool
  // printed.
  if (code == 1) return Qel1ChooserResult::kCancelled;
  if (code != 0) return fail(name + " failed with status " + std::to_string(code));
  if (!complete) return fail(name + " gave an answer that is too long");
  const size_t line_end = output.find('\n');
  if (line_end != std::string::npos) output.resize(line_end);
  if (output.empty()) return Qel1ChooserResult::kCancelled;
  if (path != nullptr) *path = output;
  return Qel1ChooserResult::kChosen;
}
