// The release cache's front: opening the folder, following `current`, and answering wants
// and reads from the table of cached files; the fetches run on the cache's threads.
#include "release_cache.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "manifest_image.h"
#include "os_clock.h"
#include "os_file.h"
#include "release_cache_state.h"
#include "s3_client.h"
#include "session.h"
#include "store_layout.h"
#include "text16.h"

namespace fs = std::filesystem;

namespace {

constexpr int MAX_FETCH_THREADS = 16;

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return in ? text.str() : std::string();
}

// Written beside its place, then moved there, so a crash leaves the old or the new. 0, -1,
// or OS_DISK_FULL.
int write_replacing(const std::string& path, const void* data, size_t n) {
  std::string temp = path + ".new";
  OsFile out = cached_open_write(temp, false);
  if (out == OS_NO_FILE) return -1;
  int wrote = os_write(out, data, (int)n);
  int flushed = wrote == (int)n ? os_flush(out) : 0;
  os_close(out);
  std::error_code ec;
  if (wrote != (int)n || flushed != 0) {
    fs::remove(temp, ec);
    return wrote == OS_DISK_FULL || flushed == OS_DISK_FULL ? OS_DISK_FULL : -1;
  }
  fs::rename(temp, path, ec);
  return ec ? -1 : 0;
}

// What a failed read of `current` or of its manifest says of the store, under the lock.
void note_release_problem(CacheState* s, StoreProblem kind, const std::string& text) {
  std::lock_guard<std::mutex> hold(s->lock);
  store_problem_set(&s->stats.problems, kind, text);
  s->stats.last_error = text;
}

// The kind of a request that got no good answer: none at all, or an error answer (a body
// longer than asked for is the object's fault, told as `too_long`).
StoreProblem failed_request(const S3Client* client, StoreProblem too_long) {
  if (client->status == 0) return STORE_UNREACHABLE;
  return client->status / 100 == 2 ? too_long : STORE_ERROR_ANSWER;
}

// Whether the release served has a file the cache can never hold (under the lock): told
// as soon as the release is taken, not first when a client asks for that file.
void note_too_large(CacheState* s) {
  const StoreEntry* largest = nullptr;
  for (const StoreEntry& e : s->current->entries)
    if (!largest || e.size > largest->size) largest = &e;
  if (largest && largest->size > s->options.max_bytes)
    store_problem_set(&s->stats.problems, STORE_NO_ROOM, cached_no_room_text(s, largest->name, largest->size));
  else
    store_problem_clear(&s->stats.problems, STORE_NO_ROOM);
}

// Makes the table know the files of `release`.
void list_files(CacheState* s, const StoreRelease& release) {
  for (const StoreEntry& e : release.entries) {
    CachedFile& f = s->files[hex_text(e.identity, IDENTITY_SIZE)];
    memcpy(f.identity, e.identity, IDENTITY_SIZE);
    f.size = e.size;
  }
}

// Serves `release` from now on; the one before stays known for transfers in flight. Under
// the lock.
void take_release_locked(CacheState* s, std::shared_ptr<const StoreRelease> release) {
  s->previous = s->current;
  s->current = release;
  list_files(s, *release);
  // Files of older releases are forgotten once nothing of them is on disk or in work.
  for (auto it = s->files.begin(); it != s->files.end();) {
    const CachedFile& f = it->second;
    bool idle = !f.on_disk && f.part_bytes == 0 && f.state != CACHED_QUEUED && f.state != CACHED_BUSY;
    if (idle && !in_release(s->current.get(), f.identity) && !in_release(s->previous.get(), f.identity)) {
      it = s->files.erase(it);
    } else {
      ++it;
    }
  }
  s->stats.releases++;
  store_problem_clear_release(&s->stats.problems);
  note_too_large(s);
}

void take_release(CacheState* s, std::shared_ptr<const StoreRelease> release) {
  std::lock_guard<std::mutex> hold(s->lock);
  take_release_locked(s, release);
}

void queue_fetch(CacheState* s, CachedFile* f, const std::string& hex) {
  f->state = CACHED_QUEUED;
  s->jobs.push_back(hex);
  s->changed.notify_all();
}

