// The store-backed release: what the roles read of a release (entries, image, digest), and
// its files' states and bytes, answered by the release cache by identity.
#include "release_store_s3.h"

#include <array>
#include <cstring>
#include <vector>

namespace {

struct StoreFiles {
  std::shared_ptr<ReleaseCache> cache;
  std::vector<std::array<uint8_t, IDENTITY_SIZE>> identities;  // by entry index
};

FileCheck store_want(void* self, int index) {
  StoreFiles* f = (StoreFiles*)self;
  switch (release_cache_want(f->cache.get(), f->identities[(size_t)index].data())) {
    case 0:
      return FILE_GOOD;
    case 1:
      return FILE_CHECKING;
    default:
      return FILE_BAD;
  }
}

int store_read(void* self, int index, int64_t offset, int length, uint8_t* out) {
  StoreFiles* f = (StoreFiles*)self;
  return release_cache_read(f->cache.get(), f->identities[(size_t)index].data(), offset, out, length) == 0 ? 0 : -1;
}

}  // namespace

void release_from_store(const StoreRelease& from, const S3Location& where, Release* out) {
  std::string root = s3_location_text(where);
  out->folder = root;
  out->image = from.image;
  memcpy(out->digest, from.digest, 16);
  out->entries.clear();
  for (const StoreEntry& e : from.entries) {
    ReleaseEntry entry;
    memcpy(entry.identity, e.identity, IDENTITY_SIZE);
    entry.size = e.size;
    entry.name = e.name;
    entry.path = root + "/" + manifest_name_to_local(e.name);
    out->entries.push_back(std::move(entry));
  }
}

std::shared_ptr<ReleaseFiles> release_files_open_store(const Release& release,
                                                       std::shared_ptr<ReleaseCache> cache,
                                                       std::shared_ptr<BlockCache> blocks) {
  auto files = std::make_shared<StoreFiles>();
  files->cache = std::move(cache);
  for (const ReleaseEntry& e : release.entries) {
    std::array<uint8_t, IDENTITY_SIZE> identity;
    memcpy(identity.data(), e.identity, IDENTITY_SIZE);
    files->identities.push_back(identity);
  }
  ReleaseSource source;
  source.want = store_want;
  source.read = store_read;
  source.self = files.get();
  source.owner = files;
  return release_files_open_source(release, std::move(blocks), std::move(source));
}

std::shared_ptr<ReleaseCache> release_cache_share(const ReleaseCacheOptions& options, std::string* error) {
  auto cache = std::shared_ptr<ReleaseCache>(new ReleaseCache(), [](ReleaseCache* c) {
    release_cache_close(c);
    delete c;
  });
  if (release_cache_open(cache.get(), options, error) != 0) return nullptr;
  return cache;
}
