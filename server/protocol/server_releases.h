// The releases a server holds, as the status page and the metrics show them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Server;

struct ReleaseReport {
  std::string digest;  // the manifest digest, 32 hex digits
  std::string folder;
  std::string role;    // "current", "previous" or "retiring"
  int files = 0;
  int64_t bytes = 0;
  double share = 0;      // of new logins offered it, in percent
  uint64_t clients = 0;  // logged-in clients last told to run it
  uint64_t transfers = 0;  // transfers in flight from its files
  int64_t loaded_at = 0;   // wall-clock seconds
};

// Every release the server holds, the current one first.
void server_release_report(const Server* server, std::vector<ReleaseReport>* out);
