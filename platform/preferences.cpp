/*
 * Keeps named preference values in memory and mirrors them to a text file of name = value lines.
 * The first use reads the file line by line through the value parser into a dictionary. Lookups
 * answer from that dictionary, while a set or a remove changes it and rewrites the whole file,
 * with the replaced file kept aside where possible. The dictionary and its loading state live in
 * one process-wide store, read again after a reload or when the path changes. The formatter writes
 * the notation that the parser reads, so the two must change together.
 */
#include "platform/preferences.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/files.h"
#include "platform/paths.h"
#include "runtime/file_output.h"

// The factories fill only the member that belongs to the type they set; the other members keep
// their defaults, so check type before reading one.
PlatformPrefValue PlatformPrefValue::Bool(bool value) {
  PlatformPrefValue v;
  v.type = PlatformPrefType::kBool;
  v.boolean = value;
  return v;
}

PlatformPrefValue PlatformPrefValue::Int(int64_t value) {
  PlatformPrefValue v;
  v.type = PlatformPrefType::kInt;
  v.integer = value;
  return v;
}

PlatformPrefValue PlatformPrefValue::String(const std::string& value) {
  PlatformPrefValue v;
  v.type = PlatformPrefType::kString;
  v.text = value;
  return v;
}

PlatformPrefValue PlatformPrefValue::Array() {
  PlatformPrefValue v;
  v.type = PlatformPrefType::kArray;
  return v;
}

PlatformPrefValue PlatformPrefValue::Dict() {
  PlatformPrefValue v;
  v.type = PlatformPrefType::kDict;
  return v;
}

// Null means either that the key is absent or that this value is no dictionary. The pointer
// reaches into items, so adding or erasing entries can leave it dangling.
const PlatformPrefValue* PlatformPrefValue::find(const std::string& key) const {
  if (type != PlatformPrefType::kDict) return nullptr;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return &items[i];
  }
  return nullptr;
}

// keys[i] names items[i], so both lists must grow and shrink together. An existing key keeps its
// place and only its value changes, which keeps the order of the lines in the file stable.
void PlatformPrefValue::set(const std::string& key, PlatformPrefValue value) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) {
      items[i] = std::move(value);
      return;
    }
  }
  keys.push_back(key);
  items.push_back(std::move(value));
}

// Leaves keys untouched, so it is for arrays only: on a dictionary it would break the pairing of
// keys and items by index.
void PlatformPrefValue::append(PlatformPrefValue value) { items.push_back(std::move(value)); }

// ---------------------------------------------------------------------------
// The value notation.

namespace {

// A recursive-descent reader over a range of bytes that needs no terminating null. A parse method
// that returns false may leave p_ in the middle of the input and a half-filled result, so a
// failure ends the whole parse.
class Parser {
 public:
  Parser(const char* text, size_t length) : p_(text), end_(text + length) {}

  // Only blanks may follow the value: "1 2" parses as 1 and is then refused because the 2 is left
  // over.
  bool parse_whole(PlatformPrefValue* out) {
    skip_blanks();
    if (!parse_value(out, 0)) return false;
    skip_blanks();
    return p_ == end_;
  }

 private:
  void skip_blanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t')) ++p_;
  }

