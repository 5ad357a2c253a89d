// A fetch thread's work on one file: a file found on disk is checked against its identity;
// a missing one is fetched with one ranged GET (from the end of a partial fetch, whose
// bytes are checked again first) into FILE.part, checked as it arrives, and moved to its
// name only when the whole file matches its identity.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "identity_stream.h"
#include "os_clock.h"
#include "release_cache_state.h"
#include "s3_client.h"
#include "store_layout.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t READ_STEP = 1 << 20;

// Feeds the first `bytes` of the file at `path` into `check`. 0 or -1.
int feed_from_disk(const std::string& path, int64_t bytes, IdentityStream* check) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  std::vector<char> buffer(READ_STEP);
  while (bytes > 0) {
    size_t n = (size_t)std::min<int64_t>(bytes, (int64_t)buffer.size());
    in.read(buffer.data(), (std::streamsize)n);
    if (in.gcount() != (std::streamsize)n || identity_stream_feed(check, buffer.data(), n) != 0) return -1;
    bytes -= (int64_t)n;
  }
  return 0;
}

bool matches(IdentityStream* check, const uint8_t identity[IDENTITY_SIZE]) {
  uint8_t got[IDENTITY_SIZE];
  return identity_stream_end(check, got) == 0 && memcmp(got, identity, IDENTITY_SIZE) == 0;
}

struct Download {
  OsFile out;
  IdentityStream* check;
  uint64_t bytes = 0;
  int write_failed = 0;  // -1 or OS_DISK_FULL: the bytes could not be kept (not the store's fault)
};

int on_bytes(void* self, const uint8_t* data, size_t n) {
  Download* d = (Download*)self;
  int wrote = os_write(d->out, data, (int)n);
  if (wrote != (int)n) {
    d->write_failed = wrote == OS_DISK_FULL ? OS_DISK_FULL : -1;
    return -1;
  }
  if (identity_stream_feed(d->check, data, n) != 0) return -1;
  d->bytes += n;
  return 0;
}

// Ends the work on a file under the lock: ready (it matched with the file system's
// `stamp`), or failed until `wait_ms` from now.
void settle(CacheState* s, const std::string& hex, bool ready, uint32_t wait_ms, const std::string& why,
            const FileStamp& stamp = FileStamp()) {
  CachedFile& f = s->files[hex];
  f.refused = false;
  if (ready) {
    f.state = CACHED_READY;
    f.on_disk = true;
    f.part_bytes = 0;
    f.checked_stamp = stamp;
    f.checked_at = os_tick();
    f.rechecking = false;
  } else {
    f.state = CACHED_FAILED;
    f.retry_at = os_tick() + wait_ms;
    f.why = why;
  }
  s->changed.notify_all();
}

struct Outcome {
  int result = -1;       // of the GET
  bool broken = false;   // no answer, or it broke off on the way: the bytes are worth keeping
  bool wrong_size = false, mismatch = false;
  bool disk_full = false;  // the cache's disk had no room for the bytes
  int gets = 0;
  uint64_t bytes = 0;
  std::string why;
};

// One ranged GET of the file from byte `have` on, appended to `part` and fed to `check`.
void fetch_into(CacheState* s, S3Client* client, const uint8_t identity[IDENTITY_SIZE], const std::string& part,
                int64_t have, IdentityStream* check, Outcome* out) {
  int64_t size = identity_size(identity);
  OsFile file = cached_open_write(part, have > 0);
  if (file == OS_NO_FILE) {
    out->why = "cannot write " + part;
    return;
  }
  Download download{file, check};
  S3Sink sink = {on_bytes, &download};
  int64_t total = -1;
  std::string key = store_file_key(s->options.location, identity);
  out->result = s3_get_range(client, s->options.location.bucket, key, have, size - have, sink, &total);
  // What arrived is on the disk before the file is moved to its name.
  if (out->result == 0 && download.write_failed == 0) download.write_failed = os_flush(file) == OS_DISK_FULL ? OS_DISK_FULL : 0;
  os_close(file);
  out->gets++;
  out->bytes += download.bytes;
  // Bytes that could not be written say nothing of the store, which answered.
  if (download.write_failed == 0) {
    std::lock_guard<std::mutex> hold(s->lock);
    cached_note_store(s, client, out->result);
  }
  out->broken = out->result != 0 && client->status == 0 && download.write_failed == 0;
  if (download.write_failed != 0) {
    out->result = -1;
    out->disk_full = download.write_failed == OS_DISK_FULL;
    out->why = out->disk_full ? "the disk of the cache folder " + s->options.folder + " is full: cannot keep " + part
                              : "cannot write " + part;
  } else if (out->result == S3_MISSING) {
    out->why = "the store has no " + key;
  } else if (out->result != 0) {
    out->why = client->error;
  } else if (total != size) {
    out->wrong_size = true;
    out->why = "the store's " + key + " has " + std::to_string(total) + " bytes, not " + std::to_string(size);
  } else if (!matches(check, identity)) {
    out->mismatch = true;
    out->why = "the store's " + key + " does not match its identity";
  }
}

}  // namespace

void cached_note_store(CacheState* s, const S3Client* client, int result) {
  StoreProblems* p = &s->stats.problems;
  s->stats.store_reachable = !(result == -1 && client->status == 0);
  if (s->stats.store_reachable) store_problem_clear(p, STORE_UNREACHABLE);
  else store_problem_set(p, STORE_UNREACHABLE, client->error);
  // An error answer (denied, a failure of the store's own); a long body is not one.
  if (result == -1 && client->status != 0 && client->status / 100 != 2) store_problem_set(p, STORE_ERROR_ANSWER, client->error);
  else if (result == 0) store_problem_clear(p, STORE_ERROR_ANSWER);
  if (result == -1) s->stats.last_error = client->error;
}