// How the coming release stands, under the lock: its files still to be had are queued; it
// is taken on once all of them are checked (1), refused for good (-1), or waits (0).
// `in_work` (may be null) receives how many of its files are queued or in work now.
int coming_step(CacheState* s, int* in_work = nullptr) {
  if (in_work) *in_work = 0;
  if (!s->coming || !s->current) return 0;
  const StoreRelease* held = s->options.hold_previous ? s->previous.get() : nullptr;
  ComingPlan plan = coming_plan(s->files, *s->current, held, *s->coming, s->options.max_bytes, os_tick());
  for (const std::string& hex : plan.fetch) queue_fetch(s, &s->files[hex], hex);
  if (in_work) *in_work = plan.in_work + (int)plan.fetch.size();
  if (plan.step == COMING_WAIT) return 0;
  if (plan.step == COMING_REFUSE) {
    memcpy(s->refused_digest, s->coming->digest, 16);
    s->refused_any = true;
    s->coming.reset();
    s->stats.releases_refused++;
    s->stats.last_refused = plan.why;
    s->stats.last_error = plan.why;
    store_problem_set(&s->stats.problems, plan.kind, plan.why);
    s->changed.notify_all();
    return -1;
  }
  // The folder names it as the one served only now, so a restart serves what was served.
  std::string text = store_current_text(s->coming->digest);
  int wrote = write_replacing(s->options.folder + "/current", text.data(), text.size());
  if (wrote != 0) {
    std::string why = wrote == OS_DISK_FULL ? "the disk of the cache folder " + s->options.folder +
                                                  " is full: cannot note the new release"
                                            : "cannot write the release into " + s->options.folder;
    if (wrote == OS_DISK_FULL) store_problem_set(&s->stats.problems, STORE_DISK_FULL, why);
    s->stats.last_error = why;
    return 0;
  }
  take_release_locked(s, s->coming);
  s->coming.reset();
  s->changed.notify_all();
  return 1;
}

// coming_step for refresh: a refusal is its failure, with the reason in `error`.
int coming_outcome(CacheState* s, std::string* error) {
  int result = coming_step(s);
  if (result < 0) *error = s->stats.last_refused;
  return result;
}

// The release the folder kept from the last run, if any.
void take_kept_release(CacheState* s) {
  uint8_t digest[16];
  if (store_current_parse(read_whole(s->options.folder + "/current"), digest) != 0) return;
  auto release = std::make_shared<StoreRelease>();
  std::string image = read_whole(s->manifests_folder + "/" + hex_text(digest, 16));
  if (store_release_from_image(image, digest, release.get()) == 0) take_release(s, release);
}

