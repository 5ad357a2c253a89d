// Why an address could not be bound, in words that name who holds it: a start refuses to
// share a serving address, and --check tells a running zelk-server from another program.
#pragma once
#include <cstdint>
#include <string>

#include "os_port.h"

struct PortHolder {
  bool local = true;  // the address is one of this machine's
  bool seen = false;  // a holder was found (not always possible: another user's process)
  std::string name;   // its program name
  int pid = 0;
};

// Looks into the system for the holder of `port` on `address` (network order).
PortHolder port_holder_find(OsPortKind kind, uint32_t address, uint16_t port);
// Whether it is a zelk-server.
bool port_holder_is_server(const PortHolder& holder);
// "zelk-server (process 1234) serves there", "another program (process 1234: name) holds
// it", "it is in use (by a process this user cannot see)", "it is not an address of this
// machine".
std::string port_holder_text(const PortHolder& holder);
