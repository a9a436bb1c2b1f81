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

  // Declared here and defined below, where JsonValue is complete: a member
  // pair holding a JsonValue needs the whole type (clang with libstdc++
  // checks that when the special members are defined inside the class).
  JsonValue();
  JsonValue(const JsonValue&);
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(const JsonValue&);
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();
};

inline JsonValue::JsonValue() = default;
inline JsonValue::JsonValue(const JsonValue&) = default;
inline JsonValue::JsonValue(JsonValue&&) noexcept = default;
inline JsonValue& JsonValue::operator=(const JsonValue&) = default;
inline JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
inline JsonValue::~JsonValue() = default;

// Parses exactly one document (blanks around it allowed). On failure returns
// false and, with `error`, says where.
bool parse_json(const std::string& text, JsonValue* out, std::string* error = nullptr);

// The lines of a text without their line ends, as of a JSON-lines file (one
// document a line); a last line without an end counts.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace qel_test
