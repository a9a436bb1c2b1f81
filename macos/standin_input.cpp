// Placeholder for the pause menu until it is built.
#include "macos/menus.h"

void OpenPauseMenu(int) {}