int refresh(CacheState* s, std::string* error) {
  std::lock_guard<std::mutex> one_at_a_time(s->refresh_lock);
  const S3Location& at = s->options.location;
  S3Client* client = s->refresh_client;
  std::string body;
  int got = s3_get_small(client, at.bucket, store_current_key(at), 256, &body);
  {
    std::lock_guard<std::mutex> hold(s->lock);
    s->stats.refreshes++;
    s->next_poll = os_tick() + s->options.poll_ms;
    cached_note_store(s, client, got);
  }
  if (got == S3_MISSING) {
    // A missing bucket answers the same 404 as a missing object: the bucket is asked after.
    int bucket = s3_bucket_check(client, at.bucket);
    {
      std::lock_guard<std::mutex> hold(s->lock);
      cached_note_store(s, client, bucket);
    }
    if (bucket == S3_MISSING) {
      *error = "the store has no bucket '" + at.bucket + "' (" + s3_location_text(at) +
               "); make it, or name the right one";
      note_release_problem(s, STORE_NO_BUCKET, *error);
    } else if (bucket == 0) {
      *error = "no release in " + s3_location_text(at) + " (no 'current'; publish one with zelk-release --publish)";
      note_release_problem(s, STORE_NO_RELEASE, *error);
    } else {
      *error = client->error;
    }
    return -1;
  }
  if (got != 0) {
    *error = client->status / 100 == 2 ? s3_location_text(at) + "/current does not name a manifest (" +
                                             client->error + ")"
                                       : client->error;
    note_release_problem(s, failed_request(client, STORE_BROKEN_CURRENT), *error);
    return -1;
  }
  uint8_t digest[16];
  if (store_current_parse(body, digest) != 0) {
    *error = s3_location_text(at) + "/current does not name a manifest";
    note_release_problem(s, STORE_BROKEN_CURRENT, *error);
    return -1;
  }
  {
    std::lock_guard<std::mutex> hold(s->lock);
    if (s->current && memcmp(s->current->digest, digest, 16) == 0) {
      // `current` names the served release again: one on its way is not wanted any more.
      s->coming.reset();
      store_problem_clear_release(&s->stats.problems);
      return 0;
    }
    // A release refused stays refused while `current` names it; one on its way goes on.
    if (s->refused_any && memcmp(s->refused_digest, digest, 16) == 0) return 0;
    if (s->coming && memcmp(s->coming->digest, digest, 16) == 0) return coming_outcome(s, error);
  }
  std::string key = store_manifest_key(at, digest), image;
  got = s3_get_small(client, at.bucket, key, (size_t)MANIFEST_FILE_LIMIT, &image);
  {
    std::lock_guard<std::mutex> hold(s->lock);
    cached_note_store(s, client, got);
  }
  auto release = std::make_shared<StoreRelease>();
  if (got != 0 || store_release_from_image(image, digest, release.get()) != 0) {
    if (got == S3_MISSING) {
      *error = "the manifest that " + s3_location_text(at) + "/current names is not in the store (" + key +
               "); refused";
    } else {
      *error = got != 0 ? client->error : "the store's " + key + " is not the manifest its name says; refused";
    }
    note_release_problem(s, got == S3_MISSING || got == 0 ? STORE_MANIFEST_REFUSED
                                                          : failed_request(client, STORE_MANIFEST_REFUSED),
                         *error);
    return -1;
  }
  std::string hex = hex_text(digest, 16), text = store_current_text(digest);
  int wrote = write_replacing(s->manifests_folder + "/" + hex, image.data(), image.size());
  bool first;
  {
    std::lock_guard<std::mutex> hold(s->lock);
    first = !s->current;
  }
  // With nothing served yet there is nothing to serve meanwhile: the first release is taken
  // at once, its files checked as they are first wanted.
  if (wrote == 0 && first) wrote = write_replacing(s->options.folder + "/current", text.data(), text.size());
  if (wrote != 0) {
    *error = wrote == OS_DISK_FULL ? "the disk of the cache folder " + s->options.folder +
                                         " is full: cannot keep the manifest of the new release"
                                   : "cannot write the release into " + s->options.folder;
    std::lock_guard<std::mutex> hold(s->lock);
    if (wrote == OS_DISK_FULL) store_problem_set(&s->stats.problems, STORE_DISK_FULL, *error);
    s->stats.last_error = *error;
    return -1;
  }
  if (first) {
    take_release(s, release);
    return 1;
  }
  // Any other is taken on only once every file it adds has been fetched and checked, the
  // one served going on meanwhile; a newer one replaces one still on its way.
  std::lock_guard<std::mutex> hold(s->lock);
  store_problem_clear(&s->stats.problems, STORE_RELEASE_REFUSED);
  store_problem_clear(&s->stats.problems, STORE_NO_ROOM_FOR_RELEASE);
  s->coming = release;
  list_files(s, *release);
  return coming_outcome(s, error);
}

// Whether a ready file was written to (or replaced) since it matched, under the lock: then
// nothing of it is handed out until a fetch thread has read it whole again.
// `now` is the file's stamp when the caller has taken it already (outside the lock).
bool changed_on_disk(CacheState* s, CachedFile* f, const std::string& hex, const FileStamp* now = nullptr) {
  if (now ? *now == f->checked_stamp : cached_unchanged(s, *f, hex)) return false;
  f->reader.reset();
  f->rechecking = false;
  queue_fetch(s, f, hex);
  return true;
}