  bool take(char c) {
    skip_blanks();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  // Does not look at what follows the word. In "truex" it takes "true", and the x then fails the
  // check for the end, a comma or a bracket in the caller.
  bool take_word(const char* word) {
    const size_t n = strlen(word);
    if (static_cast<size_t>(end_ - p_) < n || memcmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }

  bool parse_value(PlatformPrefValue* out, int depth) {
    skip_blanks();
    if (p_ >= end_) return false;
    const char c = *p_;
    if (c == '"') {
      *out = PlatformPrefValue::String(std::string());
      return parse_string(&out->text);
    }
    if (c == '[' || c == '{') {
      // depth counts the arrays and dictionaries around this value, 0 at the top. The limit bounds
      // the recursion, so a line of nothing but opening brackets cannot exhaust the stack.
      if (depth >= kPlatformPrefsMaxDepth) return false;
      return c == '[' ? parse_array(out, depth + 1) : parse_dict(out, depth + 1);
    }
    if (take_word("true")) {
      *out = PlatformPrefValue::Bool(true);
      return true;
    }
    if (take_word("false")) {
      *out = PlatformPrefValue::Bool(false);
      return true;
    }
    return parse_integer(out);
  }

  // The last choice of parse_value, so an unknown word or a lone minus sign also ends here and is
  // refused for want of a digit.
  bool parse_integer(PlatformPrefValue* out) {
    const bool negative = p_ < end_ && *p_ == '-';
    if (negative) ++p_;
    if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
    // Accumulate as a negative number so that INT64_MIN fits.
    int64_t value = 0;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
      const int digit = *p_++ - '0';
      // Tests for overflow before it can happen. For -9223372036854775808 the last digit 8 gives
      // the bound -922337203685477580, which equals value, so it passes; a last digit 9 gives
      // -922337203685477579, value lies below it, and the number is refused.
      if (value < (INT64_MIN + digit) / 10) return false;
      value = value * 10 - digit;
    }
    if (!negative) {
      // INT64_MIN has no positive counterpart, so negating it would overflow: 9223372036854775807
      // is accepted, 9223372036854775808 is not.
      if (value == INT64_MIN) return false;
      value = -value;
    }
    *out = PlatformPrefValue::Int(value);
    return true;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits reach at most 0xFFFF, so three bytes are enough. For example, 0xE9 becomes C3
  // A9 and 0x20AC becomes E2 82 AC.
  static void append_utf8(std::string* s, unsigned code) {
    if (code < 0x80) {
      s->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      s->push_back(static_cast<char>(0xC0 | code >> 6));
      s->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      s->push_back(static_cast<char>(0xE0 | code >> 12));
      s->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      s->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  // Expects p_ on the opening quote, which both callers check, and an empty *out, because the size
  // limit counts what is already in it.
  bool parse_string(std::string* out) {
    ++p_;  // opening quote
    while (p_ < end_) {
      // Unsigned, because with a signed char the bytes of UTF-8 text from 0x80 up would be
      // negative and fail the control character test below.
      const unsigned char c = static_cast<unsigned char>(*p_++);
      if (c == '"') return true;
      if (c < 0x20) return false;  // control characters only as escapes
      if (out->size() >= kPlatformPrefsMaxStringBytes) return false;
      if (c != '\\') {
        out->push_back(static_cast<char>(c));
        continue;
      }
      if (p_ >= end_) return false;
      const char e = *p_++;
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
          if (end_ - p_ < 4) return false;
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            const int d = hex_digit(*p_++);
            if (d < 0) return false;
            code = code << 4 | static_cast<unsigned>(d);
          }
          // Characters outside the basic plane (surrogate pairs) and NUL are not kept.
          if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return false;
          append_utf8(out, code);
          break;
        }
        default: return false;
      }
    }
    return false;  // no closing quote
  }

  bool parse_array(PlatformPrefValue* out, int depth) {
    ++p_;
    *out = PlatformPrefValue::Array();
    if (take(']')) return true;
    for (;;) {
      if (out->items.size() >= kPlatformPrefsMaxItems) return false;
      PlatformPrefValue item;
      // A comma must be followed by another value: in "[1,]" this call meets the bracket and
      // fails.
      if (!parse_value(&item, depth)) return false;
      out->items.push_back(std::move(item));
      if (take(']')) return true;
      if (!take(',')) return false;
    }
  }

  bool parse_dict(PlatformPrefValue* out, int depth) {
    ++p_;
    *out = PlatformPrefValue::Dict();
    if (take('}')) return true;
    for (;;) {
      if (out->items.size() >= kPlatformPrefsMaxItems) return false;
      skip_blanks();
      std::string key;
      if (p_ >= end_ || *p_ != '"' || !parse_string(&key)) return false;
      if (!take(':')) return false;
      PlatformPrefValue item;
      if (!parse_value(&item, depth)) return false;
      // A repeated key replaces the earlier value: {"a": 1, "b": 2, "a": 3} gives a = 3, then b =
      // 2.
      out->set(key, std::move(item));
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  const char* p_;
  const char* end_;
};

// A line break must leave here as an escape, since the file holds one value per line and a raw one
// would cut the value in two when it is read back.
void format_string(const std::string& s, std::string* out) {
  out->push_back('"');
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escape[8];
          snprintf(escape, sizeof(escape), "\\u%04x", c);
          *out += escape;
        } else {
          out->push_back(ch);
        }
    }
  }
  out->push_back('"');
}

