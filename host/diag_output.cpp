/*
 * Writes the diagnostics' growing logs through one record per output, and whole files and folders
 * through small helpers. An output is open while its stream pointer is non-null; opening gives the
 * stream a 64 KiB buffer, and printing flushes at each line end or, while lines are held, when the
 * buffer would overflow. A failed write, flush or close goes through fail, which prints one
 * message and closes the stream, so later writes return false at once. Abandoning an output can
 * still remove its file afterwards.
 */
#include "host/diag_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "runtime/file_output.h"
#include "runtime/hash.h"

namespace {

// Big enough for the longest line of any diagnostic, so that a line reaches
// the file whole or not at all.
constexpr size_t kLineBuffer = 64 * 1024;

std::string reason(int error) { return error != 0 ? strerror(error) : "write error"; }

// Call only once the stream is closed, since stdio uses this memory until then.
void release_buffer(Qel1DiagOutput* out) {
  free(out->buffer);
  out->buffer = nullptr;
}

// Closes the output after a failure, with the one line; what was written
// before stays in the file.
void fail(Qel1DiagOutput* out, const char* why) {
  fprintf(stderr, "%s could not write %s: %s; this output is off\n", out->tag, out->output.path, why);
  if (out->output.file != nullptr) {
    struct stat st;
    // The identity is read while the descriptor is still open; Qel1DiagOutputAbandon compares it
    // later with whatever file then bears the name.
    if (out->output.emptied && fstat(fileno(out->output.file), &st) == 0) {
      out->failed_file = true;
      out->failed_device = st.st_dev;
      out->failed_inode = st.st_ino;
    }
    fclose(out->output.file);
    out->output.file = nullptr;
  }
  release_buffer(out);
}

void fail(Qel1DiagOutput* out, int error) { fail(out, reason(error).c_str()); }

// Looks at the format, not at the printed text: "%s" with an argument that ends in a line feed
// counts as an unfinished line.
bool ends_line(const char* format) {
  const size_t n = strlen(format);
  return n > 0 && format[n - 1] == '\n';
}

}  // namespace

void Qel1Sha256Hex(const void* data, size_t length, char text[65]) {
  static const char kDigits[] = "0123456789abcdef";
  uint8_t digest[32];
  sha256_compute(data, length, digest);
  for (int i = 0; i < 32; ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 15];
  }
  text[64] = '\0';
}

bool Qel1DiagOutputOpen(Qel1DiagOutput* out, const char* tag, const char* path, Qel1DiagOpenMode mode,
                        std::string* why) {
  Qel1DiagOutputClose(out);
  out->failed_file = false;
  out->hold = false;
  out->held = 0;
  out->mid_line = false;
  out->tag = tag != nullptr ? tag : "";
  char text[256];
  const FileOutputStart start = mode == Qel1DiagOpenMode::kAppend ? FileOutputStart::kAppend : FileOutputStart::kEmpty;
  if (!FileOutputOpenStream(&out->output, path, start, text, sizeof(text))) {
    if (why != nullptr) *why = text;
    return false;
  }
  // setvbuf must come before the first write to the stream. Without the memory the stream keeps
  // its default buffer, and holding lines has no effect.
  out->buffer = static_cast<char*>(malloc(kLineBuffer));
  if (out->buffer != nullptr) setvbuf(out->output.file, out->buffer, _IOFBF, kLineBuffer);
  return true;
}

bool Qel1DiagOutputOpenForSwitch(Qel1DiagOutput* out, const char* tag, const char* path, const char* switch_name) {
  std::string why;
  if (Qel1DiagOutputOpen(out, tag, path, Qel1DiagOpenMode::kReplace, &why)) return true;
  FileOutputTellSwitchFailure(tag, path, switch_name, FileOutputStart::kEmpty, why.c_str());
  return false;
}

bool Qel1DiagOutputIsOpen(const Qel1DiagOutput* out) { return out != nullptr && out->output.file != nullptr; }

bool Qel1DiagOutputWrite(Qel1DiagOutput* out, const void* data, size_t length) {
  if (out == nullptr || out->output.file == nullptr) return false;
  // Cleared so that a failure that sets no errno is reported as "write error" and not with a stale
  // reason.
  errno = 0;
  if (length > 0 && fwrite(data, 1, length, out->output.file) != length) {
    fail(out, errno);
    return false;
  }
  return Qel1DiagOutputFlush(out);
}

