// One running copy of a program per save folder: two copies on one folder
// would both write the same "save.srm" and quick-save slots, each over the
// other's, without a word. Start-up takes an exclusive advisory lock on the
// folder of the program's saves (the main program's user directory, the
// variant program's "saves/tassa" inside it, so that the two programs share a
// user directory as before), held until the run has written its saves or the
// process ends. Programs the process starts do not inherit it.
//
// Main thread only.
#pragma once

#include <string>

enum class Qel1FolderLock {
  kTaken,        // this process holds the folder now
  kInUse,        // another process holds it
  kUnavailable,  // the folder cannot be locked (opened, or its file system keeps no locks); *why says why
};

// Locks the folder (an existing one), replacing a lock this process held.
Qel1FolderLock Qel1LockSaveFolder(const std::string& folder, std::string* why);
// Gives the lock up (nothing when none is held).
void Qel1ReleaseSaveFolder();
// Whether a program started on the folder now would find it in use: its lock
// is held (by any process; this one's Qel1LockSaveFolder too). The lock is
// tried and given up at once; a folder that cannot be opened or locked is
// not in use (such a start goes on with a warning).
bool Qel1SaveFolderInUse(const std::string& folder);
