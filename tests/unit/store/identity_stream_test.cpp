// The identity of streamed bytes is the identity of the same bytes in a file, whatever the
// pieces they arrive in.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "identity_stream.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> bytes_of(int64_t size, uint32_t seed) {
  std::vector<uint8_t> out((size_t)size);
  std::mt19937 random(seed);
  for (auto& b : out) b = (uint8_t)random();
  return out;
}

int stream_identity(const std::vector<uint8_t>& data, size_t piece, uint8_t identity[IDENTITY_SIZE]) {
  IdentityStream s;
  if (identity_stream_begin(&s, (int64_t)data.size()) != 0) return -1;
  for (size_t at = 0; at < data.size(); at += piece) {
    size_t n = std::min(piece, data.size() - at);
    if (identity_stream_feed(&s, data.data() + at, n) != 0) return -1;
  }
  return identity_stream_end(&s, identity);
}

TEST(IdentityStream, AgreesWithTheFileDigest) {
  // Sizes around a 64 KiB step and around the chunk boundaries of the size classes (64 KiB
  // chunks below 1 MiB, 128 KiB below 4 MiB, 512 KiB below 32 MiB).
  const int64_t sizes[] = {1, 100, 65535, 65536, 65537, 131072 + 5, 1048575, 1048576, 1048576 + 65536,
                           1048576 + 70000, 3 * 131072, 4194304 + 1, 4194304 + 524288 * 2 + 65536 * 3 + 17};
  const size_t pieces[] = {1 << 20, 65536, 1000, 7};
  std::string path = (fs::temp_directory_path() / ("zelk-identity-stream-" + std::to_string(std::random_device()()))).string();
  for (int64_t size : sizes) {
    std::vector<uint8_t> data = bytes_of(size, (uint32_t)size);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write((const char*)data.data(), (std::streamsize)data.size());
    }
    uint8_t from_file[IDENTITY_SIZE];
    ASSERT_EQ(0, file_identity_paced(path.c_str(), from_file, 0)) << size;
    for (size_t piece : pieces) {
      if (size > 2000000 && piece < 1000) continue;  // slow and says nothing new
      uint8_t streamed[IDENTITY_SIZE];
      ASSERT_EQ(0, stream_identity(data, piece, streamed)) << size << " in pieces of " << piece;
      EXPECT_EQ(0, memcmp(from_file, streamed, IDENTITY_SIZE)) << size << " in pieces of " << piece;
    }
  }
  fs::remove(path);
}

TEST(IdentityStream, ChangedBytesChangeIt) {
  std::vector<uint8_t> data = bytes_of(200000, 1);
  uint8_t a[IDENTITY_SIZE], b[IDENTITY_SIZE];
  ASSERT_EQ(0, stream_identity(data, 4096, a));
  data[199999] ^= 1;
  ASSERT_EQ(0, stream_identity(data, 4096, b));
  EXPECT_NE(0, memcmp(a, b, IDENTITY_SIZE));
}

TEST(IdentityStream, WrongLengthsFail) {
  IdentityStream s;
  uint8_t identity[IDENTITY_SIZE];
  EXPECT_EQ(-1, identity_stream_begin(&s, 0));
  EXPECT_EQ(-1, identity_stream_feed(&s, "x", 1));  // never begun
  ASSERT_EQ(0, identity_stream_begin(&s, 10));
  EXPECT_EQ(-1, identity_stream_feed(&s, "0123456789a", 11));  // past the size
  ASSERT_EQ(0, identity_stream_feed(&s, "01234", 5));
  EXPECT_EQ(-1, identity_stream_end(&s, identity));  // short
  ASSERT_EQ(0, identity_stream_feed(&s, "56789", 5));
  EXPECT_EQ(0, identity_stream_end(&s, identity));
  EXPECT_EQ(10, identity_size(identity));
  EXPECT_EQ(-1, identity_stream_end(&s, identity));  // ended already
}

}  // namespace
