// What the system says to the status window beside the user: the end of the session while
// the update commits a file (held with a reason, then let go), an end that is called off,
// and the taskbar starting again (the tray icon comes back). All in virtual time.
#include <gtest/gtest.h>

#include "file_commit.h"
#include "launcher_state.h"
#include "session_end.h"
#include "status_animation.h"
#include "status_board.h"
#include "status_window.h"
#include "ui_driver.h"
#include "virtual_clock.h"

namespace {

constexpr uint32_t START = 30000;

HWND status_window() { return static_cast<HWND>(status_hwnd.load()); }

struct SessionEnd : ::testing::Test {
  VirtualClock clock{START};
  void SetUp() override {
    ui_reset();
    launcher_state_reset();
    launcher_state.instance = GetModuleHandleW(nullptr);
    status_reset();
    status_set_text(u"正在更新 1/3");
    status_set_code(40);
    dot_count = 1;
    tick_count = 0;
    file_commit_reset();
  }
  void TearDown() override {
    clock.after_sleep(nullptr);
    file_commit_reset();
    EXPECT_EQ(0, ws_script_pending());
  }
  static void finish() {
    ui_call([] { status_set_code(100); });
  }
};

// A window of another program that refuses to let the session end.
LRESULT CALLBACK refusing_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_QUERYENDSESSION) return FALSE;
  return DefWindowProcW(window, message, wparam, lparam);
}

} // namespace

// The commit takes 1.3 s more: the end is held with a reason until it is through, and no
// further commit may start; the session then ends.
TEST_F(SessionEnd, ACommitInProgressHoldsTheEndUntilItIsThrough) {
  uint32_t asked = 0, answered = 0;
  int ended = -1;
  ui_script("wait 100");
  ui_call([&] {
    file_commit_begin();
    asked = clock.now();
    clock.after_sleep([&](uint32_t now) {
      if (now - asked >= 1300) file_commit_end();
    });
    ended = ws_end_session(ENDSESSION_LOGOFF);
    answered = clock.now();
    clock.after_sleep(nullptr);
  });
  finish();
  EXPECT_EQ(1, run_status_window());
  EXPECT_EQ(1, ended);
  EXPECT_GE(answered - asked, 1300u);
  EXPECT_LT(answered - asked, 1300u + 100u);
  std::vector<WsShutdownHold> holds = ws_shutdown_holds();
  ASSERT_EQ(1u, holds.size());
  EXPECT_EQ(u"泽客正在写入更新文件，请稍候", holds[0].reason);
  EXPECT_TRUE(holds[0].released);
  EXPECT_TRUE(file_commit_should_stop());
}

// A commit that does not finish is held only briefly: SESSION_HOLD_MS at the question,
// SESSION_END_WAIT_MS at the end, and it is told to stop (its file stays as it was).
TEST_F(SessionEnd, ACommitThatDoesNotFinishIsHeldOnlyBriefly) {
  uint32_t asked = 0, answered = 0;
  ui_script("wait 100");
  ui_call([&] {
    file_commit_begin();
    asked = clock.now();
    EXPECT_EQ(1, ws_end_session(ENDSESSION_LOGOFF));
    answered = clock.now();
    EXPECT_TRUE(file_commit_should_stop());
    file_commit_end();
  });
  finish();
  EXPECT_EQ(1, run_status_window());
  EXPECT_EQ(SESSION_HOLD_MS + SESSION_END_WAIT_MS, answered - asked);
  EXPECT_EQ(1u, ws_shutdown_holds().size());
}

// Without a commit the end is neither held nor given a reason; called off by another
// program, the update may commit again.
TEST_F(SessionEnd, AnEndCalledOffLetsTheUpdateGoOn) {
  WNDCLASSW refusing = {};
  refusing.lpfnWndProc = refusing_proc;
  refusing.hInstance = GetModuleHandleW(nullptr);
  refusing.lpszClassName = TEXT("ZelkTestRefusing");
  RegisterClassW(&refusing);
  HWND other = nullptr;
  uint32_t asked = 0, answered = 0;
  ui_script("wait 100");
  ui_call([&] {
    other = CreateWindowExW(0, TEXT("ZelkTestRefusing"), TEXT("other"), WS_POPUP, 0, 0, 10, 10, nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
    asked = clock.now();
    EXPECT_EQ(0, ws_end_session(ENDSESSION_LOGOFF));
    answered = clock.now();
    EXPECT_FALSE(file_commit_should_stop());
    DestroyWindow(other);
  });
  finish();
  EXPECT_EQ(1, run_status_window());
  EXPECT_EQ(0u, answered - asked);
  EXPECT_TRUE(ws_shutdown_holds().empty());
}

// Explorer restarts: the old taskbar took the icon along, and the status window adds it
// again, so a hidden window can still be shown from the tray.
TEST_F(SessionEnd, TheTrayIconComesBackWhenTheTaskbarStartsAgain) {
  ui_script("key ESCAPE; wait 50");
  ui_call([] {
    ASSERT_TRUE(ws_tray().present);
    ws_restart_taskbar();
    EXPECT_FALSE(ws_tray().present);
  });
  ui_script("wait 50");
  ui_call([] {
    WsTrayState tray = ws_tray();
    ASSERT_TRUE(tray.present);
    EXPECT_EQ(status_window(), tray.hwnd);
    EXPECT_EQ(u"泽客启动", tray.tip);
    EXPECT_EQ((UINT)WM_TRAY_NOTIFY, tray.callback);
    EXPECT_FALSE(IsWindowVisible(status_window()));
  });
  ui_script("tray dblclick; wait 50");
  ui_call([] { EXPECT_TRUE(IsWindowVisible(status_window())); });
  finish();
  EXPECT_EQ(1, run_status_window());
  EXPECT_FALSE(ws_tray().present);
}

TEST(RegisteredMessages, OneNumberPerNameWhateverItsCase) {
  UINT a = RegisterWindowMessageW(TEXT("TaskbarCreated"));
  EXPECT_GE(a, 0xC000u);
  EXPECT_EQ(a, RegisterWindowMessageW(TEXT("taskbarcreated")));
  EXPECT_NE(a, RegisterWindowMessageW(TEXT("SomethingElse")));
  EXPECT_EQ(0u, RegisterWindowMessageW(TEXT("")));
}
