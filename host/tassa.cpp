/*
 * Builds and checks the 6 MiB mod image and moves the player between two sibling programs. An
 * image passes from read_rom_file through verification and ApplyIps to a digest check, and reaches
 * the caller only when the digest matches. A switch or a hand-back tries the image as the target
 * would read it before SpawnMacSibling starts that program with an environment made for it. Both
 * use the path in s_rom_path and the user folder if one was kept, so Qel1TassaSetRomPath and
 * Qel1TassaKeepPlayerUserDir belong before them. This state is shared by the whole file without
 * locking.
 */
#include "host/tassa.h"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/message_text.h"
#include "host/rom_verify.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "runtime/hash.h"
#include "runtime/util.h"

extern char** environ;

namespace {

// An empty string means that no ROM was chosen; the switch and the hand-back test the first
// character for it.
char s_rom_path[kQel1TassaRomPathCapacity];
// While this is empty, SpawnMacSibling asks the platform for the running executable's path.
std::string s_executable_override;
// QEL1_USER_DIR as the player gave it.
bool s_player_user_dir_kept = false;
// Together with the kept flag this separates three cases: nothing kept, kept with no folder named,
// and kept with a folder.
bool s_player_user_dir_set = false;
std::string s_player_user_dir;

// The mod data tests put in place of the build's.
struct ModDataOverride {
  // Marks the override as active even when the patch or the digest is empty, so a test can stand
  // for a build that lacks either.
  bool set = false;
  std::vector<uint8_t> patch;
  std::vector<uint8_t> digest;  // empty: none
};
ModDataOverride s_mod_override;

void clear(char* buffer, size_t size) {
  if (buffer != nullptr && size != 0) buffer[0] = '\0';
}

// Counts what is in the buffer, so a message that was cut to fit gives its cut length. The buffer
// must be terminated, which is why callers clear it first.
int length_of(const char* buffer, size_t size) {
  return buffer != nullptr && size != 0 ? static_cast<int>(strlen(buffer)) : 0;
}

// Big-endian reads as IPS stores them: the bytes 12 34 give 0x1234. The caller checks that the
// bytes exist.
uint32_t be16(const uint8_t* p) { return static_cast<uint32_t>(p[0] << 8 | p[1]); }
uint32_t be24(const uint8_t* p) { return static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]); }

// Reads the whole file after its size was found acceptable. Returns the bytes
// (malloc) or null with the reason.
uint8_t* read_rom_file(const char* path, size_t* length_out, char* message, size_t message_size) {
  // Only a regular file, opened without waiting on a pipe.
  uint64_t length = 0;
  char why[128] = "";
  // On failure errno tells the two messages apart: 0 means that the path was refused without a
  // system error, as for something that is not a regular file.
  FILE* f = OpenRegularFileForReading(path, &length, why, sizeof(why));
  if (f == nullptr) {
    Qel1WriteMessage(message, message_size, "%s%s", errno == 0 ? "the ROM path is not a file: " : "unable to open ROM: ",
                     why);
    return nullptr;
  }
  if (length < 1) {
    fclose(f);
    Qel1WriteMessage(message, message_size, "%s", "ROM is empty or unreadable");
    return nullptr;
  }
  const size_t n = static_cast<size_t>(length);
  // A copier header shows up as 512 bytes beyond a multiple of 1024: 4,194,816 % 1024 is 512, so
  // 4,194,304 remain as the image, while a plain 4,194,304 leaves 0 and no header is assumed.
  const size_t header = n % 1024 == kQel1CopierHeaderSize ? kQel1CopierHeaderSize : 0;
  // Only the two image sizes are read at all, so a huge file is refused by
  // its size rather than by an attempt to hold it in memory.
  if (n - header != kQel1CleanRomSize && n - header != kQel1ModRomSize) {
    fclose(f);
    Qel1WriteMessage(message, message_size, "unsupported ROM size %zu (expected the clean or modded image)", n - header);
    return nullptr;
  }
  auto* bytes = static_cast<uint8_t*>(malloc(n));
  if (bytes == nullptr) {
    fclose(f);
    Qel1WriteMessage(message, message_size, "%s", "not enough memory to load ROM");
    return nullptr;
  }
  const size_t got = fread(bytes, 1, n, f);
  fclose(f);
  if (got != n) {
    free(bytes);
    Qel1WriteMessage(message, message_size, "%s", "unable to read complete ROM");
    return nullptr;
  }
  *length_out = n;
  // The buffer still includes any copier header, and the length counts it; the caller has to skip
  // it.
  return bytes;
}

}  // namespace

