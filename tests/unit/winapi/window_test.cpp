// Windows and their messages: the order of creation, painting, destruction and quit;
// SendMessageW from another thread; timers in virtual time; subclassing through the
// window longs.
#include <gtest/gtest.h>
#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include "ui_driver.h"
#include "virtual_clock.h"

namespace {

std::vector<std::string> seen;

const char* name_of(UINT m) {
  switch (m) {
    case WM_NCCREATE: return "NCCREATE";
    case WM_CREATE: return "CREATE";
    case WM_PAINT: return "PAINT";
    case WM_DESTROY: return "DESTROY";
    case WM_NCDESTROY: return "NCDESTROY";
    case WM_TIMER: return "TIMER";
    case WM_CLOSE: return "CLOSE";
    case WM_USER + 7: return "USER7";
  }
  return nullptr;
}

LRESULT recording_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (const char* n = name_of(m)) seen.push_back(n);
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    BeginPaint(h, &ps);
    EndPaint(h, &ps);
    return 0;
  }
  if (m == WM_DESTROY) {
    PostQuitMessage(7);
    return 0;
  }
  if (m == WM_USER + 7) return (LRESULT)w * 2;
  return DefWindowProcW(h, m, w, l);
}

void register_class(const char16_t* name, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

struct Windows : ::testing::Test {
  void SetUp() override {
    ui_reset();
    seen.clear();
    register_class(u"ZkRecord", recording_proc);
  }
};

TEST_F(Windows, CreatePaintDestroyQuitInOrder) {
  HWND h = CreateWindowExW(0, u"ZkRecord", u"t", WS_POPUP | WS_VISIBLE, 0, 0, 50, 40, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(h);
  EXPECT_EQ((std::vector<std::string>{"NCCREATE", "CREATE"}), seen);
  PostMessageW(h, WM_CLOSE, 0, 0);
  MSG msg;
  int loops = 0;
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    ASSERT_LT(++loops, 100);
  }
  EXPECT_EQ(7, (int)msg.wParam);
  // The posted close comes before the paint; WM_QUIT ends the loop after the destruction.
  EXPECT_EQ((std::vector<std::string>{"NCCREATE", "CREATE", "CLOSE", "DESTROY", "NCDESTROY"}), seen);
  EXPECT_FALSE(IsWindow(h));
}

TEST_F(Windows, PaintComesWhenTheQueueIsOtherwiseEmpty) {
  HWND h = CreateWindowExW(0, u"ZkRecord", u"t", WS_POPUP | WS_VISIBLE, 0, 0, 50, 40, nullptr,
                           nullptr, nullptr, nullptr);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(WM_PAINT, msg.message);
  DispatchMessageW(&msg);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // validated by BeginPaint
  InvalidateRect(h, nullptr, TRUE);
  PostMessageW(h, WM_USER + 7, 1, 0);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(WM_USER + 7, msg.message);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(WM_PAINT, msg.message);
  DispatchMessageW(&msg);
  DestroyWindow(h);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(WM_QUIT, msg.message);
}

TEST_F(Windows, SendFromAnotherThreadWaitsForTheOwner) {
  HWND h = CreateWindowExW(0, u"ZkRecord", u"t", WS_POPUP, 0, 0, 50, 40, nullptr, nullptr, nullptr,
                           nullptr);
  std::atomic<LRESULT> result{0};
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    result = SendMessageW(h, WM_USER + 7, 21, 0);
    returned = true;
    EXPECT_EQ(0, SendMessageW(nullptr, WM_USER + 7, 1, 0));  // no window, no effect
    SendMessageW(h, WM_CLOSE, 0, 0);                          // destroys it on its thread
  });
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(42, result);
  EXPECT_FALSE(IsWindow(h));
  // The sent messages were handled on this thread, in the order sent.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ("USER7", seen[2]);
  EXPECT_EQ("CLOSE", seen[3]);
}

