// The update role's table of clients, shared fairly when it is full. A client is in it from
// its first datagram under a valid transfer key; the address it proves with an echo answer
// is what it counts against. When the table is full, only a newcomer that proves its address
// gets in (the others get an echo that lets them): it takes the place of the least recently
// heard client that has proven nothing, or else of the least recently heard client of the
// address that holds the most places. So however many logins an attacker spends, an honest
// client from an address with fewer places than the attacker's busiest one always gets in,
// and never gives way to it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <set>
#include <unordered_map>
#include <utility>

struct UpdateTable {
  std::list<uint32_t> unproven;  // client ids, least recently heard first
  std::unordered_map<uint32_t, std::list<uint32_t>> proven;  // by proven IPv4 address, the same
  std::set<std::pair<size_t, uint32_t>> loads;                // (places, address) of `proven`
  uint64_t evicted = 0;  // clients that gave way to newcomers
};

// Where a client is in the table.
struct TablePlace {
  bool in = false, proven = false;
  uint32_t address = 0;
  std::list<uint32_t>::iterator at;
};

void table_insert(UpdateTable* t, TablePlace* p, uint32_t client_id);
// The client was heard from: it is the most recently heard of its list.
void table_touch(UpdateTable* t, TablePlace* p);
// The client proved `address`: it counts against that address from now on.
void table_prove(UpdateTable* t, TablePlace* p, uint32_t client_id, uint32_t address);
void table_erase(UpdateTable* t, TablePlace* p);
// The client that gives way to a newcomer (0 when the table is empty).
uint32_t table_victim(const UpdateTable* t);
