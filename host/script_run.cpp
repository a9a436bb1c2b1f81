/*
 * Parses a line-based text script into a fixed table of steps, then plays it back as input masks,
 * one call at a time. Loading tokenises a line, turns it into a step and appends it to s_script,
 * the single module-wide state that playback and the status text share. Playback moves a cursor
 * through that table, spending frames on inputs and waits, testing WRAM predicates, and handing
 * checkpoint and state steps to the caller as requests. A script has to be loaded before playback
 * gives anything but zero, and loading another one discards the first. A wait that times out stops
 * playback for good, with the cursor left on the failing step.
 */
#include "host/script_run.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/line_reader.h"
#include "platform/files.h"

namespace {

// The "hold" directive has no kind of its own: it becomes kWait with a nonzero input_mask, while a
// plain "wait" has mask 0.
enum StepKind : uint32_t { kInput = 0, kWait = 1, kPulse = 2, kCheckpoint = 3, kStateSave = 4, kStateLoad = 5 };

// Filled by parse_step from a zeroed record, so fields that a kind does not use stay 0. The name
// is heap memory owned by the step table once the step is stored, and free_steps releases it.
struct Step {
  uint32_t kind;
  uint32_t input_mask;
  int64_t count;  // input: repeat count; wait, hold, pulse: timeout
  int64_t on_frames;
  int64_t off_frames;
  uint32_t base_mask;
  uint32_t address;
  uint32_t value;
  uint32_t mask;
  uint8_t width;
  uint8_t shift;
  uint8_t is_signed;
  char op[3];
  char* name;
  int64_t line;
};

// The longest line without repeated options fits: pulse with its three arguments and a base takes
// 6 tokens, the comparison 3, and width, mask, shift, timeout and signed 9 more, 18 in total.
constexpr int kMaxTokens = 20;
constexpr int64_t kDefaultTimeout = 3600;
// Bounds both the repeat count of an input step and the timeout of a predicate.
constexpr int64_t kMaxRepeat = 1000000;
constexpr uint32_t kWramBytes = 0x20000;

// The cursor never passes count. The active flag stays set after the last step, so the end of a
// script is told by cursor == count and not by this flag.
struct Module {
  Step steps[kQel1ScriptMaxSteps];
  size_t count;
  size_t cursor;
  int64_t frames;  // frames spent on the current step
  bool active;
  bool failed;
  char error[256];
};
Module s_script;

// Line numbers start at 1, so 0 marks an error that belongs to no line and drops the prefix. Text
// beyond the buffer is cut.
void set_error(const char* text, int64_t line) {
  if (line > 0) {
    snprintf(s_script.error, sizeof(s_script.error), "line %ld: %s", static_cast<long>(line), text);
  } else {
    snprintf(s_script.error, sizeof(s_script.error), "%s", text);
  }
}

// Takes an optional 0x prefix and rejects an empty number, so "0x" alone fails. The output is
// written only on success.
bool parse_hex(const char* token, uint64_t* out) {
  const char* p = token;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  if (*p == '\0') return false;
  uint64_t value = 0;
  for (; *p != '\0'; ++p) {
    const int c = static_cast<unsigned char>(*p);
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    // Shifting in another digit would lose the top four bits. Leading zeros do not count, so 16
    // significant digits still fit.
    if (value > (UINT64_MAX >> 4)) return false;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  *out = value;
  return true;
}

bool parse_dec(const char* token, uint64_t* out) {
  if (*token == '\0') return false;
  uint64_t value = 0;
  for (const char* p = token; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Tests before multiplying, since the product itself could wrap: the largest 64-bit value,
    // ending in 5, passes, and the same digits ending in 6 are refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

// The output may hold a number outside the range when this returns false, so callers must go by
// the result.
bool parse_dec_range(const char* token, uint64_t low, uint64_t high, uint64_t* out) {
  return parse_dec(token, out) && *out >= low && *out <= high;
}

// 1 to 64 characters: a letter, digit or "_" first, then letters, digits,
// "-", "." or "_".
bool safe_name(const char* name) {
  const size_t n = strlen(name);
  if (n < 1 || n > 64) return false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // A slash never passes, and a leading dot or dash is refused, so "..", "-x" and "a/b" all fail
    // while "boss-1.a" is accepted.
    const bool ok = isalnum(c) || c == '_' || (i > 0 && (c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

// The predicate from tokens[0..count); false with the error text.
bool parse_predicate(char** tokens, int count, Step* step, const char** error) {
  uint64_t address = 0;
  if (count < 3 || !parse_hex(tokens[0], &address) || address >= kWramBytes) {
    *error = "expected hex WRAM address";
    return false;
  }
  static const char* const kOps[] = {"==", "!=", ">", ">=", "<", "<=", "&", "!&"};
  bool op_ok = false;
  // Operators are matched as whole tokens, so they need blanks around them: "10==5" is one token
  // and fails.
  for (const char* op : kOps) op_ok = op_ok || strcmp(tokens[1], op) == 0;
  if (!op_ok) {
    *error = "operator must be == != > >= < <= & !&";
    return false;
  }
  uint64_t value = 0;
  if (!parse_hex(tokens[2], &value)) {
    *error = "expected hexadecimal comparison value";
    return false;
  }
  // These defaults apply to options left out. Options may come in any order, and a repeated one
  // overrides the earlier value.
  uint64_t width = 2;
  uint64_t shift = 0;
  uint64_t mask = 0;
  bool has_mask = false;
  bool is_signed = false;
  uint64_t timeout = kDefaultTimeout;
  const char* const kOptionsError = "options: width 1|2|4, mask HEX, shift N, signed, timeout N";
  for (int i = 3; i < count; ++i) {
    const char* word = tokens[i];
    if (strcmp(word, "signed") == 0) {
      is_signed = true;
      continue;
    }
    if (i + 1 >= count) {
      *error = "dangling predicate option";
      return false;
    }
    const char* argument = tokens[++i];
    bool ok = false;
    if (strcmp(word, "width") == 0) {
      ok = parse_dec(argument, &width) && (width == 1 || width == 2 || width == 4);
    } else if (strcmp(word, "mask") == 0) {
      ok = parse_hex(argument, &mask);
      has_mask = ok;
    } else if (strcmp(word, "shift") == 0) {
      ok = parse_dec_range(argument, 0, 31, &shift);
    } else if (strcmp(word, "timeout") == 0) {
      ok = parse_dec_range(argument, 1, kMaxRepeat, &timeout);
    }
    if (!ok) {
      *error = kOptionsError;
      return false;
    }
  }
  const uint64_t width_bits = width == 4 ? 0xFFFFFFFFull : width == 2 ? 0xFFFFull : 0xFFull;
  // The default mask depends on the width, which may be given anywhere among the options, so it is
  // settled only after the loop. The separate flag keeps an explicit "mask 0" from being replaced.
  if (!has_mask) mask = width_bits;
  // Keeps the later read inside WRAM and the comparison meaningful. Address 1FFFF fails with the
  // default width 2 but passes with width 1. With mask F0 and shift 4 the field reaches F, so a
  // comparison value of 10 is refused.
  if (address + width > kWramBytes || (mask & ~width_bits) != 0 || shift >= 8 * width || value > (mask >> shift) ||
      (is_signed && mask == 0)) {
    *error = "predicate value/mask/shift exceeds its WRAM width";
    return false;
  }
  step->address = static_cast<uint32_t>(address);
  step->value = static_cast<uint32_t>(value);
  step->mask = static_cast<uint32_t>(mask);
  step->width = static_cast<uint8_t>(width);
  step->shift = static_cast<uint8_t>(shift);
  step->is_signed = is_signed ? 1 : 0;
  step->count = static_cast<int64_t>(timeout);
  // The token points into the line buffer, which the next line reuses, so the text is copied. The
  // longest operators have two characters and fill op with their terminator.
  snprintf(step->op, sizeof(step->op), "%s", tokens[1]);
  return true;
}

// One line's step; false with the error text (*error null: out of memory).
bool parse_step(char** tokens, int count, Step* step, const char** error) {
  const char* first = tokens[0];
  if (strcmp(first, "pulse") == 0) {
    uint64_t mask = 0;
    uint64_t on = 0;
    uint64_t off = 0;
    // Seven tokens are the directive, its three arguments and the three-part comparison that a
    // predicate needs at least.
    if (count < 7 || !parse_hex(tokens[1], &mask) || mask > 0xFFFFFFFFull || !parse_dec_range(tokens[2], 1, 600, &on) ||
        !parse_dec_range(tokens[3], 1, 600, &off)) {
      *error = "pulse needs MASK ON OFF then a predicate";
      return false;
    }
    step->kind = kPulse;
    step->on_frames = static_cast<int64_t>(on);
    step->off_frames = static_cast<int64_t>(off);
    step->input_mask = static_cast<uint32_t>(mask);
    int predicate = 4;
    uint64_t base = 0;
    // A malformed base is not reported here: the predicate then starts at the word "base", which
    // is no hex number, and parse_predicate refuses it.
    if (strcmp(tokens[4], "base") == 0 && count > 5 && parse_hex(tokens[5], &base) && base <= 0xFFFFFFFFull) {
      step->base_mask = static_cast<uint32_t>(base);
      // The base bits are merged into the "on" mask once, so playback picks one of two ready
      // masks: mask 80 with base 1 gives 81 while on and 1 while off.
      step->input_mask |= step->base_mask;
      predicate = 6;
    }
    return parse_predicate(tokens + predicate, count - predicate, step, error);
  }
  if (strcmp(first, "wait") == 0) {
    step->kind = kWait;
    step->input_mask = 0;
    return parse_predicate(tokens + 1, count - 1, step, error);
  }
  if (strcmp(first, "hold") == 0) {
    uint64_t mask = 0;
    if (count < 5 || !parse_hex(tokens[1], &mask) || mask > 0xFFFFFFFFull) {
      *error = "hold needs MASK then a predicate";
      return false;
    }
    step->kind = kWait;
    step->input_mask = static_cast<uint32_t>(mask);
    return parse_predicate(tokens + 2, count - 2, step, error);
  }
  const bool checkpoint = strcmp(first, "checkpoint") == 0;
  if (checkpoint || strcmp(first, "state_save") == 0 || strcmp(first, "state_load") == 0) {
    if (count != 2) {
      *error = "directive needs exactly one argument";
      return false;
    }
    // Only checkpoint names are checked. State paths are taken as written, so they may contain
    // directories.
    if (checkpoint && !safe_name(tokens[1])) {
      *error = "checkpoint name must be a safe 1..64 character filename";
      return false;
    }
    step->kind = checkpoint ? kCheckpoint : strcmp(first, "state_save") == 0 ? kStateSave : kStateLoad;
    // Allocated last, after the checks, so no failing path of this function leaves a name behind.
    step->name = strdup(tokens[1]);
    if (step->name == nullptr) {
      *error = nullptr;
      return false;
    }
    return true;
  }
  uint64_t mask = 0;
  if (!parse_hex(first, &mask) || mask > 0xFFFFFF) {
    *error = "expected hex input mask or directive";
    return false;
  }
  step->kind = kInput;
  step->input_mask = static_cast<uint32_t>(mask);
  step->count = 1;
  int next = 1;
  // The star is optional: "80 * 3" and "80 3" both give three frames. It must stand apart, as
  // "80*3" is a single token that is not hex.
  if (next < count && strcmp(tokens[next], "*") == 0) ++next;
  if (next < count) {
    uint64_t repeat = 0;
    if (!parse_dec_range(tokens[next], 1, kMaxRepeat, &repeat)) {
      *error = "repeat count must be 1..1000000";
      return false;
    }
    step->count = static_cast<int64_t>(repeat);
  }
  return true;
}

// Frees only the names of stored steps, so a step rejected before it is stored must free its own.
// The error text is left alone, which keeps it readable after a failed load.
void free_steps() {
  for (size_t i = 0; i < s_script.count; ++i) free(s_script.steps[i].name);
  memset(s_script.steps, 0, sizeof(s_script.steps));
  s_script.count = 0;
  s_script.cursor = 0;
  s_script.frames = 0;
  s_script.active = false;
  s_script.failed = false;
}

// Assembles the bytes lowest first, so 34 12 reads as 1234. There is no bounds check:
// parse_predicate has limited the address, and the caller's memory must cover all 20000 hex bytes.
uint32_t read_wram(const uint8_t* wram, const Step& step) {
  uint32_t word = 0;
  for (uint32_t k = 0; k < step.width; ++k) word |= static_cast<uint32_t>(wram[step.address + k]) << (8 * k);
  return word;
}

// The sign bit is the top bit of the masked and shifted field, not of the read width. For field FF
// the bit is 80, so FE becomes 254 - 256 = -2, and 7F stays 127.
int64_t sign_extend(uint64_t value, uint64_t field) {
  uint64_t bit = 1;
  while (bit <= field / 2) bit <<= 1;  // highest power of two not above field (1 for 0)
  const int64_t v = static_cast<int64_t>(value);
  return (value & bit) != 0 ? v - static_cast<int64_t>(2 * bit) : v;
}

bool predicate_holds(const Step& step, uint32_t tested) {
  const uint32_t c = step.value;
  const char* op = step.op;
  if (strcmp(op, "==") == 0) return tested == c;
  if (strcmp(op, "!=") == 0) return tested != c;
  if (strcmp(op, "&") == 0) return (tested & c) != 0;
  if (strcmp(op, "!&") == 0) return (tested & c) == 0;
  int64_t t = tested;
  int64_t v = c;
  // Only the ordering operators need signs; the equality and bit tests above give the same answer
  // either way. With mask FF, a tested FE is below 1 when signed (-2) and above it otherwise
  // (254).
  if (step.is_signed) {
    const uint64_t field = step.mask >> step.shift;
    t = sign_extend(tested, field);
    v = sign_extend(c, field);
  }
  if (strcmp(op, "<") == 0) return t < v;
  if (strcmp(op, "<=") == 0) return t <= v;
  if (strcmp(op, ">") == 0) return t > v;
  return t >= v;  // ">="
}

void clear_request(Qel1ScriptRequest* request, bool* failed) {
  if (request != nullptr) *request = Qel1ScriptRequest{};
  if (failed != nullptr) *failed = false;
}

}  // namespace

int Qel1ScriptLoad(const char* path, char* message, size_t message_size) {
  // The previous script is gone from here on, even if the new one fails to load.
  Qel1ScriptFree();
  s_script.error[0] = '\0';
  FILE* file = nullptr;
  const PlatformOpenResult opened = platform_open_regular_file(path, &file);
  bool ok = true;
  if (opened == PlatformOpenResult::kNotRegular) {
    set_error("script is not a regular file", 0);
    ok = false;
  } else if (opened != PlatformOpenResult::kOpened) {
    set_error("unable to open script", 0);
    ok = false;
  }
  if (ok) {
    LineReader reader(file, kQel1ScriptMaxLineBytes, kQel1ScriptMaxFileBytes);
    std::string chunk;
    int64_t line = 0;
    while (ok && reader.next(&chunk)) {
      ++line;
      // A NUL byte would hide the rest of the line: such a file is no script.
      if (memchr(chunk.data(), '\0', chunk.size()) != nullptr) {
        set_error("line holds a NUL byte", line);
        ok = false;
        break;
      }
      // Both characters start a comment anywhere in the line, so neither can be part of a name or
      // path.
      char* comment = strpbrk(chunk.data(), "#;");
      if (comment != nullptr) *comment = '\0';
      char* text = chunk.data();
      while (isspace(static_cast<unsigned char>(*text))) ++text;
      // Trimming with isspace also removes a carriage return, which the tokeniser below would
      // otherwise leave attached to the last word.
      size_t n = strlen(text);
      while (n > 0 && isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
      if (n == 0) continue;
      char* tokens[kMaxTokens] = {};
      int count = 0;
      for (char* saved = nullptr, *token = strtok_r(text, " \t", &saved); token != nullptr && count < kMaxTokens;
           token = strtok_r(nullptr, " \t", &saved)) {
        tokens[count++] = token;
      }
      Step step{};
      step.line = line;
      const char* error = "";
      if (!parse_step(tokens, count, &step, &error)) {
        if (error == nullptr) {
          set_error("out of memory", 0);
        } else {
          set_error(error, line);
        }
        free(step.name);
        ok = false;
        break;
      }
      if (s_script.count >= kQel1ScriptMaxSteps) {
        // The step is not in the table yet, so free_steps would miss its name.
        free(step.name);
        set_error("script has too many steps", line);
        ok = false;
        break;
      }
      s_script.steps[s_script.count++] = step;
    }
    if (ok && reader.too_large()) {
      set_error("script file is too large", 0);
      ok = false;
    } else if (ok && reader.line_too_long()) {
      char text[64];
      snprintf(text, sizeof(text), "line is longer than %zu characters", kQel1ScriptMaxLineBytes);
      // The overlong line was never returned by the reader and so not counted; its number is one
      // past the last line handled.
      set_error(text, line + 1);
      ok = false;
    } else if (ok && reader.error()) {
      set_error("unable to read script", 0);
      ok = false;
    }
    // A file too large is reported as such even when its cut last chunk
    // looked like a bad line.
    if (!ok && reader.too_large()) set_error("script file is too large", 0);
    fclose(file);
  }
  if (!ok) {
    // Steps parsed before the error are dropped as well, so a failed load leaves no partial script
    // to play.
    if (message != nullptr && message_size > 0) snprintf(message, message_size, "%s", s_script.error);
    free_steps();
    return 0;
  }
  // A script of only blanks and comments loads successfully but stays inactive, and counts as
  // finished at once.
  s_script.active = s_script.count > 0;
  return 1;
}

void Qel1ScriptFree() { free_steps(); }

const char* Qel1ScriptError() { return s_script.error; }

bool Qel1ScriptActive() { return s_script.active; }

// Also true when no script is loaded. After a timeout it stays false, because the cursor remains
// on the failed step, so a caller waiting for the end must watch for failure too.
bool Qel1ScriptFinished() { return !(s_script.active && s_script.cursor < s_script.count); }

// A result with input_step set uses up one frame of the current step; a checkpoint or state
// request comes back with mask 0 and input_step false. The failed flag is raised only in the call
// that times out: later calls clear it and return 0, while Qel1ScriptStatus keeps showing the
// failure.
uint32_t Qel1ScriptNextInput(const uint8_t* wram, Qel1ScriptRequest* request, bool* failed) {
  clear_request(request, failed);
  if (!s_script.active || s_script.failed) return 0;
  for (;;) {
    clear_request(request, failed);
    if (s_script.cursor >= s_script.count) return 0;
    Step& step = s_script.steps[s_script.cursor];
    if (step.kind == kCheckpoint || step.kind == kStateSave || step.kind == kStateLoad) {
      if (request != nullptr) {
        if (step.kind == kCheckpoint) request->checkpoint = step.name;
        if (step.kind == kStateSave) request->save_state_path = step.name;
        if (step.kind == kStateLoad) request->load_state_path = step.name;
      }
      // The cursor moves on before the caller acts on the request, so the step is handed out once.
      // Passing no request skips it silently.
      ++s_script.cursor;
      s_script.frames = 0;
      return 0;
    }
    if (step.kind == kInput) {
      if (request != nullptr) request->input_step = true;
      // The frame is counted before the mask is returned: with count 3 the third call still gives
      // the mask but already moves the cursor, so the script can read as finished while its last
      // input is being delivered.
      if (++s_script.frames >= step.count) {
        ++s_script.cursor;
        s_script.frames = 0;
      }
      return step.input_mask;
    }
    // The mask applies before the shift: word 1234 with mask FF00 and shift 8 tests 12. Without
    // WRAM no predicate holds, so the step runs until its timeout.
    const uint32_t tested = (wram != nullptr ? read_wram(wram, step) & step.mask : 0) >> step.shift;
    if (wram != nullptr && predicate_holds(step, tested)) {
      ++s_script.cursor;
      s_script.frames = 0;
      // A met predicate costs no frame, so several waits may pass in one call and the following
      // input is returned at once.
      continue;
    }
    // The predicate is tested before each waiting frame and once more after the last: a timeout of
    // 2 gives two frames, and the third call fails only if the test still does not hold.
    if (s_script.frames < step.count) {
      const int64_t spent = s_script.frames++;
      if (request != nullptr) request->input_step = true;
      if (step.kind == kPulse) {
        // With 2 frames on and 3 off, frames 0 and 1 give the input mask, 2 to 4 the base mask,
        // and frame 5 starts the cycle again.
        return spent % (step.on_frames + step.off_frames) < step.on_frames ? step.input_mask : step.base_mask;
      }
      return step.input_mask;
    }
    s_script.failed = true;
    char text[200];
    snprintf(text, sizeof(text), "wait timed out: [%05X]&%08X >> %u %s %08X after %ld frames", step.address, step.mask,
             step.shift, step.op, step.value, static_cast<long>(step.count));
    set_error(text, step.line);
    if (failed != nullptr) *failed = true;
    return 0;
  }
}

// Reads the state without advancing it. Failure is checked first because a failed script still has
// its cursor on a step and would otherwise look as if it were running.
int Qel1ScriptStatus(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  int n;
  if (s_script.failed) {
    n = snprintf(buffer, size, "FAILED: %s", s_script.error);
  } else if (s_script.active && s_script.cursor < s_script.count) {
    const Step& step = s_script.steps[s_script.cursor];
    const size_t number = s_script.cursor + 1;
    switch (step.kind) {
      case kInput:
        n = snprintf(buffer, size, "step %zu/%zu %s %03X (%ld/%ld)", number, s_script.count, "input", step.input_mask,
                     static_cast<long>(s_script.frames), static_cast<long>(step.count));
        break;
      case kWait:
      case kPulse:
        n = snprintf(buffer, size, "step %zu/%zu %s [%05X] %s %X (%ld/%ld)", number, s_script.count,
                     step.kind == kPulse ? "pulse" : "wait", step.address, step.op, step.value,
                     static_cast<long>(s_script.frames), static_cast<long>(step.count));
        break;
      default:
        n = snprintf(buffer, size, "step %zu/%zu %s %s", number, s_script.count,
                     step.kind == kCheckpoint ? "checkpoint" : step.kind == kStateSave ? "state save" : "state load",
                     step.name);
        break;
    }
  } else {
    n = snprintf(buffer, size, "complete (%zu steps)", s_script.count);
  }
  if (n < 0) return 0;
  // snprintf reports the length the full text would need. When it was cut, the result is the
  // length actually stored: 15 for a 16-byte buffer.
  return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}