// Recurses through arrays and dictionaries in stored order. Dictionary keys go through
// format_string because, unlike the names at the start of a line, they may hold any character.
void format_value(const PlatformPrefValue& v, std::string* out) {
  switch (v.type) {
    case PlatformPrefType::kBool: *out += v.boolean ? "true" : "false"; break;
    case PlatformPrefType::kInt: *out += std::to_string(v.integer); break;
    case PlatformPrefType::kString: format_string(v.text, out); break;
    case PlatformPrefType::kArray:
      out->push_back('[');
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) *out += ", ";
        format_value(v.items[i], out);
      }
      out->push_back(']');
      break;
    case PlatformPrefType::kDict:
      out->push_back('{');
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) *out += ", ";
        format_string(v.keys[i], out);
        *out += ": ";
        format_value(v.items[i], out);
      }
      out->push_back('}');
      break;
  }
}

}  // namespace

bool platform_prefs_parse_value(const char* text, size_t length, PlatformPrefValue* out) {
  if (text == nullptr || out == nullptr) return false;
  // Parsed into a local value, so that *out stays as it was when the text is malformed.
  PlatformPrefValue value;
  Parser parser(text, length);
  if (!parser.parse_whole(&value)) return false;
  *out = std::move(value);
  return true;
}

std::string platform_prefs_format_value(const PlatformPrefValue& value) {
  std::string out;
  format_value(value, &out);
  return out;
}

