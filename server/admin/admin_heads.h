// The admin endpoint's deadline for request heads: a connection that has not sent a whole
// request head within ADMIN_HEAD_DEADLINE_MS of opening (or of its last answer, for a kept
// connection) is closed, however slowly it keeps sending. The HTTP layer's own idle
// timeout cannot do that: each byte would start it again.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

// A scraper or a browser sends its head in one piece; five seconds leave room for a slow
// path and none for a client that holds a connection open by dribbling.
constexpr uint32_t ADMIN_HEAD_DEADLINE_MS = 5000;

struct AdminHeads {
  std::unordered_map<const void*, uint32_t> waiting;  // connection -> when its head began
};

// A connection opened, or answered and kept for its next request, at `now`.
void heads_begin(AdminHeads* heads, const void* connection, uint32_t now);
// Its head came whole (or it closed): it is no longer waited for.
void heads_end(AdminHeads* heads, const void* connection);
// The connections whose head is overdue at `now` (also across the wrap of the tick).
std::vector<const void*> heads_overdue(const AdminHeads* heads, uint32_t now);
