// The releases a server holds, counted for the status page and the metrics.
#include "server_releases.h"

#include <cstring>

#include "release_set.h"
#include "server.h"

void server_release_report(const Server* s, std::vector<ReleaseReport>* out) {
  out->clear();
  const ReleaseSet& set = s->releases;
  bool split = set.rollout && set.previous;
  auto add = [&](const ReleaseRef& r, const char* role, double share) {
    if (!r) return;
    ReleaseReport rep;
    rep.digest = digest_hex(r->release.digest);
    rep.folder = r->release.folder;
    rep.role = role;
    rep.files = (int)r->release.entries.size();
    for (const ReleaseEntry& e : r->release.entries) rep.bytes += e.size;
    rep.share = share;
    rep.loaded_at = r->loaded_at;
    for (const auto& [id, c] : s->clients) {
      if (c.told && memcmp(c.release_digest, r->release.digest, 16) == 0) rep.clients++;
    }
    for (const auto& [id, t] : s->update.transfers) {
      if (t.release == r) rep.transfers++;
    }
    out->push_back(rep);
  };
  add(set.current, "current", split ? set.rollout_percent : 100);
  add(set.previous, "previous", split ? 100 - set.rollout_percent : 0);
  for (const RetiredRelease& r : set.retired) add(r.release, "retiring", 0);
}
