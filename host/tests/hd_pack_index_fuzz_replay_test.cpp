// Replays the seed corpus of the HD pack list fuzz target (and every input
// the fuzzer found) through the same checks; each seed's verdict is pinned.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fuzz/hd_pack_index_harness.h"
#include "testsupport/test_env.h"

namespace {

const std::string kCorpus = std::string(QEL1_SOURCE_DIR) + "/fuzz/corpus/hd_pack_index";

// Names in the corpus folder, without those that begin with a dot, which also drops "." and "..".
// A folder that does not open gives an empty list, which the caller must treat as a failure.
// Sorting makes the order independent of readdir.
std::vector<std::string> corpus_files() {
  std::vector<std::string> names;
  if (DIR* d = opendir(kCorpus.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(HdPackIndexFuzzReplay, EverySeedPassesTheChecks) {
  const std::vector<std::string> names = corpus_files();
  // Without this an absent or empty corpus would pass, as the loop would have nothing to check.
  ASSERT_FALSE(names.empty()) << kCorpus;
  for (const std::string& name : names) {
    const std::vector<uint8_t> data = qel_test::read_file(kCorpus + "/" + name);
    EXPECT_TRUE(hd_pack_index_fuzz_one(data.data(), data.size())) << name;
  }
}

TEST(HdPackIndexFuzzReplay, SeedsAreAcceptedOrRefusedAsTheirNamesSay) {
  const std::map<std::string, bool> accepted = {
      {"preload_good", true},       {"preload_crlf", true},         {"centres_good", true},
      {"silhouettes_good", true},   {"preload_token", false},       {"preload_order", false},
      {"preload_short", false},     {"centres_trailing", false},    {"silhouettes_wrong_magic", false},
      {"huge_count", false},
  };
  for (const auto& [name, ok] : accepted) {
    const std::vector<uint8_t> data = qel_test::read_file(kCorpus + "/" + name);
    // The first byte is read and the size less one is taken below, so an empty file has to stop
    // the test here.
    ASSERT_FALSE(data.empty()) << name;
    const char* text = reinterpret_cast<const char*>(data.data() + 1);
    bool parsed;
    // The first byte picks the parser and the rest is the text: remainder 0 is a preload list, 1 a
    // centre index, 2 a silhouette index.
    if (data[0] % 3 == 0) {
      std::vector<qel1hd::HdKeyText> keys;
      parsed = qel1hd::HdParsePreloadList(text, data.size() - 1, &keys, nullptr);
    } else {
      std::vector<qel1hd::HdAliasText> entries;
      parsed = qel1hd::HdParseAliasIndex(text, data.size() - 1, data[0] % 3 == 1 ? "ZTHCv001" : "ZTHOs001", &entries,
                                         nullptr);
    }
    EXPECT_EQ(parsed, ok) << name;
  }
}

}  // namespace
