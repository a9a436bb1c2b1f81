#include "host/diag_output.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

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
void fail(Qel1DiagOutput* out, int error) {
  fprintf(stderr, "%s could not write %s: %s; the file was dropped and this output is off\n", out->tag,
          out->path.c_str(), reason(error).c_str());
  if (out->file != nullptr) fclose(out->file);
  out->file = nullptr;
  remove(out->temp.c_str());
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
  out->tag = tag != nullptr ? tag : "";
  if (path == nullptr || path[0] == '\0') {
    if (why != nullptr) *why = "no file name";
    return false;
  }
  out->path = path;
  out->temp = out->path + ".tmp";
  FILE* file = fopen(out->temp.c_str(), "wb");
  if (file == nullptr) {
    if (why != nullptr) *why = reason(errno);
    return false;
  }
  int error = 0;
  if (mode == Qel1DiagOpenMode::kAppend && !copy_existing(path, file, &error)) {
    fclose(file);
    remove(out->temp.c_str());
    if (why != nullptr) *why = reason(error);
    return false;
  }
  out->file = file;
  return true;
}

bool Qel1DiagOutputOpenForSwitch(Qel1DiagOutput* out, const char* tag, const char* path, const char* switch_name) {
  std::string why;
  if (Qel1DiagOutputOpen(out, tag, path, Qel1DiagOpenMode::kReplace, &why)) return true;
  fprintf(stderr, "%s cannot create %s (%s): %s; that output is off\n", tag != nullptr ? tag : "",
          path != nullptr ? path : "", switch_name != nullptr ? switch_name : "", why.c_str());
  return false;
}

bool Qel1DiagOutputIsOpen(const Qel1DiagOutput* out) { return out != nullptr && out->file != nullptr; }

bool Qel1DiagOutputWrite(Qel1DiagOutput* out, const void* data, size_t length) {
  if (out == nullptr || out->file == nullptr) return false;
  errno = 0;
  if (length > 0 && fwrite(data, 1, length, out->file) != length) {
    fail(out, errno);
    return false;
  }
  return true;
}

bool Qel1DiagOutputPrintf(Qel1DiagOutput* out, const char* format, ...) {
  if (out == nullptr || out->file == nullptr) return false;
  errno = 0;
  va_list args;
  va_start(args, format);
  const int n = vfprintf(out->file, format, args);
  va_end(args);
  if (n < 0) {
    fail(out, errno);
    return false;
  }
  return true;
}

bool Qel1DiagOutputFlush(Qel1DiagOutput* out) {
  if (out == nullptr || out->file == nullptr) return false;
  errno = 0;
  if (fflush(out->file) != 0) {
    fail(out, errno);
    return false;
  }
  return true;
}

bool Qel1DiagOutputClose(Qel1DiagOutput* out) {
  if (out == nullptr || out->file == nullptr) return true;
  errno = 0;
  const bool written = fflush(out->file) == 0 && !ferror(out->file);
  const int write_error = errno;
  if (!written) {
    fail(out, write_error);
    return false;
  }
  const bool closed = fclose(out->file) == 0;
  out->file = nullptr;
  if (!closed || rename(out->temp.c_str(), out->path.c_str()) != 0) {
    fail(out, errno);
    return false;
  }
  return true;
}

void Qel1DiagOutputAbandon(Qel1DiagOutput* out) {
  if (out == nullptr || out->file == nullptr) return;
  fclose(out->file);
  out->file = nullptr;
  remove(out->temp.c_str());
}

bool Qel1DiagWriteWholeFile(const char* path, const void* data, size_t length, std::string* why) {
  if (path == nullptr || path[0] == '\0') {
    if (why != nullptr) *why = "no file name";
    return false;
  }
  const std::string temp = std::string(path) + ".tmp";
  FILE* file = fopen(temp.c_str(), "wb");
  if (file == nullptr) {
    if (why != nullptr) *why = reason(errno);
    return false;
  }
  errno = 0;
  bool ok = length == 0 || fwrite(data, 1, length, file) == length;
  ok = fflush(file) == 0 && ok;
  int error = errno;
  if (fclose(file) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(temp.c_str(), path) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    remove(temp.c_str());
    if (why != nullptr) *why = reason(error);
  }
  return ok;
}

bool Qel1DiagMakeFolder(const char* path, std::string* why) {
  if (mkdir(path, 0777) == 0) return true;
  const int error = errno;
  struct stat st;
  if (error == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return true;
  if (why != nullptr) *why = error == EEXIST ? "a file of that name is in the way" : reason(error);
  return false;
}
