// The Linux hosts file of ZELK_HOSTS on any bytes, of any line length: a few names looked
// up, each either found with an address or not found.
#include <cstdint>
#include <cstdlib>
#include "fuzz_folder.h"
#include "posix_hosts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzFolder& folder = fuzz_folder();
  folder.write("hosts", data, size);
  std::string path = folder.at("hosts");
  for (const char* name : {"entry.zelk.example", "ENTRY.zelk.example", "localhost", "a", ""}) {
    uint32_t address = 0x12345678u;
    int r = posix_hosts_lookup(path.c_str(), name, &address);
    if (r != 0 && r != -1) abort();
    if (r != 0 && address != 0x12345678u) abort();
  }
  return 0;
}
