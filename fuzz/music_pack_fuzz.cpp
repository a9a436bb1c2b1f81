// Fuzz target: a music pack folder (Qel1Msu1Open) and the tracks playing from
// it. The input is a list of parts (testsupport/fuzz_input.h), one per entry
// of the folder: the part's first byte names it (bits 0-5: n % 34; below 32
// the file "track-<n + 1>.pcm", or "qel_msu-<n + 1>.pcm" with bit 7; 32 a
// folder named "track-1.pcm"; 33 a named pipe named "track-1.pcm"), the rest
// is the file. With bit 6 the file is cut to half its length once the pack is
// open, as a file that shrinks while it plays. Every song is then cued in
// turn with its song flag set, a block of audio mixed at the track rate and
// at 32 kHz, and the flag cleared; the track played must be the song's,
// mixing must never read past what the file holds, and a cleared flag stops
// the track.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "macos/msu1_pack.h"
#include "testsupport/fuzz_input.h"

namespace {

std::string entry_name(uint8_t selector) {
  const unsigned n = (selector & 0x3F) % 34;
  if (n >= 32) return "track-1.pcm";
  return std::string((selector & 0x80) != 0 ? "qel_msu-" : "track-") + std::to_string(n + 1) + ".pcm";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qel_test::fuzz_clear_scratch();
  const std::string folder = qel_test::fuzz_scratch() + "/pack";
  if (mkdir(folder.c_str(), 0755) != 0) abort();
  std::vector<std::string> shrinking;
  for (const qel_test::FuzzPart& part : qel_test::fuzz_parts(data, size, 40)) {
    if (part.size == 0) continue;
    const uint8_t selector = part.data[0];
    const std::string name = entry_name(selector);
    const std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) continue;  // the first part of a name wins
    const unsigned n = (selector & 0x3F) % 34;
    if (n == 32) {
      mkdir(path.c_str(), 0755);
    } else if (n == 33) {
      mkfifo(path.c_str(), 0644);
    } else {
      if (qel_test::fuzz_write("pack/" + name, part.data + 1, part.size - 1).empty()) abort();
      if ((selector & 0x40) != 0) shrinking.push_back(path);
    }
  }
  char error[192] = "x";
  Qel1Msu1Pack* pack = Qel1Msu1Open(folder.c_str(), error, sizeof(error));
  if (pack == nullptr) {
    if (error[0] == '\0') abort();
    return 0;
  }
  if (error[0] != '\0') abort();
  for (const std::string& path : shrinking) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && truncate(path.c_str(), st.st_size / 2) != 0) abort();
  }
  int16_t audio[2 * 128] = {};
  for (uint16_t song = 0; song < 34; ++song) {
    Qel1Msu1ObserveMusicState(pack, song, 1);
    const unsigned track = Qel1Msu1CurrentTrack(pack);
    if (track != 0 && track != song + 1u) abort();
    for (const unsigned rate : {kQel1Msu1TrackRate, 32000u}) {
      Qel1Msu1Mix(pack, audio, 128, 2, rate);
      if (pack->playing && pack->position > pack->frames) abort();
    }
    Qel1Msu1ObserveMusicState(pack, song, 0);
    if (Qel1Msu1CurrentTrack(pack) != 0 || pack->playing) abort();
  }
  Qel1Msu1Close(pack);
  return 0;
}
