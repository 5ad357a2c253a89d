// Reads every file of a loaded release and compares its content with its identity, as the
// server's checker thread does before serving, but all at once and with progress.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "release_store.h"

struct ReleaseVerifyProgress {
  FILE* out = nullptr;              // nullptr: no progress lines
  int64_t large_bytes = 64ll << 20;  // releases of at least this many bytes show progress
  int large_files = 200;             // ... or at least this many files
};

// Appends one line per file that cannot be read or does not match to `problems`. 0 when
// every file matches, -1 otherwise.
int release_verify_files(const Release& release, const ReleaseVerifyProgress& progress,
                         std::vector<std::string>* problems);
