// Starting the built desktop program as a child process, as a player would,
// with a synthetic ROM image and an environment of the test's making.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/preferences.h"
#include "testsupport/guest_image.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"

namespace program_test {

// The built program (its path is fixed by the build).
inline std::string program_path() { return QEL1_PROGRAM_PATH; }

// Whether the program's output holds `part`.
inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct RunResult {
  int status = -1;         // exit status; -1 when killed or timed out
  bool timed_out = false;
  bool killed = false;     // killed by run_until's condition
  int signal = 0;          // the signal that ended the program by itself (a crash), else 0
  std::string out;         // standard output
  std::string err;         // standard error
};

// A temporary home for one run: the ROM file, the user directory, the
// preference store (through XDG_DATA_HOME) and the captured output.
class ProgramRun {
 public:
  ProgramRun() {
    env_["PATH"] = "/usr/local/bin:/usr/bin:/bin";
    env_["HOME"] = dir_.path();
    env_["XDG_DATA_HOME"] = dir_.file("data");
    env_["QEL1_USER_DIR"] = dir_.file("user");
    env_["SDL_VIDEODRIVER"] = "dummy";
    env_["SDL_AUDIODRIVER"] = "dummy";
    // In a sanitized build the program runs with the tests' leak-check
    // settings (their suppressions of system libraries' leaks).
    inherit("LSAN_OPTIONS");
  }

