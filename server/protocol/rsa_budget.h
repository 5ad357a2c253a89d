// Budgets of the login's private-key work: a token bucket per client address, kept by each
// Server, and one for the whole process, locked so that several Servers can share it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

struct TokenBucket {
  double tokens;
  uint32_t last;  // tick of the last refill
};

// Refills at `rate` per second up to `burst`, then takes one token if there is one. A tick
// older than the last refill (another thread read the clock first) refills nothing.
bool bucket_take(TokenBucket* bucket, double rate, double burst, uint32_t now);

// One address may start 10 private-key operations a second after a burst of 20: a client
// needs one per login, and even a large network behind one address (carrier-grade NAT)
// seldom starts more logins than that. The process as a whole allows 2,000 a second (a
// 1024-bit private operation costs about 110 us, so at most about a fifth of one core),
// after a burst of 200.
constexpr double RSA_PER_ADDRESS_RATE = 10;
constexpr double RSA_PER_ADDRESS_BURST = 20;
constexpr double RSA_TOTAL_RATE = 2000;
constexpr double RSA_TOTAL_BURST = 200;
// Addresses with a bucket that is not full again. Only addresses that have shown a token
// (so they receive where they say they are) get one; when the table is full a new address
// waits until the sweep has found idle buckets.
constexpr size_t MAX_RSA_ADDRESSES = 16384;

// The process's budget; thread-safe.
struct RsaBudget {
  std::mutex lock;
  TokenBucket bucket{RSA_TOTAL_BURST, 0};
};
bool rsa_budget_take(RsaBudget* budget, uint32_t now);
// Gives back a token that was taken for work that did not happen.
void rsa_budget_refund(RsaBudget* budget);

// One Server's buckets by address (network byte order).
struct AddressBudgets {
  std::unordered_map<uint32_t, TokenBucket> buckets;
};
bool address_budget_take(AddressBudgets* budgets, uint32_t address, uint32_t now);
void address_budget_refund(AddressBudgets* budgets, uint32_t address);
// Forgets the buckets that have filled up again: they hold nothing a new one would not.
void address_budgets_sweep(AddressBudgets* budgets, uint32_t now);
