// The bounded table of decided logins: see login_table.h.
#include "login_table.h"

namespace {

void drop_oldest(LoginTable* t) {
  PuzzleKey key = t->order.front();
  t->order.pop_front();
  auto it = t->records.find(key);
  if (it == t->records.end()) return;
  if (!it->second.refused) t->by_client.erase(it->second.client_id);
  auto count = t->per_address.find(key.address);
  if (count != t->per_address.end() && --count->second == 0) t->per_address.erase(count);
  t->records.erase(it);
}

}  // namespace

LoginRecord* login_find(LoginTable* t, uint32_t address, uint16_t port, uint32_t challenge_id) {
  auto it = t->records.find(PuzzleKey{address, challenge_id, port});
  return it == t->records.end() ? nullptr : &it->second;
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
  PuzzleKey key{record.address, record.challenge_id, record.port};
  auto [it, fresh] = t->records.emplace(key, record);
  if (!fresh) return &it->second;
  t->order.push_back(key);
  t->per_address[record.address]++;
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
