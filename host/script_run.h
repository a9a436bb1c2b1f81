// Scripted runs: a text file of steps that drives the joypads instead of a
// player. Each step presses a mask for a number of frames, waits until a
// predicate on work RAM holds (pressing nothing, holding a mask, or pulsing
// one meanwhile), or asks the host for a checkpoint, a state save or a state
// load. The script is parsed once; then every call hands out one input word
// and decides, frame by frame, when a step is done.
//
// The front-end runs the start-up route (QEL1_STARTUP_SCRIPT) through it,
// headless, before the window opens (Qel1RunStartupRoute).
//
// Script file (lines of any length up to kQel1ScriptMaxLineBytes characters;
// "#" or ";" starts a comment; tokens separated by spaces and
// tabs, at most 20 read per line; numbers are whole tokens without a sign,
// hexadecimal with an optional "0x" or decimal as stated):
//
//   MASK [*] [REPEAT]                     press MASK (hex, up to FFFFFF) for
//                                         REPEAT frames (decimal 1..1000000,
//                                         default 1)
//   wait PREDICATE                        wait, pressing nothing
//   hold MASK PREDICATE                   wait, pressing MASK (hex, 32 bits)
//   pulse MASK ON OFF [base BASE] PREDICATE
//                                         wait, pressing MASK|BASE for ON
//                                         frames, then BASE for OFF frames
//                                         (ON and OFF decimal 1..600)
//   checkpoint NAME                       1-64 characters: letters, digits,
//                                         "_" first, then also "-" and "."
//   state_save PATH, state_load PATH
//
//   PREDICATE = ADDRESS OP VALUE [width 1|2|4] [mask HEX] [shift 0..31]
//               [signed] [timeout 1..1000000]
//   ADDRESS is a hexadecimal WRAM offset below 20000 (10000 is $7F:0000);
//   OP one of == != > >= < <= & !&; VALUE hexadecimal. The tested value is
//   (little-endian word of width bytes & mask) >> shift. The default width
//   is 2, the default mask all bits of the width and the default timeout
//   3,600 frames; a wait that times out fails the script.
//
// The file may hold at most kQel1ScriptMaxFileBytes bytes and 4,096 steps.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kQel1ScriptMaxSteps = 4096;
constexpr size_t kQel1ScriptMaxFileBytes = 8u << 20;
constexpr size_t kQel1ScriptMaxLineBytes = 64u << 10;

// What the current step asks of the host besides its input word; the texts
// are null when the step names none. They point into the loaded script and
// stay valid until it is freed or another is loaded.
struct Qel1ScriptRequest {
  const char* checkpoint;
  const char* save_state_path;
  const char* load_state_path;
  bool input_step;  // this call stands for one frame run with the returned word
};

// Frees any loaded script and parses the file. 1 on success (a script
// without steps loads but is not active); 0 with the error text, also copied
// into message: "unable to open script", "script is not a regular file",
// "script file is too large", "unable to read script", "out of memory", or
// "line N: ..." for the first bad line (a line holding a NUL byte is one, and
// so is a line longer than kQel1ScriptMaxLineBytes).
// Nothing of a failed file is kept.
int Qel1ScriptLoad(const char* path, char* message, size_t message_size);
void Qel1ScriptFree();
// The last parse or run-time error ("" when none).
const char* Qel1ScriptError();
bool Qel1ScriptActive();
// True unless an active script still has steps to go (a failed script that
// has not reached its end is not finished; an empty or freed one is).
bool Qel1ScriptFinished();
// Runs the engine for one call: the input word for this frame, with the
// request filled (when given) and *failed set when a wait timed out on this
// call. wram is the 128 KiB of work RAM.
uint32_t Qel1ScriptNextInput(const uint8_t* wram, Qel1ScriptRequest* request, bool* failed);
// One status line ("step 3/9 wait [01F00] == 5 (12/3600)", "complete (9
// steps)", "FAILED: ..."); returns its length. Nothing for a null buffer or
// a size of 0.
int Qel1ScriptStatus(char* buffer, size_t size);
