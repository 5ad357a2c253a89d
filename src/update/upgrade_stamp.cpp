// Sealing and checking the 52-byte upgrade stamp.
#include "upgrade_stamp.h"
#include <cstring>
#include "md5_digest.h"

void stamp_digest(const UpgradeStamp* stamp, const uint8_t key[16], uint8_t out[16]) {
  UpgradeStamp keyed = *stamp;
  memcpy(keyed.bytes + STAMP_DIGEST_OFFSET, key, 16);
  md5_digest(keyed.bytes, STAMP_SIZE, out);
}

int stamp_open(UpgradeStamp* stamp, const uint8_t key[16]) {
  uint8_t expected[16];
  stamp_digest(stamp, key, expected);
  if (memcmp(expected, stamp->bytes + STAMP_DIGEST_OFFSET, 16) != 0) return -1;
  memcpy(stamp->bytes + STAMP_DIGEST_OFFSET, key, 16);
  return 0;
}

void stamp_seal(UpgradeStamp* stamp, const uint8_t key[16], int32_t checked_at,
                UpgradeStamp* out) {
  memset(stamp->bytes, 0, 4);
  memcpy(stamp->bytes + STAMP_DIGEST_OFFSET, key, 16);
  uint32_t v = (uint32_t)checked_at;
  for (int i = 0; i < 4; i++) stamp->bytes[STAMP_CHECKED_AT_OFFSET + i] = (uint8_t)(v >> (8 * i));
  *out = *stamp;
  md5_digest(stamp->bytes, STAMP_SIZE, out->bytes + STAMP_DIGEST_OFFSET);
}

int32_t stamp_checked_at(const UpgradeStamp* stamp) {
  const uint8_t* p = stamp->bytes + STAMP_CHECKED_AT_OFFSET;
  return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
                   ((uint32_t)p[3] << 24));
}
