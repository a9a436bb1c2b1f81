// The variant program's versions of the four functions in which the two
// programs differ (host/tassa_program.cpp holds the main program's). The
// variant never hands over at start-up; its menu switch is the shared one and
// always leads back to the main program.
#include "host/tassa.h"
#include "variant/routines.h"

int Qel1TassaIsVariant() { return 1; }

// The game's bodies with the variant's routines routed to its own bodies.
void Qel1TassaInstallGameCode() { qel1_install_variant_dispatch_table(); }

int Qel1TassaHandoffCheck(int argc, char** argv, const char* variant_name, char* message, size_t message_size) {
  (void)variant_name;
  if (message != nullptr && message_size != 0) message[0] = '\0';
  if (argc > 1) Qel1TassaSetRomPath(argv != nullptr ? argv[1] : nullptr);
  return 0;
}

int Qel1TassaSwitchAndRelaunch(int enable, const char* variant_name, const char* main_name, char* message,
                               size_t message_size) {
  return Qel1TassaSwitchTo(enable, variant_name, main_name, message, message_size);
}
