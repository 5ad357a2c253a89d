// The hyperlink label on a plain text control: attach, detach and attaching again, its blue
// painting, the hand cursor while hovered, and opening its address on a click.
#include "hyperlink_label.h"

#include <gtest/gtest.h>

#include "ui_driver.h"
#include "ui_test_support.h"
#include "virtual_clock.h"

namespace {

constexpr COLORREF BLUE = RGB(0, 0, 255);
constexpr COLORREF BLACK = RGB(0, 0, 0);

// A stand-in for a static text control: it paints its text in black on white.
LRESULT CALLBACK plain_text_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    WCHAR text[256];
    GetWindowTextW(window, text, 256);
    DrawTextW(dc, text, -1, &client, DT_SINGLELINE | DT_BOTTOM);
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

int count_colour(HWND window, COLORREF colour, bool near) {
  int n = 0;
  RECT r;
  GetClientRect(window, &r);
  for (int y = 0; y < r.bottom; y++)
    for (int x = 0; x < r.right; x++) {
      COLORREF c = ws_client_pixel(window, x, y);
      if (c == colour) n++;
      else if (near && colour == BLUE && GetBValue(c) > 200 && GetRValue(c) < 150 && GetGValue(c) < 150) n++;
      else if (near && colour == BLACK && GetRValue(c) < 100 && GetGValue(c) < 100 && GetBValue(c) < 100) n++;
    }
  return n;
}

struct HyperlinkLabelTest : ::testing::Test {
  VirtualClock clock{5000};
  HWND parent = nullptr;
  HWND first = nullptr;
  HWND second = nullptr;
  HyperlinkLabel label = {};
  HyperlinkLabel other_label = {};

  void SetUp() override {
    ui_reset();
    WNDCLASSW plain = {};
    plain.lpfnWndProc = plain_text_proc;
    plain.hInstance = GetModuleHandleW(nullptr);
    plain.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    plain.lpszClassName = u"ZkPlainText";
    RegisterClassW(&plain);
    WNDCLASSW frame = plain;
    frame.lpfnWndProc = DefWindowProcW;
    frame.lpszClassName = u"ZkLabelFrame";
    RegisterClassW(&frame);
    parent = CreateWindowExW(0, u"ZkLabelFrame", u"frame", WS_POPUP | WS_VISIBLE, 100, 100, 300, 100, nullptr,
                             nullptr, nullptr, nullptr);
    first = CreateWindowExW(0, u"ZkPlainText", u"许可协议", WS_CHILD | WS_VISIBLE, 10, 10, 80, 20, parent,
                            reinterpret_cast<HMENU>(1017), nullptr, nullptr);
    second = CreateWindowExW(0, u"ZkPlainText", u"泽客", WS_CHILD | WS_VISIBLE, 10, 50, 80, 20, parent,
                             reinterpret_cast<HMENU>(1016), nullptr, nullptr);
    ASSERT_TRUE(parent && first && second);
  }
  void TearDown() override {
    label.detach();
    DestroyWindow(parent);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  // Plays the script on this thread until it has run out.
  void play() {
    ui_call([] { PostQuitMessage(0); });
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    ws_flush_paint();
  }
};

TEST_F(HyperlinkLabelTest, AttachDetachAndAttachAgain) {
  EXPECT_EQ(1, label.attach(first, u"https://licence.example/"));
  EXPECT_EQ(first, label.control);
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(hyperlink_label_proc), GetWindowLongPtrW(first, GWLP_WNDPROC));
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(&label), GetWindowLongPtrW(first, GWLP_USERDATA));
  EXPECT_EQ(reinterpret_cast<WNDPROC>(plain_text_proc), label.previous_proc);
  ASSERT_NE(nullptr, label.url);
  EXPECT_EQ(std::u16string(u"https://licence.example/"), std::u16string(label.url));

  // Attached already: the second attach fails and keeps the first control.
  EXPECT_EQ(0, label.attach(second, u"https://home.example/"));
  EXPECT_EQ(first, label.control);
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(plain_text_proc), GetWindowLongPtrW(second, GWLP_WNDPROC));

  // Detach gives the control back as it was.
  EXPECT_EQ(first, label.detach());
  EXPECT_EQ(nullptr, label.control);
  EXPECT_EQ(nullptr, label.url);
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(plain_text_proc), GetWindowLongPtrW(first, GWLP_WNDPROC));
  EXPECT_EQ(0, GetWindowLongPtrW(first, GWLP_USERDATA));
  EXPECT_EQ(nullptr, label.detach());

  // An empty label attaches again, to another control; a non-window is refused.
  HyperlinkLabel other = {};
  EXPECT_EQ(0, other.attach(reinterpret_cast<HWND>(0x7fff0001), u"x"));
  EXPECT_EQ(nullptr, other.control);
  EXPECT_EQ(1, label.attach(second, nullptr));
  EXPECT_EQ(second, label.control);
  EXPECT_EQ(nullptr, label.url);
}

