#include "macos/program_switch.h"

#include <unistd.h>

#include <cstdlib>

#include "host/tassa.h"
#include "macos/hd_edition.h"
#include "macos/save_ram.h"
#include "platform/paths.h"
#include "platform/preferences.h"

std::string Qel1OtherProgramSaveFolder() {
  const bool variant = Qel1TassaIsVariant() == 0;
  const char* configured = Qel1TassaOtherProgramUserDir();
  std::string directory = Qel1MacOtherProgramEditionUserDirectory(configured);
  if (directory.empty()) {
    directory = platform_user_data_dir_for(configured, kPlatformPrefsOrganisation, kPlatformPrefsApplication);
  }
  if (directory.empty()) {
    // Without a user directory the other program keeps its saves where it
    // starts: in the folder this program is in, which it inherits.
    char* here = getcwd(nullptr, 0);
    if (here == nullptr) return std::string();
    directory = here;
    free(here);
  }
  if (!variant) return directory;
  return directory + (directory.back() != '/' ? "/" : "") + kQel1VariantSaveRamRoot;
}
