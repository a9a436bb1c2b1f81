// Open panels through an installed file-chooser tool.
//
// This platform has no open panel of its own, so the front-end runs a desktop
// file-chooser tool when one is installed: the first of "zenity" and "kdialog"
// found as an executable file in an absolute directory of PATH. The tool is
// started directly with posix_spawn and a fixed argument vector (never through
// a shell), with standard input from /dev/null; its standard output (the
// chosen path and a line break) is read through a pipe, bounded, and the
// program waits for it to end. Exit status 0 with a path is a choice, status
// 1 (or no path) a cancel, anything else a failure.
#pragma once

#include <string>
#include <vector>

enum class Qel1ChooserResult { kChosen, kCancelled, kNoTool, kFailed };

struct Qel1ChooserRequest {
  const char* title;        // the panel's title
  const char* filter_name;  // the file type offered, e.g. "Quillomar ROM"
  const char* patterns;     // its patterns, separated by spaces, e.g. "*.vxa *.vxb"
};

// The chooser tools tried, in order.
constexpr const char* kQel1ChooserTools[] = {"zenity", "kdialog"};
// Longest answer read from a tool (a path never comes close).
constexpr size_t kQel1ChooserMaxOutput = 16384;

// The absolute path of the first installed tool and its name; empty when none.
std::string Qel1FindChooserTool(std::string* tool_name);

// The argument vector for the tool named tool_name at tool_path.
std::vector<std::string> Qel1ChooserArguments(const std::string& tool_name, const std::string& tool_path,
                                              const Qel1ChooserRequest& request);

// Runs the panel. kChosen puts the path into *path; kFailed puts a reason into
// *failure (either may be null).
Qel1ChooserResult Qel1RunFileChooser(const Qel1ChooserRequest& request, std::string* path, std::string* failure);

// The text the ROM and pack choosers show when no tool is installed.
constexpr const char* kQel1NoChooserText =
    "No file chooser is installed (zenity or kdialog was not found in PATH).";
