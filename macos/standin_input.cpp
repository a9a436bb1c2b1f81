// Placeholders for the pause menu and the rewind history until they are built.
#include "macos/menus.h"
#include "macos/rewind.h"

void OpenPauseMenu(int) {}

void ClearRewind() {}
