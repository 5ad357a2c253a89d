// The status window in the software window system, in virtual time: its pixels for each
// progress code, the text and dots line, its position, the keys that hide it, and its ends.
#include "status_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher_state.h"
#include "status_animation.h"
#include "status_board.h"
#include "ui_driver.h"
#include "ui_test_support.h"
#include "virtual_clock.h"

namespace {

constexpr uint32_t START = 10000;
constexpr int BAR_Y = 123;

struct StatusWindow : ::testing::Test {
  VirtualClock clock{START};
  void SetUp() override {
    reset_status_window_state();
  }
  // Every scripted step must have run: a window that ended early would leave checks unplayed.
  void TearDown() override { EXPECT_EQ(0, ws_script_pending()); }
  // Ends the run from the script: the code reaches 100 at the next tick.
  static void finish() {
    ui_call([] { status_set_code(100); });
  }
};

// What one row of the progress line shows, column by column, for the given fill.
void expect_progress_line(HWND window, int fill) {
  for (int x = 60; x < 405; x++) {
    COLORREF expected = WHITE;
    if (x >= 67 && x <= 397) expected = GREY;
    if (x >= 68 && x < 68 + fill) expected = GREEN;
    ASSERT_EQ(expected, ws_client_pixel(window, x, BAR_Y)) << "column " << x << " for fill " << fill;
  }
  // The end ticks cover rows 120 to 126 of columns 67 and 397, and nothing else above or below.
  for (int x : {67, 397}) {
    for (int y = 118; y <= 128; y++) {
      COLORREF expected = (y >= 120 && y <= 126) ? GREY : WHITE;
      ASSERT_EQ(expected, ws_client_pixel(window, x, y)) << "tick column " << x << " row " << y;
    }
  }
  EXPECT_EQ(WHITE, ws_client_pixel(window, 200, BAR_Y - 1));
  EXPECT_EQ(WHITE, ws_client_pixel(window, 200, BAR_Y + 1));
}

TEST_F(StatusWindow, ProgressLineForEachCode) {
  const struct {
    int32_t code;
    int fill;
  } cases[] = {{0, 0}, {1, 3}, {50, 164}, {99, 324}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    SetUp();
    status_set_code(c.code);
    ui_script("wait 40");
    ui_call([&] { expect_progress_line(status_window(), c.fill); });
    if (c.code == 50) ui_call([] { save_screenshot(status_window(), "status_window"); });
    finish();
    EXPECT_EQ(1, run_status_window());
  }
}

// A code of 100 or more draws the full fill and closes the window in the tick that sees it.
TEST_F(StatusWindow, FullCodeFillsTheLineAndClosesInTheSameTick) {
  for (int32_t code : {100, 250}) {
    SCOPED_TRACE(code);
    SetUp();
    clock.set_now(START);
    status_set_code(code);
    DestroySnapshot snapshot;
    ui_call([&] { snapshot.watch(status_window()); });
    EXPECT_EQ(1, run_status_window());
    EXPECT_EQ(START + 33, clock.now());
    ASSERT_TRUE(snapshot.taken);
    EXPECT_EQ(328, snapshot.green_in_bar_row);
    EXPECT_EQ(GREEN, snapshot.bar_row[395]);
    EXPECT_EQ(GREY, snapshot.bar_row[396]);
    EXPECT_FALSE(ws_tray().present);
    EXPECT_EQ(nullptr, status_window());
  }
}

// A negative code closes the window at the next tick without drawing anything in that tick:
// the fill of the code before is still there when the window goes.
TEST_F(StatusWindow, NegativeCodeClosesWithoutDrawing) {
  status_set_code(50);
  DestroySnapshot snapshot;
  uint32_t failed_at = 0;
  ui_script("wait 40");
  ui_call([&] {
    snapshot.watch(status_window());
    status_set_text(u"失败");
    status_set_code(-1);
    failed_at = clock.now();
  });
  EXPECT_EQ(1, run_status_window());
  ASSERT_TRUE(snapshot.taken);
  EXPECT_EQ(164, snapshot.green_in_bar_row);
  EXPECT_LE(clock.now() - failed_at, 33u);
  EXPECT_FALSE(ws_tray().present);
}

// The status text ends at x 250; the dots start at x 253 and advance every fifth tick.
TEST_F(StatusWindow, TextEndsAt250AndDotsFollowEveryFifthTick) {
  std::vector<int> dots_seen;
  std::vector<int> expected;
  for (int step = 0; step < 32; step++) {
    ui_script("wait 33");
    ui_call([&] {
      HWND w = status_window();
      int ticks = (int)(clock.now() - START) / 33;
      expected.push_back(1 + (ticks / 5) % 6);
      dots_seen.push_back(count_dots(w, 253, 300, 130, 146));
      // The text is red and right-aligned: its ink lies left of x 250 and comes close to it.
      RedExtent text = red_extent(w, 100, 253, 128, 146);
      ASSERT_GT(text.count, 0);
      EXPECT_LE(text.right, 249);
      EXPECT_GE(text.right, 240);
      EXPECT_EQ(0, red_extent(w, 250, 253, 128, 146).count);
      RedExtent dots = red_extent(w, 253, 320, 128, 146);
      ASSERT_GT(dots.count, 0);
      EXPECT_GE(dots.left, 253);
    });
  }
  finish();
  EXPECT_EQ(1, run_status_window());
  EXPECT_EQ(expected, dots_seen);
  // The dots went round: 1 to 6 and back to 1.
  EXPECT_NE(expected.end(), std::find(expected.begin(), expected.end(), 6));
  EXPECT_EQ(1, expected.back());
}

// The text field is 27 characters wide and drawn opaque, so an empty text wipes the old one.
TEST_F(StatusWindow, EmptyTextWipesThePreviousText) {
  ui_script("wait 40");
  ui_call([&] {
    EXPECT_GT(red_extent(status_window(), 0, 250, 128, 146).count, 0);
    status_set_text(u"");
  });
  ui_script("wait 33");
  ui_call([&] { EXPECT_EQ(0, red_extent(status_window(), 0, 250, 128, 146).count); });
  finish();
  EXPECT_EQ(1, run_status_window());
}

TEST_F(StatusWindow, PlacedInTheMiddleOfTheScreen) {
  const struct {
    int width, height, x, y;
  } cases[] = {{1024, 768, 287, 264}, {300, 200, -75, -20}};
  for (const auto& c : cases) {
    SetUp();
    ws_set_screen_size(c.width, c.height);
    ui_call([&] {
      RECT r;
      GetWindowRect(status_window(), &r);
      EXPECT_EQ(c.x, r.left);
      EXPECT_EQ(c.y, r.top);
      EXPECT_EQ(450, r.right - r.left);
      EXPECT_EQ(240, r.bottom - r.top);
      EXPECT_EQ(u"泽客", ui_text(status_window()));
    });
    finish();
    EXPECT_EQ(1, run_status_window());
  }
}

TEST_F(StatusWindow, EscapeAndMinimizeHideAltF4DoesNothing) {
  ui_call([] { EXPECT_TRUE(IsWindowVisible(status_window())); });
  ui_script("key ALT+F4; wait 10");
  ui_call([] {
    EXPECT_TRUE(IsWindow(status_window()));
    EXPECT_TRUE(IsWindowVisible(status_window()));
  });
  ui_script("key ESCAPE; wait 10");
  ui_call([] {
    EXPECT_FALSE(IsWindowVisible(status_window()));
    ShowWindow(status_window(), SW_SHOW);
  });
  ui_script("minimize; wait 10");
  ui_call([] {
    EXPECT_TRUE(IsWindow(status_window()));
    EXPECT_FALSE(IsWindowVisible(status_window()));
  });
  finish();
  EXPECT_EQ(1, run_status_window());
}

// Started hidden (option "-background"), the window still polls and closes at 100.
TEST_F(StatusWindow, HiddenWindowStillPollsAndCloses) {
  launcher_state.show_flag = 0;
  ui_call([] { EXPECT_FALSE(IsWindowVisible(status_window())); });
  ui_script("wait 100");
  ui_call([&] {
    EXPECT_FALSE(IsWindowVisible(status_window()));
    EXPECT_EQ(1, dot_count);  // three ticks: not yet five
    EXPECT_EQ(3, tick_count);
  });
  finish();
  EXPECT_EQ(1, run_status_window());
}

// The worker asks the window to close while it is hidden: SendMessageW returns once the
// window, and with it the tray icon, is gone, and the loop ends.
TEST_F(StatusWindow, CloseRequestFromTheWorkerWhileHidden) {
  std::thread worker;
  bool window_gone_when_returned = false;
  ui_script("key ESCAPE; wait 50");
  ui_call([&] {
    HWND w = status_window();
    EXPECT_FALSE(IsWindowVisible(w));
    worker = std::thread([w, &window_gone_when_returned] {
      SendMessageW(static_cast<HWND>(status_hwnd.load()), WM_STATUS_CLOSE, 0, 0);
      window_gone_when_returned = !IsWindow(w) && !ws_tray().present;
    });
  });
  EXPECT_EQ(1, run_status_window());
  worker.join();
  EXPECT_TRUE(window_gone_when_returned);
  EXPECT_EQ(nullptr, status_window());
  EXPECT_EQ(0, status_code());
}

}  // namespace