  const qel_test::TempDir& dir() const { return dir_; }
  std::string file(const std::string& name) const { return dir_.file(name); }
  void set(const std::string& name, const std::string& value) { env_[name] = value; }
  void unset(const std::string& name) { env_.erase(name); }
  // The folder the program starts in (default: the test's own).
  void set_cwd(const std::string& path) { cwd_ = path; }
  // Leaves leak checks out of sanitizer builds: the X11, GL and D-Bus
  // libraries a real or offscreen window loads keep allocations to the end
  // of the process, which is not our leak.
  void without_leak_check() {
    const char* asan = getenv("ASAN_OPTIONS");
    env_["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan && asan[0] ? ":" : "") + "detect_leaks=0";
  }
  // The UI script of the run (QEL1_UI_SCRIPT), written to "ui.txt".
  void ui_script(const std::string& text) {
    qel_test::write_text(file("ui.txt"), text);
    env_["QEL1_UI_SCRIPT"] = file("ui.txt");
  }
  // The assist test input of the run (QEL1_ASSIST_TEST_INPUT), written to
  // "assist.txt".
  void assist_test_input(const std::string& text) {
    qel_test::write_text(file("assist.txt"), text);
    env_["QEL1_ASSIST_TEST_INPUT"] = file("assist.txt");
  }
  // Every file the program writes ends at `bytes`, as on a disk that has no
  // more room: a write beyond that fails ("File too large"). Standard output
  // and error are files too, so keep them shorter.
  void limit_file_size(long bytes) { file_size_limit_ = bytes; }
  // Inherits the variable from this process (when it exists).
  void inherit(const char* name) {
    if (const char* value = getenv(name)) env_[name] = value;
  }

  // Writes the image and pins its digest; returns the ROM path.
  std::string write_rom(const qel_test::RomImage& rom, bool pin = true) {
    const std::string path = dir_.file("game.vxa");
    qel_test::write_file(path, rom.bytes());
    if (pin) env_["QEL1_ALLOW_ROM_SHA256"] = rom.sha256_hex();
    return path;
  }

  // Runs program with args (argv[0] is the program) until it ends, or kills
  // it after timeout_seconds. With terminate_seconds > 0 it is asked to quit
  // (SIGTERM, which SDL turns into a quit request) after that time.
  RunResult run(const std::vector<std::string>& args, double timeout_seconds = 60.0,
                const std::string& program = program_path(), double terminate_seconds = 0) const {
    return run_until(args, nullptr, timeout_seconds, program, terminate_seconds);
  }

  // The same; besides, the program is killed (SIGKILL, as by a crash or the
  // system) as soon as kill_when returns true. killed is then set.
  RunResult run_until(const std::vector<std::string>& args, const std::function<bool()>& kill_when,
                      double timeout_seconds = 60.0, const std::string& program = program_path(),
                      double terminate_seconds = 0) const {
    return run_with(args, kill_when, 0, nullptr, timeout_seconds, program, terminate_seconds);
  }

  // Runs the program until it ends by itself; it gets the signal once, as
  // soon as signal_when returns true (a signal this process ignores is not
  // ignored by the program).
  RunResult run_signalled(const std::vector<std::string>& args, int signal, const std::function<bool()>& signal_when,
                          double timeout_seconds = 60.0) const {
    return run_with(args, nullptr, signal, signal_when, timeout_seconds, program_path(), 0);
  }

 private:
  RunResult run_with(const std::vector<std::string>& args, const std::function<bool()>& kill_when, int signal,
                     const std::function<bool()>& signal_when, double timeout_seconds, const std::string& program,
                     double terminate_seconds) const {
    const std::string out_path = dir_.file("stdout.txt");
    const std::string err_path = dir_.file("stderr.txt");
    std::vector<std::string> env_text;
    for (const auto& [name, value] : env_) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = args;
    argv_text.insert(argv_text.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    RunResult result;
    const pid_t pid = fork();
    if (pid == 0) {
      if (!freopen(out_path.c_str(), "w", stdout) || !freopen(err_path.c_str(), "w", stderr)) _exit(126);
      if (!cwd_.empty() && chdir(cwd_.c_str()) != 0) _exit(125);
      if (signal != 0) ::signal(signal, SIG_DFL);
      if (file_size_limit_ >= 0) {
        ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the program
        const rlimit limit{static_cast<rlim_t>(file_size_limit_), static_cast<rlim_t>(file_size_limit_)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(124);
      }
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    if (pid < 0) return result;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::duration<double>(timeout_seconds);
    const auto terminate_at = start + std::chrono::duration<double>(terminate_seconds);
    bool terminated = false;
    bool signalled = false;
    int wait_status = 0;
    for (;;) {
      const pid_t done = waitpid(pid, &wait_status, WNOHANG);
      if (done == pid) break;
      if (kill_when && kill_when()) {
        kill(pid, SIGKILL);
        waitpid(pid, &wait_status, 0);
        result.killed = true;
        break;
      }
      if (signal != 0 && !signalled && signal_when && signal_when()) {
        kill(pid, signal);
        signalled = true;
      }
      if (terminate_seconds > 0 && !terminated && std::chrono::steady_clock::now() > terminate_at) {
        kill(pid, SIGTERM);
        terminated = true;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &wait_status, 0);
        result.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!result.timed_out && !result.killed && WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    if (!result.timed_out && !result.killed && WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
    result.out = qel_test::read_text(out_path);
    result.err = qel_test::read_text(err_path);
    return result;
  }

  qel_test::TempDir dir_;
  std::map<std::string, std::string> env_;
  std::string cwd_;
  long file_size_limit_ = -1;  // none
};

// The stored choice of program ("TassomarEnabled": "true", "false" or
// "absent"), as the preference file of the run holds it.
inline std::string stored_choice(const ProgramRun& run) {
  platform_prefs_set_path_override(run.file("data/Halvex/QEL1Recomp/QEL1Recomp.prefs").c_str());
  platform_prefs_reload();
  const PlatformPrefValue* value = platform_prefs_get("TassomarEnabled");
  const std::string result = value == nullptr ? "absent" : value->boolean ? "true" : "false";
  platform_prefs_set_path_override(nullptr);
  return result;
}

// Waits until the file exists and is not empty (a program that a run started
// writes it); false when that took longer than the given seconds.
inline bool wait_for_file(const std::string& path, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!qel_test::read_file(path).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Runs a shell script on a virtual X screen of `screen` ("1600x1200x24")
// through xvfb-run (at xvfb_run). The script gets the program as $1, the ROM
// as $2 and the run's folder as $3, then `more`.
inline RunResult run_on_x_screen(const ProgramRun& run, const std::string& xvfb_run, const std::string& screen,
                                 const std::string& script, const std::string& rom, double timeout_seconds,
                                 const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = {"-a", "-s", "-screen 0 " + screen, "/bin/sh", "-c", script, "sh",
                                   program_path(), rom, run.dir().path()};
  args.insert(args.end(), more.begin(), more.end());
  return run.run(args, timeout_seconds, xvfb_run);
}

// The shell functions for such a script, about the program started last
// ($pid), whose UI script holds it still for screenshots ("shot NAME" steps,
// macos/ui_script.h), so that each shows the picture of a given tick however
// fast the machine runs:
//   await NAME            waits until the program holds still for the shot
//                         NAME; false when the program ended first or has
//                         not come to the shot in 100 seconds (a message
//                         box waits for a click that never comes)
//   release NAME          lets the program go on
//   shots PREFIX NAME...  for each shot in turn, a screenshot of the whole
//                         screen to "$dir/PREFIX-NAME.xwd"; then asks the
//                         program to quit (SDL turns SIGTERM into a quit
//                         request) and waits for it
inline std::string shot_functions() {
  return "await() {\n"
         "  polls=0\n"
         "  while [ ! -e \"$dir/$1.wanted\" ]; do\n"
         "    kill -0 $pid 2>/dev/null && [ $polls -lt 2000 ] || return 1\n"
         "    sleep 0.05\n"
         "    polls=$((polls+1))\n"
         "  done\n"
         "}\n"
         "release() { rm -f \"$dir/$1.wanted\"; }\n"
         "shots() {\n"
         "  prefix=$1; shift\n"
         "  for name in \"$@\"; do\n"
         "    await $name || break\n"
         "    xwd -root -silent > \"$dir/$prefix-$name.xwd\"\n"
         "    release $name\n"
         "  done\n"
         "  kill -TERM $pid 2>/dev/null\n"
         "  wait $pid\n"
         "}\n"
         "program=\"$1\"; rom=\"$2\"; dir=\"$3\"\n";
}

}  // namespace program_test
