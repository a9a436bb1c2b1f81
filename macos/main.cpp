// QEL1Recomp-HD: the desktop program. Everything it does is in the front-end
// library (macos/host_main.h), so that tests reach it.
#include "macos/host_main.h"

int main(int argc, char** argv) { return Qel1HostMain(argc, argv); }