// An empty variable counts as no folder. The value is copied, so later changes to the environment
// do not reach it.
void Qel1TassaKeepPlayerUserDir() {
  const char* value = getenv(kPlatformUserDirEnv);
  s_player_user_dir_kept = true;
  s_player_user_dir_set = value != nullptr && value[0] != '\0';
  s_player_user_dir = s_player_user_dir_set ? value : "";
}

// Works by leaving out every variable it decides and then appending the new values, so that no
// name occurs twice and an inherited value cannot win over the new one. Any choice other than "0"
// is treated as the variant.
std::vector<std::string> Qel1TassaOtherProgramEnvironment(const char* choice) {
  const bool to_variant = strcmp(choice, "0") != 0;
  // The variables this function decides, left out of the copy of this
  // process's environment and added as the other program gets them.
  std::vector<std::string> decided = {kQel1TassaEnv, kQel1TassaMainRomEnv};
  for (const char* name : kQel1TassaDroppedEnv) decided.emplace_back(name);
  // When nothing was kept, the variable is not decided here and passes through with its current
  // value.
  if (s_player_user_dir_kept) decided.emplace_back(kPlatformUserDirEnv);
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* text = *entry;
    bool left_out = false;
    for (const std::string& name : decided) {
      // The "=" test makes the whole name match: "QEL1_TASSA" is also the start of
      // "QEL1_TASSA_ROM=...", but there the next character is "_", so that entry is kept.
      left_out = left_out || (strncmp(text, name.c_str(), name.size()) == 0 && text[name.size()] == '=');
    }
    if (!left_out) environment.emplace_back(text);
  }
  environment.push_back(std::string(kQel1TassaEnv) + "=" + choice);
  // The variant may be handed another image than the main program's own
  // (QEL1_TASSA_ROM): its way back needs the main program's.
  if (to_variant && s_rom_path[0] != '\0') environment.push_back(std::string(kQel1TassaMainRomEnv) + "=" + s_rom_path);
  // The player's folder holds both programs' saves (the variant keeps its
  // own inside it): without it the other program would save elsewhere.
  if (s_player_user_dir_kept && s_player_user_dir_set) {
    environment.push_back(std::string(kPlatformUserDirEnv) + "=" + s_player_user_dir);
  }
  return environment;
}

// The pointer belongs to the environment or to the kept string, so use it before either changes.
const char* Qel1TassaOtherProgramUserDir() {
  if (!s_player_user_dir_kept) return getenv(kPlatformUserDirEnv);
  return s_player_user_dir_set ? s_player_user_dir.c_str() : nullptr;
}

void Qel1TassaSetRomPath(const char* path) {
  Qel1WriteMessage(s_rom_path, sizeof(s_rom_path), "%s", path != nullptr ? path : "");
}

const char* Qel1TassaRomPath() { return s_rom_path; }

const char* Qel1TassaMainProgramRomPath() {
  const char* main_rom = getenv(kQel1TassaMainRomEnv);
  return main_rom != nullptr && main_rom[0] != '\0' ? main_rom : s_rom_path;
}

int Qel1TassaSavedEnabled() {
  const char* choice = getenv(kQel1TassaEnv);
  // For example "0" gives 0 and "1" or "x" gives 1, while "" and "10" are not one character long
  // and fall through to the stored preference.
  if (choice != nullptr && choice[0] != '\0' && choice[1] == '\0') return choice[0] != '0' ? 1 : 0;
  const PlatformPrefValue* stored = platform_prefs_get(kQel1TassaPreference);
  return stored != nullptr && stored->type == PlatformPrefType::kBool && stored->boolean ? 1 : 0;
}

void Qel1TassaSetEnabled(int enabled) {
  platform_prefs_set(kQel1TassaPreference, PlatformPrefValue::Bool(enabled != 0));
}

// The environment is taken by value because posix_spawn wants writable char pointers; the strings
// behind argv and envp must live until it returns.
bool SpawnMacSibling(const char* name, const char* rom, std::vector<std::string> environment) {
  if (name == nullptr || name[0] == '\0') return false;
  std::string path = s_executable_override.empty() ? platform_executable_path() : s_executable_override;
  const size_t slash = path.rfind('/');
  // Without a slash there is no directory to look in, so nothing is started rather than searching
  // elsewhere.
  if (path.empty() || slash == std::string::npos) return false;
  // Keeps the slash: for "/Apps/Main" it is at 5, the path is cut to the 6 characters "/Apps/" and
  // the name is appended.
  path.resize(slash + 1);
  path += name;
  if (access(path.c_str(), X_OK) != 0) return false;
  // A null rom becomes an empty argument, so the program still gets two arguments.
  std::string rom_argument = rom != nullptr ? rom : "";
  char* argv[] = {path.data(), rom_argument.data(), nullptr};
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  // The array needs this null entry as its end; it carries no count.
  envp.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) == 0 && pid > 0;
}

