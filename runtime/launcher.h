// The runtime's small launcher for ports without a front-end of their own:
// finds the ROM image (command line, the "rom.cfg" cache beside the
// executable, or an external file chooser), checks it against expected
// digests and remembers the choice.
#pragma once

#include <cstddef>
#include <cstdint>

// 1 with the absolute ROM path in `dest`, or 0. A zero CRC, a null digest or
// an empty digest list skips the check.
int vexarecomp_launcher_resolve_rom(int argc, char** argv, char* dest, size_t size, uint32_t expected_crc32);
int vexarecomp_launcher_resolve_rom_sha256(int argc, char** argv, char* dest, size_t size, const uint8_t* expected);
int vexarecomp_launcher_resolve_rom_sha256_multi(int argc, char** argv, char* dest, size_t size,
                                                 const uint8_t (*digests)[32], size_t count);

int vexarecomp_abspath(const char* path, char* dest, size_t size);
int vexarecomp_exe_dir_path(const char* name, char* dest, size_t size);
int vexarecomp_anchor_to_exe_dir();

int vexarecomp_rom_cache_read(char* dest, size_t size);
int vexarecomp_rom_cache_write(const char* path);
// Runs the external file choosers in turn; 1 with the chosen path.
int vexarecomp_pick_rom_file(char* dest, size_t size);
int vexarecomp_rom_is_readable(const char* path);

// A whole ROM file; `start`/`length` skip a 512-byte copier header.
struct VexaRomImage {
  uint8_t* data;
  size_t size;
  const uint8_t* start;
  size_t length;
};
int rom_image_load(const char* path, VexaRomImage* image);
void rom_image_free(VexaRomImage* image);

int vexarecomp_rom_verify_crc32(const char* path, uint32_t expected);
int vexarecomp_rom_verify_sha256(const char* path, const uint8_t* expected);
// Index of the first listed digest the image matches, or -1.
int vexarecomp_rom_match_sha256(const char* path, const uint8_t (*digests)[32], size_t count);

// Tests only: use this directory in place of the executable's (null restores it).
void vexarecomp_set_exe_dir_for_tests(const char* directory);
