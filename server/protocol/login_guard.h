// What the login role keeps to stay open under attack: the key of its stateless challenges,
// the decided logins, the private-key budgets, the order in which clients were admitted, and
// counts for the periodic summary in the log. One per Server, touched only by the protocol
// thread; the process-wide private-key budget is reached by pointer, so Servers can share it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "login_challenge.h"
#include "login_table.h"
#include "rsa_budget.h"

// Logged-in client sessions in all, per Server: at about 100 bytes each, 131,072 of them
// cost some 13 MB. When the table is full the session that logged in first gives way.
constexpr size_t MAX_CLIENT_SESSIONS = 131072;
// A LoginResult or LoginFinished is sent again at most this often per login: the client
// resends after one second at the soonest, so a flood of repeats gets no more than that.
constexpr uint32_t REPEAT_ANSWER_MS = 500;
// How often the counts below are summarised in the log (when any is not zero).
constexpr uint32_t GUARD_SUMMARY_MS = 10000;

struct GuardCounts {
  uint64_t private_key_operations = 0;
  uint64_t over_address_budget = 0;  // key exchanges dropped: their address spent its budget
  uint64_t over_total_budget = 0;    // ... the process spent its budget
  uint64_t address_full = 0;         // ... their address holds its bound of logins
  uint64_t repeats_answered = 0;     // key exchanges and confirms answered from the record
  uint64_t repeats_dropped = 0;      // ... dropped, as they came sooner than REPEAT_ANSWER_MS
  uint64_t puzzles_spent = 0;        // key exchanges for a puzzle already used otherwise
  uint64_t sessions_evicted = 0;     // sessions that gave way to newer ones
};

struct LoginGuard {
  ChallengeKey challenge;
  LoginTable logins;
  AddressBudgets rsa_by_address;
  // The process's budget. server_init points it at `own_total`; a program that runs a Server
  // per worker thread points every one of them at one budget of its own after server_init.
  RsaBudget* rsa_total = nullptr;
  std::unique_ptr<RsaBudget> own_total;
  std::deque<uint32_t> admitted;  // client ids in the order they logged in
  GuardCounts counts;
  GuardCounts totals;  // what the summaries have written so far (counts start again after each)
  uint32_t last_summary = 0;
};