// Does not return when the other program starts. The order matters: try the image, remember the
// stored choice, store the new one, start, and undo the choice only if the start failed.
int Qel1TassaSwitchTo(int enable, const char* variant_name, const char* main_name, char* message,
                      size_t message_size) {
  clear(message, message_size);
  if (s_rom_path[0] == '\0') {
    Qel1WriteMessage(message, message_size, "%s", "select a ROM before switching Tassa");
    return length_of(message, message_size);
  }
  const char* target = enable != 0 ? variant_name : main_name;
  // The image is read as the other program would read it: a program that
  // refuses it would start only to quit, after this one had quit too, and
  // leave the player without a game (and, for the variant, with a stored
  // choice that every later start hands over to it).
  const std::string rom = enable != 0 ? s_rom_path : Qel1TassaMainProgramRomPath();
  size_t size = 0;
  char reason[192] = "";
  // Only a trial: the image is freed again below, and the other program reads the file itself.
  uint8_t* image = enable != 0 ? Qel1TassaLoadRom(rom.c_str(), &size, reason, sizeof(reason))
                               : Qel1ReadVerifiedRom(rom.c_str(), &size, reason, sizeof(reason));
  if (image == nullptr) {
    Qel1WriteMessage(message, message_size, "%s cannot start with this image: %s",
                     enable != 0 ? "Tassa" : (main_name != nullptr ? main_name : ""), reason);
    return length_of(message, message_size);
  }
  free(image);
  // The stored choice as it is, put back when the start fails (QEL1_TASSA
  // speaks for this start alone and is no stored choice).
  const PlatformPrefValue* stored = platform_prefs_get(kQel1TassaPreference);
  const bool was_stored = stored != nullptr;
  // Held as a copy, so that the undo does not rest on what stored points to after the preference
  // is written.
  const PlatformPrefValue previous = was_stored ? *stored : PlatformPrefValue{};
  // Stored before the start, so the new program cannot begin while the old choice is still in
  // place.
  Qel1TassaSetEnabled(enable);
  if (SpawnMacSibling(target, rom.c_str(), Qel1TassaOtherProgramEnvironment(enable != 0 ? "1" : "0"))) exit(0);
  // Storing false for an absent choice would read the same in Qel1TassaSavedEnabled but leave an
  // entry that was not there before.
  if (was_stored) {
    platform_prefs_set(kQel1TassaPreference, previous);
  } else {
    platform_prefs_remove(kQel1TassaPreference);
  }
  Qel1WriteMessage(message, message_size, "could not start %s", target != nullptr ? target : "");
  return length_of(message, message_size);
}

// Walks the records in order, so a later one overwrites an earlier one where they overlap. The
// target must hold kQel1ModRomSize bytes, since that is the bound for writes.
int ApplyIps(uint8_t* target, const uint8_t* patch, size_t patch_size, char* message, size_t message_size) {
  // A null patch counts as length 0 and ends as unterminated at the first length check.
  const size_t L = patch != nullptr ? patch_size : 0;
  auto unterminated = [&] {
    Qel1WriteMessage(message, message_size, "%s", "unterminated embedded mod patch");
    return 0;
  };
  auto out_of_bounds = [&] {
    Qel1WriteMessage(message, message_size, "%s", "mod patch range out of bounds");
    return 0;
  };
  size_t position = 5;  // after "PATCH"
  // With one record of three data bytes in a 16-byte patch, position goes from 5 to 5 + 5 + 3 =
  // 13; there "EOF" ends exactly at 16 and the patch is complete.
  for (;;) {
    // Tested before a record is read, because the same three bytes could also be an offset. A
    // truncation length after the marker is accepted but not applied.
    if (position + 3 <= L && memcmp(patch + position, "EOF", 3) == 0 &&
        (position + 3 == L || position + 6 == L)) {
      return 1;
    }
    // L < 5 is tested first because L - 5 is unsigned and would wrap to a huge value.
    if (L < 5 || position > L - 5) return unterminated();
    const uint32_t offset = be24(patch + position);
    const uint32_t size = be16(patch + position + 3);
    if (size != 0) {
      // The subtraction cannot wrap after the check above, and the sum stays far below 32 bits (at
      // most 0xFFFFFF + 0xFFFF). Offset 0x5FFFFF with size 1 reaches exactly 6,291,456 and is
      // allowed; size 2 is refused.
      if (size > L - position - 5 || offset + size > kQel1ModRomSize) return out_of_bounds();
      memcpy(target + offset, patch + position + 5, size);
      position += 5 + size;
    } else {
      // A run record takes 8 bytes: offset 3, zero size 2, count 2 and fill 1.
      if (L < 8 || position > L - 8) return unterminated();
      const uint32_t count = be16(patch + position + 5);
      if (offset + count > kQel1ModRomSize) return out_of_bounds();
      memset(target + offset, patch[position + 7], count);
      position += 8;
    }
    // At least three bytes must remain for the end marker: with L = 20, position 17 goes on and 18
    // fails.
    if (L < 2 || position >= L - 2) return unterminated();
  }
}

