// Pieces the fuzz targets (fuzz/) share: one input cut into the parts that
// stand for several files, and a scratch folder for the readers that take a
// path rather than bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qel_test {

// The line that separates the parts of an input.
constexpr char kFuzzPartSeparator[] = "\n--part--\n";

struct FuzzPart {
  const uint8_t* data;
  size_t size;
};

// The parts between separators, in order (an input without one is a single
// part). At most max_parts: the last one then keeps the rest, separators
// included.
std::vector<FuzzPart> fuzz_parts(const uint8_t* data, size_t size, size_t max_parts);
// The parts joined with the separator (for writing seed inputs).
std::vector<uint8_t> fuzz_join(const std::vector<std::vector<uint8_t>>& parts);

// The process's scratch folder: created at the first call under
// QEL1_FUZZ_TMPDIR, else /dev/shm when there is one, else the system's
// temporary folder; removed with its contents when the process ends.
const std::string& fuzz_scratch();
// Writes the bytes to scratch/name and returns the path ("" when it could not
// be written). The name may hold folders of the scratch that exist.
std::string fuzz_write(const std::string& name, const uint8_t* data, size_t size);
std::string fuzz_write(const std::string& name, const std::vector<uint8_t>& bytes);
std::string fuzz_write(const std::string& name, const std::string& text);
// The whole file into *bytes (reusing its memory); false when it does not open
// or cannot be read.
bool fuzz_read(const std::string& path, std::vector<uint8_t>* bytes);
// Removes everything inside the scratch folder (links are removed, never followed).
void fuzz_clear_scratch();
// Removes everything inside the folder, then the folder itself; links are
// removed, never followed.
void fuzz_remove_tree(const std::string& path);

// A folder of the scratch whose files stay from one input to the next and are
// written again only when what they should hold changes: a target whose input
// stands for large files otherwise spends its time writing what the last
// input wrote already. For readers that leave the files as they are.
class FuzzFolder {
 public:
  // scratch/name, created when it is not there (empty name: the scratch).
  explicit FuzzFolder(const std::string& name);
  const std::string& path() const { return path_; }
  // Starts an input: files not put from here to sweep() are removed then.
  void begin();
  // Makes the file hold the bytes followed by zeros up to length (when that
  // is longer; the zeros as a hole, which reads as zeros). The name may hold
  // folders that exist. Returns the path, "" when it could not be written.
  std::string put(const std::string& name, const uint8_t* data, size_t size, size_t length = 0);
  // Removes the files that were not put since begin().
  void sweep();

 private:
  struct File {
    std::vector<uint8_t> bytes;
    size_t length = 0;
    bool put = false;
  };
  std::string path_;
  std::map<std::string, File> files_;
};

}  // namespace qel_test
