// qel_imagejoin: joins a program's listings into one image and refuses it
// where two listings place different bytes at one ROM offset, an
// instruction lies on a reserved data table, the image does not hold the
// reference's addresses and instructions (--reference), or the variant's
// image does not hold the mod's patch records (--patch-records).
//
//   qel_imagejoin --root <source root> --name game --out <image file>
//                 --reserved game/reserved_tables.txt [--known FILE]
//                 [--reference game/reference_addresses.txt] [--patch-records FILE]
//                 --listings game/a/x.lst ... [--replacing variant/y.lst ...] [--extended-banks]
//
// Paths are relative to the root and are named so in messages. Findings that
// the known file lists are printed as notes; any other finding makes the run
// fail, and so does a known finding that no longer occurs. The image file is
// written only when the image is accepted.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/imagejoin/join.h"

namespace {

std::string read(const std::string& root, const std::string& path) {
  std::ifstream in(root.empty() || path.rfind("/", 0) == 0 ? path : root + "/" + path, std::ios::binary);
  if (!in) throw bodygen::Error("qel_imagejoin: cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, out, reserved, known, reference_path, records;
  imagejoin::JoinInput input;
  bodygen::ReferenceAddresses reference;
  input.image_name = "game";
  std::vector<std::string> listings, replacing;
  std::vector<std::string>* list = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "qel_imagejoin: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a.rfind("--", 0) == 0) list = nullptr;
    if (a == "--root") root = value();
    else if (a == "--name") input.image_name = value();
    else if (a == "--out") out = value();
    else if (a == "--reserved") reserved = value();
    else if (a == "--known") known = value();
    else if (a == "--reference") reference_path = value();
    else if (a == "--patch-records") records = value();
    else if (a == "--extended-banks") input.extended_banks = true;
    else if (a == "--listings") list = &listings;
    else if (a == "--replacing") list = &replacing;
    else if (list != nullptr) list->push_back(a);
    else {
      std::fprintf(stderr, "qel_imagejoin: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (out.empty() || listings.empty()) {
    std::fprintf(stderr, "usage: qel_imagejoin --root DIR --out FILE [--name NAME] [--reserved FILE] [--known FILE]"
                         " [--reference FILE] [--patch-records FILE] --listings FILE... [--replacing FILE...]"
                         " [--extended-banks]\n");
    return 2;
  }
  try {
    for (const std::string& p : listings) input.base.push_back(bodygen::parse_listing(p, read(root, p)));
    for (const std::string& p : replacing) input.replacing.push_back(bodygen::parse_listing(p, read(root, p)));
    if (!reserved.empty()) {
      input.reserved_path = reserved;
      input.reserved = imagejoin::parse_reserved_tables(reserved, read(root, reserved));
    }
    if (!known.empty()) {
      input.known_path = known;
      input.known = imagejoin::parse_known_findings(known, read(root, known));
    }
    if (!reference_path.empty()) {
      reference = bodygen::parse_reference_addresses(reference_path, read(root, reference_path));
      input.reference = &reference;
    }
    if (!records.empty()) {
      input.patch_records_path = records;
      input.patch_records = imagejoin::parse_patch_records(records, read(root, records));
    }
  } catch (const bodygen::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  const imagejoin::JoinResult r = imagejoin::join(input);
  for (const std::string& n : r.notes) std::printf("%s\n", n.c_str());
  if (input.reference != nullptr || !input.patch_records.empty()) std::printf("%s\n", imagejoin::figures_note(r, input).c_str());
  for (const std::string& e : r.errors) std::fprintf(stderr, "%s\n", e.c_str());
  if (!r.ok()) {
    std::fprintf(stderr, "qel_imagejoin: the %s image is refused (%zu findings)\n", input.image_name.c_str(),
                 r.errors.size());
    std::remove(out.c_str());
    return 1;
  }
  const std::vector<uint8_t> file = imagejoin::image_file(r, input.reserved.size());
  std::ofstream o(out, std::ios::binary | std::ios::trunc);
  o.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  if (!o) {
    std::fprintf(stderr, "qel_imagejoin: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
