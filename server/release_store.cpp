// Reading a release folder back: the manifest image, its entries and the files' bytes.
#include "release_store.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "manifest_image.h"
#include "os_text.h"
#include "text16.h"

int manifest_image_parse(const uint8_t* image, int length, std::vector<ReleaseEntry>* entries,
                         std::string* error) {
  ManifestImage parsed;
  if (manifest_image_read(image, length, &parsed) != 0) {
    *error = "not a valid manifest image (digest, texts, count or a name that leaves the folder)";
    return -1;
  }
  std::vector<ReleaseEntry> out((size_t)parsed.count);
  for (int i = 0; i < parsed.count; i++) {
    memcpy(out[i].identity, parsed.records[i].identity, 24);
    out[i].size = identity_size(parsed.records[i].identity);
    out[i].name = parsed.records[i].name;
  }
  manifest_image_free(&parsed);
  *entries = std::move(out);
  return 0;
}

std::string manifest_name_to_local(const std::string& name) {
  wchar16 wide[512];
  char utf8[1024];
  os_acp_to_text16(wide, 512, name.c_str());
  text16_to_utf8(utf8, sizeof utf8, wide);
  std::string local = utf8;
  for (char& c : local) {
    if (c == '\\') c = '/';
  }
  return local;
}

int release_load(Release* release, const std::string& folder, std::string* error) {
  std::string image_path = folder + "/" + RELEASE_MANIFEST_NAME;
  std::ifstream in(image_path, std::ios::binary);
  if (!in) {
    *error = "no release in " + folder + " (missing " + RELEASE_MANIFEST_NAME +
             "; make one with zelk-release)";
    return -1;
  }
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (image.size() > (size_t)MANIFEST_IMAGE_MAX) {
    *error = image_path + " is longer than " + std::to_string(MANIFEST_IMAGE_MAX) + " bytes";
    return -1;
  }
  std::vector<ReleaseEntry> entries;
  std::string why;
  if (manifest_image_parse(image.data(), (int)image.size(), &entries, &why) != 0) {
    *error = image_path + ": " + why;
    return -1;
  }
  for (ReleaseEntry& e : entries) {
    std::string local = manifest_name_to_local(e.name);
    e.path = folder + "/" + local;
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(e.path, ec);
    if (ec || (int64_t)size != e.size) {
      *error = "release file " + e.path + (ec ? " is missing" : " has changed") +
               " since zelk-release ran; run zelk-release again";
      return -1;
    }
  }
  release->folder = folder;
  release->image = std::move(image);
  memcpy(release->digest, release->image.data(), 16);
  release->entries = std::move(entries);
  return 0;
}

const ReleaseEntry* release_find(const Release* release, const uint8_t identity[24]) {
  for (const ReleaseEntry& e : release->entries) {
    if (memcmp(e.identity, identity, 24) == 0) return &e;
  }
  return nullptr;
}

std::shared_ptr<std::vector<uint8_t>> release_file_data(ReleaseEntry* entry) {
  if (entry->data) return entry->data;
  std::ifstream in(entry->path, std::ios::binary);
  if (!in) return nullptr;
  auto data = std::make_shared<std::vector<uint8_t>>((size_t)entry->size);
  in.read((char*)data->data(), (std::streamsize)entry->size);
  if (in.gcount() != (std::streamsize)entry->size) return nullptr;
  entry->data = data;
  return data;
}
