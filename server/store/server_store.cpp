// The store behind a server's release: opening it, following its `current`, and the lines
// and figures that say how it is doing.
#include "server_store.h"

#include <cstring>

#include "release_set.h"
#include "server_log.h"
#include "store_layout.h"
#include "store_report.h"

namespace {

// Enough to fetch several files at once for the clients of one server, few enough that a
// cold start does not crowd the store.
constexpr int STORE_FETCH_THREADS = 4;

void report_store(const Server* s, StoreReport* out) {
  const ServerStore* store = s->store;
  ReleaseCacheStats stats;
  release_cache_stats(store->cache.get(), &stats);
  out->from_store = true;
  out->location = s3_location_text(store->location);
  out->reachable = stats.store_reachable;
  out->last_error = stats.last_error;
  out->problems = stats.problems;
  memcpy(out->digest, release_cache_release(store->cache.get())->digest, 16);
  out->releases = stats.releases;
  out->refreshes = stats.refreshes;
  out->file_gets = stats.file_gets;
  out->bytes_fetched = stats.bytes_fetched;
  out->reads = stats.reads;
  out->refused = stats.refused;
  out->failed = stats.failed;
  out->evicted = stats.evicted;
  out->rechecks = stats.rechecks;
  out->corrupt = stats.corrupt;
  out->cached_bytes = stats.cached_bytes;
  out->cache_limit = store->cache_limit;
  out->cached_files = stats.cached_files;
}

// The release the cache follows, when it is not the one served. One that cannot be served
// is refused once (the swap logs why), not again at every tick.
void take_new_release(Server* s, ServerStore* store) {
  std::shared_ptr<const StoreRelease> current = release_cache_release(store->cache.get());
  if (memcmp(current->digest, s->releases.current->release.digest, 16) == 0) return;
  if (store->refused && memcmp(store->refused_digest, current->digest, 16) == 0) return;
  Release next;
  release_from_store(*current, store->location, &next);
  std::shared_ptr<ReleaseFiles> files = release_files_open_store(next, store->cache, store->blocks);
  std::string error;
  store->refused = server_swap_release(s, std::move(next), std::move(files), &error) != 0;
  memcpy(store->refused_digest, current->digest, 16);
}

// Each problem other than reachability (which has its own lines above) is written when it
// begins, again when its text changes (another file, another manifest), and when it ends.
void log_problems(Server* s, ServerStore* store, const StoreProblems& problems, const std::string& where) {
  for (int k = 0; k < STORE_PROBLEMS; k++) {
    // A refused release has a line of its own (server_store_tick).
    if (k == STORE_UNREACHABLE || k == STORE_RELEASE_REFUSED || k == STORE_NO_ROOM_FOR_RELEASE) continue;
    const StoreProblemState& p = problems.kinds[k];
    std::string& logged = store->logged_problems[k];
    if (p.now && p.text != logged) {
      server_log(s, "store %s [%s]: %s", where.c_str(), STORE_PROBLEM_NAMES[k], p.text.c_str());
      logged = p.text;
    } else if (!p.now && !logged.empty()) {
      server_log(s, "store %s [%s] is over", where.c_str(), STORE_PROBLEM_NAMES[k]);
      logged.clear();
    }
  }
}

// SIGHUP: `current` is read now, on a fetch thread; the tick takes what it names.
int read_current_now(Server* s, ReleaseRef* fresh, std::string*) {
  release_cache_poll_now(s->store->cache.get());
  fresh->reset();
  return 0;
}

}  // namespace

bool release_is_store(const std::string& release) { return release.rfind("s3://", 0) == 0; }

StoreNote store_watch_step(StoreWatch* w, bool reachable, uint32_t now) {
  if (reachable == w->logged_reachable) return STORE_NOTE_NONE;
  if (w->wrote && (uint32_t)(now - w->last_line) < STORE_NOTE_MS) return STORE_NOTE_NONE;
  w->logged_reachable = reachable;
  w->wrote = true;
  w->last_line = now;
  return reachable ? STORE_NOTE_BACK : STORE_NOTE_GONE;
}

int server_store_settings(const ServerOptions& o, S3Location* location, S3Settings* settings, std::string* error) {
  S3Options given;
  given.endpoint = o.s3_endpoint;
  given.region = o.s3_region;
  given.credentials_file = o.s3_credentials;
  if (s3_location_parse(o.release_folder, location, error) != 0) return -1;
  return s3_settings_resolve(given, settings, error);
}

