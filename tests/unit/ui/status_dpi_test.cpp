// The status window on screens of more than 96 DPI: every figure of its layout scaled (and
// none at 96 DPI), the progress line, banner and tray icon drawn at the screen's scale.
#include "status_dpi.h"

#include <gtest/gtest.h>

#include "launcher_state.h"
#include "resource.h"
#include "status_animation.h"
#include "status_board.h"
#include "status_drawing.h"
#include "status_window.h"
#include "ui_driver.h"
#include "ui_test_support.h"
#include "virtual_clock.h"

namespace {

// Every figure of a layout, in one list to compare.
std::vector<long> figures(const StatusLayout& l) {
  return {l.dpi, l.frame_rect.left, l.frame_rect.top, l.frame_rect.right, l.frame_rect.bottom,
          l.notice_rect.left, l.notice_rect.top, l.notice_rect.right, l.notice_rect.bottom,
          l.banner_rect.x, l.banner_rect.y, l.banner_rect.width, l.banner_rect.height,
          l.bar_y, l.bar_left, l.bar_right, l.bar_tick_height, l.text_right, l.text_baseline,
          l.link_rect.x, l.link_rect.y, l.link_rect.width, l.link_rect.height,
          l.dots_gap, l.line_width, l.font_height, l.large_font_height};
}

TEST(StatusLayoutDpi, FiguresGrowWithTheDpiAndStayAt96) {
  EXPECT_EQ(figures(status_layout_96), figures(scaled_status_layout(96)));
  EXPECT_EQ(figures(status_layout_96), figures(scaled_status_layout(0)));  // unknown: 96
  // The fixed figures of the window as they are at 96 DPI.
  EXPECT_EQ((std::vector<long>{96, 0, 0, 450, 240, 0, 0, 448, 238, 155, 59, 157, 53, 123, 68, 396, 7, 250,
                              142, 10, 218, 50, 20, 3, 1, 12, 14}),
            figures(status_layout_96));
  // 125 %: halves round up, so a line is still one pixel wide.
  EXPECT_EQ((std::vector<long>{120, 0, 0, 563, 300, 0, 0, 560, 298, 194, 74, 196, 66, 154, 85, 495, 9, 313,
                              178, 13, 273, 63, 25, 4, 1, 15, 18}),
            figures(scaled_status_layout(120)));
  // 150 %: the banner's place is exactly the 150 % banner, lines are two pixels wide.
  EXPECT_EQ((std::vector<long>{144, 0, 0, 675, 360, 0, 0, 672, 357, 233, 89, 236, 80, 185, 102, 594, 11, 375,
                              213, 15, 327, 75, 30, 5, 2, 18, 21}),
            figures(scaled_status_layout(144)));
  EXPECT_EQ((std::vector<long>{192, 0, 0, 900, 480, 0, 0, 896, 476, 310, 118, 314, 106, 246, 136, 792, 14, 500,
                              284, 20, 436, 100, 40, 6, 2, 24, 28}),
            figures(scaled_status_layout(192)));
}

struct StatusWindowDpi : ::testing::Test {
  VirtualClock clock{10000};
  void SetUp() override {
    reset_status_window_state();
  }
  void TearDown() override {
    EXPECT_EQ(0, ws_script_pending());
    ws_set_screen_dpi(96);
    status_use_dpi(96);
  }
};

// The width in pixels of what an icon shows when drawn at its own size.
int drawn_icon_width(HICON icon) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP canvas = CreateCompatibleBitmap(dc, 64, 64);
  HGDIOBJ previous = SelectObject(dc, canvas);
  RECT all = {0, 0, 64, 64};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  DrawIconEx(dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
  int right = -1;
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++)
      if (GetPixel(dc, x, y) != WHITE && x > right) right = x;
  SelectObject(dc, previous);
  DeleteObject(canvas);
  DeleteDC(dc);
  return right + 1;
}

