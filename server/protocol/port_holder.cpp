// Naming the holder of a port that could not be bound.
#include "port_holder.h"

#include "os_net.h"
#include "shown_text.h"

namespace {

// An address of this machine can be bound on some free port.
bool address_is_local(uint32_t address) {
  const OsNet* net = os_net();
  OsSocket s = net->start(net->self) == 0 ? net->udp_socket(net->self) : OS_NO_SOCKET;
  if (s == OS_NO_SOCKET) return true;  // nothing learnt: say in use, the likelier cause
  bool local = net->bind(net->self, s, address, 0) == 0;
  net->close(net->self, s);
  return local;
}

}  // namespace

PortHolder port_holder_find(OsPortKind kind, uint32_t address, uint16_t port) {
  PortHolder h;
  h.local = address_is_local(address);
  if (!h.local) return h;
  char name[64];
  int pid = 0;
  if (os_port_holder(kind, address, port, name, (int)sizeof name, &pid) == 0) {
    h.seen = true;
    h.name = name;
    h.pid = pid;
  }
  return h;
}

bool port_holder_is_server(const PortHolder& h) { return h.seen && h.name == "zelk-server"; }

std::string port_holder_text(const PortHolder& h) {
  if (!h.local) return "it is not an address of this machine";
  if (port_holder_is_server(h)) return "zelk-server (process " + std::to_string(h.pid) + ") serves there";
  if (h.seen) return "another program (process " + std::to_string(h.pid) + ": " + shown_word(h.name) + ") holds it";
  return "it is in use (by a process this user cannot see)";
}
