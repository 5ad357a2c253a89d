// What the S3 store behind a server's release looks like now, for the log, the metrics and
// the status page: whether it answers, its last failure, and the figures of the cache on
// local disk. A server that serves a release folder reports from_store false.
#pragma once
#include <cstdint>
#include <string>

#include "store_problem.h"

struct StoreReport {
  bool from_store = false;
  std::string location;        // s3://BUCKET/PREFIX
  bool reachable = true;       // its last request got an answer
  std::string last_error;      // the last failure of a request to it; never holds a key
  StoreProblems problems;      // what is wrong with it or the cache now, by kind
  uint8_t digest[16] = {};     // the release its `current` named when last read
  uint64_t releases = 0;       // releases taken, the first one included
  uint64_t refreshes = 0;      // reads of `current`
  uint64_t file_gets = 0;      // GETs of files: a file costs one when it is first wanted
  uint64_t bytes_fetched = 0;
  uint64_t reads = 0;          // ranges read from the cache for sending
  uint64_t refused = 0;        // objects that did not match their identity (never served)
  uint64_t failed = 0;         // fetches that failed on the way
  uint64_t evicted = 0;        // files removed to stay within the cache's bound
  uint64_t rechecks = 0;       // cached files read again against their identity
  uint64_t corrupt = 0;        // ... found not matching it on disk (fetched again, never served)
  int64_t cached_bytes = 0;    // on the cache's disk now
  int64_t cache_limit = 0;     // the most the cache may hold (--cache-bytes)
  int cached_files = 0;
};

struct Server;
// The server's store as it is now (from_store false for a release folder). Reads the cache's
// figures under its lock, so any thread may call it while the server runs.
void server_store_report(const Server* server, StoreReport* report);
