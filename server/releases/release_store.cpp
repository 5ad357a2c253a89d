// Reading a release folder back: the manifest image and its entries; then, while serving,
// the files themselves. A file is served only once its content has been checked against
// its identity, and only while its size and modification time are those it was checked
// with: a file changed on disk after its release was made is never sent under its old
// identity. Bytes go out through a bounded block cache, read from disk as they are needed.
#include "release_store.h"

#include <algorithm>
#include <climits>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "block_cache.h"
#include "file_digest.h"
#include "manifest_image.h"
#include "os_file.h"
#include "os_text.h"
#include "text16.h"

namespace fs = std::filesystem;

namespace {

// Big enough that one read serves many blocks of the stream, small enough that a block
// read again for one lost unit costs little.
constexpr int CACHE_BLOCK_SIZE = 64 * 1024;

std::string utf8_to_acp(const std::string& utf8) {
  std::vector<wchar16> wide(utf8.size() + 1);
  utf8_to_text16(wide.data(), wide.size(), utf8.c_str());
  std::vector<char> acp(utf8.size() * 2 + 4);
  os_text16_to_acp(acp.data(), acp.size(), wide.data());
  return acp.data();
}


}  // namespace

struct ReleaseFiles {
  struct File {
    const ReleaseEntry* entry = nullptr;
    std::atomic<int> state{FILE_UNCHECKED};
    FileStamp stamp;  // the stamp it was checked under (guarded by lock)
    bool wanted = false;
    // Its last check could not read it whole: looked at again only when a client asks for
    // it, or the checker would read a missing file again and again at full speed.
    bool unreadable = false;
  };
  Release release;  // a copy, so the entries outlive the caller's
  std::unique_ptr<File[]> files;
  int count = 0;
  std::shared_ptr<BlockCache> cache;  // shared with the other releases a server holds
  int cache_base = 0;                 // this release's files are cache files base + index
  mutable std::mutex lock;  // stamps, wanted marks, notes
  std::condition_variable work;
  std::vector<std::string> notes;
  std::thread checker;
  bool has_checker = false, stopping = false;
  ReleaseSource source;  // set: the bytes come from there, not from the files' paths
  std::atomic<uint64_t> checks{0};
};

namespace {

void note(ReleaseFiles* f, std::string line) {
  std::lock_guard<std::mutex> hold(f->lock);
  if (f->notes.size() < 1000) f->notes.push_back(std::move(line));
}

// Digests the file with the client's own code and compares it with the identity. The
// stamp must be the same before and after, or the file changed while it was read.
void check_file(ReleaseFiles* f, int index) {
  ReleaseFiles::File& file = f->files[index];
  const ReleaseEntry& e = *file.entry;
  FileStamp before = file_stamp(e.path);
  uint8_t identity[24];
  bool read = file_identity_paced(e.acp_path.c_str(), identity, 0) == 0;
  FileStamp after = file_stamp(e.path);
  int result;
  if (!read || before != after || before.size < 0) {
    result = FILE_UNCHECKED;  // unreadable or changing: looked at again when asked for
  } else {
    result = memcmp(identity, e.identity, 24) == 0 ? FILE_GOOD : FILE_BAD;
  }
  bool newly_unreadable;
  {
    std::lock_guard<std::mutex> hold(f->lock);
    file.stamp = before;
    newly_unreadable = result == FILE_UNCHECKED && !file.unreadable;
    file.unreadable = result == FILE_UNCHECKED;
  }
  block_cache_drop_file(f->cache.get(), f->cache_base + index);
  file.state.store(result);
  f->checks.fetch_add(1);
  if (result == FILE_BAD)
    note(f, "release file " + e.path + " does not match its identity (changed since zelk-release ran); "
            "it is not served until it matches again or zelk-release is run again");
  else if (newly_unreadable)
    note(f, "release file " + e.path + " cannot be read whole, or changes while it is read");
}

void checker_loop(ReleaseFiles* f) {
  for (;;) {
    int next = -1;
    {
      std::unique_lock<std::mutex> hold(f->lock);
      for (;;) {
        if (f->stopping) return;
        // Files a client asked for first, then the rest in order.
        for (int pass = 0; pass < 2 && next < 0; pass++) {
          for (int i = 0; i < f->count; i++) {
            const ReleaseFiles::File& file = f->files[i];
            if (file.state.load() == FILE_UNCHECKED &&
                (pass == 0 ? file.wanted : !file.unreadable)) {
              next = i;
              break;
            }
          }
        }
        if (next >= 0) break;
        f->work.wait(hold);
      }
      f->files[next].state.store(FILE_CHECKING);
      f->files[next].wanted = false;
    }
    check_file(f, next);
  }
}

// A block the source cannot give any more (its file was evicted, or went bad) ends what is
// sent of the file until it is wanted again.
int fill_from_source(ReleaseFiles* f, int index, int64_t block, uint8_t* out, int size) {
  ReleaseFiles::File& file = f->files[index];
  int64_t offset = block * (int64_t)size;
  int want = (int)std::min<int64_t>(size, file.entry->size - offset);
  if (want <= 0) return -1;
  if (f->source.read(f->source.self, index, offset, want, out) != 0) {
    int expected = FILE_GOOD;
    file.state.compare_exchange_strong(expected, FILE_UNCHECKED);
    return -1;
  }
  return want;
}

int fill_block(void* self, int cache_file, int64_t block, uint8_t* out, int size) {
  ReleaseFiles* f = (ReleaseFiles*)self;
  if (f->source.read) return fill_from_source(f, cache_file - f->cache_base, block, out, size);
  ReleaseFiles::File& file = f->files[cache_file - f->cache_base];
  const ReleaseEntry& e = *file.entry;
  FileStamp checked;
  {
    std::lock_guard<std::mutex> hold(f->lock);
    checked = file.stamp;
  }
  int64_t offset = block * (int64_t)size;
  int want = (int)std::min<int64_t>(size, e.size - offset);
  if (want <= 0) return -1;
  OsFile h = os_open(e.acp_path.c_str(), OS_READ | OS_SHARE_READ | OS_SHARE_WRITE | OS_SHARE_DELETE);
  if (h == OS_NO_FILE) return -1;
  int got = 0;
  if (os_seek(h, offset, OS_SEEK_SET) == offset) {
    while (got < want) {
      int n = os_read(h, out + got, want - got);
      if (n <= 0) break;
      got += n;
    }
  }
  os_close(h);
  // Checked after the read: a change made before or during it shows in the stamp.
  if (got != want || file_stamp(e.path) != checked) {
    int expected = FILE_GOOD;
    if (file.state.compare_exchange_strong(expected, FILE_UNCHECKED)) {
      note(f, "release file " + e.path + " changed on disk; it is checked again before it is served");
      std::lock_guard<std::mutex> hold(f->lock);
      f->work.notify_all();
    }
    return -1;
  }
  return got;
}

}  // namespace