TEST_F(HyperlinkLabelTest, PaintsBlueWhileAttachedAndPlainAfterwards) {
  ws_flush_paint();
  EXPECT_EQ(0, count_colour(first, BLUE, true));
  EXPECT_GT(count_colour(first, BLACK, true), 0);
  ASSERT_EQ(1, label.attach(first, u"https://licence.example/"));
  // attach invalidates the control, which then paints itself as a label.
  ws_flush_paint();
  int blue = count_colour(first, BLUE, true);
  EXPECT_GT(blue, 0);
  save_screenshot(parent, "hyperlink_label");
  label.detach();
  InvalidateRect(first, nullptr, TRUE);
  ws_flush_paint();
  EXPECT_EQ(0, count_colour(first, BLUE, true));
  EXPECT_GT(count_colour(first, BLACK, true), 0);
}

TEST_F(HyperlinkLabelTest, HandCursorWhileHovered) {
  ASSERT_EQ(1, label.attach(first, u"https://licence.example/"));
  POINT origin = ui_client_origin(first);
  std::string on = std::to_string(origin.x + 20) + "," + std::to_string(origin.y + 10);
  std::string on2 = std::to_string(origin.x + 25) + "," + std::to_string(origin.y + 10);
  std::string off = std::to_string(origin.x + 200) + "," + std::to_string(origin.y + 60);
  ui_script(("move " + on).c_str());
  // The cursor is asked for before the first move sets the hover flag: still the arrow.
  ui_call([&] {
    EXPECT_EQ(1, label.hovering);
    EXPECT_EQ(32512, ws_cursor_shape());
  });
  ui_script(("move " + on2).c_str());
  ui_call([&] { EXPECT_EQ(32649, ws_cursor_shape()); });
  ui_script(("move " + off + "; wait 10").c_str());
  ui_call([&] {
    EXPECT_EQ(0, label.hovering);
    EXPECT_EQ(32512, ws_cursor_shape());
  });
  play();
  EXPECT_EQ(0, ws_script_pending());
}

TEST_F(HyperlinkLabelTest, ReleaseOverTheLabelOpensItsAddress) {
  ASSERT_EQ(1, label.attach(first, u"https://licence.example/"));
  ASSERT_EQ(1, other_label.attach(second, nullptr));
  POINT origin = ui_client_origin(first);
  std::string on = std::to_string(origin.x + 20) + "," + std::to_string(origin.y + 10);
  std::string off = std::to_string(origin.x + 200) + "," + std::to_string(origin.y + 60);
  POINT second_origin = ui_client_origin(second);
  std::string on_second = std::to_string(second_origin.x + 5) + "," + std::to_string(second_origin.y + 5);
  // Pressed on the label and released elsewhere: nothing opens.
  ui_script(("down " + on + "; up " + off + "; wait 10").c_str());
  ui_call([] { EXPECT_EQ(0u, ws_shell_calls().size()); });
  // Released over the label: its address opens, without an owner, shown normally.
  ui_script(("down " + on + "; up " + on + "; wait 10").c_str());
  // A label without an address opens nothing.
  ui_script(("click " + on_second + "; wait 10").c_str());
  play();
  std::vector<WsShellCall> calls = ws_shell_calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(u"https://licence.example/", calls[0].file);
  EXPECT_EQ(nullptr, calls[0].owner);
  EXPECT_EQ(u"", calls[0].verb);
  EXPECT_EQ(SW_SHOWNORMAL, calls[0].show);
  other_label.detach();
}

TEST_F(HyperlinkLabelTest, DestroyTakesTheControlWithIt) {
  ASSERT_EQ(1, label.attach(first, u"https://licence.example/"));
  label.destroy();
  EXPECT_FALSE(IsWindow(first));
  EXPECT_EQ(nullptr, label.control);
  EXPECT_EQ(nullptr, label.url);
  label.destroy();  // empty: nothing happens
  EXPECT_TRUE(IsWindow(second));
}

}  // namespace
