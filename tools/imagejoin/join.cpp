#include "tools/imagejoin/join.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>

namespace imagejoin {

using bodygen::Error;
using bodygen::hex24;
using bodygen::Listing;
using bodygen::Stmt;

int64_t rom_offset(uint32_t address, bool extended_banks) {
  const uint32_t bank = (address >> 16) & 0xFF;
  const uint32_t offset = address & 0xFFFF;
  if (bank == 0x7E || bank == 0x7F) return -1;
  if ((bank & 0x40) == 0) {
    if (offset < 0x8000) return -1;
    return static_cast<int64_t>((bank & 0x3F) << 16 | offset);
  }
  if (extended_banks && bank <= 0x7D) return static_cast<int64_t>(bank << 16 | offset);
  return static_cast<int64_t>((bank & 0x3F) << 16 | offset);
}

namespace {

[[noreturn]] void fail_at(const std::string& path, int line, const std::string& message) {
  throw Error(path + ":" + std::to_string(line) + ": " + message);
}

// Lines without comments (`#` to the end), split into words; empty lines skipped.
template <class Each>
void each_line(const std::string& text, Each each) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (!w.empty()) each(number, w, line);
  }
}

uint32_t full_address(const std::string& path, int line, const std::string& word) {
  if (word.find(':') == std::string::npos) fail_at(path, line, "write addresses with their bank ($BB:HHHH), not `" + word + "`");
  try {
    return bodygen::parse_address(word, 0, "an address");
  } catch (const Error& e) {
    fail_at(path, line, e.what());
  }
}

// `$BB:HHHH-$BB:HHHH` or `$BB:HHHH-$HHHH` (the same bank).
std::pair<uint32_t, uint32_t> parse_range(const std::string& path, int line, const std::string& word) {
  const size_t dash = word.find('-');
  if (dash == std::string::npos) fail_at(path, line, "write a range as $BB:HHHH-$BB:HHHH, not `" + word + "`");
  const uint32_t first = full_address(path, line, word.substr(0, dash));
  const std::string second = word.substr(dash + 1);
  uint32_t last;
  try {
    last = bodygen::parse_address(second, first, "the end of a range");
  } catch (const Error& e) {
    fail_at(path, line, e.what());
  }
  if (last < first) fail_at(path, line, "the range `" + word + "` ends before it begins");
  return {first, last};
}

std::string n_bytes(size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string range_text(uint32_t first, uint32_t last) {
  return first == last ? hex24(first) : hex24(first) + "-" + hex24(last);
}

}  // namespace

std::vector<ReservedTable> parse_reserved_tables(const std::string& path, const std::string& text) {
  std::vector<ReservedTable> out;
  each_line(text, [&](int line, const std::vector<std::string>& w, const std::string& raw) {
    if (w.size() < 3) fail_at(path, line, "write `$BB:HHHH <size in bytes> <what the table is>`");
    ReservedTable t;
    t.address = full_address(path, line, w[0]);
    for (char c : w[1]) {
      if (!std::isdigit(static_cast<unsigned char>(c))) fail_at(path, line, "the size is a decimal count of bytes, not `" + w[1] + "`");
    }
    if (w[1].size() > 7) fail_at(path, line, "the size `" + w[1] + "` is too large");
    t.size = static_cast<uint32_t>(std::stoul(w[1]));
    if (t.size == 0) fail_at(path, line, "a table of 0 bytes");
    // In the banks that show 32 KiB the table must stay in its bank; the
    // others show whole 64 KiB banks, one after the other in the ROM.
    const bool whole_banks = (t.address & 0x400000) != 0;
    if (rom_offset(t.address, false) < 0 || rom_offset(t.address, false) + t.size > (4u << 20) ||
        (!whole_banks && (t.address & 0xFFFF) + t.size > 0x10000))
      fail_at(path, line, "the table " + hex24(t.address) + " (" + w[1] + " bytes) runs out of its bank's ROM");
    const size_t what = raw.find(w[2], raw.find(w[1]) + w[1].size());
    t.what = raw.substr(what);
    while (!t.what.empty() && std::isspace(static_cast<unsigned char>(t.what.back()))) t.what.pop_back();
    t.line = line;
    out.push_back(std::move(t));
  });
  return out;
}

