// qel_bodygen: turns one guest listing into its bodies, its routine list and
// its image for tests.
//
//   qel_bodygen --listing game/boot/joypad.lst --root <source root>
//               --out <dir> --family boot_joypad --routines <include path of the list>
//               [--namespace NAME] [--reference game/reference_addresses.txt]
//
// writes <dir>/<family>.cpp, <dir>/<family>.routines.inc, <dir>/<family>.routine_rows.inc,
// <dir>/<family>.runs.inc, <dir>/<family>.bodies.h, <dir>/<family>.image.h and
// <dir>/<family>.bound_sites.inc, each only where its text changed (so that what includes an
// unchanged file is not rebuilt). With --reference, every statement that begins with its address
// (given or reconstructed) is held to the addresses the reference writes
// (tools/bodygen/reference.h). Errors name the listing line and make the build fail.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/bodygen/generate.h"
#include "tools/bodygen/listing.h"
#include "tools/bodygen/reference.h"

namespace {

bool write_if_changed(const std::string& path, const std::string& text) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream old;
      old << in.rdbuf();
      if (old.str() == text) return true;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string listing, root, out_dir, family, routines, name_space, reference;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--listing") listing = v;
    else if (k == "--root") root = v;
    else if (k == "--out") out_dir = v;
    else if (k == "--family") family = v;
    else if (k == "--routines") routines = v;
    else if (k == "--namespace") name_space = v;
    else if (k == "--reference") reference = v;
    else {
      std::fprintf(stderr, "qel_bodygen: unknown option %s\n", k.c_str());
      return 2;
    }
  }
  if (listing.empty() || out_dir.empty() || family.empty() || routines.empty()) {
    std::fprintf(stderr, "usage: qel_bodygen --listing FILE --root DIR --out DIR --family NAME --routines INCLUDE\n");
    return 2;
  }
  std::ifstream in(root.empty() ? listing : root + "/" + listing, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "qel_bodygen: cannot read %s\n", listing.c_str());
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string reference_text;
  if (!reference.empty()) {
    std::ifstream ref(root.empty() ? reference : root + "/" + reference, std::ios::binary);
    if (!ref) {
      std::fprintf(stderr, "qel_bodygen: cannot read %s\n", reference.c_str());
      return 1;
    }
    std::ostringstream t;
    t << ref.rdbuf();
    reference_text = t.str();
  }
  try {
    const bodygen::Listing l = bodygen::parse_listing(listing, text.str());
    if (!reference.empty()) bodygen::check_written_addresses(l, bodygen::parse_reference_addresses(reference, reference_text));
    bodygen::GenOptions opt;
    opt.family = family;
    opt.routines_file = routines;
    opt.name_space = name_space;
    opt.cpp_file = out_dir + "/" + family + ".cpp";
    const bodygen::Output o = bodygen::generate(l, opt);
    if (!write_if_changed(out_dir + "/" + family + ".routines.inc", o.routines_inc) ||
        !write_if_changed(out_dir + "/" + family + ".routine_rows.inc", o.routine_rows_inc) ||
        !write_if_changed(out_dir + "/" + family + ".runs.inc", o.runs_inc) ||
        !write_if_changed(out_dir + "/" + family + ".bodies.h", o.bodies_h) || !write_if_changed(opt.cpp_file, o.cpp) ||
        !write_if_changed(out_dir + "/" + family + ".image.h", o.image_h) ||
        !write_if_changed(out_dir + "/" + family + ".bound_sites.inc", o.bound_sites_inc)) {
      std::fprintf(stderr, "qel_bodygen: cannot write into %s\n", out_dir.c_str());
      return 1;
    }
  } catch (const bodygen::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
