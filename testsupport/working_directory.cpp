/*
 * Stores the working directory's path on construction and changes back to it on destruction,
 * aborting with the system's error message if either call fails.
 */
#include "testsupport/working_directory.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace qel_test {

KeptWorkingDirectory::KeptWorkingDirectory() {
  char here[PATH_MAX];
  if (getcwd(here, sizeof(here)) == nullptr) {
    perror("getcwd");
    abort();
  }
  path_ = here;
}

KeptWorkingDirectory::~KeptWorkingDirectory() {
  if (chdir(path_.c_str()) != 0) {
    perror(path_.c_str());
    abort();
  }
}

}  // namespace qel_test
