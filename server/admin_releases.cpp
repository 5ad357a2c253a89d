// The server holds one release: it is the current one, offered to every login.
#include "admin_releases.h"

#include <cstdio>

#include "server.h"

void status_releases(const Server* s, int64_t started_at, std::vector<StatusRelease>* out) {
  out->clear();
  StatusRelease r;
  char hex[33] = {};
  for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", s->release.digest[i]);
  r.digest = hex;
  r.role = "current";
  r.files = (int)s->release.entries.size();
  for (const ReleaseEntry& e : s->release.entries) r.bytes += e.size;
  r.share = 100;
  r.clients = s->clients.size();
  r.transfers = s->update.transfers.size();
  r.loaded_at = started_at;
  out->push_back(r);
}
