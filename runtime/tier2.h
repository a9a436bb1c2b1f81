// Tier-2 discovery journal and the coverage manifest written at exit.
#pragma once

void Tier2CoverageWriteDefaultManifest(const char* title);