std::vector<KnownFinding> parse_known_findings(const std::string& path, const std::string& text) {
  std::vector<KnownFinding> out;
  each_line(text, [&](int line, const std::vector<std::string>& w, const std::string&) {
    KnownFinding k;
    k.line = line;
    size_t paths = 0;
    if (w[0] == "conflict" || w[0] == "partial") {
      k.kind = w[0] == "conflict" ? KnownFinding::Kind::Conflict : KnownFinding::Kind::Partial;
      paths = 2;
    } else if (w[0] == "table") {
      k.kind = KnownFinding::Kind::Table;
      paths = 1;
    } else {
      fail_at(path, line, "a known finding begins with `conflict`, `table` or `partial`, not `" + w[0] + "`");
    }
    if (w.size() != paths + 2)
      fail_at(path, line, paths == 2 ? "write `" + w[0] + " <listing> <listing> $BB:HHHH-$BB:HHHH`"
                                     : "write `table <listing> $BB:HHHH-$BB:HHHH`");
    k.listings.assign(w.begin() + 1, w.begin() + 1 + static_cast<std::ptrdiff_t>(paths));
    std::tie(k.first, k.last) = parse_range(path, line, w.back());
    out.push_back(std::move(k));
  });
  return out;
}

namespace {

// One byte that a statement places.
struct ByteAt {
  uint32_t offset;
  uint32_t listing;  // index into the joined list: base listings first
  uint32_t stmt;
  uint8_t value;
};

struct Finding {
  KnownFinding::Kind kind;
  std::vector<std::string> listings;
  int64_t first, last;  // ROM offsets
  std::string message;
};

class Joiner {
 public:
  explicit Joiner(const JoinInput& in) : in_(in) {
    for (const Listing& l : in.base) all_.push_back(&l);
    for (const Listing& l : in.replacing) all_.push_back(&l);
  }

  JoinResult run() {
    JoinResult r;
    r.listing_count = all_.size();
    std::vector<ByteAt> bytes = place_bytes(r);
    bytes = replace(bytes);
    std::sort(bytes.begin(), bytes.end(), [](const ByteAt& a, const ByteAt& b) {
      return a.offset != b.offset ? a.offset < b.offset : a.listing != b.listing ? a.listing < b.listing : a.stmt < b.stmt;
    });
    find_conflicts(bytes);
    find_code_on_tables(bytes);
    settle(r);
    make_chunks(bytes, r);
    return r;
  }

 private:
  const Listing& listing(uint32_t i) const { return *all_[i]; }
  const Stmt& stmt(uint32_t l, uint32_t s) const { return all_[l]->stmts[s]; }
  int64_t offset(uint32_t address) const { return rom_offset(address, in_.extended_banks); }
  bool is_replacing(uint32_t l) const { return l >= in_.base.size(); }
  std::string place(uint32_t l, uint32_t s) const { return listing(l).path + ":" + std::to_string(stmt(l, s).line); }
  // The guest address of a statement's byte at a ROM offset, as its listing writes it.
  uint32_t guest(uint32_t l, uint32_t s, int64_t off) const {
    const Stmt& st = stmt(l, s);
    return st.address + static_cast<uint32_t>(off - offset(st.address));
  }

  std::vector<ByteAt> place_bytes(JoinResult& r) const {
    std::vector<ByteAt> out;
    for (uint32_t l = 0; l < all_.size(); ++l) {
      const Listing& li = listing(l);
      for (uint32_t s = 0; s < li.stmts.size(); ++s) {
        const Stmt& st = li.stmts[s];
        for (uint32_t i = 0; i < st.size; ++i) {
          const int64_t off = offset(st.address + i);
          if (off < 0) {
            r.errors.push_back(place(l, s) + ": " + hex24(st.address + i) + " is not ROM: a listing places only image bytes");
            break;
          }
          out.push_back({static_cast<uint32_t>(off), l, s, st.bytes[i]});
        }
      }
    }
    return out;
  }

