// Which admin connections have been waited for too long.
#include "admin_heads.h"

void heads_begin(AdminHeads* heads, const void* connection, uint32_t now) { heads->waiting[connection] = now; }

void heads_end(AdminHeads* heads, const void* connection) { heads->waiting.erase(connection); }

std::vector<const void*> heads_overdue(const AdminHeads* heads, uint32_t now) {
  std::vector<const void*> out;
  for (const auto& [connection, began] : heads->waiting) {
    // Unsigned difference: right across the wrap of the 32-bit tick.
    if ((uint32_t)(now - began) >= ADMIN_HEAD_DEADLINE_MS) out.push_back(connection);
  }
  return out;
}
