// A stand-in program for tests that start other programs (the sibling program
// of a switch, a file-chooser tool). It records how it was started and then
// answers like the real program would:
//   QEL1_PROBE_OUT     file that receives the report: "arg=<value>" per argument,
//                      then "env=<NAME>=<value>" per environment entry; written
//                      beside it first and renamed, so a reader never sees half
//   QEL1_PROBE_STDOUT  text printed on standard output (a chooser's answer)
//   QEL1_PROBE_EXIT    exit status (default 0)
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  if (const char* out = getenv("QEL1_PROBE_OUT"); out != nullptr && out[0] != '\0') {
    const std::string temporary = std::string(out) + ".partial";
    if (FILE* f = fopen(temporary.c_str(), "wb")) {
      for (int i = 0; i < argc; ++i) fprintf(f, "arg=%s\n", argv[i]);
      for (char** e = environ; *e != nullptr; ++e) fprintf(f, "env=%s\n", *e);
      fclose(f);
      rename(temporary.c_str(), out);
    }
  }
  if (const char* text = getenv("QEL1_PROBE_STDOUT")) fputs(text, stdout);
  const char* status = getenv("QEL1_PROBE_EXIT");
  return status != nullptr ? atoi(status) : 0;
}
