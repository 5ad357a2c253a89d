// The upgrade stamp, upgrade.dat: when the client last completed an update check, sealed
// with a digest keyed by the stamp key so that an altered or foreign stamp is not trusted.
#pragma once
#include <cstdint>

// Record layout, 52 bytes, little-endian:
//
//   offset  size  field
//   0       4     reserved, written as 0
//   4       16    MD5 of the whole record with the stamp key in place of these 16 bytes
//   20      4     checked_at: seconds since 1970 (UTC), signed 32-bit
//   24      28    reserved; zero in new stamps, carried unchanged from a loaded one
//
// In memory a stamp holds the key, not the digest, at offset 4.
constexpr int STAMP_SIZE = 52;
constexpr int STAMP_DIGEST_OFFSET = 4;
constexpr int STAMP_CHECKED_AT_OFFSET = 20;

struct UpgradeStamp {
  uint8_t bytes[STAMP_SIZE];
};

// MD5 of the record with `key` written over the digest place (the record is not changed).
void stamp_digest(const UpgradeStamp* stamp, const uint8_t key[16], uint8_t out[16]);

// Checks a record as read from the file: 0 when its digest holds under `key`, after which
// the key stands in the digest place; -1 (record unchanged) otherwise.
int stamp_open(UpgradeStamp* stamp, const uint8_t key[16]);

// Prepares the in-memory stamp for writing: reserved word 0, key in place, checked_at set;
// then writes the digest into `out`, the form that goes to the file. The in-memory stamp
// keeps the key.
void stamp_seal(UpgradeStamp* stamp, const uint8_t key[16], int32_t checked_at,
                UpgradeStamp* out);

int32_t stamp_checked_at(const UpgradeStamp* stamp);
