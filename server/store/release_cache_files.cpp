// The cache folder on disk: what an earlier run left, how much it holds, and eviction.
//
//   FOLDER/files/<48 hex>        a complete file, named by its identity
//   FOLDER/files/<48 hex>.part   a fetch that broke off, resumed from its end
//   FOLDER/manifests/<32 hex>    manifest images taken from the store
//   FOLDER/current               the digest of the release served last
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "os_clock.h"
#include "release_cache_state.h"
#include "store_layout.h"
#include "text16.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* PART_SUFFIX = ".part";

}  // namespace

std::string cached_path(const CacheState* s, const std::string& hex) { return s->files_folder + "/" + hex; }

std::string cached_part_path(const CacheState* s, const std::string& hex) {
  return s->files_folder + "/" + hex + PART_SUFFIX;
}

void cached_scan(CacheState* s) {
  std::error_code ec;
  for (fs::directory_iterator it(s->files_folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    bool part = name.size() > strlen(PART_SUFFIX) &&
                name.compare(name.size() - strlen(PART_SUFFIX), std::string::npos, PART_SUFFIX) == 0;
    std::string hex = part ? name.substr(0, name.size() - strlen(PART_SUFFIX)) : name;
    uint8_t identity[IDENTITY_SIZE];
    std::error_code size_error;
    uintmax_t bytes = it->is_regular_file() ? fs::file_size(it->path(), size_error) : 0;
    bool ours = hex_parse(hex, identity, IDENTITY_SIZE) == 0 && !size_error && bytes > 0;
    int64_t size = ours ? identity_size(identity) : 0;
    // A complete file has its identity's size; a partial one is shorter. Anything else
    // (a file cut by a crash, a stray temporary file) goes.
    if (!ours || (part ? (int64_t)bytes >= size : (int64_t)bytes != size)) {
      fs::remove(it->path(), size_error);
      continue;
    }
    CachedFile& f = s->files[hex];
    memcpy(f.identity, identity, IDENTITY_SIZE);
    f.size = size;
    if (part) {
      if (f.on_disk) {
        fs::remove(it->path(), size_error);  // the complete file is there already
      } else {
        f.part_bytes = (int64_t)bytes;
      }
    } else {
      f.on_disk = true;
      if (f.part_bytes) fs::remove(cached_part_path(s, hex), size_error);
      f.part_bytes = 0;
    }
  }
}

OsFile cached_open_write(const std::string& path, bool append) {
  std::vector<wchar16> wide(path.size() + 1);
  utf8_to_text16(wide.data(), wide.size(), path.c_str());
  OsFile file = os_open_w(wide.data(), OS_WRITE | OS_CREATE | (append ? 0 : OS_TRUNCATE) | OS_SHARE_READ |
                                           OS_SHARE_WRITE | OS_SHARE_DELETE);
  if (file != OS_NO_FILE && append && os_seek(file, 0, OS_SEEK_END) < 0) {
    os_close(file);
    return OS_NO_FILE;
  }
  return file;
}

std::string cached_no_room_text(const CacheState* s, const std::string& name, int64_t size) {
  return manifest_name_to_local(name) + " (" + std::to_string(size) + " bytes) is larger than the whole cache (" +
         "--cache-bytes " + std::to_string(s->options.max_bytes) + "); it cannot be served until the cache is made "
         "larger";
}

int64_t cached_used(const CacheState* s) {
  int64_t used = 0;
  for (const auto& kv : s->files) {
    const CachedFile& f = kv.second;
    // A fetch in progress has its whole size promised to it.
    if (f.on_disk || f.state == CACHED_BUSY) {
      used += f.size;
    } else {
      used += f.part_bytes;
    }
  }
  return used;
}

void cached_evict(CacheState* s, CachedFile* f, const std::string& hex) {
  std::error_code ec;
  fs::remove(cached_path(s, hex), ec);
  fs::remove(cached_part_path(s, hex), ec);
  f->on_disk = false;
  f->part_bytes = 0;
  f->reader.reset();
  if (f->state == CACHED_READY) f->state = CACHED_ABSENT;
  s->stats.evicted++;
}

int cached_make_room(CacheState* s, int64_t need, const std::string& keep) {
  int64_t over = cached_used(s) + need - s->options.max_bytes;
  if (over <= 0) return 0;
  struct Candidate {
    int rank;  // 0: of no release served, 1: of the one before, 2: of the current or coming one
    uint32_t age;
    std::string hex;
  };
  std::vector<Candidate> candidates;
  uint32_t now = os_tick();
  for (const auto& kv : s->files) {
    const CachedFile& f = kv.second;
    if (kv.first == keep || f.state == CACHED_BUSY || f.state == CACHED_QUEUED || f.rechecking) continue;
    if (!f.on_disk && f.part_bytes == 0) continue;
    // A coming release's files are kept as the current one's: it cannot be taken on while
    // they are being let go.
    bool wanted = in_release(s->current.get(), f.identity) || in_release(s->coming.get(), f.identity);
    int rank = wanted ? 2 : in_release(s->previous.get(), f.identity) ? 1 : 0;
    candidates.push_back({rank, now - f.last_use, kv.first});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.age > b.age;
  });
  for (const Candidate& c : candidates) {
    if (over <= 0) break;
    CachedFile& f = s->files[c.hex];
    over -= f.on_disk ? f.size : f.part_bytes;
    cached_evict(s, &f, c.hex);
  }
  return over <= 0 ? 0 : -1;
}