// The image must hold kQel1ModRomSize bytes, as that many are hashed whatever its real length.
bool Qel1TassaMemoryMatchesDigest(const uint8_t* image, const uint8_t* mod_sha256) {
  if (image == nullptr || mod_sha256 == nullptr) return false;
  uint8_t digest[32];
  sha256_compute(image, kQel1ModRomSize, digest);
  return memcmp(digest, mod_sha256, sizeof(digest)) == 0;
}

bool Qel1TassaMemoryMatchesModIdentity(const uint8_t* image) {
  return Qel1TassaMemoryMatchesDigest(image, Qel1TassaModSha256());
}

uint8_t* Qel1TassaLoadRomWith(const char* path, size_t* size_out, char* message, size_t message_size,
                              const uint8_t* patch, size_t patch_size, const uint8_t* mod_sha256) {
  // Set to 0 before anything can fail, so a size other than 0 goes only with a returned image.
  if (size_out != nullptr) *size_out = 0;
  clear(message, message_size);
  if (path == nullptr || path[0] == '\0' || size_out == nullptr) {
    Qel1WriteMessage(message, message_size, "%s", "invalid ROM path");
    return nullptr;
  }
  size_t n = 0;
  uint8_t* file = read_rom_file(path, &n, message, message_size);
  if (file == nullptr) return nullptr;
  const size_t header = n % 1024 == kQel1CopierHeaderSize ? kQel1CopierHeaderSize : 0;
  const size_t image_size = n - header;

  uint8_t* mod = nullptr;
  // For a clean image the first read serves only to learn the size and is dropped.
  if (image_size == kQel1CleanRomSize) {
    free(file);
    // The verified copy is the one patched, so what is patched is exactly
    // what passed the verification.
    size_t verified_size = 0;
    uint8_t* verified = Qel1ReadVerifiedRom(path, &verified_size, message, message_size);
    if (verified == nullptr) return nullptr;
    // Zeroed memory matters: the 2,097,152 bytes beyond the clean image stay 0 wherever the patch
    // writes nothing, so the digest comes out the same each time.
    mod = static_cast<uint8_t*>(calloc(1, kQel1ModRomSize));
    if (mod == nullptr) {
      free(verified);
      Qel1WriteMessage(message, message_size, "%s", "not enough memory for mod ROM");
      return nullptr;
    }
    memcpy(mod, verified, kQel1CleanRomSize);
    free(verified);
    // Checked after the verification, so a bad image is reported as such before the build's lack
    // of a patch.
    if (patch == nullptr || patch_size == 0) {
      free(mod);
      Qel1WriteMessage(message, message_size, "%s",
                       "this build carries no mod patch: the build setting QEL1_TASSA_PATCH_IPS names the patch file "
                       "to build in");
      return nullptr;
    }
    char reason[kQel1IpsMessageSize] = "";
    if (!ApplyIps(mod, patch, patch_size, reason, sizeof(reason))) {
      free(mod);
      Qel1WriteMessage(message, message_size, "mod synthesis failed: %s", reason[0] != '\0' ? reason : "unknown");
      return nullptr;
    }
    // A null digest also ends here, since it matches nothing.
    if (!Qel1TassaMemoryMatchesDigest(mod, mod_sha256)) {
      free(mod);
      Qel1WriteMessage(message, message_size, "%s", "mod synthesis produced an unexpected image");
      return nullptr;
    }
  } else {
    // read_rom_file lets only two sizes through, so the image here has the mod size.
    mod = static_cast<uint8_t*>(calloc(1, kQel1ModRomSize));
    if (mod == nullptr) {
      free(file);
      Qel1WriteMessage(message, message_size, "%s", "not enough memory for mod ROM");
      return nullptr;
    }
    memcpy(mod, file + header, kQel1ModRomSize);
    free(file);
    // Checked apart from the comparison, so that a build setting left empty is not reported as a
    // wrong image.
    if (mod_sha256 == nullptr) {
      free(mod);
      Qel1WriteMessage(message, message_size, "%s",
                       "this build names no mod image: the build setting QEL1_TASSA_MOD_SHA256 gives its digest");
      return nullptr;
    }
    if (!Qel1TassaMemoryMatchesDigest(mod, mod_sha256)) {
      free(mod);
      Qel1WriteMessage(message, message_size, "%s", "unsupported mod ROM identity");
      return nullptr;
    }
  }
  clear(message, message_size);
  *size_out = kQel1ModRomSize;
  return mod;
}

