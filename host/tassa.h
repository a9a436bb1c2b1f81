// The two programs and the mod image.
//
// QEL1Recomp-HD plays the game from the player's verified image;
// QEL1Recomp-HD-Tassa plays Tassomar, a character mod, whose 6 MiB image it
// builds from the player's image with an IPS patch that the build carries and
// accepts only with the expected SHA-256 digest. The saved choice of program
// (the boolean preference "TassomarEnabled", overridden for one start by a
// one-character QEL1_TASSA) decides whether the main program hands over to the
// variant at start-up; a menu command in either program starts the other with
// the same ROM path and quits.
//
// The carried patch and the digest are build inputs: the CMake settings
// QEL1_TASSA_PATCH_IPS (path of the patch file, embedded at build time) and
// QEL1_TASSA_MOD_SHA256 (64 hexadecimal digits). Both are empty by default;
// such a build refuses every image in the variant with the stated reasons
// ("this build carries no mod patch: ..." for a clean image,
// "this build names no mod image: ..." for a 6 MiB one).
//
// Four functions differ between the programs: Qel1TassaIsVariant,
// Qel1TassaHandoffCheck, Qel1TassaSwitchAndRelaunch and
// Qel1TassaInstallGameCode (the program's dispatch table). The main program's
// live alone in host/tassa_program.cpp; the variant program links its own
// (variant/tassa_program.cpp) in their place.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr const char* kQel1TassaVariantName = "QEL1Recomp-HD-Tassa";
constexpr const char* kQel1TassaMainName = "QEL1Recomp-HD";
constexpr const char* kQel1TassaPreference = "TassomarEnabled";
constexpr const char* kQel1TassaEnv = "QEL1_TASSA";
constexpr const char* kQel1TassaRomEnv = "QEL1_TASSA_ROM";
// The image the main program was started with, which it hands to the variant
// with the variant's own (QEL1_TASSA_ROM may name another): the variant's way
// back to the main program starts it with this one.
constexpr const char* kQel1TassaMainRomEnv = "QEL1_TASSA_MAIN_ROM";
// Variables of this process that must not reach the other program: a start
// state of this program's image, a pause meant for this run.
constexpr const char* kQel1TassaDroppedEnv[] = {"QEL1_SAVESTATE_INPUT", "QEL1_PAUSE_AFTER_FRAME"};

constexpr size_t kQel1TassaRomPathCapacity = 4096;
// Room for Qel1TassaHandBack's message: a ROM path of that capacity and the
// reason the main program could not play it.
constexpr size_t kQel1TassaHandBackMessageSize = kQel1TassaRomPathCapacity + 512;
constexpr size_t kQel1CleanRomSize = 4194304;
constexpr size_t kQel1ModRomSize = 6291456;
constexpr size_t kQel1IpsMessageSize = 96;

// The build's patch and digest (see above). The digest is null when the build
// names none.
extern const uint8_t kQel1TassaPatchIps[];
extern const size_t kQel1TassaPatchIpsSize;
const uint8_t* Qel1TassaModSha256();

// ---- Shared by both programs ----

// Keeps QEL1_USER_DIR as the player gave it (start-up calls this before
// anything derives the program's own folder from it, such as an edition's
// "Tassa" sub-folder): the other program is started with the player's
// folder, or without the variable when the player named none.
void Qel1TassaKeepPlayerUserDir();
// The environment for the other program (the start-up hand-off, the menu
// switch and the hand-back use it), as "NAME=value" entries: this process's
// environment with QEL1_TASSA set to choice ("1" or "0"), kQel1TassaDroppedEnv
// left out and QEL1_USER_DIR the player's kept folder (left out when there is
// none; as it is when nothing was kept). For the variant ("1")
// QEL1_TASSA_MAIN_ROM is the kept ROM path (left out when there is none); the
// main program ("0") gets none. This process's own environment stays as it
// is: a start that fails leaves this program as it was.
std::vector<std::string> Qel1TassaOtherProgramEnvironment(const char* choice);
// QEL1_USER_DIR as the other program gets it (see above): the player's kept
// folder, null when the player named none; the current value (or null) when
// nothing was kept.
const char* Qel1TassaOtherProgramUserDir();

// Keeps the chosen ROM path (null as empty; at most 4,095 characters).
void Qel1TassaSetRomPath(const char* path);
const char* Qel1TassaRomPath();
// The image the main program is started with from the variant:
// QEL1_TASSA_MAIN_ROM when it is set and not empty, else the kept ROM path.
const char* Qel1TassaMainProgramRomPath();

// QEL1_TASSA when it is exactly one character (on unless it is "0"), else the
// stored boolean "TassomarEnabled" (absent or not a boolean: off).
int Qel1TassaSavedEnabled();
// Stores "TassomarEnabled" (written to disk at once).
void Qel1TassaSetEnabled(int enabled);

