// The StatusBoard's text is bounded, always terminated and never torn.
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include "status_board.h"
#include "text16.h"

TEST(StatusBoard, TextIsCutTo19UnitsAndTerminated) {
  status_set_text(ZTEXT("0123456789abcdefghijKLMN"));
  wchar16 out[STATUS_TEXT_UNITS];
  status_get_text(out);
  EXPECT_EQ(19u, text16_len(out));
  EXPECT_EQ(0, text16_cmp(out, ZTEXT("0123456789abcdefghi")));
}

TEST(StatusBoard, FormatCountsUnitsNotBytes) {
  // The result is 13 UTF-16 units but 31 bytes of UTF-8; a limit of 19 applied to bytes would cut
  // it.
  status_format("更新失败，再次尝试 %d/%d", 4, 5);
  wchar16 out[STATUS_TEXT_UNITS];
  status_get_text(out);
  EXPECT_EQ(0, text16_cmp(out, ZTEXT("更新失败，再次尝试 4/5")));
  status_format("%s", "正在检查正在检查正在检查正在检查正在检查");  // 20 characters
  status_get_text(out);
  EXPECT_EQ(19u, text16_len(out));
}

TEST(StatusBoard, CodeIsStoredAsGiven) {
  // Codes are not clamped: values above 100 and below 0 come back unchanged.
  for (int32_t code : {0, 5, 99, 100, 250, -1}) {
    status_set_code(code);
    EXPECT_EQ(code, status_code());
  }
  status_reset();
  EXPECT_EQ(0, status_code());
}

TEST(StatusBoard, ReaderNeverSeesATornText) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop.load(); i++)
      status_set_text(i % 2 ? ZTEXT("aaaaaaaaaaaaaaaaaaa") : ZTEXT("bbbbbbbbbbbbbbbbbbb"));
  });
  for (int i = 0; i < 20000; i++) {
    wchar16 out[STATUS_TEXT_UNITS];
    status_get_text(out);
    size_t n = text16_len(out);
    // Empty is allowed because the reader may get in before the writer's first text.
    ASSERT_TRUE(n == 0 || n == 19);
    // Each text repeats a single letter, so a mixture of two writes shows up as two different
    // letters.
    for (size_t k = 1; k < n; k++) ASSERT_EQ(out[0], out[k]);
  }
  stop = true;
  // The writer uses stop by reference, so it must have ended before this function returns.
  writer.join();
}
