// How every file that the program writes reaches its name: whole files (save
// states, "save.srm", the preferences, the tier-2 manifest, the reports and
// dumps written at once) replace what stands at the path only once they are
// complete and on the disk; streams (the logs and records that grow as the
// game runs) are written at the path itself as they go.
//
// What stands at the path decides, looked at when the output is opened:
// - nothing, or a regular file: a whole file goes to a temporary file of its
//   own, made new (never through a link, never one left by an earlier run)
//   beside the file it replaces, under "<name>.tmp.<process>.<n>"; at the
//   commit it is put on the disk (fsync, the full flush where the system has
//   one), renamed over the file, and the folder is put on the disk after it.
//   A write that fails leaves the old file as it was. A stream is created,
//   emptied or appended to in place;
// - a symbolic link (or a chain of them): the link stays; what is written
//   replaces the file at its end, beside which the temporary is made. A link
//   that points at nothing is written where it points (refused with the
//   system's reason when that folder does not exist);
// - a named pipe or a character device (a terminal): the bytes are written
//   into it in place, as a stream; nothing is renamed or removed there. The
//   open does not wait, so a pipe that no program reads is refused at once
//   ("no program is reading from the pipe");
// - a folder or a link to one: refused ("Is a directory", errno EISDIR);
//   anything else (a socket, a block device): refused ("it is a socket",
//   "it is a device"); nothing is written.
// At the commit of a whole file the path is looked at again: when something
// other than a regular file stands there now (a pipe, a folder), or its link
// names another file, the commit is refused with the reason and what stands
// there is left untouched.
// Writing to a pipe whose reader has gone fails the write (broken pipe)
// instead of ending the program: the first output opened on a pipe or a
// device sets SIGPIPE to be ignored when it was left at its default.
//
// Failures give the reason in why (when given, cut to fit) and in errno.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

constexpr size_t kFileOutputPathMax = 4096;

struct FileOutput {
  FILE* file;                          // null: closed
  bool in_place;                       // written where it stands (a stream, a pipe, a device)
  bool emptied;                        // a stream that created or emptied a regular file
  char path[kFileOutputPathMax];       // the name the output was opened under
  char target[kFileOutputPathMax];     // the file replaced: the path, or the end of its links
  char temp[kFileOutputPathMax + 48];  // the temporary file beside the target (a replaced file only)
};

// Opens a whole-file output for path (any earlier one in *out is forgotten,
// not closed). False when it is refused or cannot be opened; then out->file
// is null.
bool FileOutputOpen(FileOutput* out, const char* path, char* why, size_t why_size);

enum class FileOutputStart {
  kEmpty,   // a regular file is created or emptied
  kAppend,  // a regular file is created or kept, and written at its end
};

// Opens a stream at path: written in place as it goes, so that whatever was
// flushed before a crash is in the file under its own name. The same rules
// on what stands there as for a whole file (a pipe or a device is written,
// a folder or another kind refused).
bool FileOutputOpenStream(FileOutput* out, const char* path, FileOutputStart start, char* why, size_t why_size);

// The stream that a switch (an environment variable) names: opened as above
// and given as its file, which is closed with fclose; null when it cannot be
// opened. Then, with a tag, one line on standard error: "<tag> cannot create
// <path> (<switch>): <reason>; that output is off" ("cannot open" for one to
// be appended to); without one (an output that stays silent), nothing.
FILE* FileOutputOpenSwitchStream(const char* path, FileOutputStart start, const char* tag, const char* switch_name);

// That line, for an output opened in another way.
void FileOutputTellSwitchFailure(const char* tag, const char* path, const char* switch_name, FileOutputStart start,
                                 const char* why);

// Flushes what was written and, for a regular file, puts it on the disk;
// false when that fails. The output stays open.
bool FileOutputSync(FileOutput* out, char* why, size_t why_size);

// Finishes the output. A stream is flushed and closed. A whole file is
// flushed, put on the disk, closed, looked at again and renamed over the
// target; then the folder is put on the disk. `written` tells whether
// everything the caller wrote went in (false fails the commit). With a
// backup name, the file that the new one replaces is kept under that name
// first: moved there (and moved back when the rename fails), or, when it was
// reached through a link, copied there (a stream has no backup). The new
// file matters more than the copy of the old one: when the old file cannot
// be kept (a folder holds the backup's name, a file there cannot be
// replaced), the new file replaces it all the same, and backup_why (when
// given) gets the reason ("Is a directory"); it is emptied otherwise. On any
// failure the temporary file is removed (the old file stays) and false is
// returned; a temporary that cannot be removed is told too. True with nothing
// to do when nothing is open.
bool FileOutputCommit(FileOutput* out, bool written, const char* backup, char* why, size_t why_size,
                      char* backup_why = nullptr, size_t backup_why_size = 0);

// Closes the output without giving it its name: a replaced file's temporary
// is removed; a stream that created or emptied a regular file removes it (it
// is not to appear); an appended file, a pipe or a device simply ends. False
// (with the reason) when the file could not be removed.
bool FileOutputAbandon(FileOutput* out, char* why = nullptr, size_t why_size = 0);

// Opens, writes length bytes and commits.
bool FileOutputWriteWhole(const char* path, const void* data, size_t length, char* why, size_t why_size);

// Gives the file at from (a link itself, not what it leads to) the name to in
// the same file system and takes the old name away, never replacing what
// stands at to: false with errno EEXIST when anything holds that name, and
// nothing changes. A hard link is made and the old name removed; where the
// file system has no hard links (EPERM, ENOTSUP), a rename that replaces
// nothing (RENAME_NOREPLACE), and where there is no such rename either, a
// rename once the name is seen to be free. Other failures: false with the
// system's errno.
bool FileOutputRenameWithoutReplacing(const char* from, const char* to);

// The system calls by which a whole file reaches the disk and its name; tests
// put their own in to see the order of the calls or to make one fail. Each
// returns what the system call does (-1 with errno on failure).
struct FileOutputSystem {
  int (*create)(const char* path, int flags, mode_t mode);  // the temporary file (open)
  int (*sync)(int fd);                                       // a file's bytes to the disk
  int (*rename)(const char* from, const char* to);
  int (*remove)(const char* path);                           // unlink
  int (*sync_folder)(const char* folder);                    // a folder's names to the disk
  int (*link)(const char* from, const char* to);             // a hard link (linkat, links not followed)
  // A rename that replaces nothing (renameat2 with RENAME_NOREPLACE): EEXIST
  // when the name is taken; EINVAL or ENOSYS where the file system or the
  // system has no such rename.
  int (*rename_noreplace)(const char* from, const char* to);
};

// The system's own calls (sync uses F_FULLFSYNC where the system has it).
const FileOutputSystem* FileOutputDefaultSystem();
// Puts system in place of the default (null: the default again). Tests only.
void FileOutputUseSystem(const FileOutputSystem* system);
