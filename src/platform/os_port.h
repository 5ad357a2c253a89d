// Which program holds a port on this machine, so that a refusal to bind can name it.
#pragma once
#include <cstdint>

enum OsPortKind { OS_PORT_UDP, OS_PORT_TCP_LISTEN };

// Looks for the process whose socket holds `port` on `address` (or on every address), both
// in network byte order. 0 with its program name (cut to `name_size` - 1 bytes) and process
// id; -1 when none is seen: the port is free, or its holder belongs to another user whose
// sockets this process may not look into, or the system does not tell.
int os_port_holder(OsPortKind kind, uint32_t address, uint16_t port, char* name, int name_size, int* pid);