// want, under the lock; `file` receives the entry when there is one. `starting`: a transfer
// of the file is about to start (a check older than recheck_ms is renewed first).
int want_locked(CacheState* s, const uint8_t identity[IDENTITY_SIZE], CachedFile** file, bool starting) {
  if (!in_release(s->current.get(), identity) && !in_release(s->previous.get(), identity)) return -1;
  std::string hex = hex_text(identity, IDENTITY_SIZE);
  CachedFile& f = s->files[hex];
  if (file) *file = &f;
  uint32_t now = os_tick();
  f.last_use = now;
  switch (f.state) {
    case CACHED_READY:
      // A read looks at the file's stamp after it has read (release_cache_read).
      if (starting && changed_on_disk(s, &f, hex)) return 1;
      if (starting && !f.rechecking && (uint32_t)(now - f.checked_at) >= s->options.recheck_ms) {
        f.rechecking = true;
        s->jobs.push_back(hex);
        s->changed.notify_all();
      }
      return starting && f.rechecking ? 1 : 0;
    case CACHED_QUEUED:
    case CACHED_BUSY:
      return 1;
    case CACHED_FAILED:
      if (tick_compare(now, f.retry_at) < 0) return -1;
      queue_fetch(s, &f, hex);
      return 1;
    case CACHED_ABSENT:
      queue_fetch(s, &f, hex);
      return 1;
  }
  return -1;
}

void fetch_thread(CacheState* s) {
  S3Client client;
  std::string error;
  bool open = s3_client_open(&client, s->options.settings, &error) == 0;
  client.cancel = &s->stop;
  std::unique_lock<std::mutex> hold(s->lock);
  while (!s->stop) {
    if (s->jobs.empty()) {
      s->changed.wait(hold);
      continue;
    }
    std::string job = s->jobs.front();
    s->jobs.pop_front();
    // Taken off the queue before it runs: an ask that comes while `current` is being read
    // may have come after the read, so it queues one more.
    if (job.empty()) s->refresh_queued = false;
    hold.unlock();
    if (job.empty()) {
      std::string why;
      refresh(s, &why);
      hold.lock();
      continue;
    }
    if (open) cached_fetch(s, &client, job);
    hold.lock();
    if (!open) {
      CachedFile& f = s->files[job];
      if (f.state == CACHED_QUEUED) {
        f.state = CACHED_FAILED;
        f.retry_at = os_tick() + s->options.retry_ms;
        f.why = error;
      }
      // A ready file due for its check stays as it is (it cannot be read again here).
      f.rechecking = false;
      s->changed.notify_all();
    }
    // The file may have been the last a coming release waited for.
    coming_step(s);
  }
  hold.unlock();
  s3_client_close(&client);
}

// A read of `current` for a fetch thread, under the lock; 0 when one is queued already.
int queue_refresh(CacheState* s) {
  if (s->refresh_queued) return 0;
  s->next_poll = os_tick() + s->options.poll_ms;
  s->refresh_queued = true;
  s->jobs.push_back(std::string());
  s->changed.notify_all();
  return 1;
}

void destroy(CacheState* s) {
  if (s->refresh_client) {
    s3_client_close(s->refresh_client);
    delete s->refresh_client;
  }
  if (s->folder_lock != -1) os_close(s->folder_lock);
  delete s;
}

}  // namespace

int store_release_from_image(const std::string& image, const uint8_t digest[16], StoreRelease* out) {
  ManifestImage parsed;
  if (image.size() > (size_t)MANIFEST_FILE_LIMIT ||
      manifest_image_read((const uint8_t*)image.data(), (int)image.size(), &parsed) != 0) {
    return -1;
  }
  bool named = memcmp(parsed.digest, digest, 16) == 0;
  if (named) {
    memcpy(out->digest, digest, 16);
    out->image.assign(image.begin(), image.end());
    out->entries.clear();
    for (int i = 0; i < parsed.count; i++) {
      StoreEntry e;
      memcpy(e.identity, parsed.records[i].identity, IDENTITY_SIZE);
      e.size = identity_size(e.identity);
      e.name = parsed.records[i].name;
      out->entries.push_back(e);
    }
  }
  manifest_image_free(&parsed);
  return named ? 0 : -1;
}