  // The replacing listings' bytes take the place of the base's: a base
  // statement they cover wholly is dropped, one they cover in part is an
  // error (the two listings cut the image's instructions differently).
  std::vector<ByteAt> replace(const std::vector<ByteAt>& bytes) {
    if (in_.replacing.empty()) return bytes;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> covered;  // offset -> replacing statement
    for (const ByteAt& b : bytes) {
      if (is_replacing(b.listing)) covered.emplace(b.offset, std::make_pair(b.listing, b.stmt));
    }
    std::map<std::pair<uint32_t, uint32_t>, std::vector<const ByteAt*>> by_stmt;
    for (const ByteAt& b : bytes) {
      if (!is_replacing(b.listing)) by_stmt[{b.listing, b.stmt}].push_back(&b);
    }
    std::set<std::pair<uint32_t, uint32_t>> dropped;
    for (const auto& [key, list] : by_stmt) {
      size_t n = 0;
      const std::pair<uint32_t, uint32_t>* by = nullptr;
      for (const ByteAt* b : list) {
        const auto it = covered.find(b->offset);
        if (it != covered.end()) {
          ++n;
          if (by == nullptr) by = &it->second;
        }
      }
      if (n == 0) continue;
      dropped.insert(key);
      if (n == list.size()) continue;
      const Stmt& st = stmt(key.first, key.second);
      findings_.push_back({KnownFinding::Kind::Partial,
                           {listing(key.first).path, listing(by->first).path},
                           list.front()->offset,
                           list.back()->offset,
                           place(key.first, key.second) + ": " + place(by->first, by->second) + " replaces " +
                               std::to_string(n) + " of the " + n_bytes(list.size()) + " of `" + st.text +
                               "` at " + hex24(st.address) + ": the two listings cut the image differently"});
    }
    std::vector<ByteAt> out;
    for (const ByteAt& b : bytes) {
      if (is_replacing(b.listing) || !dropped.count({b.listing, b.stmt})) out.push_back(b);
    }
    return out;
  }

  void find_conflicts(const std::vector<ByteAt>& bytes) {
    struct Shared {
      uint32_t offset;
      uint32_t stmt_a, stmt_b;
      bool differ;
    };
    std::map<std::pair<uint32_t, uint32_t>, std::vector<Shared>> pairs;
    for (size_t i = 0; i < bytes.size();) {
      size_t j = i + 1;
      while (j < bytes.size() && bytes[j].offset == bytes[i].offset) ++j;
      for (size_t a = i; a < j; ++a) {
        for (size_t b = a + 1; b < j; ++b) {
          pairs[{bytes[a].listing, bytes[b].listing}].push_back(
              {bytes[i].offset, bytes[a].stmt, bytes[b].stmt, bytes[a].value != bytes[b].value});
        }
      }
      i = j;
    }
    for (const auto& [pair, shared] : pairs) {
      for (size_t i = 0; i < shared.size();) {
        size_t j = i + 1;
        while (j < shared.size() && shared[j].offset == shared[j - 1].offset + 1) ++j;
        size_t differ = 0;
        const Shared* first = nullptr;
        for (size_t k = i; k < j; ++k) {
          if (!shared[k].differ) continue;
          ++differ;
          if (first == nullptr) first = &shared[k];
        }
        if (differ != 0) {
          const auto [la, lb] = pair;
          const uint32_t from = guest(la, shared[i].stmt_a, shared[i].offset);
          const uint32_t to = guest(la, shared[j - 1].stmt_a, shared[j - 1].offset);
          std::ostringstream m;
          m << place(la, first->stmt_a) << ": " << range_text(from, to) << ": " << n_bytes(j - i)
            << " placed here and by " << place(lb, first->stmt_b) << ", "
            << (differ == 1 ? std::string("1 differs") : std::to_string(differ) + " differ") << " (from "
            << hex24(guest(la, first->stmt_a, first->offset)) << ": `" << stmt(la, first->stmt_a).text << "` against `"
            << stmt(lb, first->stmt_b).text << "`)";
          findings_.push_back({KnownFinding::Kind::Conflict,
                               {listing(la).path, listing(lb).path},
                               shared[i].offset,
                               shared[j - 1].offset,
                               m.str()});
          differing_ += differ;
        }
        i = j;
      }
    }
  }

  static bool is_code(const Stmt& s) { return !s.data || s.notes.count("code") != 0; }

  void find_code_on_tables(const std::vector<ByteAt>& bytes) {
    struct Span {
      uint32_t first_stmt;
      int64_t first, last;  // offsets
    };
    std::vector<std::pair<int64_t, int64_t>> tables;  // [first, end) offsets
    for (const ReservedTable& t : in_.reserved) tables.push_back({offset(t.address), offset(t.address) + t.size});
    std::map<std::pair<uint32_t, size_t>, Span> spans;  // (listing, table)
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (const ByteAt& b : bytes) {  // by offset: each statement at its first byte
      const Stmt& st = stmt(b.listing, b.stmt);
      if (!is_code(st) || !seen.insert({b.listing, b.stmt}).second) continue;
      const int64_t first = b.offset, end = first + st.size;
      for (size_t t = 0; t < tables.size(); ++t) {
        const int64_t lo = std::max(first, tables[t].first), hi = std::min(end, tables[t].second);
        if (lo >= hi) continue;
        auto [s, fresh] = spans.try_emplace({b.listing, t}, Span{b.stmt, lo, hi - 1});
        if (!fresh) s->second.last = std::max(s->second.last, hi - 1);
      }
    }
    for (const auto& [key, span] : spans) {
      const ReservedTable& t = in_.reserved[key.second];
      const uint32_t from = guest(key.first, span.first_stmt, span.first);
      const uint32_t to = from + static_cast<uint32_t>(span.last - span.first);
      findings_.push_back({KnownFinding::Kind::Table,
                           {listing(key.first).path},
                           span.first,
                           span.last,
                           place(key.first, span.first_stmt) + ": code at " + range_text(from, to) +
                               " lies on the reserved table " + range_text(t.address, t.address + t.size - 1) + " (" +
                               n_bytes(t.size) + ": " + t.what + "; " + in_.reserved_path + ":" +
                               std::to_string(t.line) + ")"});
    }
  }

