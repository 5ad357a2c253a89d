// The inside of a ReleaseCache, shared by its files: the table of cached files, the fetch
// queue and its threads. Everything here is guarded by `lock` unless it says otherwise.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "os_file.h"
#include "os_types.h"
#include "release_cache.h"
#include "release_store.h"

enum CachedState {
  CACHED_ABSENT,    // not on disk (or only partly), no fetch planned
  CACHED_QUEUED,    // a fetch or check waits for a thread
  CACHED_BUSY,      // a thread fetches or checks it now
  CACHED_READY,     // on disk and checked against its identity
  CACHED_FAILED,    // the last fetch failed; tried again from retry_at
};

// An open descriptor of a ready file; reads take its lock for their seek and read.
struct CachedReader {
  std::mutex lock;
  std::ifstream in;
};

struct CachedFile {
  uint8_t identity[IDENTITY_SIZE];
  int64_t size = 0;
  CachedState state = CACHED_ABSENT;
  bool on_disk = false;      // the complete file is in the folder (checked or not)
  int64_t part_bytes = 0;    // bytes of a partial fetch kept for resuming
  uint32_t last_use = 0;     // tick of the last want or read
  uint32_t retry_at = 0;     // CACHED_FAILED: tick from which it is fetched again
  std::string why;           // CACHED_FAILED: the reason
  // CACHED_FAILED: the store itself refused it (missing, wrong size, not its identity), as
  // opposed to a failure on the way (store unreachable, disk full) that passes.
  bool refused = false;
  // CACHED_READY: what the file system said of the file when it last matched its identity,
  // and when that was. A change of the stamp makes it unchecked at once; age alone makes
  // the next transfer start wait for a fresh check (`rechecking`), while the transfers
  // already under way read on.
  FileStamp checked_stamp;
  uint32_t checked_at = 0;
  bool rechecking = false;
  std::shared_ptr<CachedReader> reader;
};

struct S3Client;

struct CacheState {
  ReleaseCacheOptions options;
  std::string files_folder, manifests_folder;
  intptr_t folder_lock = -1;  // the lock file, held open without sharing

  std::mutex lock;
  std::condition_variable changed;  // a job was queued, a file changed state, or stop
  std::atomic<bool> stop{false};
  std::map<std::string, CachedFile> files;  // by hex identity
  std::shared_ptr<const StoreRelease> current, previous;
  // The release `current` names now while its new files are fetched and checked, before it
  // is served (nullptr: none); and the last one refused, not looked at again while
  // `current` names it.
  std::shared_ptr<const StoreRelease> coming;
  bool refused_any = false;
  uint8_t refused_digest[16] = {};
  std::deque<std::string> jobs;  // hex identities; "" reads `current`
  bool refresh_queued = false;
  uint32_t next_poll = 0;
  ReleaseCacheStats stats;
  std::mutex refresh_lock;  // one read of `current` at a time (not under `lock`)
  S3Client* refresh_client = nullptr;  // used under refresh_lock
  std::vector<std::thread> threads;
};

// Whether `release` (may be null) lists a file of `identity`.
bool in_release(const StoreRelease* release, const uint8_t identity[IDENTITY_SIZE]);

// What is to be done about a coming release (release_cache_coming.cpp). Every file of it
// that the served release does not have (a changed file has another identity, its size
// being part of it) must be on disk and checked before it is taken on.
enum ComingStep {
  COMING_WAIT,    // files are still being fetched or checked, or wait for a retry
  COMING_TAKE,    // every new file is checked: serve it now
  COMING_REFUSE,  // refused for good (kind and why say what)
};
struct ComingPlan {
  ComingStep step = COMING_WAIT;
  StoreProblem kind = STORE_RELEASE_REFUSED;  // COMING_REFUSE: which
  std::string why;                            // COMING_REFUSE: the reason, for the log
  std::vector<std::string> fetch;             // hex identities to queue now
  int in_work = 0;                            // new files queued, being fetched or checked
  int64_t need = 0;                           // bytes the releases held at once take
};
// The plan at tick `now`. `held` is the release served before, when the server keeps
// serving it (rollout or --previous), else nullptr. The room rule: the distinct files of
// `served`, `held` and `coming` together must fit in `max_bytes`, since all of them are
// wanted on disk at once once the coming release is served; when they do not, it is
// refused at once rather than taken on to thrash the cache. A file the store refused
// refuses the release; one whose fetch failed on the way is fetched again once due.
ComingPlan coming_plan(const std::map<std::string, CachedFile>& files, const StoreRelease& served,
                       const StoreRelease* held, const StoreRelease& coming, int64_t max_bytes, uint32_t now);

// Folder bookkeeping (release_cache_files.cpp).
std::string cached_path(const CacheState* s, const std::string& hex);
std::string cached_part_path(const CacheState* s, const std::string& hex);
// Reads what an earlier run left in the folder into `files`: complete files (to be checked
// before their first use) and partial fetches; removes what is not ours to keep.
void cached_scan(CacheState* s);
// Opens `path` (UTF-8) for writing through the platform's files, so that a full disk is
// told as such: made when missing, emptied unless `append` (then written at its end).
OsFile cached_open_write(const std::string& path, bool append);
// The text of a file too large for the whole cache, for the log and the status.
std::string cached_no_room_text(const CacheState* s, const std::string& name, int64_t size);
// Bytes the folder holds and has promised to fetches in progress.
int64_t cached_used(const CacheState* s);
// Makes room for `need` more bytes by removing ready files, those of no release being
// served first, the least recently used first; never `keep` or a file in work. 0 or -1.
int cached_make_room(CacheState* s, int64_t need, const std::string& keep);
void cached_evict(CacheState* s, CachedFile* f, const std::string& hex);

// The work of a fetch thread on one file (release_cache_fetch.cpp): checks a file found on
// disk, or fetches it (resuming a partial fetch) and checks it. Called without `lock`.
void cached_fetch(CacheState* s, S3Client* client, const std::string& hex);
// Whether a ready file is still as it was when it last matched (size and time). Under `lock`.
bool cached_unchanged(const CacheState* s, const CachedFile& f, const std::string& hex);
// Notes the outcome of a request to the store in the statistics. Called under `lock`.
void cached_note_store(CacheState* s, const S3Client* client, int result);
