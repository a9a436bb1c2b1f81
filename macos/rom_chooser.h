// Asks the player for the ROM image when neither the command line nor QEL1_ROM
// names one.
#pragma once

constexpr const char* kQel1RomChooserTitle = "Choose your Quillomar ROM";
constexpr const char* kQel1RomChooserMessage =
    "QEL1Recomp plays your 4 MiB image of the game (a .vxa file;\n"
    "a 512-byte copier header in front is fine).";

// Runs the open panel (macos/file_chooser.h) for ".vxa" and ".vxb" files and
// returns the chosen file's path as a new text from malloc (the caller frees
// it), or null when the player cancels (*cancelled is then true). Without a
// chooser tool, or when the tool fails, it tells the player how to name the
// image instead (a message box when one can be shown, and standard error) and
// returns null with *cancelled false. cancelled may be null.
char* Qel1MacChooseRom(bool* cancelled);