int release_cache_open(ReleaseCache* cache, const ReleaseCacheOptions& options, std::string* error) {
  cache->state = nullptr;
  if (options.folder.empty() || options.max_bytes <= 0 || options.fetch_threads < 1 ||
      options.fetch_threads > MAX_FETCH_THREADS || options.poll_ms == 0) {
    *error = "a cache needs a folder, a size above 0, 1 to 16 fetch threads and a poll interval";
    return -1;
  }
  CacheState* s = new CacheState;
  s->options = options;
  s->files_folder = options.folder + "/files";
  s->manifests_folder = options.folder + "/manifests";
  std::error_code ec;
  fs::create_directories(s->files_folder, ec);
  if (!ec) fs::create_directories(s->manifests_folder, ec);
  if (ec) {
    *error = "cannot make the cache folder " + options.folder + ": " + ec.message();
    destroy(s);
    return -1;
  }
  // Two processes on one folder would remove each other's files.
  std::vector<wchar16> lock_path(options.folder.size() + 16);
  utf8_to_text16(lock_path.data(), lock_path.size(), (options.folder + "/lock").c_str());
  s->folder_lock = os_open_w(lock_path.data(), OS_READ | OS_WRITE | OS_CREATE | OS_SHARE_NONE);
  if (s->folder_lock == OS_NO_FILE) {
    *error = "the cache folder " + options.folder + " is in use by another process (or cannot be written)";
    destroy(s);
    return -1;
  }
  s->refresh_client = new S3Client;
  if (s3_client_open(s->refresh_client, options.settings, error) != 0) {
    destroy(s);
    return -1;
  }
  s->refresh_client->cancel = &s->stop;
  cached_scan(s);
  take_kept_release(s);
  std::string why;
  if (refresh(s, &why) < 0 && !s->current) {
    *error = "nothing to serve: " + why + "; and no release kept in " + options.folder;
    destroy(s);
    return -1;
  }
  {
    std::lock_guard<std::mutex> hold(s->lock);
    cached_make_room(s, 0, "");
  }
  for (int i = 0; i < options.fetch_threads; i++) s->threads.emplace_back(fetch_thread, s);
  cache->state = s;
  return 0;
}

void release_cache_close(ReleaseCache* cache) {
  CacheState* s = cache->state;
  if (!s) return;
  {
    std::lock_guard<std::mutex> hold(s->lock);
    s->stop = true;
    s->changed.notify_all();
  }
  for (std::thread& t : s->threads) t.join();
  destroy(s);
  cache->state = nullptr;
}

std::shared_ptr<const StoreRelease> release_cache_release(ReleaseCache* cache) {
  std::lock_guard<std::mutex> hold(cache->state->lock);
  return cache->state->current;
}

int release_cache_refresh(ReleaseCache* cache, std::string* error) {
  CacheState* s = cache->state;
  int result = refresh(s, error);
  if (result != 0) return result;
  std::unique_lock<std::mutex> hold(s->lock);
  if (!s->coming) return 0;
  std::shared_ptr<const StoreRelease> coming = s->coming;
  int in_work = 0;
  // A fetch thread may decide it as well, after the file it fetched.
  while (s->coming == coming && !s->stop) {
    result = coming_step(s, &in_work);
    if (result < 0) *error = s->stats.last_refused;
    // Nothing left in work: held back by a failure that passes, tried again by the polls.
    if (result != 0 || in_work == 0) return result;
    s->changed.wait(hold);
  }
  if (s->current == coming) return 1;
  if (s->refused_any && memcmp(s->refused_digest, coming->digest, 16) == 0) {
    *error = s->stats.last_refused;
    return -1;
  }
  return 0;
}

int release_cache_poll(ReleaseCache* cache) {
  CacheState* s = cache->state;
  std::lock_guard<std::mutex> hold(s->lock);
  coming_step(s);
  if (tick_compare(os_tick(), s->next_poll) < 0) return 0;
  return queue_refresh(s);
}

int release_cache_poll_now(ReleaseCache* cache) {
  CacheState* s = cache->state;
  std::lock_guard<std::mutex> hold(s->lock);
  // The operator's word: a release refused is looked at again (its object may have been
  // mended), its refused files fetched again at once.
  s->refused_any = false;
  uint32_t now = os_tick();
  for (auto& kv : s->files)
    if (kv.second.state == CACHED_FAILED && kv.second.refused) kv.second.retry_at = now;
  return queue_refresh(s);
}

int release_cache_want(ReleaseCache* cache, const uint8_t identity[IDENTITY_SIZE]) {
  std::lock_guard<std::mutex> hold(cache->state->lock);
  return want_locked(cache->state, identity, nullptr, true);
}

