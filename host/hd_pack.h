// HD material pack files: the bounded readers of the text lists (preload list,
// centre and silhouette indexes), shared by the pack load, its tests and the
// fuzz target. Every function takes the whole file in memory and checks each
// count, line and order before it keeps anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qel1hd {

constexpr uint32_t kPackListMax = 65536;
// Largest text files the load reads: the header line and n lines of keys.
constexpr size_t kPackHeaderMax = 127;
constexpr size_t kPreloadFileMax = kPackHeaderMax + kPackListMax * 65;
constexpr size_t kIndexFileMax = kPackHeaderMax + kPackListMax * 130;

struct HdKeyText {
  char text[65];
};
struct HdAliasText {
  char alias[65];
  char key[65];
};

// "ZTHPv001 n" and exactly n lines of 64 lowercase hex digits in strictly
// ascending order, nothing after. False with the reason in *error.
bool HdParsePreloadList(const char* data, size_t size, std::vector<HdKeyText>* keys, std::string* error);
// "<magic> n" ("ZTHCv001" centres, "ZTHOs001" silhouettes) and exactly n
// lines "alias key", aliases strictly ascending, nothing after.
bool HdParseAliasIndex(const char* data, size_t size, const char* magic, std::vector<HdAliasText>* entries,
                       std::string* error);

// Opens a pack file for reading: a regular file reached without following a
// symbolic link at its last component (so a pack cannot point outside its
// folder), never blocking on a FIFO or device. Its size in *size.
FILE* HdOpenPackFile(const char* path, uint64_t* size);
// Reads a whole pack file of at most limit bytes; false when it does not
// open or is larger.
bool HdReadSmallFile(const char* path, size_t limit, std::vector<char>* data);

// Index of a key in the pack list (bisection), or -1.
int64_t HdFindPackIndex(const char* key);

}  // namespace qel1hd
