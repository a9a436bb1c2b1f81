// The jump tables of the road's cartridge, made from the listings: every
// indexed computed transfer whose table lies in ROM (`JMP ($HHHH,X)`,
// `JSR ($HHHH,X)` with `@targets`) gets its targets as the table's words in
// the order the listing names them, where no listing places bytes of its
// own; and the actor type main table ($BF:8177) gets, for each type, the
// main that the routine lists name after it (QEL1_NorSprTT_..._Main), the
// types without one the empty type's main.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "testsupport/lockstep/entry_log.h"
#include "testsupport/lockstep/road.h"
#include "tools/bodygen/listing.h"

#ifndef QEL1_SOURCE_DIR
#define QEL1_SOURCE_DIR "."
#endif

namespace qel_lockstep {

namespace {

namespace fs = std::filesystem;

std::vector<std::string> program_listings(Program program) {
  std::vector<std::string> paths;
  const fs::path root(QEL1_SOURCE_DIR);
  for (const auto& dir : fs::directory_iterator(root / "game")) {
    if (!dir.is_directory()) continue;
    for (const auto& f : fs::directory_iterator(dir.path()))
      if (f.path().extension() == ".lst") paths.push_back(f.path().string());
  }
  if (program == Program::Variant) {
    for (const auto& f : fs::directory_iterator(root / "variant"))
      if (f.path().extension() == ".lst") paths.push_back(f.path().string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The targets a `@targets=` note names: a list of the listing, explicit
// addresses, or none.
std::vector<uint32_t> note_targets(const bodygen::Listing& l, const std::string& note, uint32_t bank) {
  if (note == "none") return {};
  const auto named = l.target_lists.find(note);
  if (named != l.target_lists.end()) return named->second;
  std::vector<uint32_t> out;
  for (const std::string& w : bodygen::split_words(note)) out.push_back(bodygen::parse_address(w, bank, "target"));
  return out;
}

// The sizes of the data tables the reference places (game/reserved_tables.txt).
std::map<uint32_t, size_t> reserved_sizes() {
  std::map<uint32_t, size_t> sizes;
  std::ifstream in(std::string(QEL1_SOURCE_DIR) + "/game/reserved_tables.txt");
  static const std::regex kLine(R"(^\$([0-9A-Fa-f]{2}):([0-9A-Fa-f]{4}) ([0-9]+) .*)");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, kLine)) continue;
    const uint32_t a = static_cast<uint32_t>(std::stoul(m[1].str(), nullptr, 16) << 16 | std::stoul(m[2].str(), nullptr, 16));
    sizes[a] = std::stoul(m[3].str());
  }
  return sizes;
}

bool table_free(const Cartridge& cart, uint32_t address, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i)
    if (cart.listed((address & 0xFF0000) | ((address + i) & 0xFFFF))) return false;
  return true;
}

}  // namespace

std::vector<uint32_t> listing_targets(const std::string& listing, const std::string& name) {
  const std::string path = std::string(QEL1_SOURCE_DIR) + "/" + listing;
  const bodygen::Listing l = bodygen::parse_listing(path, read_text(path));
  const auto it = l.target_lists.find(name);
  if (it == l.target_lists.end()) throw std::logic_error(listing + " has no target list " + name);
  return it->second;
}

