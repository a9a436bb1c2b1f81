// Save states ("SLTR" streams in files and memory buffers), quick-save slot
// helpers, and the battery save RAM file "save.srm" with its ".bak" copy.
#pragma once

#include <cstddef>
#include <cstdint>

// "SLTR" layout versions: 11 is written; 4 to 11 are read. Version 10 is
// version 9 with the identity of the game image the state was made from (the
// block "IMG0", its 32-bit length 32 and the image's SHA-256) between the
// devices and the game's extra data: a state made from another image than the
// running one is refused. Older states carry no identity; they load with a
// warning (RtlLastLoadWarning). Version 11 is version 10 with the header
// followed by the payload's length and its checksum (lane_checksum32 of
// runtime/hash.h; both 32-bit): every byte after the 16-byte header is the
// payload. A state with bytes after its
// payload, one cut short or one whose payload does not match its checksum
// is refused; states before 11 have no checksum and load as they did.
constexpr uint32_t kStateVersionWritten = 11;
constexpr uint32_t kStateVersionChecksum = 11;
constexpr uint32_t kStateVersionImageIdentity = 10;
constexpr uint32_t kStateVersionOldest = 4;
// Magic and version, in every version.
constexpr size_t kStateHeaderSize = 8;
// From version 11: then the payload's length and checksum.
constexpr size_t kStateChecksumHeaderSize = 16;

// The largest state file a load reads; anything larger is refused unread.
constexpr size_t kStateFileLimit = 16u << 20;

// Whole-state files: 1 on success, 0 on failure. A load that fails for any
// reason leaves the running console exactly as it was. Only a regular file of
// at most kStateFileLimit bytes is read (a device or a pipe is refused).
int RtlSaveSnapshot(const char* path);
// The same save, quiet: on failure the reason (the writer's, or that the
// state could not be made) goes into why (cut to fit).
int RtlSaveSnapshotWithReason(const char* path, char* why, size_t why_size);
int RtlLoadSnapshot(const char* path);
// The same load; on failure the reason, naming the file, goes into reason
// (cut to fit): it cannot be opened (with the system's reason), is no regular
// file or too large, is empty, is no save state, comes from a newer program,
// is older than the oldest version read, has bytes after its end, does not
// match its checksum, was saved from another game image (both digests'
// beginnings named), or is damaged or cut short.
int RtlLoadSnapshotWithReason(const char* path, char* reason, size_t reason_size);
// After a successful load (file or memory) of a state that names no game
// image (a version below 10): the warning to show, naming the file (or "the
// state"); empty after any other load.
const char* RtlLastLoadWarning();

// Memory states. With a null buffer the save returns the number of bytes a
// state needs; it returns 0 when the capacity is too small.
size_t RtlSaveSnapshotToMemory(uint8_t* buffer, size_t capacity);
int RtlLoadSnapshotFromMemory(const uint8_t* buffer, size_t size);

// Slot files "<root>/<prefix><slot>.sav": direction 1 saves, 0 loads.
int RtlSaveLoad(int direction, int slot);
// Builds the slot path; 0 when it does not fit the buffer.
int RtlSaveSlotPath(int slot, char* buffer, size_t size);

// Save root: "saves" at start; at most 95 characters. Trailing slashes and
// backslashes are dropped; null or empty restores "saves". 0 (root unchanged)
// for a longer path.
int RtlSetSaveRoot(const char* path);
const char* RtlSaveRoot();
// Creates the save root (and "saves" first when the root lies inside it).
int RtlEnsureSaveDir();
// "<root>/save.srm"; 0 when it does not fit the buffer.
int RtlSramFilePath(char* buffer, size_t size);
// Copies "saves/<title>.srm" to "saves/save.srm" once; 1 when it copied.
int RtlMigrateLegacySram(const char* title);
// Reads the save RAM from "save.srm". Only a regular file (or a link to one)
// is opened: anything else at the name is refused unopened. When that file
// is missing, of another size than the save RAM or cut short (damaged),
// cannot be opened (no read permission, a folder on the way that cannot be
// entered, a link loop: told by that reason, never as damaged) or is
// refused, the copy "save.srm.bak" is taken instead; when
// neither is whole the save RAM stays as it was. A damaged, unopenable or
// refused file, or a missing one replaced by the backup, is told in one line
// on standard error (with absolute paths). 1 when it was read.
int RtlReadSram();
// The same; that line (without its line feed) also goes to message, which is
// empty when there was nothing to tell.
int RtlReadSramWithReason(char* message, size_t message_size);
// Writes the save RAM to "save.srm", keeping the previous file as
// "save.srm.bak" when it was whole (a damaged file never replaces the
// backup; without a good backup it is kept as "save.srm.damaged", or under
// the first free name of "save.srm.damaged.2", ".3" and so on when an
// earlier copy holds that name: a kept copy is never replaced, nor a file
// that takes the name meanwhile). The new file
// is written completely under a temporary name first, so a failed write
// never leaves no save file. The new save matters more than the copy of the
// old one: when the previous file cannot be kept (a folder stands at
// "save.srm.bak", a file there cannot be replaced) the new one is written
// all the same, and one line on standard error says so (RtlSramWriteWarning).
// A "save.srm" that cannot be opened for reading (whatever the reason) is
// never moved or replaced: the write is refused with that reason. 1 on
// success; a failure is told on standard error ("Unable to write <absolute
// path>: <reason>"); a folder missing on the way (removed while the game
// ran, or the one a link leads into) is named, and a link on the way that
// leads nowhere with where it leads.
int RtlWriteSram();
// The same, with that failure's text (without its line feed) in reason.
// When something other than a file holds the name "save.srm" (a folder, a
// named pipe nobody reads, a device) the reading and the writing name it and
// say to remove or rename it. A device there (/dev/null, a terminal), or a
// link to one, takes no save: the write is refused before anything is
// opened, and the device and the link are left as they are. A named pipe
// that a program reads is written in place.
int RtlWriteSramWithReason(char* reason, size_t reason_size);
// What the latest write of "save.srm" could not do though it wrote the save:
// "Saved <path>, but its previous version could not be kept as <backup>:
// <what stands there>"; empty when there was no such trouble (or the write
// failed).
const char* RtlSramWriteWarning();
// What the player can do about the trouble of the latest write (its failure,
// or its warning), as one sentence that names what to remove, make or give
// permission for; empty when there is nothing particular to say (a full
// disk, a folder without write permission).
const char* RtlSramRemedy();

void savestate_reset_process_state_for_tests();
