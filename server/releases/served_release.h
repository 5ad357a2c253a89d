// The records of the releases a running server holds (release_set.h swaps and offers them):
// the one new logins are offered, the one served before it, the older ones that transfers in
// flight still read, and the one being checked before it is taken on.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "release_store.h"

struct Server;

// One release as it is served: its manifest and entries, and its files. Transfers hold a
// reference to the one they started on, so a swap never changes the bytes under them.
struct ServedRelease {
  Release release;
  std::shared_ptr<ReleaseFiles> files;
  int64_t loaded_at = 0;  // wall-clock seconds
};
typedef std::shared_ptr<const ServedRelease> ReleaseRef;

// A release no longer offered, kept while anything may still read its files: transfers
// (they hold a ReleaseRef) and the sending threads' queued blocks (they hold its files
// pointer, released once every queue has gone past the jobs submitted before).
struct RetiredRelease {
  ReleaseRef release;
  bool marked = false;               // no transfer held it when `queued` was taken
  std::vector<uint32_t> queued;      // each sending thread's submitted count then
};

struct ReleaseSet {
  ReleaseRef current;   // offered to new logins (to the rollout's share of them)
  ReleaseRef previous;  // the one served before; nullptr when there is none
  std::vector<RetiredRelease> retired;
  std::shared_ptr<BlockCache> cache;  // the file blocks of all of them, in one bound
  // A release of the folder being checked before it is taken on: every file new or changed
  // against the one served is read whole first, while the one served goes on.
  ReleaseRef pending;
  uint64_t refused = 0;        // new releases refused since the start
  // Staged rollout: the share of logins, in percent, offered `current` over `previous`.
  bool rollout = false;
  double rollout_percent = 100;
  uint8_t rollout_salt[32] = {};  // keys the per-client draw
  // --watch: what the release's manifest looked like when last looked at.
  std::string watched_target;
  FileStamp watched;
  // Where a reload takes a new release from when it is not the folder of --release (a
  // store): 0 with a release to swap to (or nullptr: none new), -1 with a reason.
  int (*source)(Server* server, ReleaseRef* fresh, std::string* error) = nullptr;
};
