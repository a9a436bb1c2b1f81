// The main program's versions of the four functions in which the two
// programs differ. Nothing else may live in this file: the variant program
// links its own versions (variant/tassa_program.cpp) and the linker must then
// have no reason to take this file from the library.
#include <cstdlib>
#include <cstring>

#include "game/routines.h"
#include "host/message_text.h"
#include "host/tassa.h"

int Qel1TassaIsVariant() { return 0; }

void Qel1TassaInstallGameCode() { qel1_install_dispatch_table(); }

int Qel1TassaHandoffCheck(int argc, char** argv, const char* variant_name, char* message, size_t message_size) {
  if (message != nullptr && message_size != 0) message[0] = '\0';
  if (argc > 1 && argv != nullptr) Qel1TassaSetRomPath(argv[1]);
  const char* choice = getenv(kQel1TassaEnv);
  if (choice != nullptr && strcmp(choice, "0") == 0) return 0;
  if (!Qel1TassaSavedEnabled()) return 0;
  const char* handed = getenv(kQel1TassaRomEnv);
  const char* rom = handed != nullptr && handed[0] != '\0' ? handed : Qel1TassaRomPath();
  if (rom[0] == '\0') return 0;
  if (SpawnMacSibling(variant_name, rom, Qel1TassaOtherProgramEnvironment("1"))) return 1;
  // A failed start may have a passing cause, so the player's stored choice
  // stays as it was (as after a failed switch from the menu); the next start
  // tries again. This program plays on with its environment as it was given
  // (its start state, its user directory).
  Qel1WriteMessage(message, message_size, "could not start %s", variant_name != nullptr ? variant_name : "");
  return 0;
}

int Qel1TassaSwitchAndRelaunch(int enable, const char* variant_name, const char* main_name, char* message,
                               size_t message_size) {
  return Qel1TassaSwitchTo(enable, variant_name, main_name, message, message_size);
}
