// The variant's bodies of the routines it shares with the game cut their
// code into the main program's runs: a run begins at the same addresses,
// and the body may yield (the frame-deadline test of a run at a known
// address, where the interpreter resumes) at exactly the same ones. Only
// the mod's bytes may move a run's boundary, and only inside a run whose
// code they changed or that one of the two bodies leaves out. The runs are
// the generator's run lists of both builds, the code the two joined images.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testsupport/joined_image.h"
#include "testsupport/rom_image.h"
#include "variant/tests/variant_fixture.h"

namespace {

struct BodyRun {
  const char* routine;
  const char* mode;
  uint32_t start, end;  // the run's instructions lie in [start, end)
  bool pinned;          // RUN: the body may yield at start; RUN_UNPINNED: it never does
};
#define QEL_BODY_RUN(name, mode, start, end, pinned) BodyRun{#name, #mode, start, end, (pinned) != 0},
constexpr BodyRun kGameRuns[] = {
#include "game/all_runs.inc"
};
constexpr BodyRun kVariantRuns[] = {
#include "variant/all_runs.inc"
};
#undef QEL_BODY_RUN

using Body = std::map<uint32_t, BodyRun>;                        // by start
using BodyName = std::pair<std::string_view, std::string_view>;  // routine, mode

template <size_t N>
std::map<BodyName, Body> bodies_of(const BodyRun (&runs)[N]) {
  std::map<BodyName, Body> out;
  for (const BodyRun& r : runs) out[{r.routine, r.mode}].emplace(r.start, r);
  return out;
}

std::string address_text(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "$%02X:%04X", address >> 16, address & 0xFFFF);
  return text;
}

// The run of `body` that holds `address`, or null.
const BodyRun* covering(const Body& body, uint32_t address) {
  auto it = body.upper_bound(address);
  if (it == body.begin()) return nullptr;
  --it;
  return address < it->second.end ? &it->second : nullptr;
}

// The two programs' code: the game's listings joined, and the variant's in
// their place.
struct Images {
  qel_test::RomImage game{4u << 20}, variant{6u << 20};
  Images() {
    qel_test::load_joined_image(qel_test::joined_game_image_path()).place(game);
    qel_test::load_joined_image(qel_test::joined_variant_image_path()).place(variant);
  }
};

// One routine's bodies in one mode, the main program's and the variant's.
class Pair {
 public:
  Pair(const Body& main, const Body& variant, const Images& images) : main_(main), variant_(variant), images_(images) {}

  // The mod changed the code at `address`: one body runs an instruction
  // there and the other none, or the two images hold different bytes there.
  bool changed(uint32_t address) const {
    const bool in_main = covering(main_, address) != nullptr, in_variant = covering(variant_, address) != nullptr;
    if (in_main != in_variant) return true;
    return in_main && images_.game.get8(address) != images_.variant.get8(address);
  }
  bool changed_within(const BodyRun& r) const {
    for (uint32_t a = r.start; a < r.end; ++a) {
      if (changed(a)) return true;
    }
    return false;
  }
  bool any_change() const {
    for (const Body* body : {&main_, &variant_}) {
      for (const auto& [start, r] : *body) {
        if (changed_within(r)) return true;
      }
    }
    return false;
  }

  // Where the two bodies' runs disagree, one line each: a run that begins
  // in both but is a yield point in one only, or a run that begins in one
  // only, inside a run of the other that the mod did not change.
  std::vector<std::string> differences() const {
    std::set<uint32_t> starts;
    for (const Body* body : {&main_, &variant_}) {
      for (const auto& [start, r] : *body) starts.insert(start);
    }
    std::vector<std::string> out;
    for (const uint32_t s : starts) {
      const auto m = main_.find(s), v = variant_.find(s);
      if (m != main_.end() && v != variant_.end()) {
        if (m->second.pinned != v->second.pinned)
          out.push_back(address_text(s) + ": the " + (m->second.pinned ? "main program's" : "variant's") +
                        " body may yield there, the " + (m->second.pinned ? "variant's" : "main program's") +
                        " does not");
        continue;
      }
      const bool in_main = m != main_.end();
      const BodyRun* other = covering(in_main ? variant_ : main_, s);
      if (other == nullptr || changed_within(*other)) continue;
      out.push_back(address_text(s) + ": a run begins there in the " + (in_main ? "main program's" : "variant's") +
                    " body only, inside the other's unchanged run from " + address_text(other->start));
    }
    return out;
  }

 private:
  const Body& main_;
  const Body& variant_;
  const Images& images_;
};

// Every variant routine that has a namesake in the game: its runs and yield
// points are the game body's except where the mod's bytes changed the code.
// The mod's changes are found from the code itself, so the routines they
// touch are exactly the ones the variant lists as changed.
TEST(VariantRuns, SharedRoutinesYieldWhereTheGamesBodiesDo) {
  const Images images;
  const std::map<BodyName, Body> game = bodies_of(kGameRuns), variant = bodies_of(kVariantRuns);
  std::set<std::string_view> game_routines, changed_routines, compared;
  for (const BodyRun& r : kGameRuns) game_routines.insert(r.routine);
  for (const auto& [name, body] : variant) {
    if (!game_routines.count(name.first)) continue;  // a routine only the mod image has
    SCOPED_TRACE(std::string(name.first) + "_" + std::string(name.second));
    const auto g = game.find(name);
    ASSERT_NE(g, game.end()) << "the game has no body of this routine in this mode";
    const Pair pair(g->second, body, images);
    for (const std::string& d : pair.differences()) ADD_FAILURE() << d;
    compared.insert(name.first);
    if (pair.any_change()) changed_routines.insert(name.first);
  }
  for (const variant_test::Replaced& r : variant_test::kReplaced) {
    if (r.kind == variant_test::Kind::N) continue;
    EXPECT_TRUE(compared.count(r.name)) << r.name << " was not compared";
    EXPECT_EQ(changed_routines.count(r.name) != 0, r.kind == variant_test::Kind::P)
        << r.name << (r.kind == variant_test::Kind::P ? " is listed as changed by the mod, but its code is the game's"
                                                       : " is listed as the game's code, but the mod changed it");
  }
}

}  // namespace
