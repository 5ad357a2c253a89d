// zelk-release's work: a folder becomes a release, its manifest image written beside the
// files as .zelk-manifest, with "zelk.exe" as the first entry.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Why a file name cannot go into a release, or empty when it can. `relative` is the path
// below the folder in UTF-8 with '/' separators; `stored` receives the manifest name
// (code page 936, backslash separators).
std::string release_name_problem(const std::string& relative, std::string* stored);

struct ReleaseSummary {
  int files = 0;
  int64_t bytes = 0;
  int image_size = 0;
  uint8_t digest[16] = {};
};

// Scans `folder`, computes every file's identity with the client's own digest code and
// writes FOLDER/.zelk-manifest. Progress lines go to `progress` (nullptr: none) on large
// folders. 0, or -1 with the reason in `error` (nothing is written then).
int release_build(const std::string& folder, const std::string& title, FILE* progress,
                  ReleaseSummary* summary, std::string* error);
