// The Linux side's hosts file (ZELK_HOSTS), read before the system resolver so that tests
// and demos can point the entry host at an address of their own.
#pragma once
#include <cstdint>

// Looks `name` up in the hosts file at `path` (the /etc/hosts format: an IPv4 address,
// then names, '#' starting a comment; names compared without regard to letter case). The
// first line that names it wins. 0 with the address in network order, or -1.
int posix_hosts_lookup(const char* path, const char* name, uint32_t* address);
