// Reading a release folder back: the manifest image, its entries and the files' bytes.
#include "release_store.h"

#include <openssl/md5.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "message.h"
#include "os_text.h"
#include "text16.h"

int manifest_image_parse(const uint8_t* image, int length, std::vector<ReleaseEntry>* entries,
                         std::string* error) {
  FieldReader r;
  reader_init(&r, image, length);
  uint8_t digest[16], second[16];
  if (reader_bytes(&r, digest, 16) != 0 || reader_bytes(&r, second, 16) != 0) {
    *error = "manifest image shorter than its two digests";
    return -1;
  }
  uint8_t check[16];
  MD5(reader_position(&r), (size_t)reader_remaining(&r), check);
  if (memcmp(check, digest, 16) != 0) {
    *error = "manifest image digest does not match its bytes";
    return -1;
  }
  char name[128];
  uint16_t count = 0;
  if (reader_string(&r, name, sizeof name) != 0 || reader_u16(&r, &count) != 0 ||
      (int16_t)count < 1) {
    *error = "manifest image has no name or no entries";
    return -1;
  }
  std::vector<ReleaseEntry> out((size_t)(int16_t)count);
  for (ReleaseEntry& e : out) {
    char text[128];
    if (reader_record24(&r, e.identity) != 0 || reader_string(&r, text, sizeof text) != 0) {
      *error = "manifest image entry cut short";
      return -1;
    }
    e.size = (int64_t)((uint64_t)load_u32(e.identity) | ((uint64_t)load_u32(e.identity + 4) << 32));
    e.name = text;
  }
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