// The allowed characters leave out blanks, '=' and '#', at which parse_line ends a name or takes
// the line for a comment. A name with one of them could be written but not read back.
bool platform_prefs_valid_key(const char* key) {
  if (key == nullptr) return false;
  const size_t n = strlen(key);
  if (n == 0 || n > kPlatformPrefsMaxKeyLength) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = key[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The store.

namespace {

struct Store {
  // False makes the next store() call read the file again; the old root stays in place until then.
  bool loaded = false;
  std::string path;        // the file that was read
  PlatformPrefValue root;  // a dictionary of the names in the file
  bool ignored = false;    // the file exists but was not read at all (too large, not a regular file)
  std::string failure;     // why the last write failed; empty when it worked
};

// One store for the whole process, used without a lock, so calls that reach it must not overlap
// between threads.
Store s_store;
std::string s_path_override;

// One "name = value" line; false (and nothing stored) when it is malformed.
bool parse_line(const char* line, size_t length, PlatformPrefValue* root) {
  size_t i = 0;
  while (i < length && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i == length || line[i] == '#') return true;  // blank or comment
  const size_t name_start = i;
  while (i < length && line[i] != ' ' && line[i] != '\t' && line[i] != '=') ++i;
  const std::string name(line + name_start, i - name_start);
  while (i < length && (line[i] == ' ' || line[i] == '\t')) ++i;
  // A line without a name, such as "= 3", also fails here, because an empty key is not valid.
  if (i == length || line[i] != '=' || !platform_prefs_valid_key(name.c_str())) return false;
  PlatformPrefValue value;
  // In "volume = 3" the '=' is at index 7 of 10 characters, so the parser gets the two bytes " 3"
  // and skips the blank. A comment after the value is left over there and makes the line
  // malformed.
  if (!platform_prefs_parse_value(line + i + 1, length - i - 1, &value)) return false;
  // The limit applies to new names only; at the limit a later line can still replace the value of
  // a name already read.
  if (root->find(name) == nullptr && root->keys.size() >= kPlatformPrefsMaxKeys) return false;
  root->set(name, std::move(value));
  return true;
}

// Reads the file into a dictionary; a missing, unreadable or oversized file
// gives an empty one. *ignored tells a file that exists but was not read.
PlatformPrefValue read_file(const std::string& path, bool* ignored) {
  PlatformPrefValue root = PlatformPrefValue::Dict();
  *ignored = false;
  if (path.empty()) return root;
  // Only a regular file, opened without waiting on a pipe.
  FILE* file = nullptr;
  switch (platform_open_regular_file(path.c_str(), &file)) {
    case PlatformOpenResult::kOpened:
      break;
    case PlatformOpenResult::kMissing:
      return root;
    case PlatformOpenResult::kNotRegular:
      fprintf(stderr, "[prefs] %s is not a regular file; the preferences were not read\n", path.c_str());
      *ignored = true;
      return root;
  }
  std::string content;
  struct stat st{};
  // The size is needed here: a file already over the limit is not read at all, and *ignored stays
  // true for it.
  const bool regular = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
  *ignored = true;
  if (regular && static_cast<uint64_t>(st.st_size) <= kPlatformPrefsMaxFileBytes) {
    // Read until the end, or one byte more than allowed, which tells a file
    // that grew since fstat; the buffer grows only with what the file holds.
    char buffer[16384];
    size_t n = 0;
    while (content.size() <= kPlatformPrefsMaxFileBytes && (n = fread(buffer, 1, sizeof(buffer), file)) > 0) {
      content.append(buffer, n);
    }
    *ignored = ferror(file) || content.size() > kPlatformPrefsMaxFileBytes;
    // A part of the file must not pass for the whole, so a failed or oversized read gives no
    // values at all.
    if (*ignored) content.clear();
  }
  fclose(file);

  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    size_t length = end - start;
    // Takes files with CR LF line ends: "a = 1\r\n" has its line feed at index 6, and dropping the
    // carriage return leaves the 5 characters of "a = 1".
    if (length > 0 && content[start + length - 1] == '\r') --length;
    // The result is not used: a malformed or overlong line is skipped and the lines after it still
    // count.
    if (length <= kPlatformPrefsMaxLineBytes) parse_line(content.data() + start, length, &root);
    start = end + 1;
  }
  return root;
}

// Keeps the file at path under the name copy: a hard link where the file
// system has them, else a copy of its bytes. False when nothing was kept.
bool keep_copy(const std::string& path, const std::string& copy) {
  // link() fails when the new name exists, so the copy from an earlier write has to go first.
  unlink(copy.c_str());
  if (link(path.c_str(), copy.c_str()) == 0) return true;
  std::error_code ec;
  return std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, ec) && !ec;
}

// Writes the whole store: a temporary file beside the file, renamed over it.
// The file it replaces stays as "<path>.bak"; a file that was not read at all
// (ignored) is kept as "<path>.rejected" instead, where later writes leave it.
// A failure is told on standard error with the system's reason, which
// *failure keeps (empty after a write that worked).
bool write_file(const std::string& path, const PlatformPrefValue& root, bool* ignored, std::string* failure) {
  failure->clear();
  // Returns false so that a failing step can record the reason, print it and leave in one
  // statement.
  const auto fail = [&](const char* why) {
    *failure = why;
    fprintf(stderr, "[prefs] %s: %s; the preferences were not written\n", path.c_str(), why);
    return false;
  };
  if (path.empty()) return fail("no file name");
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);  // the open tells what failed

  std::string text = "# QEL1Recomp preferences: one name = value per line\n";
  // Only the names and values in root are written. Comments and malformed lines of the old file
  // therefore survive only in the copy kept aside.
  for (size_t i = 0; i < root.items.size(); ++i) {
    text += root.keys[i];
    text += " = ";
    format_value(root.items[i], &text);
    text += '\n';
  }

  // A temporary file renamed over the file (the end of a link at the path);
  // a pipe or a device takes the text in place and keeps no copy.
  FileOutput out;
  char why[1024] = "";
  if (!FileOutputOpen(&out, path.c_str(), why, sizeof(why))) return fail(why);
  errno = 0;
  const bool written = fwrite(text.data(), 1, text.size(), out.file) == text.size();
  if (written && !out.in_place) {
    struct stat st{};
    // No file at the target means a first write with nothing to keep. The copy must be made before
    // the commit: the rename puts a different file at the path, so a hard link made here goes on
    // naming the old contents.
    if (lstat(out.target, &st) == 0 && S_ISREG(st.st_mode)) {
      const std::string copy = path + (*ignored ? ".rejected" : ".bak");
      // A missing .bak is tolerated, because root was read from the old file. For an ignored file
      // root holds none of its contents, so without a copy the write is given up.
      if (!keep_copy(out.target, copy) && *ignored) {
        // The only copy of what the player had must not go.
        FileOutputAbandon(&out);
        return fail("it was not read and cannot be kept aside, so it is left as it is");
      }
      if (*ignored) {
        fprintf(stderr, "[prefs] %s could not be read (too large or damaged); kept as %s\n", path.c_str(),
                copy.c_str());
      }
    }
  }
  // ignored is cleared only after the commit worked. Until then another try keeps the unread file
  // as .rejected again; afterwards copies go to .bak.
  if (!FileOutputCommit(&out, written, nullptr, why, sizeof(why))) return fail(why);
  *ignored = false;
  return true;
}

