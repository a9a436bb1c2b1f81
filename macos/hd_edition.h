// Set-up of the high-definition editions, run first in main before SDL starts.
//
// An edition is told by its identifier, which this platform (without
// application bundles) takes from the build setting QEL1_BUNDLE_IDENTIFIER
// (empty for a plain build), and the application's resources lie in the
// folder "Resources" beside the executable. The set-up acts when the identifier
// is the HD edition's or the preview edition's, or the program is the variant
// program "QEL1Recomp-HD-Tassa", and the resources hold the HD material pack
// ("HDScene/Materials" with "preload.txt" or "pack-manifest.json"). It then
// chooses the user directory (QEL1_USER_DIR, else "QEL1Recomp Lumiro" or, in
// the preview edition, "QEL1 HD Petitra" in the application-support folder;
// the variant adds the sub-folder "Tassa"), creates it and sets QEL1_USER_DIR
// to it, and sets the HD defaults of the environment where they are not set.
#pragma once

#include <string>

constexpr const char* kQel1LumiroBundleId = "com.halvex.qel1recomp.lumiro";
constexpr const char* kQel1PetitraBundleId = "com.halvex.qel1recomp.petitra";
constexpr const char* kQel1LumiroUserFolder = "QEL1Recomp Lumiro";
constexpr const char* kQel1PetitraUserFolder = "QEL1 HD Petitra";
constexpr const char* kQel1VariantUserSubfolder = "Tassa";

struct Qel1EditionContext {
  const char* bundle_identifier;  // the edition's identifier ("" for a plain build)
  const char* process_name;       // the executable's file name
  const char* resources_dir;      // the application's resource folder
  bool variant;                   // the variant program (Qel1TassaIsVariant)
};

// The edition identifier of this build.
const char* Qel1MacBundleIdentifier();

// The set-up for this process: the build's identifier, the executable's name
// and resources, and Qel1TassaIsVariant.
void Qel1MacConfigureLumiro();
// The same decisions for a given context.
void Qel1MacConfigureLumiroFor(const Qel1EditionContext& context);
// The user directory the set-up chooses for the context when QEL1_USER_DIR is
// configured (null or empty: not set); empty when the set-up does not act.
std::string Qel1MacEditionUserDirectoryFor(const Qel1EditionContext& context, const char* configured);
// The same for the other program beside this one (the variant for the main
// program, the main program for the variant).
std::string Qel1MacOtherProgramEditionUserDirectory(const char* configured);