FileStamp file_stamp(const std::string& path) {
  FileStamp s;
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  if (ec) return s;
  auto time = fs::last_write_time(path, ec);
  if (ec) return s;
  s.size = (int64_t)size;
  s.modified = (int64_t)time.time_since_epoch().count();
  return s;
}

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
  // One byte past the limit is enough to know the file is too long: a huge (or sparse)
  // file costs no more than a small one.
  std::vector<uint8_t> image((size_t)MANIFEST_IMAGE_MAX + 1);
  in.read((char*)image.data(), (std::streamsize)image.size());
  image.resize((size_t)in.gcount());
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
  std::string folder_acp = utf8_to_acp(folder);
  for (ReleaseEntry& e : entries) {
    std::string local = manifest_name_to_local(e.name);
    e.path = folder + "/" + local;
    e.acp_path = folder_acp + "/" + utf8_to_acp(local);
    std::error_code ec;
    uintmax_t size = fs::file_size(e.path, ec);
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

std::shared_ptr<BlockCache> release_block_cache(size_t cache_bytes) {
  return std::shared_ptr<BlockCache>(block_cache_new(cache_bytes, CACHE_BLOCK_SIZE), block_cache_free);
}

std::shared_ptr<ReleaseFiles> release_files_open(const Release& release, size_t cache_bytes,
                                                 bool checker) {
  return release_files_open_shared(release, release_block_cache(cache_bytes), checker);
}

std::shared_ptr<ReleaseFiles> release_files_open_shared(const Release& release, std::shared_ptr<BlockCache> cache,
                                                        bool checker) {
  // Each opening takes cache files of its own, so releases that share the cache never meet
  // in it; a manifest of MANIFEST_IMAGE_MAX bytes lists fewer files than that.
  static std::atomic<uint32_t> openings{0};
  auto f = std::shared_ptr<ReleaseFiles>(new ReleaseFiles(), [](ReleaseFiles* p) {
    release_files_close(p);
    // Its blocks make room at once for the releases that go on.
    for (int i = 0; i < p->count; i++) block_cache_drop_file(p->cache.get(), p->cache_base + i);
    delete p;
  });
  f->cache = std::move(cache);
  f->cache_base = (int)(openings++ % (INT32_MAX / MANIFEST_IMAGE_MAX - 1)) * MANIFEST_IMAGE_MAX;
  f->release = release;
  f->count = (int)f->release.entries.size();
  f->files.reset(new ReleaseFiles::File[(size_t)f->count]);
  for (int i = 0; i < f->count; i++) f->files[i].entry = &f->release.entries[(size_t)i];
  if (checker) {
    f->has_checker = true;
    f->checker = std::thread(checker_loop, f.get());
  }
  return f;
}

std::shared_ptr<ReleaseFiles> release_files_open_source(const Release& release, std::shared_ptr<BlockCache> cache,
                                                        ReleaseSource source) {
  std::shared_ptr<ReleaseFiles> f = release_files_open_shared(release, std::move(cache), false);
  f->source = std::move(source);
  return f;
}

bool release_files_from_source(const ReleaseFiles* f) { return f->source.read != nullptr; }

void release_files_close(ReleaseFiles* f) {
  if (!f->has_checker) return;
  {
    std::lock_guard<std::mutex> hold(f->lock);
    f->stopping = true;
    f->work.notify_all();
  }
  f->checker.join();
  f->has_checker = false;
}

FileCheck release_file_state(const ReleaseFiles* f, int index) {
  if (index < 0 || index >= f->count) return FILE_BAD;
  return (FileCheck)f->files[index].state.load();
}

FileCheck release_want_file(ReleaseFiles* f, int index) {
  if (index < 0 || index >= f->count) return FILE_BAD;
  ReleaseFiles::File& file = f->files[index];
  if (f->source.want) {
    FileCheck now = f->source.want(f->source.self, index);
    file.state.store(now);
    return now;
  }
  int state = file.state.load();
  if (state == FILE_BAD || state == FILE_GOOD) {
    // A file whose size or time has changed since its check is checked again: found good,
    // it may have been overwritten since; found wrong, it may have been put right.
    FileStamp now = file_stamp(file.entry->path);
    std::lock_guard<std::mutex> hold(f->lock);
    if (now != file.stamp && file.state.compare_exchange_strong(state, FILE_UNCHECKED)) {
      if (state == FILE_GOOD) f->notes.push_back("release file " + file.entry->path + " changed on disk; it is checked again before it is served");
      state = FILE_UNCHECKED;
    }
  }
  if (state != FILE_UNCHECKED) return (FileCheck)state;
  if (!f->has_checker) {
    if (file.state.compare_exchange_strong(state, FILE_CHECKING)) check_file(f, index);
    return (FileCheck)file.state.load();
  }
  std::lock_guard<std::mutex> hold(f->lock);
  file.wanted = true;
  f->work.notify_all();
  return FILE_UNCHECKED;
}

int release_files_adopt(ReleaseFiles* fresh, const ReleaseFiles* held) {
  int to_check = 0;
  for (int i = 0; i < fresh->count; i++) {
    ReleaseFiles::File& file = fresh->files[i];
    if (file.state.load() == FILE_GOOD) continue;  // checked already, or taken over before
    const ReleaseEntry& e = *file.entry;
    bool same = false;
    for (int k = 0; held && !held->source.read && k < held->count && !same; k++) {
      const ReleaseFiles::File& old = held->files[k];
      if (old.entry->path != e.path || memcmp(old.entry->identity, e.identity, 24) != 0 ||
          old.state.load() != FILE_GOOD)
        continue;
      FileStamp checked;
      {
        std::lock_guard<std::mutex> hold(held->lock);
        checked = old.stamp;
      }
      if (file_stamp(e.path) != checked) continue;
      std::lock_guard<std::mutex> hold(fresh->lock);
      file.stamp = checked;
      file.state.store(FILE_GOOD);
      same = true;
    }
    if (!same) to_check++;
  }
  return to_check;
}

int release_files_verdict(ReleaseFiles* f, std::string* why) {
  int verdict = 1;
  for (int i = 0; i < f->count; i++) {
    FileCheck state = release_want_file(f, i);
    const ReleaseFiles::File& file = f->files[i];
    bool unreadable;
    {
      std::lock_guard<std::mutex> hold(f->lock);
      unreadable = file.unreadable;
    }
    if (state == FILE_BAD) {
      *why = "release file " + file.entry->path + " does not match its identity (changed since zelk-release ran)";
      return -1;
    }
    if (state == FILE_UNCHECKED && unreadable) {
      *why = "release file " + file.entry->path + " cannot be read whole, or changes while it is read";
      return -1;
    }
    if (state != FILE_GOOD) verdict = 0;
  }
  return verdict;
}

int release_read(ReleaseFiles* f, int index, int64_t offset, int length, uint8_t* out) {
  if (index < 0 || index >= f->count || offset < 0 || length < 0) return -1;
  const ReleaseEntry& e = *f->files[index].entry;
  if (offset + length > e.size || f->files[index].state.load() != FILE_GOOD) return -1;
  int block_size = block_cache_block_size(f->cache.get());
  while (length > 0) {
    int64_t block = offset / block_size;
    int within = (int)(offset - block * block_size);
    int n = block_cache_copy(f->cache.get(), f->cache_base + index, block, within,
                             std::min(length, block_size - within), out, fill_block, f);
    if (n <= 0) return -1;
    out += n;
    offset += n;
    length -= n;
  }
  return 0;
}

std::vector<std::string> release_take_notes(ReleaseFiles* f) {
  std::lock_guard<std::mutex> hold(f->lock);
  std::vector<std::string> out;
  out.swap(f->notes);
  return out;
}

size_t release_cache_bytes(const ReleaseFiles* f) { return block_cache_bytes(f->cache.get()); }
size_t release_cache_limit(const ReleaseFiles* f) { return block_cache_limit(f->cache.get()); }
uint64_t release_checks_done(const ReleaseFiles* f) { return f->checks.load(); }
uint64_t release_cache_fills(const ReleaseFiles* f) { return block_cache_fills(f->cache.get()); }
