// The deadline of the admin endpoint's request heads, in virtual ticks.
#include <gtest/gtest.h>

#include <algorithm>

#include "admin_heads.h"

namespace {

bool overdue(const AdminHeads& h, const void* c, uint32_t now) {
  std::vector<const void*> late = heads_overdue(&h, now);
  return std::find(late.begin(), late.end(), c) != late.end();
}

TEST(AdminHeads, AHeadIsOverdueAtItsDeadlineAndNotBefore) {
  // Starts near the wrap of the 32-bit tick, so that the deadline falls across it.
  const uint32_t starts[] = {1000, 0xffffffffu - 2000};
  for (uint32_t t0 : starts) {
    AdminHeads h;
    int a = 0, b = 0, c = 0;
    heads_begin(&h, &a, t0);
    heads_begin(&h, &b, t0 + 3000);
    heads_begin(&h, &c, t0 + 10);
    heads_end(&h, &c);  // its head came whole
    EXPECT_FALSE(overdue(h, &a, t0 + ADMIN_HEAD_DEADLINE_MS - 1)) << t0;
    EXPECT_TRUE(overdue(h, &a, t0 + ADMIN_HEAD_DEADLINE_MS)) << t0;
    EXPECT_FALSE(overdue(h, &b, t0 + ADMIN_HEAD_DEADLINE_MS)) << t0;
    EXPECT_TRUE(overdue(h, &b, t0 + 3000 + ADMIN_HEAD_DEADLINE_MS)) << t0;
    EXPECT_FALSE(overdue(h, &c, t0 + 10 * ADMIN_HEAD_DEADLINE_MS)) << t0;
  }
}

TEST(AdminHeads, AKeptConnectionsNextHeadHasADeadlineOfItsOwn) {
  AdminHeads h;
  int a = 0;
  heads_begin(&h, &a, 0);
  heads_end(&h, &a);            // the first request's head
  heads_begin(&h, &a, 60000);   // answered a minute later; the next one is waited for
  EXPECT_FALSE(overdue(h, &a, 60000 + ADMIN_HEAD_DEADLINE_MS - 1));
  EXPECT_TRUE(overdue(h, &a, 60000 + ADMIN_HEAD_DEADLINE_MS));
  heads_end(&h, &a);            // closed
  EXPECT_TRUE(heads_overdue(&h, 0xffffffffu).empty());
}

}  // namespace
