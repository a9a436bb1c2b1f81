// A small JSON reader for tests that check files the runtime writes: it
// parses one document into a tree and reports where a malformed one breaks.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qel_test {

struct JsonValue {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<JsonValue> array;
  std::vector<std::pair<std::string, JsonValue>> object;  // in document order

  // The member named `key` of an object; null when absent or not an object.
  const JsonValue* get(const std::string& key) const;
};

// Parses exactly one document (blanks around it allowed). On failure returns
// false and, with `error`, says where.
bool parse_json(const std::string& text, JsonValue* out, std::string* error = nullptr);

}  // namespace qel_test
