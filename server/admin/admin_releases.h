// The releases the status page and the metrics show: one row per release the server holds,
// the current one first, with what a staged rollout needs to be watched.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Server;

struct StatusRelease {
  std::string digest;  // the manifest digest, 32 hex digits
  std::string role;    // "current", or what else the server keeps it for
  int files = 0;
  int64_t bytes = 0;
  double share = 100;      // of new logins offered it, in percent
  uint64_t clients = 0;    // logged-in clients on it
  uint64_t transfers = 0;  // transfers in flight from its files
  int64_t loaded_at = 0;   // wall-clock seconds
};

// The rows for `server`. `started_at` (wall-clock seconds) stands for the time a release
// was taken on where the server does not keep one.
void status_releases(const Server* server, int64_t started_at, std::vector<StatusRelease>* out);