bool Qel1DiagOutputPrintf(Qel1DiagOutput* out, const char* format, ...) {
  if (out == nullptr || out->output.file == nullptr) return false;
  // Held lines stay in the buffer, which must then take this text whole.
  const bool holding = out->hold && out->buffer != nullptr;
  va_list args;
  va_start(args, format);
  if (holding && out->held > 0 && !out->mid_line) {
    // Held lines that this text would push out of the buffer in pieces go
    // first, whole; a line in pieces may grow to the whole buffer.
    size_t need = kLineBuffer;
    // With 65,000 bytes held, a 600-byte line makes 65,600, over the 65,536 limit, so the held
    // lines are flushed first. A text that ends no line counts as a full buffer and so flushes
    // whatever is held.
    if (ends_line(format)) {
      // Measuring uses up an argument list, and vfprintf below still needs the original.
      va_list measure;
      va_copy(measure, args);
      const int n = vsnprintf(nullptr, 0, format, measure);
      va_end(measure);
      need = n > 0 ? static_cast<size_t>(n) : 0;
    }
    if (out->held + need > kLineBuffer && !Qel1DiagOutputFlush(out)) {
      va_end(args);
      return false;
    }
  }
  errno = 0;
  const int n = vfprintf(out->output.file, format, args);
  va_end(args);
  if (n < 0) {
    fail(out, errno);
    return false;
  }
  if (!holding) return !ends_line(format) || Qel1DiagOutputFlush(out);
  out->held += static_cast<size_t>(n);
  // Remembered so that the next piece of this line does not trigger the early flush above, which
  // would leave a part of the line at the end of the file.
  out->mid_line = !ends_line(format);
  // Text longer than the buffer has gone out in pieces; the rest follows.
  return out->held < kLineBuffer || Qel1DiagOutputFlush(out);
}

bool Qel1DiagOutputFlush(Qel1DiagOutput* out) {
  if (out == nullptr || out->output.file == nullptr) return false;
  errno = 0;
  if (fflush(out->output.file) != 0) {
    fail(out, errno);
    return false;
  }
  out->held = 0;
  return true;
}

void Qel1DiagOutputHoldLines(Qel1DiagOutput* out) {
  if (out != nullptr && out->output.file != nullptr) out->hold = true;
}

bool Qel1DiagOutputClose(Qel1DiagOutput* out) {
  if (out == nullptr || out->output.file == nullptr) return true;
  char text[256];
  const bool closed = FileOutputCommit(&out->output, true, nullptr, text, sizeof(text));
  if (!closed) fail(out, text);
  release_buffer(out);
  return closed;
}

void Qel1DiagOutputAbandon(Qel1DiagOutput* out) {
  if (out == nullptr) return;
  char text[256] = "";
  bool removed = FileOutputAbandon(&out->output, text, sizeof(text));
  if (out->failed_file) {
    // Closed by a failed write: the file goes if the name still names it.
    out->failed_file = false;
    struct stat st;
    // lstat does not follow links, so a symbolic link or another file at this name fails the
    // comparison and stays.
    if (lstat(out->output.path, &st) == 0 && st.st_dev == out->failed_device && st.st_ino == out->failed_inode &&
        unlink(out->output.path) != 0) {
      removed = false;
      snprintf(text, sizeof(text), "%s", strerror(errno));
    }
  }
  if (!removed) fprintf(stderr, "%s could not remove %s: %s\n", out->tag, out->output.path, text);
  release_buffer(out);
}

bool Qel1DiagWriteWholeFile(const char* path, const void* data, size_t length, std::string* why) {
  char text[256];
  if (FileOutputWriteWhole(path, data, length, text, sizeof(text))) return true;
  if (why != nullptr) *why = text;
  return false;
}

bool Qel1DiagMakeFolder(const char* path, std::string* why) {
  if (mkdir(path, 0777) == 0) return true;
  // Saved first, because stat may overwrite errno. stat follows links, so a link to a folder
  // counts as the folder.
  const int error = errno;
  struct stat st;
  if (error == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return true;
  if (why != nullptr) *why = error == EEXIST ? "a file of that name is in the way" : reason(error);
  return false;
}
