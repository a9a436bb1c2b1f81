// The other program's save folder, for the switch between the two programs
// (macos/menus.cpp): a program started on a folder that another copy holds
// refuses to start (macos/folder_lock.h), and the switch must know that
// before this program quits.
//
// Main thread only.
#pragma once

#include <string>

// The folder the other program (the variant from the main program, the main
// program from the variant) locks at its start: its user directory as it
// finds it with QEL1_USER_DIR as the switch hands it over
// (Qel1TassaOtherProgramUserDir) and after an edition's set-up
// (macos/hd_edition.h), itself for the main program, its "saves/tassa" for
// the variant. Without a user directory the other program keeps its saves in
// the folder it starts in, this program's current folder: then that folder
// (or its "saves/tassa"). Empty only when the current folder is not known.
std::string Qel1OtherProgramSaveFolder();
