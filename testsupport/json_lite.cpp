/*
 * Parses JSON text into a JsonValue tree by recursive descent, and splits text into lines. The
 * parser's functions share one index into the text: each starts at its first character and, on
 * success, leaves the index just past what it took. The first failure records a message and
 * returns false, which passes up through the callers to the document level.
 */
#include "testsupport/json_lite.h"

#include <cctype>
#include <cstdlib>

namespace qel_test {

namespace {

class Parser {
 public:
  explicit Parser(const std::string& text) : t_(text) {}

  bool document(JsonValue* out, std::string* error) {
    blanks();
    bool ok = value(out, 0);
    if (ok) {
      blanks();
      if (i_ != t_.size()) ok = fail("text after the document");
    }
    if (!ok && error != nullptr) *error = error_;
    return ok;
  }

 private:
  const std::string& t_;
  size_t i_ = 0;
  std::string error_;

  // Where the offending character was already consumed, the offset reported is the one after it.
  bool fail(const char* what) {
    error_ = std::string(what) + " at offset " + std::to_string(i_);
    return false;
  }
  void blanks() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  bool literal(const char* word) {
    size_t n = 0;
    while (word[n] != '\0') ++n;
    // compare stops at the end of the text, so a cut-off "tru" fails. In "truex" the x is left for
    // the caller to refuse.
    if (t_.compare(i_, n, word) != 0) return fail("unknown literal");
    i_ += n;
    return true;
  }
  bool value(JsonValue* out, int depth) {
    // Bounds the recursion through array and object. The document's own value has depth 0, so a
    // value inside 64 brackets is still read and one inside 65 is refused.
    if (depth > 64) return fail("nesting too deep");
    if (i_ >= t_.size()) return fail("unexpected end");
    const char c = t_[i_];
    if (c == '{') return object(out, depth);
    if (c == '[') return array(out, depth);
    if (c == '"') {
      out->type = JsonValue::Type::String;
      return string(&out->string);
    }
    if (c == 't' || c == 'f') {
      out->type = JsonValue::Type::Bool;
      out->boolean = c == 't';
      return literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      out->type = JsonValue::Type::Null;
      return literal("null");
    }
    return number(out);
  }
  bool number(JsonValue* out) {
    const size_t start = i_;
    if (i_ < t_.size() && t_[i_] == '-') ++i_;
    auto digits = [&]() {
      const size_t from = i_;
      while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
      return i_ > from;
    };
    // A leading zero stands alone: of "01" only the 0 is taken, and the caller then fails on the
    // 1.
    if (i_ < t_.size() && t_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      return fail("bad value");
    }
    if (i_ < t_.size() && t_[i_] == '.') {
      ++i_;
      if (!digits()) return fail("bad fraction");
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (!digits()) return fail("bad exponent");
    }
    out->type = JsonValue::Type::Number;
    out->number = strtod(t_.substr(start, i_ - start).c_str(), nullptr);
    return true;
  }
  bool string(std::string* out) {
    ++i_;  // opening quote
    out->clear();
    while (i_ < t_.size()) {
      const unsigned char c = static_cast<unsigned char>(t_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return fail("control character in string");
      if (c != '\\') {
        out->push_back(static_cast<char>(c));
        continue;
      }
      if (i_ >= t_.size()) break;
      const char e = t_[i_++];
      switch (e) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          if (i_ + 4 > t_.size()) return fail("short \\u escape");
          for (int k = 0; k < 4; ++k) {
            // Checked digit by digit because strtoul alone would also accept blanks, a sign or a
            // 0x prefix.
            if (!isxdigit(static_cast<unsigned char>(t_[i_ + k]))) return fail("bad \\u escape");
          }
          const unsigned code = static_cast<unsigned>(strtoul(t_.substr(i_, 4).c_str(), nullptr, 16));
          i_ += 4;
          out->push_back(code < 0x80 ? static_cast<char>(code) : '?');
          break;
        }
        default: return fail("bad escape");
      }
    }
    return fail("unterminated string");
  }
  // The elements of an array or the members of an object: from the opening
  // bracket at i_ to `close`, each read by `element`, separated by commas.
  template <typename Element>
  bool elements(char close, const char* unterminated, const char* no_separator, Element element) {
    ++i_;
    blanks();
    // Only an empty list may close here; after a comma an element must follow, so "[1,]" fails.
    if (i_ < t_.size() && t_[i_] == close) {
      ++i_;
      return true;
    }
    for (;;) {
      blanks();
      if (!element()) return false;
      blanks();
      if (i_ >= t_.size()) return fail(unterminated);
      if (t_[i_] == close) {
        ++i_;
        return true;
      }
      if (t_[i_++] != ',') return fail(no_separator);
    }
  }
  bool array(JsonValue* out, int depth) {
    out->type = JsonValue::Type::Array;
    return elements(']', "unterminated array", "expected , or ]", [&] {
      // Added first and filled in place. Deeper values go into the new element's own vectors, so
      // the pointer stays valid while it is read.
      out->array.emplace_back();
      return value(&out->array.back(), depth + 1);
    });
  }
  bool object(JsonValue* out, int depth) {
    out->type = JsonValue::Type::Object;
    return elements('}', "unterminated object", "expected , or }", [&] {
      if (i_ >= t_.size() || t_[i_] != '"') return fail("expected a member name");
      std::string key;
      if (!string(&key)) return false;
      blanks();
      if (i_ >= t_.size() || t_[i_++] != ':') return fail("expected :");
      blanks();
      out->object.emplace_back(key, JsonValue{});
      return value(&out->object.back().second, depth + 1);
    });
  }
};

}  // namespace

// The parser keeps duplicate names, and the first one wins here: {"a":1,"a":2} gives 1 for a.
const JsonValue* JsonValue::get(const std::string& key) const {
  if (type != Type::Object) return nullptr;
  for (const auto& member : object) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

// The text must not be a string inside *out, which is cleared before parsing. After a failure *out
// keeps what was read up to then.
bool parse_json(const std::string& text, JsonValue* out, std::string* error) {
  *out = JsonValue{};
  return Parser(text).document(out, error);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    // For a last line without an end, end is npos and substr cuts the length to the rest. "a\n\nb"
    // gives a, an empty line and b; "a\n" gives only a.
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace qel_test
