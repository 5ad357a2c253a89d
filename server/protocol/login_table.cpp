// The bounded table of decided logins: see login_table.h.
#include "login_table.h"

namespace {

PuzzleKey puzzle_of(PuzzleKey login) {
  login.nonce = 0;
  return login;
}

void drop_oldest(LoginTable* t) {
  PuzzleKey key = t->order.front();
  t->order.pop_front();
  auto it = t->records.find(key);
  if (it == t->records.end()) return;
  if (!it->second.refused) t->by_client.erase(it->second.client_id);
  auto count = t->per_address.find(key.address);
  if (count != t->per_address.end() && --count->second == 0) t->per_address.erase(count);
  auto use = t->puzzles.find(puzzle_of(key));
  if (use != t->puzzles.end() && --use->second.records == 0) t->puzzles.erase(use);
  t->records.erase(it);
}

}  // namespace

LoginRecord* login_find(LoginTable* t, uint32_t address, uint16_t port, uint32_t challenge_id, uint32_t nonce) {
  auto it = t->records.find(PuzzleKey{address, challenge_id, port, nonce});
  return it == t->records.end() ? nullptr : &it->second;
}

bool login_puzzle_has_room(LoginTable* t, uint32_t address, uint16_t port, uint32_t challenge_id, uint32_t now) {
  auto use = t->puzzles.find(PuzzleKey{address, challenge_id, port});
  if (use == t->puzzles.end()) return true;
  if (use->second.logins >= LOGINS_PER_PUZZLE) return false;
  const LoginRecord* latest = login_find(t, address, port, challenge_id, use->second.latest_nonce);
  if (!latest) return true;
  if (latest->refused) return false;
  return latest->confirmed || (uint32_t)(now - latest->created) >= LOGIN_ABANDONED_MS;
}

LoginRecord* login_find_client(LoginTable* t, uint32_t client_id) {
  auto it = t->by_client.find(client_id);
  if (it == t->by_client.end()) return nullptr;
  auto record = t->records.find(it->second);
  return record == t->records.end() ? nullptr : &record->second;
}

bool login_address_has_room(const LoginTable* t, uint32_t address) {
  auto it = t->per_address.find(address);
  return it == t->per_address.end() || it->second < MAX_LOGIN_RECORDS_PER_ADDRESS;
}

LoginRecord* login_insert(LoginTable* t, const LoginRecord& record) {
  while (!t->order.empty() && t->records.size() >= MAX_LOGIN_RECORDS) drop_oldest(t);
  PuzzleKey key{record.address, record.challenge_id, record.port, record.nonce};
  auto [it, fresh] = t->records.emplace(key, record);
  if (!fresh) return &it->second;
  t->order.push_back(key);
  t->per_address[record.address]++;
  PuzzleUse& use = t->puzzles[puzzle_of(key)];
  use.logins++;
  use.records++;
  use.latest_nonce = record.nonce;
  if (!record.refused) t->by_client[record.client_id] = key;
  return &it->second;
}

void login_expire(LoginTable* t, uint32_t now) {
  while (!t->order.empty()) {
    auto it = t->records.find(t->order.front());
    if (it != t->records.end() && (int32_t)(now - it->second.created) < (int32_t)LOGIN_RECORD_MS) break;
    drop_oldest(t);
  }
}