int release_cache_wait(ReleaseCache* cache, const uint8_t identity[IDENTITY_SIZE], uint32_t max_ms) {
  CacheState* s = cache->state;
  std::unique_lock<std::mutex> hold(s->lock);
  int result = want_locked(s, identity, nullptr, true);
  if (result != 1) return result;
  // Looked up afresh at every wake-up: a new release may have forgotten the file meanwhile.
  std::string hex = hex_text(identity, IDENTITY_SIZE);
  CachedState state = CACHED_ABSENT;
  bool rechecking = false;
  s->changed.wait_for(hold, std::chrono::milliseconds(max_ms), [&] {
    auto it = s->files.find(hex);
    state = it == s->files.end() ? CACHED_FAILED : it->second.state;
    rechecking = it != s->files.end() && it->second.rechecking;
    return state != CACHED_QUEUED && state != CACHED_BUSY && !rechecking;
  });
  if (state == CACHED_READY) return rechecking ? 1 : 0;
  return state == CACHED_FAILED || state == CACHED_ABSENT ? -1 : 1;
}

int release_cache_read(ReleaseCache* cache, const uint8_t identity[IDENTITY_SIZE], int64_t offset,
                       void* out, int length) {
  CacheState* s = cache->state;
  std::shared_ptr<CachedReader> reader;
  {
    std::lock_guard<std::mutex> hold(s->lock);
    CachedFile* f = nullptr;
    int result = want_locked(s, identity, &f, false);
    if (result != 0) return result;
    if (offset < 0 || length < 0 || offset > f->size - length) return -1;
    if (!f->reader) {
      f->reader = std::make_shared<CachedReader>();
      f->reader->in.open(cached_path(s, hex_text(identity, IDENTITY_SIZE)), std::ios::binary);
      if (!f->reader->in) {
        // Removed behind our back: fetched again.
        f->reader.reset();
        f->on_disk = false;
        f->state = CACHED_ABSENT;
        return want_locked(s, identity, nullptr, false);
      }
    }
    reader = f->reader;
    s->stats.reads++;
  }
  bool read;
  {
    std::lock_guard<std::mutex> hold(reader->lock);
    reader->in.clear();
    reader->in.seekg(offset);
    reader->in.read((char*)out, length);
    read = reader->in.gcount() == length;
  }
  // Looked at after the read: bytes written before or while it was read are not handed out.
  // The file system is asked outside the lock, which the sending threads share.
  std::string hex = hex_text(identity, IDENTITY_SIZE);
  FileStamp stamp = file_stamp(cached_path(s, hex));
  std::lock_guard<std::mutex> hold(s->lock);
  auto it = s->files.find(hex);
  if (it == s->files.end()) return -1;
  if (it->second.state == CACHED_READY && changed_on_disk(s, &it->second, it->first, &stamp)) return 1;
  if (it->second.state != CACHED_READY) return it->second.state == CACHED_FAILED ? -1 : 1;
  return read ? 0 : -1;
}

int release_cache_path(ReleaseCache* cache, const uint8_t identity[IDENTITY_SIZE], std::string* path) {
  std::lock_guard<std::mutex> hold(cache->state->lock);
  int result = want_locked(cache->state, identity, nullptr, true);
  if (result == 0) *path = cached_path(cache->state, hex_text(identity, IDENTITY_SIZE));
  return result;
}

void release_cache_stats(ReleaseCache* cache, ReleaseCacheStats* stats) {
  CacheState* s = cache->state;
  std::lock_guard<std::mutex> hold(s->lock);
  *stats = s->stats;
  stats->coming = s->coming != nullptr;
  if (s->coming) {
    memcpy(stats->coming_digest, s->coming->digest, 16);
    for (const StoreEntry& e : s->coming->entries) {
      if (in_release(s->current.get(), e.identity)) continue;
      stats->coming_files++;
      stats->coming_bytes += e.size;
    }
  }
  stats->cached_bytes = 0;
  stats->cached_files = 0;
  for (const auto& kv : s->files) {
    stats->cached_bytes += kv.second.on_disk ? kv.second.size : kv.second.part_bytes;
    stats->cached_files += kv.second.on_disk ? 1 : 0;
  }
}