// Starts the program name from the running executable's directory with the
// arguments (its path, rom or "") and the environment given
// (Qel1TassaOtherProgramEnvironment), when that file is executable for the
// user. True when posix_spawn returned 0 with a positive process id; the
// program is not waited for.
bool SpawnMacSibling(const char* name, const char* rom, std::vector<std::string> environment);

// The menu switch shared by both programs: with a kept ROM path stores the
// choice and starts the variant (enable) with the kept ROM path or the main
// program with Qel1TassaMainProgramRomPath, in the other program's
// environment (QEL1_TASSA "1" or "0"); exits with status 0 when it started.
// Otherwise puts the stored choice back as it was (absent stays absent),
// writes "could not start %s" (or "select a ROM before switching Tassa") and
// returns the length written; this process's environment is never changed.
// First the image is read as the other program would read it: the variant
// builds its mod image from it, the main program verifies it (it plays only
// the 4 MiB image). When that fails, nothing is stored or started and the
// message is "Tassa cannot start with this image: " (or "QEL1Recomp-HD
// cannot start with this image: ") and the reason.
int Qel1TassaSwitchTo(int enable, const char* variant_name, const char* main_name, char* message,
                      size_t message_size);

// The variant's way out when it cannot start (its image refused): sets the
// stored choice back to the main program and, when this start was a hand-over
// (QEL1_TASSA is "1") with a kept ROM path, starts the main program in its
// place with Qel1TassaMainProgramRomPath (the other program's environment
// with QEL1_TASSA "0"), unless the main program could not play that image
// either. Returns 1 when the main program was started; the message says what
// happened (kQel1TassaHandBackMessageSize holds it whole).
int Qel1TassaHandBack(const char* main_name, char* message, size_t message_size);

// ---- Different in each program ----

// 0 in the main program, 1 in the variant.
int Qel1TassaIsVariant();
// Makes this program's game code the one the runtime dispatches to: the
// game's dispatch table in the main program, the variant's in the variant.
void Qel1TassaInstallGameCode();
// Start-up hand-off: 1 when the variant program was started (the caller then
// quits with status 0), else 0, with a message when the start failed.
int Qel1TassaHandoffCheck(int argc, char** argv, const char* variant_name, char* message, size_t message_size);
// The menu's switch to the other program (Qel1TassaSwitchTo).
int Qel1TassaSwitchAndRelaunch(int enable, const char* variant_name, const char* main_name, char* message,
                               size_t message_size);

// ---- The mod image ----

// Reads the ROM at path and returns the 6 MiB mod image (malloc; the caller
// frees it) with *size_out = 6,291,456, or null with the reason. A 4 MiB image
// (after dropping a 512-byte copier header) must pass Qel1ReadVerifiedRom and
// is patched; a 6 MiB image is taken as already patched; either way the result
// must have the mod digest.
uint8_t* Qel1TassaLoadRom(const char* path, size_t* size_out, char* message, size_t message_size);
// The same with a given patch and digest (a null digest matches nothing).
uint8_t* Qel1TassaLoadRomWith(const char* path, size_t* size_out, char* message, size_t message_size,
                              const uint8_t* patch, size_t patch_size, const uint8_t* mod_sha256);

// Applies an IPS patch ("PATCH", records, "EOF") to the 6 MiB target. A record
// is a 3-byte big-endian offset and a 2-byte big-endian size followed by the
// data; size 0 is a run: a 2-byte count and one fill byte. 1 when the whole
// patch was applied; 0 with "mod patch range out of bounds" or "unterminated
// embedded mod patch" in message (records before the fault stay applied).
// "EOF" ends the patch only as its last three bytes (or followed by the
// three-byte truncation length of the format's extension); anywhere else those
// bytes are the offset $454F46 of a record.
int ApplyIps(uint8_t* target, const uint8_t* patch, size_t patch_size, char* message, size_t message_size);

// SHA-256 of the 6 MiB image equals the build's mod digest (false without one).
bool Qel1TassaMemoryMatchesModIdentity(const uint8_t* image);
// The same against a given digest (a null digest matches nothing).
bool Qel1TassaMemoryMatchesDigest(const uint8_t* image, const uint8_t* mod_sha256);

// Tests: the executable path whose directory holds the other program (null or
// empty: the running executable's), the patch and digest Qel1TassaLoadRom uses
// in place of the build's (both null: the build's again; a null digest alone
// matches nothing), and the reset of this file's state.
void Qel1TassaSetExecutablePathForTests(const char* path);
void Qel1TassaSetModDataForTests(const uint8_t* patch, size_t patch_size, const uint8_t* mod_sha256);
void tassa_reset_process_state_for_tests();
