// An IPv4 endpoint written A.B.C.D:PORT, as the server's options, its configuration file
// and the admin endpoint's option take it.
#pragma once
#include <cstdint>
#include <string>

// "a.b.c.d:port" into network-order address and port. 0 or -1.
int parse_endpoint(const std::string& text, uint32_t* address, uint16_t* port);
