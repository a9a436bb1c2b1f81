/*
 * Plays back and records pad words as text, one word for each frame. Loading expands every "mask,
 * repeat count" line into a flat array, so that a frame lookup is a plain index;
 * Qel1InputPlaybackWordOr then picks between that array and the live word. Recording is separate:
 * it keeps its output in file-level state, opens it on the first word and writes hex lines of the
 * form the loader parses.
 */
#include "macos/input_playback.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/diag_output.h"
#include "host/line_reader.h"
#include "platform/files.h"

namespace {

void set_message(char* message, size_t size, const char* text) {
  if (message != nullptr && size > 0) snprintf(message, size, "%s", text);
}

// A failure, named by the file's path.
void set_file_message(char* message, size_t size, const char* path, const char* text) {
  if (message != nullptr && size > 0) snprintf(message, size, "%s: %s", path, text);
}

// Strips the comment and the surrounding white space in place.
char* trim_line(char* line) {
  // The first # or ; ends the line wherever it stands, so a line holding only a comment becomes
  // empty and the loader skips it.
  char* comment = strpbrk(line, "#;");
  if (comment != nullptr) *comment = '\0';
  while (isspace(static_cast<unsigned char>(*line))) ++line;
  size_t n = strlen(line);
  while (n > 0 && isspace(static_cast<unsigned char>(line[n - 1]))) line[--n] = '\0';
  return line;
}

// One trimmed, non-empty line: the mask and its repeat count, or the error text.
const char* parse_line(const char* line, uint32_t* mask, int64_t* repeat) {
  char* end = nullptr;
  // strtoull and strtoll report overflow through errno and do not reset it, so it is cleared
  // before each call.
  errno = 0;
  const unsigned long long value = strtoull(line, &end, 16);
  if (end == line || errno == ERANGE || value > kQel1InputPlaybackMaxMask) return "expected 1-6 digit hex input mask";
  *mask = static_cast<uint32_t>(value);
  const char* p = end;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  // The star is optional: "10*3" and "10 3" both give mask 0x10 for three frames, and "10" alone
  // gives one frame.
  const bool star = *p == '*';
  if (star) {
    ++p;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
  }
  // A star with nothing after it falls through to the count parser and is rejected there, instead
  // of counting as one frame.
  if (*p == '\0' && !star) {
    *repeat = 1;
    return nullptr;
  }
  errno = 0;
  const long long count = strtoll(p, &end, 10);
  // The number must reach the end of the line; trailing spaces were already removed by trim_line.
  if (end == p || *end != '\0') return "expected optional decimal repeat count";
  if (errno == ERANGE || count < 1 || count > kQel1InputPlaybackMaxRepeat) return "repeat count must be 1..1000000";
  *repeat = count;
  return nullptr;
}

// The record, written at its name a line a frame.
Qel1DiagOutput s_record;
// Set on the first attempt, successful or not, so a failed open is reported once rather than on
// every frame.
bool s_record_initialised = false;

}  // namespace

