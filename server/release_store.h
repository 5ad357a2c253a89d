// A release as the server holds it: the manifest image made by zelk-release, the entries
// read back from it, and the files' bytes, loaded on first use and kept for every transfer.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The manifest image is stored in the release folder under this name; zelk-release never
// lists a file of that name.
constexpr const char* RELEASE_MANIFEST_NAME = ".zelk-manifest";
// What the client loads from resources.dat at most, so no image may be longer.
constexpr int MANIFEST_IMAGE_MAX = 4096;

struct ReleaseEntry {
  uint8_t identity[24];    // size (i64, little-endian) followed by the content digest
  int64_t size;
  std::string name;        // as stored: system code page, backslash separators
  std::string path;        // the file on this machine (UTF-8, '/' separators)
  std::shared_ptr<std::vector<uint8_t>> data;  // loaded by release_file_data
};

struct Release {
  std::string folder;
  std::vector<uint8_t> image;  // the manifest image, byte for byte as the client stores it
  uint8_t digest[16];          // its ManifestDigest (the first 16 bytes)
  std::vector<ReleaseEntry> entries;
};

// Parses a manifest image into entries (names only, no paths). Checks everything the
// client checks: the digest over bytes 32 on, terminated texts inside the image, a count of
// at least 1. 0 or -1 with a reason in `error`.
int manifest_image_parse(const uint8_t* image, int length, std::vector<ReleaseEntry>* entries,
                         std::string* error);

// Reads FOLDER/.zelk-manifest, parses it and checks that every listed file is there with
// the listed size (a release folder changed after zelk-release ran is refused). 0 or -1
// with a reason in `error`.
int release_load(Release* release, const std::string& folder, std::string* error);

// The entry with this identity, or nullptr.
const ReleaseEntry* release_find(const Release* release, const uint8_t identity[24]);

// The bytes of an entry's file, read on first use and kept (release files do not change
// while they are served); nullptr when the file cannot be read in full.
std::shared_ptr<std::vector<uint8_t>> release_file_data(ReleaseEntry* entry);

// A manifest name (backslash separators, system code page) as a relative path on this
// machine ('/' separators, UTF-8); empty when it cannot be converted.
std::string manifest_name_to_local(const std::string& name);
