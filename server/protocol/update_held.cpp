// File requests held while their file is not ready: a file being checked, or fetched from
// the store into the cache. The client would ask again only after a second (more after a few
// tries); a cold cache fetches a small file in milliseconds, so the held request is
// answered as soon as its file is ready, through the same handler as a resend.
#include <cstring>
#include <vector>

#include "message.h"
#include "release_set.h"
#include "server.h"
#include "update_role.h"

void update_hold_request(Server* s, const UpdateClient* c, const uint8_t* message, uint32_t address, uint16_t port,
                         uint32_t now) {
  auto& held = s->update.held;
  if (held.size() >= HELD_REQUESTS_MAX && !held.count(c->client_id)) return;
  HeldRequest& h = held[c->client_id];
  memcpy(h.message, message, sizeof h.message);
  h.address = address;
  h.port = port;
  h.since = now;
}

uint32_t update_answer_held(Server* s, uint32_t now) {
  UpdateRole& u = s->update;
  if ((uint32_t)(now - u.held_checked) < HELD_CHECK_MS) return HELD_CHECK_MS - (uint32_t)(now - u.held_checked);
  u.held_checked = now;
  std::vector<std::pair<uint32_t, HeldRequest>> ready;
  for (auto it = u.held.begin(); it != u.held.end();) {
    const HeldRequest& h = it->second;
    int entry = -1;
    ReleaseRef release = release_with_identity(s, h.message + 16, &entry);
    // A folder's checker thread keeps the state up to date; asking it again would move an
    // unreadable file to the front of its queue at every look. A store's cache is asked.
    ReleaseFiles* files = release ? release->files.get() : nullptr;
    FileCheck state = !files ? FILE_BAD
                      : release_files_from_source(files) ? release_want_file(files, entry)
                                                         : release_file_state(files, entry);
    bool stale = (uint32_t)(now - h.since) >= HELD_FOR_MS || !update_client(s, it->first);
    if (stale || state == FILE_GOOD || state == FILE_BAD) {
      if (!stale) ready.emplace_back(it->first, h);
      it = u.held.erase(it);
    } else {
      ++it;
    }
  }
  // Answered as if the client had asked again; one that is still not ready is held anew.
  for (auto& [client_id, h] : ready) {
    UpdateClient* c = update_client(s, client_id);
    if (c) handle_file_request(s, c, h.message, (int)sizeof h.message, h.address, h.port, now);
  }
  return HELD_CHECK_MS;
}