void place_jump_tables(Cartridge& cart) {
  static const std::regex kIndexed(R"(^(JMP|JSR) \(\$([0-9A-Fa-f]{4}),X\)$)");
  std::map<uint32_t, std::vector<uint32_t>> tables;
  for (const std::string& path : program_listings(cart.program())) {
    const bodygen::Listing l = bodygen::parse_listing(path, read_text(path));
    for (const bodygen::Stmt& st : l.stmts) {
      const auto note = st.notes.find("targets");
      if (note == st.notes.end()) continue;
      std::smatch m;
      if (!std::regex_match(st.text, m, kIndexed)) continue;
      const uint32_t bank = st.address & 0xFF0000;
      const uint32_t table = bank | static_cast<uint32_t>(std::stoul(m[2].str(), nullptr, 16));
      if ((table & 0xFFFF) < 0x8000 || table == 0xBF8177) continue;  // work RAM; the type table below
      const std::vector<uint32_t> targets = note_targets(l, note->second, bank);
      if (targets.empty()) continue;
      tables.emplace(table, targets);  // the first listing's order wins
    }
  }
  const std::map<uint32_t, size_t> sizes = reserved_sizes();
  for (auto it = tables.begin(); it != tables.end(); ++it) {
    const uint32_t table = it->first;
    std::vector<uint32_t>& targets = it->second;
    const auto next = std::next(it);
    const uint32_t room = next != tables.end() && (next->first & 0xFF0000) == (table & 0xFF0000)
                              ? (next->first - table) / 2
                              : 0x8000;
    // Two tables read through one another (the level frame table's two
    // words per level) are not a list of words: the road places them.
    if (targets.size() > room) {
      if (getenv("QEL1_LOCKSTEP_TABLES")) std::fprintf(stderr, "[tables] $%06X interleaved\n", table);
      continue;
    }
    // A table the reference gives a size for holds as many words (up to
    // the next table), the listing's targets repeated: every index within
    // it names a handler. So does a table that lies inside one of them (a
    // row of the player's input-mode tables), up to the next table or the
    // end of the one it lies in.
    // Without a size, up to the next table when it is near (an index table
    // of a few dozen words), never over a listing's bytes.
    if (!table_free(cart, table, 2 * targets.size())) {
      if (getenv("QEL1_LOCKSTEP_TABLES")) std::fprintf(stderr, "[tables] $%06X not free\n", table);
      continue;
    }
    size_t count = room <= 64 ? room : 0;
    const auto size = sizes.upper_bound(table);
    if (size != sizes.begin()) {
      const auto& [start, bytes] = *std::prev(size);
      if (table < start + bytes) count = std::min<size_t>((start + bytes - table) / 2, room);
    }
    while (count > targets.size() && !table_free(cart, table, 2 * count)) --count;
    for (size_t i = targets.size(); i < count; ++i) targets.push_back(targets[i % targets.size()]);
    std::vector<uint8_t> words;
    for (const uint32_t t : targets) {
      words.push_back(static_cast<uint8_t>(t));
      words.push_back(static_cast<uint8_t>(t >> 8));
    }
    char what[48];
    std::snprintf(what, sizeof what, "jump table $%02X:%04X", table >> 16, table & 0xFFFF);
    try {
      cart.put(table, words, what);
    } catch (const std::logic_error&) {
      // Two tables that overlap: the one placed first stays.
    }
  }

  // Spawn templates: every template a listing loads into Y right before a
  // call of a spawn entry ($B5:8000-$B5:8052) that the road gives no
  // content gets an end command, so that no spawn walks the bank.
  static const std::regex kLoadY(R"(^LDY #\$([0-9A-Fa-f]{4})$)");
  static const std::regex kSpawn(R"(^JSL \$B5:80[0-5][0-9A-Fa-f]$)");
  std::set<uint32_t> templates;
  for (const std::string& path : program_listings(cart.program())) {
    const bodygen::Listing l = bodygen::parse_listing(path, read_text(path));
    uint32_t last_y = 0;
    for (const bodygen::Stmt& st : l.stmts) {
      std::smatch m;
      if (std::regex_match(st.text, m, kLoadY)) {
        last_y = 0xB50000 | static_cast<uint32_t>(std::stoul(m[1].str(), nullptr, 16));
      } else if (std::regex_match(st.text, kSpawn) && last_y != 0) {
        templates.insert(last_y);
        last_y = 0;
      }
    }
  }
  for (const uint32_t t : templates) {
    if ((t & 0xFFFF) < 0x8000 || cart.placed(t) || cart.placed(t + 1) || cart.listed(t)) continue;
    try {
      cart.put16(t, 0x8000, "spawn template");
    } catch (const std::logic_error&) {
    }
  }

  // The actor type main table: 121 entries of the main's address and a flag word.
  constexpr uint32_t kTypeTable = 0xBF8177;
  constexpr int kTypes = 121;
  uint16_t mains[kTypes] = {};
  static const std::regex kMain(R"(^QEL1_NorSpr([0-9A-F]{2})_.*_Main$)");
  for (const auto& [pc, name] : named_routines()) {
    std::cmatch m;
    if ((pc >> 16) != 0xBF || !std::regex_match(name, m, kMain)) continue;
    const int type = static_cast<int>(std::stoul(m[1].str(), nullptr, 16));
    if (type < kTypes) mains[type] = static_cast<uint16_t>(pc);
  }
  std::vector<uint8_t> entries;
  for (int t = 0; t < kTypes; ++t) {
    const uint16_t main = mains[t] != 0 ? mains[t] : mains[0];
    entries.insert(entries.end(), {static_cast<uint8_t>(main), static_cast<uint8_t>(main >> 8), 0x00, 0x00});
  }
  cart.put(kTypeTable, entries, "actor type main table");
}

}  // namespace qel_lockstep
