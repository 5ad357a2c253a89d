// Token buckets of the private-key work: see rsa_budget.h.
#include "rsa_budget.h"

#include <algorithm>

namespace {

void refill(TokenBucket* b, double rate, double burst, uint32_t now) {
  int32_t elapsed = (int32_t)(now - b->last);
  if (elapsed <= 0) return;
  b->tokens = std::min(burst, b->tokens + rate * (double)elapsed / 1000.0);
  b->last = now;
}

}  // namespace

bool bucket_take(TokenBucket* b, double rate, double burst, uint32_t now) {
  refill(b, rate, burst, now);
  if (b->tokens < 1) return false;
  b->tokens -= 1;
  return true;
}

bool rsa_budget_take(RsaBudget* budget, uint32_t now) {
  std::lock_guard<std::mutex> hold(budget->lock);
  // The first use finds `last` at 0 and a full bucket; a long idle time just fills it.
  return bucket_take(&budget->bucket, RSA_TOTAL_RATE, RSA_TOTAL_BURST, now);
}

void rsa_budget_refund(RsaBudget* budget) {
  std::lock_guard<std::mutex> hold(budget->lock);
  budget->bucket.tokens = std::min(RSA_TOTAL_BURST, budget->bucket.tokens + 1);
}

bool address_budget_take(AddressBudgets* budgets, uint32_t address, uint32_t now) {
  auto it = budgets->buckets.find(address);
  if (it == budgets->buckets.end()) {
    if (budgets->buckets.size() >= MAX_RSA_ADDRESSES) return false;
    it = budgets->buckets.emplace(address, TokenBucket{RSA_PER_ADDRESS_BURST, now}).first;
  }
  return bucket_take(&it->second, RSA_PER_ADDRESS_RATE, RSA_PER_ADDRESS_BURST, now);
}

void address_budget_refund(AddressBudgets* budgets, uint32_t address) {
  auto it = budgets->buckets.find(address);
  if (it != budgets->buckets.end())
    it->second.tokens = std::min(RSA_PER_ADDRESS_BURST, it->second.tokens + 1);
}

void address_budgets_sweep(AddressBudgets* budgets, uint32_t now) {
  for (auto it = budgets->buckets.begin(); it != budgets->buckets.end();) {
    refill(&it->second, RSA_PER_ADDRESS_RATE, RSA_PER_ADDRESS_BURST, now);
    if (it->second.tokens >= RSA_PER_ADDRESS_BURST) it = budgets->buckets.erase(it);
    else ++it;
  }
}
