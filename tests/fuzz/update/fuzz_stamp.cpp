// upgrade.dat as read from disk: a stamp either opens under the key (and then its next save
// opens again with the same time and reserved bytes) or is refused unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "upgrade_stamp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t key[16] = {0x7a, 0x65, 0x6c, 0x6b, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  UpgradeStamp stamp;
  memset(&stamp, 0, sizeof stamp);
  memcpy(stamp.bytes, data, size < STAMP_SIZE ? size : STAMP_SIZE);
  // Inputs with an odd first byte carry a correct digest, so the accepting path runs too.
  if (size && (data[0] & 1)) {
    UpgradeStamp sealed;
    stamp_seal(&stamp, key, stamp_checked_at(&stamp), &sealed);
    stamp = sealed;
  }
  UpgradeStamp before = stamp;
  if (stamp_open(&stamp, key) == 0) {
    int32_t at = stamp_checked_at(&stamp);
    UpgradeStamp saved;
    stamp_seal(&stamp, key, at, &saved);
    if (stamp_open(&saved, key) != 0 || stamp_checked_at(&saved) != at) abort();
    if (memcmp(saved.bytes + 24, before.bytes + 24, STAMP_SIZE - 24) != 0) abort();
  } else if (memcmp(&stamp, &before, sizeof stamp) != 0) {
    abort();
  }
  return 0;
}
