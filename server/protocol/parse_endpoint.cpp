// An IPv4 endpoint as the command line, the configuration file and the admin option write it.
#include "parse_endpoint.h"

#include <cstdio>
#include <cstring>

int parse_endpoint(const std::string& text, uint32_t* address, uint16_t* port) {
  unsigned a, b, c, d, p;
  char tail;
  if (sscanf(text.c_str(), "%u.%u.%u.%u:%u%c", &a, &b, &c, &d, &p, &tail) != 5) return -1;
  if (a > 255 || b > 255 || c > 255 || d > 255 || p == 0 || p > 65535) return -1;
  uint8_t bytes[4] = {(uint8_t)a, (uint8_t)b, (uint8_t)c, (uint8_t)d};
  uint8_t port_bytes[2] = {(uint8_t)(p >> 8), (uint8_t)p};
  memcpy(address, bytes, 4);
  memcpy(port, port_bytes, 2);
  return 0;
}
