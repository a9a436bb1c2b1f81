/*
 * Decides whether this process runs as a high-definition edition and, if so, prepares its user
 * directory and environment variables. Everything hangs on edition_materials: an empty path from
 * it means that nothing is changed and no directory is reported. The set-up and the directory
 * queries share the same two helpers, so they reach the same directory for the same context. Only
 * Qel1MacConfigureLumiroFor changes the environment, and it must run before the code that reads
 * those variables.
 */
#include "macos/hd_edition.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/tassa.h"
#include "macos/env_flags.h"
#include "macos/preferences.h"
#include "platform/paths.h"

#ifndef QEL1_BUNDLE_IDENTIFIER
#define QEL1_BUNDLE_IDENTIFIER ""
#endif

namespace {

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// An unset or empty variable takes the edition's value; one the user set stays.
void set_default(const char* name, const char* value) {
  // The overwrite argument is 1 because a variable that is set but empty still exists, and setenv
  // would otherwise keep it.
  if (Qel1EnvNonEmpty(name) == nullptr) setenv(name, value, 1);
}

// The length test keeps the root: "/data//" becomes "/data", while "///" becomes "/".
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool last_component_is(const std::string& path, const char* name) {
  const std::string trimmed = without_trailing_slashes(path);
  const size_t slash = trimmed.rfind('/');
  // Compares the whole last component, so "/data/Tassa/" matches "Tassa" and "/data/MyTassa" does
  // not. Without a slash, the entire path is compared.
  return trimmed.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, name) == 0;
}

// The resource folder's HD material pack when the set-up acts for the
// context, else empty; *preload tells whether the pack preloads.
std::string edition_materials(const Qel1EditionContext& context, bool* preload) {
  const char* identifier = context.bundle_identifier != nullptr ? context.bundle_identifier : "";
  const bool preview = strcmp(identifier, kQel1PetitraBundleId) == 0;
  const bool variant_process = context.process_name != nullptr && strcmp(context.process_name, kQel1TassaVariantName) == 0;
  // Either identifier or the variant's process name is enough to go on; the resources are checked
  // afterwards.
  if (!preview && strcmp(identifier, kQel1LumiroBundleId) != 0 && !variant_process) return std::string();
  if (context.resources_dir == nullptr || context.resources_dir[0] == '\0') return std::string();
  const std::string materials = std::string(context.resources_dir) + "/HDScene/Materials";
  *preload = exists(materials + "/preload.txt");
  // The manifest alone also marks a usable pack, but leaves preload false. The output is not
  // written on the earlier returns, so callers start it at false.
  if (!*preload && !exists(materials + "/pack-manifest.json")) return std::string();
  return materials;
}

std::string user_directory(const Qel1EditionContext& context, const char* configured) {
  const bool preview = context.bundle_identifier != nullptr && strcmp(context.bundle_identifier, kQel1PetitraBundleId) == 0;
  std::string directory;
  // A configured directory wins over the edition's folder, so the preview distinction matters only
  // for the default.
  if (configured != nullptr && configured[0] != '\0') {
    directory = configured;
  } else {
    const std::string support = platform_application_support_dir();
    if (support.empty()) return std::string();
    directory = support + "/" + (preview ? kQel1PetitraUserFolder : kQel1LumiroUserFolder);
  }
  // The check stops the sub-folder from being added twice when the configured directory already
  // ends in it, as it does once the set-up has stored its own result in the variable.
  if (context.variant && !last_component_is(directory, kQel1VariantUserSubfolder)) {
    directory = without_trailing_slashes(directory);
    // The root already ends in a slash: "/" becomes "/Tassa", and "/data/" becomes "/data/Tassa".
    if (directory != "/") directory += "/";
    directory += kQel1VariantUserSubfolder;
  }
  return directory;
}

}  // namespace

const char* Qel1MacBundleIdentifier() { return QEL1_BUNDLE_IDENTIFIER; }

std::string Qel1MacEditionUserDirectoryFor(const Qel1EditionContext& context, const char* configured) {
  bool preload = false;
  // Called here only for its yes or no; the pack path and the preload flag are dropped.
  if (edition_materials(context, &preload).empty()) return std::string();
  return user_directory(context, configured);
}

void Qel1MacConfigureLumiroFor(const Qel1EditionContext& context) {
  bool preload = false;
  const std::string materials = edition_materials(context, &preload);
  if (materials.empty()) return;

  const std::string directory = user_directory(context, getenv(kPlatformUserDirEnv));
  // Without a directory the variable stays as it was, but the HD defaults below still apply.
  if (!directory.empty()) {
    std::error_code ignored;
    // A failure to create the directory is ignored, and the variable is set to the path all the
    // same.
    std::filesystem::create_directories(directory, ignored);
    setenv(kPlatformUserDirEnv, directory.c_str(), 1);
  }
  set_default("QEL1_HD_SCENE_PACK", materials.c_str());
  set_default("QEL1_HD_PACK", materials.c_str());
  // With the variable unset or empty this reads the stored choice alone.
  if (Qel1EnvNonEmpty("QEL1_HD_SPRITES") == nullptr) {
    // Writes "0" as well as "1", so the stored choice is explicit in the environment.
    setenv("QEL1_HD_SPRITES", Qel1MacSavedHdTexturesEnabled() ? "1" : "0", 1);
  }
  set_default("QEL1_HD_SCENE", "1");
  // These three defaults apply only to a pack with preload.txt; a pack with just a manifest leaves
  // them alone.
  if (preload) {
    set_default("QEL1_HD_SCENE_PRELOAD", "1");
    set_default("QEL1_HD_EXACT_CENTERS", "1");
    set_default("QEL1_HD_CONNECTED_WORLD", "1");
  }
  set_default("QEL1_UPSCALER", "nearest");
  set_default("QEL1_DISPLAY", "flat");
  set_default("QEL1_SCREEN", "raw");
}

void Qel1MacConfigureLumiro() {
  const std::string executable = platform_executable_path();
  const size_t slash = executable.rfind('/');
  const std::string name = slash == std::string::npos ? executable : executable.substr(slash + 1);
  const std::string directory = platform_executable_dir();
  const std::string resources = directory.empty() ? std::string() : directory + "/Resources";
  // The context holds bare pointers into the local strings, which live until the call returns.
  Qel1MacConfigureLumiroFor({Qel1MacBundleIdentifier(), name.c_str(), resources.c_str(), Qel1TassaIsVariant() != 0});
}

std::string Qel1MacOtherProgramEditionUserDirectory(const char* configured) {
  // Inverted on purpose: this describes the other program, and the process name passed below must
  // switch along with the flag. Asked by the main program with "/data" configured, an active
  // set-up gives "/data/Tassa".
  const bool variant = Qel1TassaIsVariant() == 0;
  const std::string directory = platform_executable_dir();
  const std::string resources = directory.empty() ? std::string() : directory + "/Resources";
  return Qel1MacEditionUserDirectoryFor(
      {Qel1MacBundleIdentifier(), variant ? kQel1TassaVariantName : kQel1TassaMainName, resources.c_str(), variant},
      configured);
}
