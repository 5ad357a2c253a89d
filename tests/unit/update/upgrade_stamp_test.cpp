// The upgrade stamp's keyed digest: a sealed stamp opens, any changed byte does not.
#include "upgrade_stamp.h"
#include <gtest/gtest.h>
#include <cstring>
#include "md5_digest.h"

namespace {
const uint8_t KEY[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
}

TEST(UpgradeStamp, SealedStampOpensAndKeepsItsTime) {
  UpgradeStamp memory;
  memset(&memory, 0, sizeof memory);
  memory.bytes[30] = 0x42;  // a reserved byte of a loaded stamp is carried into the save
  UpgradeStamp file;
  stamp_seal(&memory, KEY, 1700000000, &file);
  // The digest is MD5 over the record with the key in its place.
  uint8_t expected[16];
  md5_digest(memory.bytes, STAMP_SIZE, expected);
  EXPECT_EQ(0, memcmp(file.bytes + 4, expected, 16));
  EXPECT_EQ(0, memcmp(memory.bytes + 4, KEY, 16));
  EXPECT_EQ(0x42, file.bytes[30]);
  EXPECT_EQ(0, file.bytes[0] | file.bytes[1] | file.bytes[2] | file.bytes[3]);

  UpgradeStamp loaded = file;
  ASSERT_EQ(0, stamp_open(&loaded, KEY));
  EXPECT_EQ(1700000000, stamp_checked_at(&loaded));
  EXPECT_EQ(0, memcmp(loaded.bytes, memory.bytes, STAMP_SIZE));
}

TEST(UpgradeStamp, AnyChangedByteOrAnotherKeyIsRefused) {
  UpgradeStamp memory;
  memset(&memory, 0, sizeof memory);
  UpgradeStamp file;
  stamp_seal(&memory, KEY, -5, &file);
  EXPECT_EQ(-5, stamp_checked_at(&file));
  for (int i = 0; i < STAMP_SIZE; i++) {
    UpgradeStamp altered = file;
    altered.bytes[i] ^= 0x01;
    UpgradeStamp before = altered;
    EXPECT_EQ(-1, stamp_open(&altered, KEY)) << "byte " << i;
    EXPECT_EQ(0, memcmp(&altered, &before, sizeof before)) << "byte " << i;
  }
  uint8_t other[16] = {};
  UpgradeStamp foreign = file;
  EXPECT_EQ(-1, stamp_open(&foreign, other));
}