TEST_F(StatusWindowDpi, At144DpiEverythingIsHalfAgainAsLarge) {
  ws_set_screen_dpi(144);
  status_set_code(50);
  ui_script("wait 40");
  ui_call([] {
    HWND w = status_window();
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(675, r.right - r.left);
    EXPECT_EQ(360, r.bottom - r.top);
    EXPECT_EQ((1024 - 675) / 2, r.left);
    // The progress line: two rows, the fill 492 * 50 % = 246 pixels from column 102, the
    // ticks two columns wide on either side, from row 180 to 191 (five rows beyond the line
    // above and below).
    for (int y : {185, 186}) {
      for (int x = 95; x < 600; x++) {
        COLORREF expected = WHITE;
        if (x >= 100 && x <= 596) expected = GREY;
        if (x >= 102 && x < 102 + 246) expected = GREEN;
        ASSERT_EQ(expected, ws_client_pixel(w, x, y)) << x << "," << y;
      }
    }
    for (int x : {100, 101, 595, 596})
      for (int y = 178; y <= 192; y++)
        ASSERT_EQ((y >= 180 && y <= 191) ? GREY : WHITE, ws_client_pixel(w, x, y)) << x << "," << y;
    EXPECT_EQ(WHITE, ws_client_pixel(w, 200, 184));
    EXPECT_EQ(WHITE, ws_client_pixel(w, 200, 187));
    // A frame two pixels wide.
    EXPECT_EQ(RGB(0, 0, 0), ws_client_pixel(w, 1, 100));
    EXPECT_EQ(WHITE, ws_client_pixel(w, 2, 100));
    // The banner is the one drawn for 150 %, copied to its place pixel for pixel.
    HDC memory = CreateCompatibleDC(nullptr);
    HBITMAP banner_150 = LoadBitmapW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDB_BANNER_150));
    ASSERT_NE(nullptr, banner_150);
    HGDIOBJ previous = SelectObject(memory, banner_150);
    for (int y = 0; y < 80; y += 3)
      for (int x = 0; x < 236; x += 3)
        ASSERT_EQ(GetPixel(memory, x, y), ws_client_pixel(w, 233 + x, 89 + y)) << x << "," << y;
    SelectObject(memory, previous);
    DeleteObject(banner_150);
    DeleteDC(memory);
    // The text in its larger font ends at x 375; the dots start at x 380.
    RedExtent text = red_extent(w, 150, 380, 190, 220);
    ASSERT_GT(text.count, 0);
    EXPECT_LE(text.right, 374);
    EXPECT_GT(red_extent(w, 380, 460, 190, 220).count, 0);
    // The tray shows the icon drawn for 24 pixels.
    EXPECT_EQ(24, drawn_icon_width(ws_tray().icon));
    save_screenshot(w, "status_window_144dpi");
    status_set_code(100);
  });
  EXPECT_EQ(1, run_status_window());
}

// The system tells the window it is now on a screen of another DPI: it takes that screen's
// layout and the place the system suggests.
TEST_F(StatusWindowDpi, AMoveToAnotherScreenTakesItsDpi) {
  status_set_code(50);
  ui_script("wait 40");
  ui_call([] {
    HWND w = status_window();
    EXPECT_EQ(16, drawn_icon_width(ws_tray().icon));
    ws_set_screen_dpi(192);
    RECT suggested = {10, 20, 910, 500};
    SendMessageW(w, WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(10, r.left);
    EXPECT_EQ(20, r.top);
    EXPECT_EQ(900, r.right - r.left);
    EXPECT_EQ(480, r.bottom - r.top);
    EXPECT_EQ(192, status_layout.dpi);
  });
  ui_script("wait 40");
  ui_call([] {
    HWND w = status_window();
    // The line now lies at row 246, two rows thick, from column 136.
    EXPECT_EQ(GREEN, ws_client_pixel(w, 136, 246));
    EXPECT_EQ(GREEN, ws_client_pixel(w, 136, 247));
    EXPECT_EQ(WHITE, ws_client_pixel(w, 136, 248));
    status_set_code(100);
  });
  EXPECT_EQ(1, run_status_window());
}

}  // namespace
