// Opening the files that the player names (playback files, scripts): only a
// regular file is opened, so that a pipe or a device is refused at once
// instead of blocking the program or feeding it without end.
#pragma once

#include <cstdio>

enum class PlatformOpenResult { kOpened, kMissing, kNotRegular };

// Opens path for reading ("rb") when it is a regular file. The open itself
// does not block (a pipe without a writer would wait for one). On failure
// *file is null and errno tells why the open failed (kMissing covers every
// failure to open).
PlatformOpenResult platform_open_regular_file(const char* path, FILE** file);
