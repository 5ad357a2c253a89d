// The message header layout, the protocol table, and the field reader and writer.
#include "message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>

TEST(MessageHeader, BuildsTheSixFieldsLittleEndian) {
  uint8_t h[16];
  EXPECT_EQ(build_header(h, 10, 4, 1, 7, 5, 9), h);
  const uint8_t expected[16] = {0x0A, 0, 0x04, 0, 0x01, 0, 0x07, 0, 0x05, 0, 0, 0, 0x09, 0, 0, 0};
  EXPECT_EQ(0, memcmp(h, expected, 16));

  build_header(h, 0xBEEF, 0x1234, 0x5678, 0xFFFF, 0xA1B2C3D4, 0x01020304);
  MessageHeader r = read_header(h);
  EXPECT_EQ(r.flags, 0xBEEF);
  EXPECT_EQ(r.kind, 0x1234);
  EXPECT_EQ(r.type, 0x5678);
  EXPECT_EQ(r.seq, 0xFFFF);
  EXPECT_EQ(r.sender_id, 0xA1B2C3D4u);
  EXPECT_EQ(r.receiver_id, 0x01020304u);
  uint8_t again[16];
  write_header(again, &r);
  EXPECT_EQ(0, memcmp(again, h, 16));
}

TEST(MessageTable, RowsAreUniqueAndFindable) {
  std::set<std::tuple<int, int, int>> seen;
  for (int i = 0; i < MESSAGE_TABLE_SIZE; ++i) {
    const MessageInfo& row = MESSAGE_TABLE[i];
    EXPECT_TRUE(seen.insert({row.kind, row.type, row.direction}).second) << row.name;
    EXPECT_EQ(message_info(row.kind, row.type, row.direction), &row) << row.name;
    EXPECT_GE(row.length, HEADER_SIZE) << row.name;
    if (row.direction == TO_SERVER) {
      EXPECT_NE(row.flags, 0) << row.name;
      EXPECT_EQ(row.flags & FLAG_ENTRY, row.kind == KIND_LOGIN ? FLAG_ENTRY : 0) << row.name;
    }
  }
  EXPECT_EQ(MESSAGE_TABLE_SIZE, 24);
  EXPECT_EQ(message_info(KIND_CONTROL, TYPE_PING, TO_SERVER), nullptr);
}

TEST(FieldReader, BeginsAMessageOnlyWhenAHeaderIsThere) {
  uint8_t buffer[16] = {};
  FieldReader r;
  EXPECT_EQ(reader_begin_message(&r, buffer, 15), -1);
  EXPECT_EQ(reader_remaining(&r), 0);
  ASSERT_EQ(reader_begin_message(&r, buffer, 16), 0);
  EXPECT_EQ(reader_remaining(&r), 0);
  EXPECT_EQ(reader_position(&r), buffer + 16);
}

TEST(FieldReader, ReadsLittleEndianFieldsInOrder) {
  const uint8_t body[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xAA, 0xBB};
  FieldReader r;
  reader_init(&r, body, sizeof body);
  uint8_t a = 0;
  uint16_t b = 0;
  uint32_t c = 0;
  uint8_t rest[2] = {};
  EXPECT_EQ(reader_u8(&r, &a), 0);
  EXPECT_EQ(reader_u16(&r, &b), 0);
  EXPECT_EQ(reader_u32(&r, &c), 0);
  EXPECT_EQ(reader_bytes(&r, rest, 2), 0);
  EXPECT_EQ(a, 0x01);
  EXPECT_EQ(b, 0x0302);
  EXPECT_EQ(c, 0x07060504u);
  EXPECT_EQ(rest[0], 0xAA);
  EXPECT_EQ(rest[1], 0xBB);
  EXPECT_EQ(reader_remaining(&r), 0);
}

TEST(FieldReader, FailureIsStickyAndCopiesNothing) {
  const uint8_t body[5] = {9, 1, 2, 3, 4};
  FieldReader r;
  reader_init(&r, body, 4);  // 9, 1, 2, 3
  uint8_t first = 0;
  ASSERT_EQ(reader_u8(&r, &first), 0);
  uint32_t word = 0xDEADBEEF;
  EXPECT_EQ(reader_u32(&r, &word), -1);  // three bytes left
  EXPECT_EQ(word, 0xDEADBEEFu);
  EXPECT_EQ(reader_remaining(&r), 0);
  EXPECT_EQ(reader_position(&r), body + 4);
  uint8_t next = 0x55;
  EXPECT_EQ(reader_u8(&r, &next), -1);
  EXPECT_EQ(next, 0x55);
  uint8_t record[24] = {};
  EXPECT_EQ(reader_record24(&r, record), -1);
  EXPECT_EQ(reader_skip(&r, 0), 0);  // nothing asked, nothing wrong
  EXPECT_EQ(reader_skip(&r, -1), -1);
}

TEST(FieldReader, ReadsTextsCutAndTerminated) {
  const struct {
    const char* what;
    const char* bytes;
    int length;
    int capacity;
    int result;
    const char* text;
    int moved;
  } cases[] = {
      {"fits", "ab\0z", 4, 8, 0, "ab", 3},
      {"cut to capacity 2", "ab\0z", 4, 2, 0, "a", 3},
      {"capacity 1", "ab\0", 3, 1, 0, "", 3},
      {"empty text", "\0ab", 3, 4, 0, "", 1},
      {"no terminator", "abc", 3, 8, -1, "untouched", 3},
      {"terminator just past the end", "abc\0", 3, 8, -1, "untouched", 3},
      {"nothing left", "", 0, 8, -1, "untouched", 0},
  };
  for (const auto& c : cases) {
    FieldReader r;
    reader_init(&r, c.bytes, c.length);
    char out[16] = "untouched";
    EXPECT_EQ(reader_string(&r, out, c.capacity), c.result) << c.what;
    EXPECT_STREQ(out, c.text) << c.what;
    EXPECT_EQ(reader_position(&r) - (const uint8_t*)c.bytes, c.moved) << c.what;
  }
}

TEST(FieldWriter, AppendsAfterTheHeaderAndFailsForGood) {
  uint8_t buffer[24] = {};
  FieldWriter w;
  writer_begin_message(&w, buffer, sizeof buffer);
  build_header(buffer, 2, 4, 41, 0, 0, 0);
  EXPECT_EQ(writer_u32(&w, 0x04030201), 0);
  EXPECT_EQ(writer_u16(&w, 0x0605), 0);
  EXPECT_EQ(writer_u8(&w, 7), 0);
  EXPECT_EQ(writer_length(&w), 23);
  EXPECT_EQ(writer_u16(&w, 0xFFFF), -1);  // one byte of room left
  EXPECT_EQ(buffer[23], 0);
  EXPECT_EQ(writer_u8(&w, 8), -1);
  EXPECT_EQ(writer_length(&w), -1);
  const uint8_t body[] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(0, memcmp(buffer + 16, body, sizeof body));
}