  // Known findings accept what they cover; the rest are errors, and so is a
  // known finding of this image that no longer occurs.
  void settle(JoinResult& r) {
    std::set<std::string> here, replacing;
    for (uint32_t l = 0; l < all_.size(); ++l) {
      here.insert(listing(l).path);
      if (is_replacing(l)) replacing.insert(listing(l).path);
    }
    std::vector<bool> used(in_.known.size(), false);
    for (const Finding& f : findings_) {
      bool accepted = false;
      for (size_t k = 0; k < in_.known.size() && !accepted; ++k) {
        const KnownFinding& kn = in_.known[k];
        if (kn.kind != f.kind) continue;
        if (std::multiset<std::string>(kn.listings.begin(), kn.listings.end()) !=
            std::multiset<std::string>(f.listings.begin(), f.listings.end()))
          continue;
        if (offset(kn.first) > f.first || offset(kn.last) < f.last) continue;
        accepted = used[k] = true;
        r.notes.push_back("note: known, " + in_.known_path + ":" + std::to_string(kn.line) + ": " + f.message);
      }
      if (!accepted) r.errors.push_back(f.message);
    }
    for (size_t k = 0; k < in_.known.size(); ++k) {
      if (used[k]) continue;
      const KnownFinding& kn = in_.known[k];
      bool all_here = true, touches_replacing = false;
      for (const std::string& p : kn.listings) {
        all_here = all_here && here.count(p) != 0;
        touches_replacing = touches_replacing || replacing.count(p) != 0;
      }
      const std::string at = in_.known_path + ":" + std::to_string(kn.line) + ": ";
      if (!all_here) {
        // The game image does not know the variant's listings; the variant's
        // image holds every listing there is.
        if (!in_.replacing.empty()) r.errors.push_back(at + "names a listing that is in no image");
        continue;
      }
      if (in_.replacing.empty() || touches_replacing)
        r.errors.push_back(at + "this known finding no longer occurs in the " + in_.image_name + " image: remove the line");
    }
    if (differing_ != 0 || !r.notes.empty()) {
      r.notes.push_back("note: " + n_bytes(differing_) + (differing_ == 1 ? " differs" : " differ") +
                        " between listings of the " + in_.image_name + " image");
    }
  }

  void make_chunks(const std::vector<ByteAt>& bytes, JoinResult& r) const {
    int64_t last = -2;
    for (const ByteAt& b : bytes) {
      if (static_cast<int64_t>(b.offset) == last) continue;  // the same offset again
      if (static_cast<int64_t>(b.offset) != last + 1) r.chunks.push_back({b.offset, {}});
      r.chunks.back().bytes.push_back(b.value);
      last = b.offset;
      ++r.byte_count;
    }
  }

  const JoinInput& in_;
  std::vector<const Listing*> all_;
  std::vector<Finding> findings_;
  size_t differing_ = 0;
};

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

JoinResult join(const JoinInput& input) { return Joiner(input).run(); }

std::vector<uint8_t> image_file(const JoinResult& result, size_t reserved_count) {
  std::vector<uint8_t> out = {'Q', 'E', 'L', 'J', 'O', 'I', 'N', '1'};
  put32(out, static_cast<uint32_t>(result.listing_count));
  put32(out, static_cast<uint32_t>(reserved_count));
  put32(out, static_cast<uint32_t>(result.chunks.size()));
  for (const ImageChunk& c : result.chunks) {
    put32(out, c.offset);
    put32(out, static_cast<uint32_t>(c.bytes.size()));
    out.insert(out.end(), c.bytes.begin(), c.bytes.end());
  }
  return out;
}

}  // namespace imagejoin