int server_store_open(ServerStore* store, const ServerOptions& o, std::string* error) {
  ReleaseCacheOptions cache;
  if (server_store_settings(o, &cache.location, &cache.settings, error) != 0) return -1;
  if (o.store_cache_dir.empty()) {
    *error = "a release in a store needs --cache-dir DIR for the files it serves (see --help)";
    return -1;
  }
  cache.folder = o.store_cache_dir;
  cache.max_bytes = o.store_cache_bytes;
  cache.poll_ms = o.store_poll_ms;
  cache.fetch_threads = STORE_FETCH_THREADS;
  cache.hold_previous = o.rollout || !o.rollout_file.empty() || !o.previous_folder.empty();
  store->location = cache.location;
  store->cache_limit = o.store_cache_bytes;
  store->blocks = release_block_cache(o.cache_bytes);
  store->cache = release_cache_share(cache, error);
  return store->cache ? 0 : -1;
}

void server_store_close(ServerStore* store) { store->cache.reset(); }

int server_store_release(ServerStore* store, Release* release, std::shared_ptr<ReleaseFiles>* files,
                         std::string* error) {
  std::shared_ptr<const StoreRelease> current = release_cache_release(store->cache.get());
  if (!current) {
    *error = "the store " + s3_location_text(store->location) + " holds no release";
    return -1;
  }
  release_from_store(*current, store->location, release);
  *files = release_files_open_store(*release, store->cache, store->blocks);
  return 0;
}

void server_store_attach(Server* s, ServerStore* store) {
  s->store = store;
  s->store_report = report_store;
  s->releases.source = read_current_now;
}

void server_store_tick(Server* s, ServerStore* store, uint32_t now) {
  release_cache_poll(store->cache.get());
  ReleaseCacheStats stats;
  release_cache_stats(store->cache.get(), &stats);
  std::string where = s3_location_text(store->location);
  switch (store_watch_step(&store->watch, stats.store_reachable, now)) {
    case STORE_NOTE_GONE:
      server_log(s, "store %s cannot be reached (%s); serving the %d files cached (%lld bytes), the others only "
                 "once it is back",
                 where.c_str(), stats.last_error.c_str(), stats.cached_files, (long long)stats.cached_bytes);
      break;
    case STORE_NOTE_BACK:
      server_log(s, "store %s is reachable again", where.c_str());
      break;
    case STORE_NOTE_NONE:
      break;
  }
  // A new release on its way: said once, so that the wait before its swap is explained.
  if (stats.coming && memcmp(stats.coming_digest, store->coming_logged, 16) != 0) {
    server_log(s, "store %s: new release %s: fetching and checking its %d new files (%lld bytes) before it is "
               "served; %s serves on meanwhile",
               where.c_str(), digest_hex(stats.coming_digest).c_str(), stats.coming_files,
               (long long)stats.coming_bytes, digest_hex(s->releases.current->release.digest).c_str());
    memcpy(store->coming_logged, stats.coming_digest, 16);
  }
  // A new release refused before it was served: one line, counted with the refused ones;
  // it names the object that refused it, which then needs no line of its own.
  if (stats.releases_refused > store->releases_refused_seen) {
    release_log_refused(s, "the store's new release at " + where + ": " + stats.last_refused);
    store->releases_refused_seen = stats.releases_refused;
    store->refused_seen = stats.refused;
  }
  // A corrupt object is an incident for the operator: said when it is found, never served.
  if (stats.refused > store->refused_seen) {
    server_log(s, "store %s: %llu objects refused so far, never served (the last: %s)", where.c_str(),
               (unsigned long long)stats.refused, stats.last_error.c_str());
    store->refused_seen = stats.refused;
  }
  log_problems(s, store, stats.problems, where);
  // So is a cached file that went bad on disk: it is fetched again, and never served.
  if (stats.corrupt > store->corrupt_seen) {
    server_log(s, "store %s: %s; fetched again from the store, never served (%llu cached files found corrupt so far)",
               where.c_str(), stats.last_corrupt.c_str(), (unsigned long long)stats.corrupt);
    store->corrupt_seen = stats.corrupt;
  }
  take_new_release(s, store);
}

void server_store_log_figures(Server* s, ServerStore* store) {
  ReleaseCacheStats stats;
  release_cache_stats(store->cache.get(), &stats);
  server_log(s, "store %s: %llu file gets, %llu bytes fetched, %llu ranges read, %llu refused, %llu failed, "
             "%llu evicted, %d files cached (%lld bytes), %llu releases taken",
             s3_location_text(store->location).c_str(), (unsigned long long)stats.file_gets,
             (unsigned long long)stats.bytes_fetched, (unsigned long long)stats.reads, (unsigned long long)stats.refused,
             (unsigned long long)stats.failed, (unsigned long long)stats.evicted, stats.cached_files,
             (long long)stats.cached_bytes, (unsigned long long)stats.releases);
}