Store& store() {
  // The path is worked out anew on each call, so a changed preferences folder is noticed and its
  // file read in place of the old one.
  const std::string path = platform_prefs_path();
  if (!s_store.loaded || s_store.path != path) {
    s_store.root = read_file(path, &s_store.ignored);
    s_store.path = path;
    s_store.loaded = true;
  }
  return s_store;
}

}  // namespace

std::string platform_prefs_path() {
  if (!s_path_override.empty()) return s_path_override;
  std::string dir = platform_user_preferences_dir(kPlatformPrefsOrganisation, kPlatformPrefsApplication);
  if (dir.empty()) return dir;
  // The folder may come with or without a trailing slash: a set override is returned as given,
  // SDL's path ends in one.
  if (dir.back() != '/') dir.push_back('/');
  return dir + kPlatformPrefsFileName;
}

void platform_prefs_set_path_override(const char* path) {
  s_path_override = path != nullptr ? path : "";
  // Forces a fresh read even when the path is the same as before.
  s_store.loaded = false;
}

// The pointer belongs to the store: copy the value before the next set, remove or reload, which
// can move or destroy it.
const PlatformPrefValue* platform_prefs_get(const char* key) {
  if (key == nullptr) return nullptr;
  return store().root.find(key);
}

bool platform_prefs_set(const char* key, const PlatformPrefValue& value) {
  if (!platform_prefs_valid_key(key)) return false;
  Store& s = store();
  // Memory changes before the file does. When the write fails, the new value still answers
  // lookups, and the next write that works saves it.
  s.root.set(key, value);
  return write_file(s.path, s.root, &s.ignored, &s.failure);
}

bool platform_prefs_remove(const char* key) {
  if (!platform_prefs_valid_key(key)) return false;
  Store& s = store();
  // Names are unique because set() replaces, so the first match is the only one. The key and its
  // item go together to keep the indexes paired.
  for (size_t i = 0; i < s.root.keys.size(); ++i) {
    if (s.root.keys[i] == key) {
      s.root.keys.erase(s.root.keys.begin() + static_cast<std::ptrdiff_t>(i));
      s.root.items.erase(s.root.items.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  // Writes even when the name was not found, so the result tells whether the file was written, not
  // whether anything was removed.
  return write_file(s.path, s.root, &s.ignored, &s.failure);
}

// Nothing is read here; the next access does that. Changes that a failed write left only in memory
// are then lost.
void platform_prefs_reload() { s_store.loaded = false; }

// Tells about the last set or remove that reached the write. Lookups and reloads leave it alone.
std::string platform_prefs_write_failure() { return s_store.failure; }

void platform_prefs_reset_process_state_for_tests() {
  s_store = Store();
  s_path_override.clear();
}
