// Whole-file outputs: how every file that the program writes whole (save
// states, "save.srm", the preferences, the tier-2 files, the diagnostics)
// reaches its name.
//
// What stands at the path decides, looked at when the output is opened:
// - nothing, or a regular file (directly or through a symbolic link): the
//   bytes go to "<path>.tmp", which is renamed over the path only once it is
//   complete; a write that fails leaves the old file as it was;
// - a named pipe or a character device (a terminal), directly or through a
//   link: the bytes are written into it in place, as a stream; nothing is
//   renamed or removed there. The open does not wait, so a pipe that no
//   program reads is refused at once ("no program is reading from the
//   pipe");
// - a folder or a link to one: refused ("Is a directory", errno EISDIR);
//   anything else (a socket, a block device): refused ("it is a socket",
//   "it is a device"); nothing is written.
// Writing to a pipe whose reader has gone fails the write (broken pipe)
// instead of ending the program: the first output opened on a pipe or a
// device sets SIGPIPE to be ignored when it was left at its default.
//
// Failures give the reason in why (when given, cut to fit) and in errno.
#pragma once

#include <cstddef>
#include <cstdio>

constexpr size_t kFileOutputPathMax = 4096;

struct FileOutput {
  FILE* file;                          // null: closed
  bool in_place;                       // a pipe or a device, written as a stream
  char path[kFileOutputPathMax];       // the name the output ends under
  char temp[kFileOutputPathMax + 4];   // "<path>.tmp" (a replaced file only)
};

// Opens the output for path (any earlier one in *out is forgotten, not
// closed). False when it is refused or cannot be opened; then out->file is
// null.
bool FileOutputOpen(FileOutput* out, const char* path, char* why, size_t why_size);

// Flushes what was written and, for a regular file, puts it on the disk
// (fsync); false when that fails. The output stays open.
bool FileOutputSync(FileOutput* out, char* why, size_t why_size);

// Finishes the output: closes it and, for a replaced file, renames it over
// the path. `written` tells whether everything the caller wrote went in
// (false fails the commit). With a backup name, the file that the new one
// replaces is moved to that name first, and moved back when the rename
// fails (a stream has no backup). On any failure the temporary file is removed (the old file stays)
// and false is returned. True with nothing to do when nothing is open.
bool FileOutputCommit(FileOutput* out, bool written, const char* backup, char* why, size_t why_size);

// Closes the output without giving it its name: a replaced file's temporary
// is removed; a stream simply ends.
void FileOutputAbandon(FileOutput* out);

// Opens, writes length bytes and commits.
bool FileOutputWriteWhole(const char* path, const void* data, size_t length, char* why, size_t why_size);
