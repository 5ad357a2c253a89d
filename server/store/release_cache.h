// A release read from an S3 store through a bounded cache on local disk. The cache follows
// the store's `current`, fetches a file with one ranged GET the first time it is wanted,
// checks it against its identity before any of it is served (also a file found on disk
// from an earlier run), refuses an object that does not match, and keeps serving what it
// holds while the store cannot be reached. A new release that `current` names is taken on
// only once every file it adds against the one served has been fetched and checked (the
// one served going on meanwhile); one whose object the store refuses (missing, wrong size,
// not its identity), or whose files cannot be held beside those served, is refused whole.
//
// The update role uses it the way it uses a release folder: take the release (its manifest
// image and entries), then read ranges of an entry's file by identity. A read of a file
// that is not here yet starts its fetch and answers "not yet" at once; fetches and polls of
// `current` run on the cache's own threads, never on the caller's.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file_digest.h"
#include "s3_settings.h"
#include "store_problem.h"

struct StoreEntry {
  uint8_t identity[IDENTITY_SIZE];
  int64_t size;
  std::string name;  // as in the manifest: system code page, backslash separators
};

struct StoreRelease {
  uint8_t digest[16];          // its ManifestDigest
  std::vector<uint8_t> image;  // the manifest image, byte for byte
  std::vector<StoreEntry> entries;
};

// A manifest image as a release, checked as the client checks it, and against the digest
// that named it (a manifest is stored under its digest). 0 or -1.
int store_release_from_image(const std::string& image, const uint8_t digest[16], StoreRelease* out);

struct ReleaseCacheOptions {
  S3Settings settings;
  S3Location location;
  std::string folder;             // the cache's own folder (made when missing)
  int64_t max_bytes = 0;          // what the cached files may take on disk, at most
  uint32_t poll_ms = 10000;       // how often `current` is read again
  uint32_t retry_ms = 5000;       // a fetch that failed on the way is tried again after this
  uint32_t refused_ms = 60000;    // an object that did not match its identity (or a fetch
                                  // that found the cache's disk full), after this
  int fetch_threads = 2;
  // A cached file whose last check is older than this is read again against its identity
  // before the next transfer of it starts (a change of its size or time makes it checked
  // again at once, whatever its age).
  uint32_t recheck_ms = 3600000;
  // Whether the release served before the current one is still served (a staged rollout,
  // --previous): its files then need room in the cache beside a coming release's.
  bool hold_previous = false;
};

struct ReleaseCacheStats {
  uint64_t file_gets = 0;      // GETs of files (a cold file costs one)
  uint64_t bytes_fetched = 0;
  uint64_t reads = 0;          // ranges served
  uint64_t refused = 0;        // objects that did not match their identity
  uint64_t failed = 0;         // fetches that failed on the way (store unreachable, ...)
  uint64_t evicted = 0;        // files removed to stay within max_bytes
  uint64_t rechecks = 0;       // cached files read again against their identity
  uint64_t corrupt = 0;        // ... that no longer matched it on disk (fetched again)
  std::string last_corrupt;    // what the last of them was
  uint64_t refreshes = 0;      // reads of `current`
  uint64_t releases = 0;       // releases taken (the first one included)
  uint64_t releases_refused = 0;  // new releases refused before they were served
  std::string last_refused;       // why the last of them was
  bool coming = false;            // a new release is being fetched and checked now
  uint8_t coming_digest[16] = {};  // ... this one
  int coming_files = 0;            // ... with this many files new against the one served
  int64_t coming_bytes = 0;        // ... of this many bytes
  int64_t cached_bytes = 0;    // on disk now, partial fetches included
  int cached_files = 0;        // complete files on disk
  bool store_reachable = true;
  std::string last_error;      // the last failure of a request to the store
  StoreProblems problems;      // what is wrong now, by kind (the cache's disk included)
};

struct CacheState;
struct ReleaseCache {
  CacheState* state = nullptr;
};

// Opens the cache folder (one process at a time), reads `current` and its manifest from the
// store, and starts the fetch threads. When the store cannot be reached, the release kept
// in the folder from the last run is served. 0, or -1 with the reason in `error` (a
// folder in use or unusable, no release in the store and none in the folder).
int release_cache_open(ReleaseCache* cache, const ReleaseCacheOptions& options, std::string* error);
// Stops the fetch threads (a transfer in progress is broken off) and releases the folder.
void release_cache_close(ReleaseCache* cache);

// The release being served now; it stays valid for its holder after a newer one is taken.
std::shared_ptr<const StoreRelease> release_cache_release(ReleaseCache* cache);

// Reads `current` now: 1 when it names another manifest that is then taken, 0 when it is
// unchanged (or the new release is held back by a failure that passes: it is taken by a
// later poll), -1 when the store cannot be reached, holds no valid release, or the new
// release is refused (the one being served stays). With a release served, a new one is
// taken only once every file it adds has been fetched and checked whole (see coming in
// ReleaseCacheStats), and this waits for that; servers call release_cache_poll, which
// never blocks, and take the new release once release_cache_release names it.
int release_cache_refresh(ReleaseCache* cache, std::string* error);
// When poll_ms have passed since the last read of `current`, has a fetch thread read it
// and answers 1; 0 otherwise. Also moves a coming release on (its files due again after a
// failure are queued). Never blocks.
int release_cache_poll(ReleaseCache* cache);
// The same without waiting for poll_ms (a server asked to look now): 1 when a read of
// `current` was queued, 0 when one is queued already. A release refused, which is not
// looked at again while `current` names it, is looked at again now, the files the store
// refused fetched again at once (the operator may have mended them). Never blocks.
int release_cache_poll_now(ReleaseCache* cache);

// The file with this identity (of the release served now or of the one before it), asked
// for before a transfer of it starts: 0 when it is here and checked, 1 when it is being
// fetched or checked (its fetch, or a check of a file changed on disk or checked longer
// than recheck_ms ago, is started by this call), -1 when it cannot be had now (not in
// those releases, refused, or its last fetch failed and is not due again yet).
int release_cache_want(ReleaseCache* cache, const uint8_t identity[IDENTITY_SIZE]);
// Waits up to max_ms of real time for a fetch started by want. Same results as want.
int release_cache_wait(ReleaseCache* cache, const uint8_t identity[IDENTITY_SIZE], uint32_t max_ms);
// Bytes offset .. offset + length - 1 of the file into `out`: 0, 1 (not here yet, as want),
// or -1 (as want, or a range outside the file). A file whose size or time has changed since
// its check gives nothing until it has been checked again; one merely due for its periodic
// check is read on (a transfer under way finishes).
int release_cache_read(ReleaseCache* cache, const uint8_t identity[IDENTITY_SIZE], int64_t offset,
                       void* out, int length);
// The local path of the checked file, for a caller that reads it itself: 0, 1 or -1 as
// want. The file stays readable through a descriptor opened before it is evicted.
int release_cache_path(ReleaseCache* cache, const uint8_t identity[IDENTITY_SIZE], std::string* path);

void release_cache_stats(ReleaseCache* cache, ReleaseCacheStats* stats);
