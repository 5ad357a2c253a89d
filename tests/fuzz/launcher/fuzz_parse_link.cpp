// Fuzzes parse_link and the letter-pair coding with arbitrary bytes: nothing may read or
// write outside its buffers, and encoding then decoding must give the bytes back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "link_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back(0);
  LinkParams params;
  int verdict = parse_link(text.data(), &params);
  if (verdict != 0 && verdict != -1) std::abort();
  if (params.uname[LINK_USER_BYTES] != 0 || params.aname[LINK_USER_BYTES] != 0 || params.href[LINK_HREF_BYTES] != 0)
    std::abort();

  int max = size ? data[0] : 0;
  std::vector<uint8_t> out((size_t)max + 1, 0xEE);
  int n = decode_letter_pairs(text.data() + (size ? 1 : 0), out.data(), max);
  if (n > max || n < -1 || out[(size_t)max] != 0xEE) std::abort();

  size_t count = size > 512 ? 512 : size;
  std::vector<char> pairs(count * 2 + 1);
  encode_letter_pairs(data, (int)count, pairs.data());
  std::vector<uint8_t> back(count + 1);
  if (decode_letter_pairs(pairs.data(), back.data(), (int)count) != (int)count) std::abort();
  if (count && std::memcmp(back.data(), data, count) != 0) std::abort();
  return 0;
}
