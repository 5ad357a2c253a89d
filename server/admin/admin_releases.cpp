// The status page's rows come from the releases the server holds (server_releases.h); a
// release without a load time shows the server's start instead.
#include "admin_releases.h"

#include "server_releases.h"

void status_releases(const Server* s, int64_t started_at, std::vector<StatusRelease>* out) {
  std::vector<ReleaseReport> held;
  server_release_report(s, &held);
  out->clear();
  for (const ReleaseReport& h : held) {
    StatusRelease r;
    r.digest = h.digest;
    r.role = h.role;
    r.files = h.files;
    r.bytes = h.bytes;
    r.share = h.share;
    r.clients = h.clients;
    r.transfers = h.transfers;
    r.loaded_at = h.loaded_at > 0 ? h.loaded_at : started_at;
    out->push_back(r);
  }
}
