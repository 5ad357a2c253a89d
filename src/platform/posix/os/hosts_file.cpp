// The hosts file of ZELK_HOSTS, read line by line however long a line is: a line cut into
// pieces would let the text behind a '#' count as a line of its own.
#include "posix_hosts.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// 1 when one line of the file gives `name` an address, which it then stores.
int line_names(char* line, const char* name, uint32_t* address) {
  char* hash = strchr(line, '#');
  if (hash) *hash = '\0';
  char* save = nullptr;
  char* first = strtok_r(line, " \t\r\n", &save);
  if (!first) return 0;
  in_addr a;
  if (inet_pton(AF_INET, first, &a) != 1) return 0;
  for (char* word = strtok_r(nullptr, " \t\r\n", &save); word;
       word = strtok_r(nullptr, " \t\r\n", &save)) {
    if (strcasecmp(word, name) == 0) {
      *address = a.s_addr;
      return 1;
    }
  }
  return 0;
}

}  // namespace

int posix_hosts_lookup(const char* path, const char* name, uint32_t* address) {
  if (!path || !*path || !name) return -1;
  FILE* f = fopen(path, "re");
  if (!f) return -1;
  char* line = nullptr;
  size_t capacity = 0;
  int found = -1;
  while (found != 0 && getline(&line, &capacity, f) >= 0)
    if (line_names(line, name, address)) found = 0;
  free(line);
  fclose(f);
  return found;
}
