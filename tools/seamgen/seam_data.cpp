#include "tools/seamgen/seam_data.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Table {
  const char* kind;
  int first;  // row or index of entry 0
  int count;
  int words;
};
constexpr Table kTables[] = {
    {"west", kQel1WestSeamFirstRow, kQel1SeamRows, 2},
    {"east", kQel1EastSeamFirstRow, kQel1SeamRows, 3},
    {"donor", 0, kQel1EastWallDonorCount, 3},
};

uint16_t* entry_words(Qel1TerrainSeamData* data, int table, int index) {
  switch (table) {
    case 0: return data->west_junction[index];
    case 1: return data->east_junction[index];
    default: return data->donor_words[index];
  }
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One to four hexadecimal digits, optionally after "$" or "0x".
bool parse_word(const std::string& token, uint16_t* out) {
  size_t at = 0;
  if (token.size() > 0 && token[0] == '$') {
    at = 1;
  } else if (token.size() > 1 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    at = 2;
  }
  const size_t digits = token.size() - at;
  if (digits < 1 || digits > 4) return false;
  uint32_t value = 0;
  for (size_t i = at; i < token.size(); ++i) {
    const int d = hex_digit(token[i]);
    if (d < 0) return false;
    value = value << 4 | static_cast<uint32_t>(d);
  }
  *out = static_cast<uint16_t>(value);
  return true;
}

// Decimal digits only; false for anything else or above 999,999,999.
bool parse_decimal(const std::string& token, long* out) {
  if (token.empty() || token.size() > 9) return false;
  long value = 0;
  for (const char c : token) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *out = value;
  return true;
}

std::string line_error(size_t line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

}  // namespace

bool Qel1ParseTerrainSeamData(const char* text, size_t size, Qel1TerrainSeamData* out, std::string* error) {
  *out = Qel1TerrainSeamData{};
  Qel1TerrainSeamData data{};
  bool given[3][kQel1SeamRows] = {};
  int given_count[3] = {};
  if (size > kQel1TerrainSeamFileMax) {
    *error = "the file is larger than " + std::to_string(kQel1TerrainSeamFileMax) + " bytes";
    return false;
  }
  size_t line_number = 0;
  size_t at = 0;
  while (at < size) {
    const char* end = static_cast<const char*>(memchr(text + at, '\n', size - at));
    const size_t length = end != nullptr ? static_cast<size_t>(end - (text + at)) : size - at;
    std::string line(text + at, length);
    at += length + 1;
    ++line_number;
    if (line.find('\0') != std::string::npos) {
      *error = line_error(line_number, "holds a NUL byte");
      return false;
    }
    const size_t comment = line.find('#');
    if (comment != std::string::npos) line.resize(comment);
    std::vector<std::string> tokens;
    for (size_t i = 0; i < line.size();) {
      while (i < line.size() && blank(line[i])) ++i;
      const size_t start = i;
      while (i < line.size() && !blank(line[i])) ++i;
      if (i > start) tokens.push_back(line.substr(start, i - start));
    }
    if (tokens.empty()) continue;
    int table = -1;
    for (int t = 0; t < 3; ++t) {
      if (tokens[0] == kTables[t].kind) table = t;
    }
    if (table < 0) {
      *error = line_error(line_number, "unknown table \"" + tokens[0] + "\"");
      return false;
    }
    const Table& k = kTables[table];
    if (tokens.size() != static_cast<size_t>(k.words) + 2) {
      *error = line_error(line_number, std::string(k.kind) + " needs a row and " + std::to_string(k.words) + " words");
      return false;
    }
    long number = 0;
    if (!parse_decimal(tokens[1], &number)) {
      *error = line_error(line_number, "\"" + tokens[1] + "\" is not a decimal row or index");
      return false;
    }
    const long index = number - k.first;
    if (index < 0 || index >= k.count) {
      *error = line_error(line_number, std::string(k.kind) + " " + tokens[1] + " is outside the table");
      return false;
    }
    if (given[table][index]) {
      *error = line_error(line_number, std::string(k.kind) + " " + tokens[1] + " is given twice");
      return false;
    }
    uint16_t* words = entry_words(&data, table, static_cast<int>(index));
    for (int w = 0; w < k.words; ++w) {
      if (!parse_word(tokens[2 + w], &words[w])) {
        *error = line_error(line_number, "\"" + tokens[2 + w] + "\" is not a 16-bit hexadecimal word");
        return false;
      }
    }
    given[table][index] = true;
    ++given_count[table];
  }
  for (int t = 0; t < 3; ++t) {
    if (given_count[t] != 0 && given_count[t] != kTables[t].count) {
      *error = std::string("the ") + kTables[t].kind + " table has " + std::to_string(given_count[t]) + " of " +
               std::to_string(kTables[t].count) + " entries";
      return false;
    }
  }
  if ((given_count[1] == 0) != (given_count[2] == 0)) {
    *error = "the east and donor tables are given together or not at all";
    return false;
  }
  data.west_present = given_count[0] != 0 ? 1 : 0;
  data.east_present = given_count[1] != 0 ? 1 : 0;
  *out = data;
  return true;
}

std::string Qel1TerrainSeamSource(const Qel1TerrainSeamData& data) {
  const auto rows = [](const uint16_t* words, int count, int per_entry, bool present) {
    if (!present) return std::string("{}");
    std::string text;
    for (int i = 0; i < count; ++i) {
      text += "{";
      for (int w = 0; w < per_entry; ++w) {
        char word[16];
        snprintf(word, sizeof(word), "0x%04X, ", static_cast<unsigned>(words[i * per_entry + w]));
        text += word;
      }
      text += "}, ";
    }
    return text;
  };
  std::string s = "// Generated by the build from QEL1_TERRAIN_SEAMS_DATA; do not edit.\n"
                  "#include \"host/terrain_decode.h\"\n\n"
                  "const Qel1TerrainSeamData kQel1TerrainSeamBuildData = {\n";
  s += "    " + std::to_string(data.west_present) + ",\n";
  s += "    {" + rows(&data.west_junction[0][0], kQel1SeamRows, 2, data.west_present != 0) + "},\n";
  s += "    " + std::to_string(data.east_present) + ",\n";
  s += "    {" + rows(&data.east_junction[0][0], kQel1SeamRows, 3, data.east_present != 0) + "},\n";
  s += "    {" + rows(&data.donor_words[0][0], kQel1EastWallDonorCount, 3, data.east_present != 0) + "},\n";
  s += "};\n";
  return s;
}
