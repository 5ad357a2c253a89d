// The update role's table of clients: see update_table.h.
#include "update_table.h"

namespace {

void change_load(UpdateTable* t, uint32_t address, size_t from, size_t to) {
  if (from) t->loads.erase({from, address});
  if (to) t->loads.insert({to, address});
}

std::list<uint32_t>& list_of(UpdateTable* t, const TablePlace* p) {
  return p->proven ? t->proven[p->address] : t->unproven;
}

}  // namespace

void table_insert(UpdateTable* t, TablePlace* p, uint32_t client_id) {
  if (p->in) return;
  t->unproven.push_back(client_id);
  p->in = true;
  p->proven = false;
  p->address = 0;
  p->at = std::prev(t->unproven.end());
}

void table_touch(UpdateTable* t, TablePlace* p) {
  if (!p->in) return;
  std::list<uint32_t>& list = list_of(t, p);
  list.splice(list.end(), list, p->at);
}

void table_erase(UpdateTable* t, TablePlace* p) {
  if (!p->in) return;
  if (!p->proven) {
    t->unproven.erase(p->at);
  } else {
    auto it = t->proven.find(p->address);
    size_t before = it->second.size();
    it->second.erase(p->at);
    change_load(t, p->address, before, before - 1);
    if (it->second.empty()) t->proven.erase(it);
  }
  p->in = false;
}

void table_prove(UpdateTable* t, TablePlace* p, uint32_t client_id, uint32_t address) {
  if (p->in && p->proven && p->address == address) {
    table_touch(t, p);
    return;
  }
  table_erase(t, p);
  std::list<uint32_t>& list = t->proven[address];
  list.push_back(client_id);
  change_load(t, address, list.size() - 1, list.size());
  p->in = true;
  p->proven = true;
  p->address = address;
  p->at = std::prev(list.end());
}

uint32_t table_victim(const UpdateTable* t) {
  if (!t->unproven.empty()) return t->unproven.front();
  if (t->loads.empty()) return 0;
  return t->proven.at(t->loads.rbegin()->second).front();
}
