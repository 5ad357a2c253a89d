// What can be wrong with the S3 store behind a release or with the cache of its files on
// local disk, by kind. Each kind is told on its own: a log line when it begins and when it
// ends, a sample of zelk_store_error, and its text on the status page, so that a full disk
// never reads as a store that cannot be reached.
#pragma once
#include <cstdint>
#include <string>

enum StoreProblem {
  STORE_UNREACHABLE = 0,   // no answer from the store (refused, timed out, broken off)
  STORE_NO_BUCKET,         // the store answers, but the bucket is not there
  STORE_NO_RELEASE,        // the bucket is there, its `current` is not
  STORE_BROKEN_CURRENT,    // `current` does not name a manifest
  STORE_MANIFEST_REFUSED,  // the manifest `current` names is missing or is not what its name says
  STORE_ERROR_ANSWER,      // the store answers requests with an error (access denied, 5xx)
  STORE_DISK_FULL,         // the cache folder's disk has no room left for a file
  STORE_NO_ROOM,           // a file of the release is larger than the whole cache (--cache-bytes)
  // A new release `current` names is refused before it is served: one of its new files is
  // missing from the store or is not what its identity says.
  STORE_RELEASE_REFUSED,
  // ... or the cache cannot hold its files beside those of the releases served (--cache-bytes).
  STORE_NO_ROOM_FOR_RELEASE,
  STORE_PROBLEMS
};

// The label of each kind in the metrics and the status report ("disk_full", ...).
extern const char* const STORE_PROBLEM_NAMES[STORE_PROBLEMS];
// What each kind means, for a reader of the status page.
extern const char* const STORE_PROBLEM_TITLES[STORE_PROBLEMS];

struct StoreProblemState {
  bool now = false;    // the kind holds now (as far as the last look could tell)
  uint64_t seen = 0;   // times it began or was met again since the start
  std::string text;    // the last failure of this kind, as the log tells it; never a key
};

// One table of them, and which one was met last.
struct StoreProblems {
  StoreProblemState kinds[STORE_PROBLEMS];
  int last = -1;  // the kind met last, -1 when none has been yet
};

// Marks `kind` as holding now with `text`.
void store_problem_set(StoreProblems* problems, StoreProblem kind, const std::string& text);
// Marks `kind` as over (its count and its last text stay).
void store_problem_clear(StoreProblems* problems, StoreProblem kind);
// The kinds the release itself suffers from (everything `current` leads to); cleared when
// `current` and its manifest are read and taken.
void store_problem_clear_release(StoreProblems* problems);
