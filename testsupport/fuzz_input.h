// Pieces the fuzz targets (fuzz/) share: one input cut into the parts that
// stand for several files, and a scratch folder for the readers that take a
// path rather than bytes.
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace qel_test