bool cached_unchanged(const CacheState* s, const CachedFile& f, const std::string& hex) {
  return file_stamp(cached_path(s, hex)) == f.checked_stamp;
}

void cached_fetch(CacheState* s, S3Client* client, const std::string& hex) {
  uint8_t identity[IDENTITY_SIZE];
  int64_t size, have;
  bool on_disk, recheck;
  {
    std::lock_guard<std::mutex> hold(s->lock);
    auto it = s->files.find(hex);
    if (it == s->files.end()) return;
    CachedFile& f = it->second;
    // A ready file due for its periodic check stays readable while it is read again.
    recheck = f.state == CACHED_READY && f.rechecking;
    if (!recheck && f.state != CACHED_QUEUED) return;
    if (!recheck) f.state = CACHED_BUSY;
    memcpy(identity, f.identity, IDENTITY_SIZE);
    size = f.size;
    have = f.part_bytes;
    on_disk = f.on_disk;
  }
  std::string path = cached_path(s, hex), part = cached_part_path(s, hex);
  std::error_code ec;
  IdentityStream check;
  identity_stream_begin(&check, size);

  if (on_disk) {
    // Left by an earlier run, changed on disk since its check, or due for its periodic
    // check: read whole against its identity before anything more of it is served.
    FileStamp before = file_stamp(path);
    bool whole = before.size == size && feed_from_disk(path, size, &check) == 0;
    bool good = whole && matches(&check, identity) && file_stamp(path) == before;
    std::lock_guard<std::mutex> hold(s->lock);
    CachedFile& f = s->files[hex];
    s->stats.rechecks++;
    if (good) {
      settle(s, hex, true, 0, "", before);
      return;
    }
    // A file there with other bytes than its identity's is corrupt (one that is gone, or
    // cut short by a crash, is merely fetched again). It is told once and fetched again.
    if (before.size >= 0) {
      s->stats.corrupt++;
      s->stats.last_corrupt = "cached file " + path + " does not match its identity on disk";
    }
    f.reader.reset();
    f.on_disk = false;
    f.rechecking = false;
    f.state = CACHED_BUSY;
    fs::remove(path, ec);
    identity_stream_begin(&check, size);
  }

  {
    std::lock_guard<std::mutex> hold(s->lock);
    if (size > s->options.max_bytes) {
      std::string name = hex;
      for (const StoreEntry& e : s->current ? s->current->entries : std::vector<StoreEntry>())
        if (memcmp(e.identity, identity, IDENTITY_SIZE) == 0) name = e.name;
      std::string why = cached_no_room_text(s, name, size);
      store_problem_set(&s->stats.problems, STORE_NO_ROOM, why);
      s->stats.last_error = why;
      settle(s, hex, false, s->options.retry_ms, why);
      return;
    }
    if (cached_make_room(s, 0, hex) != 0) {
      settle(s, hex, false, s->options.retry_ms,
             "the cache (" + std::to_string(s->options.max_bytes >> 20) + " MiB) has no room for a file of " +
                 std::to_string(size >> 20) + " MiB beside the files being fetched");
      return;
    }
  }
  Outcome got;
  if (have > 0 && feed_from_disk(part, have, &check) != 0) {
    have = 0;
    identity_stream_begin(&check, size);
  }
  fetch_into(s, client, identity, part, have, &check, &got);
  if (got.mismatch && have > 0) {
    // The bytes kept from an earlier attempt may be what is wrong: once more from the start.
    identity_stream_begin(&check, size);
    Outcome again;
    fetch_into(s, client, identity, part, 0, &check, &again);
    again.gets += got.gets;
    again.bytes += got.bytes;
    got = again;
  }
  int result = got.result;
  bool refused = got.mismatch || got.wrong_size;
  std::string why = got.why;
  if (result == 0 && !refused) {
    fs::rename(part, path, ec);
    if (ec) result = -1, why = "cannot keep " + path + ": " + ec.message();
  }

  std::lock_guard<std::mutex> hold(s->lock);
  CachedFile& f = s->files[hex];
  s->stats.file_gets += (uint64_t)got.gets;
  s->stats.bytes_fetched += got.bytes;
  if (result == 0 && !refused) {
    store_problem_clear(&s->stats.problems, STORE_DISK_FULL);
    settle(s, hex, true, 0, "", file_stamp(path));
    return;
  }
  if (got.disk_full) {
    store_problem_set(&s->stats.problems, STORE_DISK_FULL, why);
    s->stats.last_error = why;
  }
  uintmax_t kept = fs::file_size(part, ec);
  if (refused || result == S3_MISSING || !got.broken || ec) {
    // Bytes that cannot be trusted, or that no longer belong to anything, are dropped.
    fs::remove(part, ec);
    f.part_bytes = 0;
  } else {
    // Broken off on the way: what arrived is kept for the next attempt.
    f.part_bytes = (int64_t)kept;
  }
  if (refused) {
    s->stats.refused++;
    s->stats.last_error = why;
  } else {
    s->stats.failed++;
  }
  settle(s, hex, false, refused || got.disk_full ? s->options.refused_ms : s->options.retry_ms, why);
  // What the store says of the object itself, unlike a failure on the way, refuses a
  // release that is waiting for it.
  f.refused = refused || result == S3_MISSING;
}