// The playback passed in must be zeroed or hold an earlier load, because its words are freed
// before anything else. A failed load therefore leaves it empty. A file with no masks succeeds
// with a count of 0, which Qel1InputPlaybackActive treats as no playback.
int Qel1InputPlaybackLoad(const char* path, Qel1InputPlayback* playback, char* message, size_t message_size) {
  if (message != nullptr && message_size > 0) message[0] = '\0';
  Qel1InputPlaybackFree(playback);
  if (playback == nullptr || path == nullptr || path[0] == '\0') {
    set_message(message, message_size, "missing playback path");
    return 0;
  }
  FILE* file = nullptr;
  switch (platform_open_regular_file(path, &file)) {
    case PlatformOpenResult::kOpened:
      break;
    case PlatformOpenResult::kMissing:
      set_file_message(message, message_size, path, "unable to open playback file");
      return 0;
    case PlatformOpenResult::kNotRegular:
      set_file_message(message, message_size, path, "the playback file is not a regular file");
      return 0;
  }

  LineReader reader(file, kQel1InputPlaybackMaxLineBytes, kQel1InputPlaybackMaxFileBytes);
  uint32_t* words = nullptr;
  int64_t count = 0;
  int64_t capacity = 0;
  long line_number = 0;
  const char* error = nullptr;
  std::string chunk;
  while (error == nullptr && reader.next(&chunk)) {
    // Blank and comment lines are counted too, so the number in a message matches the line in the
    // file.
    ++line_number;
    const char* line = trim_line(chunk.data());
    if (line[0] == '\0') continue;
    uint32_t mask = 0;
    int64_t repeat = 0;
    error = parse_line(line, &mask, &repeat);
    if (error != nullptr) break;
    // Written as a subtraction so that the sum cannot overflow; count never exceeds the maximum.
    if (repeat > kQel1InputPlaybackMaxWords - count) {
      error = "recording is too large";
      break;
    }
    if (count + repeat > capacity) {
      // Capacity doubles from 1024: a need of 5000 words gives 8192. Capping it at the maximum
      // still leaves enough room, because the check above has bounded count + repeat.
      int64_t grown = capacity > 0 ? capacity : 1024;
      while (grown < count + repeat) grown *= 2;
      if (grown > kQel1InputPlaybackMaxWords) grown = kQel1InputPlaybackMaxWords;
      // The result goes into a separate pointer because a failed realloc keeps the old block,
      // which is still freed at the end.
      uint32_t* bigger = static_cast<uint32_t*>(realloc(words, static_cast<size_t>(grown) * sizeof(uint32_t)));
      if (bigger == nullptr) {
        error = "out of memory";
        break;
      }
      words = bigger;
      capacity = grown;
    }
    for (int64_t i = 0; i < repeat; ++i) words[count++] = mask;
  }

  const bool read_error = reader.error();
  const bool too_large = reader.too_large();
  const bool close_error = fclose(file) != 0;

  // Past the size cap the last chunk may be cut short, so the cap is told
  // before any complaint about that chunk.
  char text[96];
  // The loop ended without counting the overlong line, hence the extra increment. text is declared
  // outside this block because error points to it until the message is written.
  if (error == nullptr && reader.line_too_long()) {
    snprintf(text, sizeof(text), "line is longer than %zu characters", kQel1InputPlaybackMaxLineBytes);
    error = text;
    ++line_number;
  }
  if (too_large) {
    set_file_message(message, message_size, path, "playback file is too large");
  } else if (error != nullptr) {
    if (message != nullptr && message_size > 0) {
      snprintf(message, message_size, "%s: line %ld: %s", path, line_number, error);
    }
  } else if (read_error) {
    set_file_message(message, message_size, path, "unable to read playback file");
  } else if (close_error) {
    set_file_message(message, message_size, path, "unable to close playback file");
  } else {
    // Ownership of the array passes to the playback; Qel1InputPlaybackFree releases it.
    playback->words = words;
    playback->count = count;
    return 1;
  }
  free(words);
  return 0;
}

uint32_t Qel1InputPlaybackFrame(const Qel1InputPlayback* playback, int64_t n) {
  // Frames before the start or past the end read as 0, meaning no button is pressed.
  if (playback == nullptr || playback->words == nullptr || n < 0 || n >= playback->count) return 0;
  return playback->words[n];
}

// Resetting the fields makes a second call harmless and lets the same playback be loaded again.
void Qel1InputPlaybackFree(Qel1InputPlayback* playback) {
  if (playback == nullptr) return;
  free(playback->words);
  playback->words = nullptr;
  playback->count = 0;
}

bool Qel1InputPlaybackActive(const Qel1InputPlayback* playback) {
  return playback != nullptr && playback->count > 0;
}

uint32_t Qel1InputPlaybackWordOr(const Qel1InputPlayback* playback, int64_t n, uint32_t live_word) {
  // The choice depends on whether a recording is loaded, not on n: after its last frame the result
  // is 0 and live input does not take over.
  return Qel1InputPlaybackActive(playback) ? Qel1InputPlaybackFrame(playback, n) : live_word;
}

void Qel1DebugRecordInput(uint32_t word) {
  if (!s_record_initialised) {
    s_record_initialised = true;
    const char* path = getenv("QEL1_INPUT_RECORD");
    std::string why;
    // An unset or empty variable means no record, without a message.
    if (path != nullptr && path[0] != '\0' &&
        !Qel1DiagOutputOpen(&s_record, "[input-record]", path, Qel1DiagOpenMode::kReplace, &why)) {
      fprintf(stderr, "[input-record] cannot create %s: %s; no input record is written\n", path, why.c_str());
    }
  }
  if (Qel1DiagOutputIsOpen(&s_record)) Qel1DiagOutputPrintf(&s_record, "%X\n", word);
}

// s_record_initialised stays set, so words that arrive later do not open the record again.
void Qel1InputRecordClose() { Qel1DiagOutputClose(&s_record); }

void input_playback_reset_process_state_for_tests() {
  Qel1InputRecordClose();
  // Lets the next recorded word read the environment variable afresh.
  s_record_initialised = false;
}
