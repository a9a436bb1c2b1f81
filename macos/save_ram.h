// The cartridge's battery save RAM on disk: the game's own save slots.
//
// At start-up, once the console exists, the save RAM is read from "save.srm"
// in the save root ("saves" in the user directory; "saves/tassa" for the
// variant program, whose mod keeps other saves). While the game runs, the
// host loop looks at the save RAM every turn: when it has changed and then
// stayed unchanged for kQel1SaveRamSettleSeconds (or has been changing for
// kQel1SaveRamLongestDelaySeconds), it is written through the runtime's
// temporary-file-then-rename path, so that a crash or a killed process loses
// at most a few seconds of the game's saving. The normal end of the program
// writes what is still pending.
//
// A state load or a rewind step replaces the save RAM with the state's copy;
// that alone is no change of the game's saving and writes nothing: a pending
// change is written before the load, and the loaded contents become the new
// reference afterwards.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

constexpr double kQel1SaveRamSettleSeconds = 1.0;
constexpr double kQel1SaveRamLongestDelaySeconds = 10.0;
constexpr const char* kQel1SaveRamRoot = "saves";
constexpr const char* kQel1VariantSaveRamRoot = "saves/tassa";

// Sets the save root for this program, reads the save RAM and takes it as the
// reference. Does nothing (and keeps nothing) when the cartridge has none.
void Qel1SaveRamStart();
// What the start found wrong with the save file (a damaged "save.srm", the
// backup taken in its place), for the player; empty when nothing.
const char* Qel1SaveRamStartMessage();
// One look at the save RAM at time now (seconds on any steady clock): notes a
// change, and writes when a change has settled; after a failed write, again
// every kQel1SaveRamSettleSeconds while a change waits. True when it wrote.
bool Qel1SaveRamTick(double now);
// Writes a pending change at once (before a state load, a program switch, and
// at the normal end). True when there was nothing to write or it was written.
bool Qel1SaveRamFlush();
// After a state load or rewind step: the save RAM as loaded is the reference;
// nothing is pending.
void Qel1SaveRamAdoptLoaded();
// A change is waiting to be written.
bool Qel1SaveRamPending();

// The latest write failed; its text ("Unable to write <absolute path>:
// <reason>"), empty when the latest write succeeded or none was tried.
bool Qel1SaveRamLastWriteFailed();
const char* Qel1SaveRamFailure();
// The box at the end of a run whose latest write failed: that failure, that
// what the game saved since its last good write is lost, and what to do
// before the next game: clear the save file's name when a folder or another
// non-file holds it, give read permission for a save file that cannot be
// read, make the folder that is missing on the way, else make room on the
// disk or make the folder writable.
std::string Qel1SaveRamLossText();
// The same for a failed write while the game goes on (a program switch that
// was refused for it): that failure, that what the game saved since its last
// good write is not on the disk yet and the game goes on and keeps trying to
// write it, and the same remedy.
std::string Qel1SaveRamPendingText();
// The latest write wrote the save but could not keep the previous version
// as "save.srm.bak" (RtlSramWriteWarning): that line, empty when it could.
const char* Qel1SaveRamWarning();
// The box at the end of a run whose latest write is on the disk without the
// previous version: that line and what stands at the backup's name to
// remove; empty otherwise (and when the latest write failed: the loss text
// tells that).
std::string Qel1SaveRamWarningText();
// Called after every failed write with its text, and after the first write
// that succeeds again with null (the front-end shows both to the player).
void Qel1SaveRamSetReporter(void (*report)(const char* failure));
// Called after every write that wrote the save without keeping the previous
// version, with its warning (the front-end shows it; the run's status stays).
void Qel1SaveRamSetWarningReporter(void (*warn)(const char* warning));

// Forgets the reference (tests).
void save_ram_reset_process_state_for_tests();
