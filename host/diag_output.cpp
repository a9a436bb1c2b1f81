#include "host/diag_output.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "runtime/file_output.h"
#include "runtime/hash.h"

namespace {

std::string reason(int error) { return error != 0 ? strerror(error) : "write error"; }

// Copies the existing file at path (when there is one) to the end of out.
bool copy_existing(const char* path, FILE* out, int* error) {
  FILE* in = fopen(path, "rb");
  if (in == nullptr) {
    if (errno == ENOENT) return true;
    *error = errno;
    return false;
  }
  char buffer[8192];
  bool ok = true;
  for (;;) {
    const size_t n = fread(buffer, 1, sizeof(buffer), in);
    if (n > 0 && fwrite(buffer, 1, n, out) != n) {
      *error = errno;
      ok = false;
      break;
    }
    if (n < sizeof(buffer)) {
      if (ferror(in)) {
        *error = errno;
        ok = false;
      }
      break;
    }
  }
  fclose(in);
  return ok;
}

// Closes and removes the unfinished file after a failure, with the one line.
void fail(Qel1DiagOutput* out, const char* why) {
  fprintf(stderr, "%s could not write %s: %s; the file was dropped and this output is off\n", out->tag,
          out->output.path, why);
  FileOutputAbandon(&out->output);
}

void fail(Qel1DiagOutput* out, int error) { fail(out, reason(error).c_str()); }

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
  out->tag = tag != nullptr ? tag : "";
  char text[256];
  if (!FileOutputOpen(&out->output, path, text, sizeof(text))) {
    if (why != nullptr) *why = text;
    return false;
  }
  // A stream (a pipe, a device) has nothing to start from.
  int error = 0;
  if (mode == Qel1DiagOpenMode::kAppend && !out->output.in_place && !copy_existing(path, out->output.file, &error)) {
    FileOutputAbandon(&out->output);
    if (why != nullptr) *why = reason(error);
    return false;
  }
  return true;
}

bool Qel1DiagOutputOpenForSwitch(Qel1DiagOutput* out, const char* tag, const char* path, const char* switch_name) {
  std::string why;
  if (Qel1DiagOutputOpen(out, tag, path, Qel1DiagOpenMode::kReplace, &why)) return true;
  fprintf(stderr, "%s cannot create %s (%s): %s; that output is off\n", tag != nullptr ? tag : "",
          path != nullptr ? path : "", switch_name != nullptr ? switch_name : "", why.c_str());
  return false;
}

bool Qel1DiagOutputIsOpen(const Qel1DiagOutput* out) { return out != nullptr && out->output.file != nullptr; }

bool Qel1DiagOutputWrite(Qel1DiagOutput* out, const void* data, size_t length) {
  if (out == nullptr || out->output.file == nullptr) return false;
  errno = 0;
  if (length > 0 && fwrite(data, 1, length, out->output.file) != length) {
    fail(out, errno);
    return false;
  }
  return true;
}

bool Qel1DiagOutputPrintf(Qel1DiagOutput* out, const char* format, ...) {
  if (out == nullptr || out->output.file == nullptr) return false;
  errno = 0;
  va_list args;
  va_start(args, format);
  const int n = vfprintf(out->output.file, format, args);
  va_end(args);
  if (n < 0) {
    fail(out, errno);
    return false;
  }
  return true;
}

bool Qel1DiagOutputFlush(Qel1DiagOutput* out) {
  if (out == nullptr || out->output.file == nullptr) return false;
  errno = 0;
  if (fflush(out->output.file) != 0) {
    fail(out, errno);
    return false;
  }
  return true;
}

bool Qel1DiagOutputClose(Qel1DiagOutput* out) {
  if (out == nullptr || out->output.file == nullptr) return true;
  errno = 0;
  const bool written = fflush(out->output.file) == 0 && !ferror(out->output.file);
  const int write_error = errno;
  if (!written) {
    fail(out, write_error);
    return false;
  }
  char text[256];
  if (!FileOutputCommit(&out->output, true, nullptr, text, sizeof(text))) {
    fail(out, text);  // the commit has already removed the unfinished file
    return false;
  }
  return true;
}

void Qel1DiagOutputAbandon(Qel1DiagOutput* out) {
  if (out != nullptr) FileOutputAbandon(&out->output);
}

bool Qel1DiagWriteWholeFile(const char* path, const void* data, size_t length, std::string* why) {
  char text[256];
  if (FileOutputWriteWhole(path, data, length, text, sizeof(text))) return true;
  if (why != nullptr) *why = text;
  return false;
}

bool Qel1DiagMakeFolder(const char* path, std::string* why) {
  if (mkdir(path, 0777) == 0) return true;
  const int error = errno;
  struct stat st;
  if (error == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return true;
  if (why != nullptr) *why = error == EEXIST ? "a file of that name is in the way" : reason(error);
  return false;
}
