// zelk-server with its release in an S3 store (--release s3://BUCKET/PREFIX): the cache of
// the store's files on local disk behind the server's release, the store's `current`
// followed (polled, and read at once on request), and what the log and the metrics say of
// the store. Everything here runs on the protocol thread; the cache's own threads do the
// requests.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "release_store_s3.h"
#include "server.h"

// Whether `release` names a store (s3://...) rather than a folder.
bool release_is_store(const std::string& release);

// What the log last said of the store's reachability. A change is written when it is seen,
// but no sooner than STORE_NOTE_MS after the line before, so a store that comes and goes
// writes at most one line in that time and the last state seen is always written in the end.
constexpr uint32_t STORE_NOTE_MS = 5000;
struct StoreWatch {
  bool logged_reachable = true;
  bool wrote = false;
  uint32_t last_line = 0;
};
enum StoreNote { STORE_NOTE_NONE = 0, STORE_NOTE_GONE = 1, STORE_NOTE_BACK = 2 };
// What to write now that the store is (or is not) `reachable`.
StoreNote store_watch_step(StoreWatch* watch, bool reachable, uint32_t now);

struct ServerStore {
  std::shared_ptr<ReleaseCache> cache;
  S3Location location;
  int64_t cache_limit = 0;
  std::shared_ptr<BlockCache> blocks;  // the memory for blocks that its releases share
  StoreWatch watch;
  bool refused = false;  // the store's release of refused_digest could not be served
  uint8_t refused_digest[16] = {};
  uint64_t refused_seen = 0;  // objects refused by the cache that the log has told of
  uint64_t corrupt_seen = 0;  // cached files found corrupt on disk that the log has told of
  uint64_t releases_refused_seen = 0;  // the new releases the cache refused, as logged
  uint8_t coming_logged[16] = {};      // the coming release the log has told of
  std::string logged_problems[STORE_PROBLEMS];  // what the log said holds now, by kind ("": none)
};

// The release's place and the store's settings from the options, the environment or a
// credentials file. 0, or -1 with the reason (never a key).
int server_store_settings(const ServerOptions& options, S3Location* location, S3Settings* settings,
                          std::string* error);

// Reaches the store as options say (endpoint, region, keys from the options, the
// environment or a credentials file) and opens the cache in options.store_cache_dir. 0, or
// -1 with the reason (never a key) in `error`.
int server_store_open(ServerStore* store, const ServerOptions& options, std::string* error);
void server_store_close(ServerStore* store);

// The release the store's `current` names now, and its files. 0 or -1 with the reason.
int server_store_release(ServerStore* store, Release* release, std::shared_ptr<ReleaseFiles>* files,
                         std::string* error);

// Makes `store` the source of the server's releases: server_store_report answers from it,
// and SIGHUP (server_reload) reads `current` at once.
void server_store_attach(Server* server, ServerStore* store);

// Housekeeping, about once a second: asks the cache to read `current` when its poll time has
// come, logs the store going away and coming back, and puts a new release in place when
// `current` has moved (through server_swap_release: transfers in flight finish on the files
// they started with). Never blocks.
void server_store_tick(Server* server, ServerStore* store, uint32_t now);
// zelk-server --check of a release in a store (StoreReleaseCheck of server_check.h): the
// settings resolve, the store answers, `current` names a valid manifest, every file's object
// is there with its size, and the cache folder can be made and written. Nothing is fetched
// into the cache.
int server_store_check_release(const ServerOptions& options, Release* release, std::vector<std::string>* problems,
                               std::string* error);

// One line with the figures of the store and the cache (at the end of a run).
void server_store_log_figures(Server* server, ServerStore* store);
