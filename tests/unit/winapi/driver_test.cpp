// The UI driver's script: steps that cannot be read are refused with the reason, waits let
// virtual time pass with the timers running, and steps run in order when the queue is idle.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "ui_driver.h"
#include "virtual_clock.h"

namespace {

// Checks the script driver in two ways: what it queues or refuses when given text, and when its
// steps run beside a live timer. In the timed test, callbacks and script steps take their turn in
// the order they were queued, and nothing moves until the message loop runs. The last callback
// destroys the window, whose WM_DESTROY posts the quit message that ends the loop.
TEST(UiScript, StepsThatCannotBeReadAreRefused) {
  ui_reset();
  struct Case { const char* steps; const char* error; } cases[] = {
      {"jump 3", "unknown step \"jump 3\""},
      {"wait", "missing argument"},
      {"click 12,x", "bad target"},
      {"settext 1011", "missing argument"},
      {"key", "missing argument"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(-1, ws_script(c.steps, &error)) << c.steps;
    EXPECT_NE(std::string::npos, error.find(c.error)) << error;
  }
  // A refused script must leave no step behind.
  EXPECT_EQ(0, ws_script_pending());
  std::string error;
  EXPECT_EQ(0, ws_script("# a comment\nwait 5; click \"安装(&S)\"; move 3,4\nkey ALT+F4", &error)) << error;
  // The steps are wait, click, move and key: the comment line does not count, and the comma in
  // "3,4" does not separate steps. They are never run; ui_reset drops them.
  EXPECT_EQ(4, ws_script_pending());
  ui_reset();
  EXPECT_EQ(0, ws_script_pending());
}

std::vector<uint32_t> ticks;
LRESULT timer_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_TIMER) ticks.push_back(os_tick());
  if (m == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(h, m, w, l);
}

TEST(UiScript, WaitLetsVirtualTimePassWithTimersRunning) {
  ui_reset();
  ticks.clear();
  VirtualClock clock(5000);
  WNDCLASSW wc{};
  wc.lpfnWndProc = timer_proc;
  wc.lpszClassName = u"ZkDriverTimer";
  RegisterClassW(&wc);
  HWND h = CreateWindowExW(0, u"ZkDriverTimer", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  SetTimer(h, 1, 33, nullptr);
  std::vector<uint32_t> at;
  ui_call([&] { at.push_back(clock.now()); });
  ui_script("wait 100");
  ui_call([&] {
    at.push_back(clock.now());
    DestroyWindow(h);
  });
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  ASSERT_EQ(2u, at.size());
  EXPECT_EQ(5000u, at[0]);
  EXPECT_EQ(5100u, at[1]);
  // Ticks fall every 33 ms from 5000. The next would come at 5132, but the window is destroyed at
  // 5100, when the wait ends.
  EXPECT_EQ((std::vector<uint32_t>{5033, 5066, 5099}), ticks);
}

}  // namespace
