// zelk-server --check of a release in a store: everything a start would need of the store,
// looked at without fetching any file.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "manifest_image.h"
#include "s3_client.h"
#include "server_store.h"
#include "store_layout.h"

namespace fs = std::filesystem;

namespace {

// The manifest `current` names, as a release. 0 or -1 with the reason.
int read_current(S3Client* client, const S3Location& at, StoreRelease* out, std::string* error) {
  std::string body, image;
  int got = s3_get_small(client, at.bucket, store_current_key(at), 256, &body);
  // A missing bucket answers the same 404 as a missing `current`: the bucket is asked after.
  if (got == S3_MISSING && s3_bucket_check(client, at.bucket) == S3_MISSING) {
    *error = "the store has no bucket '" + at.bucket + "' (" + s3_location_text(at) + "); make it, or name the right one";
    return -1;
  }
  if (got != 0) {
    *error = got == S3_MISSING ? "no release in " + s3_location_text(at) + " (no current; publish one with "
                                 "zelk-release --publish)"
                               : client->error;
    return -1;
  }
  if (store_current_parse(body, out->digest) != 0) {
    *error = s3_location_text(at) + "/current does not name a manifest";
    return -1;
  }
  std::string key = store_manifest_key(at, out->digest);
  got = s3_get_small(client, at.bucket, key, (size_t)MANIFEST_FILE_LIMIT, &image);
  if (got != 0) {
    *error = got == S3_MISSING ? "the manifest that current names is missing: " + key : client->error;
    return -1;
  }
  if (store_release_from_image(image, out->digest, out) != 0) {
    *error = "the store's " + key + " is not the manifest its name says";
    return -1;
  }
  return 0;
}

// The folder can be made and written, as the cache makes and writes it.
int check_cache_folder(const std::string& folder, std::string* error) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::string probe = folder + "/check.probe";
  bool written = !ec && (bool)std::ofstream(probe, std::ios::binary).write("x", 1);
  fs::remove(probe, ec);
  if (written) return 0;
  *error = "the cache folder " + folder + " cannot be made or written";
  return -1;
}

// Bytes the files the cache folder keeps take now: they count against --cache-bytes, and
// the disk needs room only for the rest.
int64_t cache_folder_bytes(const std::string& folder) {
  int64_t bytes = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder + "/files", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_error;
    uintmax_t size = it->is_regular_file() ? fs::file_size(it->path(), size_error) : 0;
    if (!size_error) bytes += (int64_t)size;
  }
  return bytes;
}

// --cache-bytes against what it has to hold: the largest file of the release (a file larger
// than the whole cache can never be served) and the room on the cache folder's disk (a cache
// that may grow past it fills the disk).
void check_cache_bytes(const ServerOptions& o, const Release& release, std::vector<std::string>* problems) {
  const ReleaseEntry* largest = nullptr;
  for (const ReleaseEntry& e : release.entries)
    if (!largest || e.size > largest->size) largest = &e;
  if (largest && largest->size > o.store_cache_bytes)
    problems->push_back(largest->path + ": " + std::to_string(largest->size) + " bytes, more than --cache-bytes " +
                        std::to_string(o.store_cache_bytes) + " (the whole cache); it could never be served");
  std::error_code ec;
  fs::space_info space = fs::space(o.store_cache_dir, ec);
  if (ec) {
    problems->push_back("the free space of the cache folder " + o.store_cache_dir + " cannot be read: " + ec.message());
    return;
  }
  int64_t room = (int64_t)std::min<uintmax_t>(space.available, INT64_MAX / 2) + cache_folder_bytes(o.store_cache_dir);
  if (o.store_cache_bytes > room)
    problems->push_back("the cache folder " + o.store_cache_dir + " has room for " + std::to_string(room) +
                        " bytes (free space and the files it keeps), less than --cache-bytes " +
                        std::to_string(o.store_cache_bytes) + "; its disk would fill up: lower --cache-bytes or make room");
}

}  // namespace

int server_store_check_release(const ServerOptions& o, Release* release, std::vector<std::string>* problems,
                               std::string* error) {
  S3Location at;
  S3Settings settings;
  if (server_store_settings(o, &at, &settings, error) != 0 || check_cache_folder(o.store_cache_dir, error) != 0)
    return -1;
  S3Client client;
  if (s3_client_open(&client, settings, error) != 0) return -1;
  StoreRelease current;
  int result = read_current(&client, at, &current, error);
  if (result == 0) {
    release_from_store(current, at, release);
    for (const ReleaseEntry& e : release->entries) {
      int64_t size = -1;
      std::string key = store_file_key(at, e.identity);
      int got = s3_head(&client, at.bucket, key, &size);
      if (got == S3_MISSING) problems->push_back(e.path + ": not in the store (" + key + ")");
      else if (got != 0) problems->push_back(e.path + ": " + client.error);
      else if (size != e.size) problems->push_back(e.path + ": the store holds " + std::to_string(size) + " bytes, not " + std::to_string(e.size));
    }
    check_cache_bytes(o, *release, problems);
  }
  s3_client_close(&client);
  return result;
}
