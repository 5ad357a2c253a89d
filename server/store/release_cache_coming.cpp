// Whether a new release of the store may be taken on: the old one is served until every
// file the new one adds has been fetched and checked whole, and a file the store refuses
// refuses the whole release, so that no launcher is ever sent to a release it cannot finish.
#include <cstring>
#include <set>

#include "release_cache_state.h"
#include "session.h"
#include "store_layout.h"

bool in_release(const StoreRelease* release, const uint8_t identity[IDENTITY_SIZE]) {
  if (!release) return false;
  for (const StoreEntry& e : release->entries) {
    if (memcmp(e.identity, identity, IDENTITY_SIZE) == 0) return true;
  }
  return false;
}

ComingPlan coming_plan(const std::map<std::string, CachedFile>& files, const StoreRelease& served,
                       const StoreRelease* held, const StoreRelease& coming, int64_t max_bytes, uint32_t now) {
  ComingPlan plan;
  std::set<std::string> counted;
  for (const StoreRelease* r : {&served, held, &coming}) {
    if (!r) continue;
    for (const StoreEntry& e : r->entries)
      if (counted.insert(hex_text(e.identity, IDENTITY_SIZE)).second) plan.need += e.size;
  }
  if (plan.need > max_bytes) {
    plan.step = COMING_REFUSE;
    plan.kind = STORE_NO_ROOM_FOR_RELEASE;
    plan.why = "the cache (--cache-bytes " + std::to_string(max_bytes) + ") has no room for the new release's files "
               "beside those served: they take " + std::to_string(plan.need) + " bytes together";
    return plan;
  }
  bool waiting = false;
  for (const StoreEntry& e : coming.entries) {
    if (in_release(&served, e.identity)) continue;
    std::string hex = hex_text(e.identity, IDENTITY_SIZE);
    auto it = files.find(hex);
    if (it == files.end() || it->second.state == CACHED_ABSENT) {
      plan.fetch.push_back(hex);
      waiting = true;
      continue;
    }
    const CachedFile& f = it->second;
    switch (f.state) {
      case CACHED_READY:
        if (f.rechecking) plan.in_work++, waiting = true;
        break;
      case CACHED_QUEUED:
      case CACHED_BUSY:
        plan.in_work++;
        waiting = true;
        break;
      case CACHED_FAILED:
        // A refusal is believed until the file is due to be fetched again (the object may
        // have been mended since).
        if (f.refused && tick_compare(now, f.retry_at) < 0) {
          plan.step = COMING_REFUSE;
          plan.kind = STORE_RELEASE_REFUSED;
          plan.why = manifest_name_to_local(e.name) + ": " + f.why;
          plan.fetch.clear();
          return plan;
        }
        if (tick_compare(now, f.retry_at) >= 0) plan.fetch.push_back(hex);
        waiting = true;
        break;
      case CACHED_ABSENT:
        break;
    }
  }
  plan.step = waiting ? COMING_WAIT : COMING_TAKE;
  return plan;
}
