// open_message on any bytes: it either refuses and leaves the buffer as it was, or returns
// a length whose sealed size is exactly the datagram's. Sealing the input and opening it
// again must give the input back.
#include "envelope.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
const SessionKey KEY{{0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 70000) return 0;
  std::vector<uint8_t> datagram(data, data + size);
  std::vector<uint8_t> before = datagram;
  const int n = (int)size;
  const int length = open_message(datagram.data(), n, &KEY);
  if (length == 0) {
    if (datagram != before) abort();
  } else {
    if (length < 16 || length > 65500 || sealed_size(length) != n) abort();
    if (memcmp(datagram.data(), before.data(), 16) != 0) abort();
    if (memcmp(datagram.data() + length, before.data() + length, size - (size_t)length) != 0) abort();
  }

  if (size >= 16 && size <= 65500) {
    std::vector<uint8_t> sealed((size_t)sealed_size(n));
    if (seal_message(data, n, &KEY, sealed.data()) != (int)sealed.size()) abort();
    if (open_message(sealed.data(), (int)sealed.size(), &KEY) != n) abort();
    if (memcmp(sealed.data(), data, size) != 0) abort();
    // A flipped byte must make the datagram fail to open, or, when it only garbled the
    // last cipher block in a way that left its few significant bytes as they were (the
    // rest is padding nobody looks at), open to exactly the original message.
    std::vector<uint8_t> damaged((size_t)sealed_size(n));
    seal_message(data, n, &KEY, damaged.data());
    const size_t at = ((size_t)data[0] * 131 + (size_t)data[size - 1]) % damaged.size();
    damaged[at] ^= (uint8_t)(1u << (data[1] % 8));
    const int opened = open_message(damaged.data(), (int)damaged.size(), &KEY);
    if (opened != 0) {
      if (at < damaged.size() - 16 || opened != n || memcmp(damaged.data(), data, size) != 0) abort();
    }
  }
  return 0;
}