// Unlike the switch, this returns after a successful start, and leaving the program is up to the
// caller.
int Qel1TassaHandBack(const char* main_name, char* message, size_t message_size) {
  clear(message, message_size);
  const char* choice = getenv(kQel1TassaEnv);
  // Only the exact "1" counts as a hand-over, although Qel1TassaSavedEnabled also takes other
  // single characters as on.
  const bool handed_over = choice != nullptr && strcmp(choice, "1") == 0;
  // Done first, so the stored choice is back at the main program on every way out below, including
  // a failed start.
  Qel1TassaSetEnabled(0);
  if (!handed_over || s_rom_path[0] == '\0') {
    Qel1WriteMessage(message, message_size, "The choice of program was set back to %s for the next start.",
                     main_name != nullptr ? main_name : "");
    return 0;
  }
  // The player's own image (QEL1_TASSA_ROM may have handed this program
  // another), and only when the main program can play it: a second refusal
  // would leave the player without a game all the same.
  const std::string rom = Qel1TassaMainProgramRomPath();
  size_t size = 0;
  char reason[192] = "";
  uint8_t* image = Qel1ReadVerifiedRom(rom.c_str(), &size, reason, sizeof(reason));
  if (image == nullptr) {
    Qel1WriteMessage(message, message_size,
                     "The choice of program was set back to %s, which cannot play %s either (%s).",
                     main_name != nullptr ? main_name : "", rom.c_str(), reason);
    return 0;
  }
  free(image);
  if (SpawnMacSibling(main_name, rom.c_str(), Qel1TassaOtherProgramEnvironment("0"))) {
    Qel1WriteMessage(message, message_size, "%s starts instead, and the choice of program was set back to it.",
                     main_name != nullptr ? main_name : "");
    return 1;
  }
  Qel1WriteMessage(message, message_size, "The choice of program was set back to %s; start it again.",
                   main_name != nullptr ? main_name : "");
  return 0;
}

// Starts from an empty override, so nothing of an earlier call remains. A digest that is given
// must have 32 bytes.
void Qel1TassaSetModDataForTests(const uint8_t* patch, size_t patch_size, const uint8_t* mod_sha256) {
  s_mod_override = ModDataOverride{};
  if (patch == nullptr && mod_sha256 == nullptr) return;
  s_mod_override.set = true;
  if (patch != nullptr) s_mod_override.patch.assign(patch, patch + patch_size);
  if (mod_sha256 != nullptr) s_mod_override.digest.assign(mod_sha256, mod_sha256 + 32);
}

uint8_t* Qel1TassaLoadRom(const char* path, size_t* size_out, char* message, size_t message_size) {
  if (s_mod_override.set) {
    const ModDataOverride& o = s_mod_override;
    // An empty digest is passed as null, the form in which the loader recognises that there is
    // none.
    return Qel1TassaLoadRomWith(path, size_out, message, message_size, o.patch.data(), o.patch.size(),
                                o.digest.empty() ? nullptr : o.digest.data());
  }
  return Qel1TassaLoadRomWith(path, size_out, message, message_size, kQel1TassaPatchIps, kQel1TassaPatchIpsSize,
                              Qel1TassaModSha256());
}

void Qel1TassaSetExecutablePathForTests(const char* path) { s_executable_override = path != nullptr ? path : ""; }

// Clears only this file's variables; the environment and the stored preference stay as they are.
void tassa_reset_process_state_for_tests() {
  s_rom_path[0] = '\0';
  s_executable_override.clear();
  s_player_user_dir_kept = s_player_user_dir_set = false;
  s_player_user_dir.clear();
  s_mod_override = ModDataOverride{};
}