TEST_F(Windows, TimersRunInVirtualTime) {
  VirtualClock clock(1000);
  HWND h = CreateWindowExW(0, u"ZkRecord", u"t", WS_POPUP, 0, 0, 50, 40, nullptr, nullptr, nullptr,
                           nullptr);
  SetTimer(h, 0, 33, nullptr);
  std::vector<uint32_t> ticks;
  MSG msg;
  while (ticks.size() < 5 && GetMessageW(&msg, nullptr, 0, 0)) {
    if (msg.message == WM_TIMER) {
      EXPECT_EQ(0u, msg.wParam);
      ticks.push_back(clock.now());
    }
    DispatchMessageW(&msg);
  }
  EXPECT_EQ((std::vector<uint32_t>{1033, 1066, 1099, 1132, 1165}), ticks);
  EXPECT_TRUE(KillTimer(h, 0));
  EXPECT_FALSE(KillTimer(h, 0));
  DestroyWindow(h);
  while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  EXPECT_EQ(1165u, clock.now());  // no timer left: no time passed waiting for the quit
}

WNDPROC previous = nullptr;
int subclass_calls = 0;
LRESULT subclass_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER + 7) {
    subclass_calls++;
    return CallWindowProcW(previous, h, m, w + 1, l);
  }
  return CallWindowProcW(previous, h, m, w, l);
}

TEST_F(Windows, SubclassingThroughWindowLongs) {
  HWND h = CreateWindowExW(0, u"ZkRecord", u"t", WS_POPUP, 0, 0, 50, 40, nullptr, nullptr, nullptr,
                           nullptr);
  previous = (WNDPROC)SetWindowLongPtrW(h, GWL_WNDPROC, (LONG_PTR)subclass_proc);
  EXPECT_EQ((WNDPROC)recording_proc, previous);
  EXPECT_EQ(8, SendMessageW(h, WM_USER + 7, 3, 0));
  EXPECT_EQ(1, subclass_calls);
  int object = 0;
  SetLastError(0);
  EXPECT_EQ(0, SetWindowLongPtrW(h, GWL_USERDATA, (LONG_PTR)&object));
  EXPECT_EQ(0u, GetLastError());
  EXPECT_EQ((LONG_PTR)&object, GetWindowLongPtrW(h, GWL_USERDATA));
  // A narrow SetWindowLongW keeps a whole pointer on this platform.
  EXPECT_EQ((LONG)(LONG_PTR)&object, SetWindowLongW(h, GWL_USERDATA, (LONG)(LONG_PTR)&object));
  EXPECT_EQ((LONG_PTR)&object, GetWindowLongPtrW(h, GWL_USERDATA));
  // Restoring the previous procedure undoes the subclassing.
  EXPECT_EQ((LONG_PTR)subclass_proc, SetWindowLongPtrW(h, GWL_WNDPROC, (LONG_PTR)previous));
  EXPECT_EQ(6, SendMessageW(h, WM_USER + 7, 3, 0));
  EXPECT_EQ(1, subclass_calls);
  DestroyWindow(h);
  // Writing a long of a dead window fails and says why.
  SetLastError(0);
  EXPECT_EQ(0, SetWindowLongW(h, GWL_USERDATA, 1));
  EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
}

TEST_F(Windows, ScreenSizeIsSettableAndVisibilityFollowsShowWindow) {
  ws_set_screen_size(300, 200);
  EXPECT_EQ(300, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(200, GetSystemMetrics(SM_CYSCREEN));
  HWND h = CreateWindowExW(0, u"ZkRecord", u"泽客", WS_POPUP | WS_VISIBLE, (300 - 450) / 2, 0, 450,
                           240, nullptr, nullptr, nullptr, nullptr);
  RECT r;
  GetWindowRect(h, &r);
  EXPECT_EQ(-75, r.left);
  EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_EQ(h, GetForegroundWindow());
  EXPECT_TRUE(ShowWindow(h, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(h));
  EXPECT_FALSE(ShowWindow(h, SW_SHOW));
  EXPECT_EQ(u"泽客", ui_text(h));
  DestroyWindow(h);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
}

}  // namespace
