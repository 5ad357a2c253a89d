// The update progress dialog of OEM mode: branding, the ticks that follow the StatusBoard,
// its two ends, and the question before quitting.
#include "update_dialog.h"

#include <gtest/gtest.h>

#include "file_commit.h"
#include "launcher_state.h"
#include "resource.h"
#include "session_end.h"
#include "status_animation.h"
#include "status_board.h"
#include "text16.h"
#include "ui_driver.h"
#include "ui_test_support.h"
#include "virtual_clock.h"

namespace {

constexpr UINT PROGRESS_GET_POS = WM_USER + 8;


HWND dialog_window() { return GetActiveWindow(); }

std::u16string item_text(int id) { return ui_text(GetDlgItem(dialog_window(), id)); }

struct UpdateDialog : ::testing::Test {
  VirtualClock clock{30000};
  void SetUp() override {
    ui_reset();
    launcher_state_reset();
    launcher_state.instance = GetModuleHandleW(nullptr);
    text16_copy(launcher_state.oem_name, OEM_NAME_UNITS, u"迅雷看看");
    text16_copy(launcher_state.link_name, LINK_NAME_UNITS, u"海上钢琴师.mkv");
    launcher_state.oem_picture = make_test_picture(120, 40);
    status_reset();
    status_set_text(u"正在启动");
    dot_count = 1;
  }
  void TearDown() override {
    EXPECT_EQ(0, ws_script_pending());
    DeleteObject(static_cast<HBITMAP>(launcher_state.oem_picture));
  }
  static INT_PTR run() {
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_UPDATE), nullptr, update_dialog_proc, 0);
  }
};

TEST_F(UpdateDialog, BrandedAndFollowingTheBoard) {
  status_set_code(30);
  ui_call([] {
    HWND d = dialog_window();
    EXPECT_EQ(u"迅雷看看", ui_text(d));
    EXPECT_EQ(u"海上钢琴师.mkv", item_text(IDC_ITEM_NAME));
    EXPECT_TRUE(IsWindowVisible(d));
  });
  ui_script("wait 40");
  ui_call([] {
    EXPECT_EQ(u"正在启动", item_text(IDC_STATUS_TEXT));
    EXPECT_EQ(u".", item_text(IDC_STATUS_DOTS));
    EXPECT_EQ(30, SendDlgItemMessageW(dialog_window(), IDC_PROGRESS, PROGRESS_GET_POS, 0, 0));
    status_set_text(u"正在更新 42%");
    status_set_code(42);
  });
  ui_script("wait 140");
  ui_call([] {
    EXPECT_EQ(u"正在更新 42%", item_text(IDC_STATUS_TEXT));
    EXPECT_EQ(u"..", item_text(IDC_STATUS_DOTS));
    EXPECT_EQ(42, SendDlgItemMessageW(dialog_window(), IDC_PROGRESS, PROGRESS_GET_POS, 0, 0));
    save_screenshot(dialog_window(), "update_dialog");
    status_set_code(100);
  });
  EXPECT_EQ(0, run());
  EXPECT_EQ(0, ws_message_boxes().size());
}

TEST_F(UpdateDialog, Code150DisablesCancelSetsTheBarAndEndsInTheSameTick) {
  status_set_code(20);
  ui_script("wait 40");
  ui_call([&] {
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog_window(), IDC_CANCEL)));
    status_set_code(150);
  });
  // The dialog's end comes with the tick: watch the bar and the button as it goes.
  DestroySnapshot snapshot;
  ui_call([&] { snapshot.watch_dialog(dialog_window(), IDC_PROGRESS, IDC_CANCEL); });
  uint32_t set_at = 0;
  ui_call([&] { set_at = clock.now(); });
  EXPECT_EQ(0, run());
  ASSERT_TRUE(snapshot.taken);
  EXPECT_EQ(100, snapshot.progress);
  EXPECT_FALSE(snapshot.button_enabled);
  EXPECT_LE(clock.now() - set_at, 33u);
}

TEST_F(UpdateDialog, NegativeCodeEndsWithOneAfterOneLastUpdate) {
  status_set_code(60);
  DestroySnapshot snapshot;
  ui_script("wait 40");
  ui_call([&] {
    snapshot.watch_dialog(dialog_window(), IDC_PROGRESS, IDC_CANCEL);
    status_set_text(u"登录失败");
    status_set_code(-1);
  });
  EXPECT_EQ(1, run());
  ASSERT_TRUE(snapshot.taken);
  EXPECT_EQ(u"登录失败", snapshot.status_text);
  EXPECT_EQ(0, snapshot.progress);   // PBM_SETPOS -1 is held at the bottom of the range
}

TEST_F(UpdateDialog, CancelThenNoKeepsRunningAndEscapeDoesNothing) {
  status_set_code(10);
  ui_script("wait 40; click 1168; answer no; wait 40; key ESCAPE; wait 40; close; answer no; wait 40");
  ui_call([] {
    HWND d = dialog_window();
    EXPECT_TRUE(IsWindowVisible(d));
    std::vector<WsMessageBox> boxes = ws_message_boxes();
    ASSERT_EQ(2u, boxes.size());
    for (const WsMessageBox& b : boxes) {
      EXPECT_EQ(d, b.owner);
      EXPECT_EQ(u"是否退出？", b.text);
      EXPECT_EQ(u"确认", b.caption);
      EXPECT_EQ((UINT)(MB_YESNO | MB_DEFBUTTON2), b.type);
      EXPECT_EQ(IDNO, b.answer);
    }
    status_set_text(u"继续");
    status_set_code(55);
  });
  ui_script("wait 40");
  ui_call([] {
    EXPECT_EQ(u"继续", item_text(IDC_STATUS_TEXT));
    status_set_code(100);
  });
  EXPECT_EQ(0, run());
}

TEST_F(UpdateDialog, CancelThenYesEndsTheProcessWithCode2) {
  EXPECT_EXIT(
      {
        status_set_code(10);
        ui_script("wait 40; click 1168; answer yes; wait 1000");
        run_update_dialog();
        std::exit(0);
      },
      ::testing::ExitedWithCode(2), "");
}

TEST_F(UpdateDialog, HiddenWithShowFlag0) {
  launcher_state.show_flag = 0;
  status_set_code(100);
  HWND dialog = nullptr;
  bool visible = true;
  ui_call([&] {
    dialog = ui_find_window(u"迅雷看看");
    visible = IsWindowVisible(dialog);
  });
  EXPECT_EQ(1, run_update_dialog());
  EXPECT_NE(nullptr, dialog);
  EXPECT_FALSE(visible);
}

}  // namespace

// In OEM mode the dialog holds the end of the session for a commit in progress, as the
// status window does, and its answer lets the session end.
TEST_F(UpdateDialog, TheEndOfTheSessionIsHeldForACommitInProgress) {
  file_commit_reset();
  status_set_code(40);
  int ended = -1;
  uint32_t asked = 0, answered = 0;
  ui_script("wait 40");
  ui_call([&] {
    file_commit_begin();
    asked = clock.now();
    ended = ws_end_session(ENDSESSION_LOGOFF);
    answered = clock.now();
    file_commit_end();
    status_set_code(100);
  });
  EXPECT_EQ(0, run());
  EXPECT_EQ(1, ended);
  EXPECT_EQ(SESSION_HOLD_MS + SESSION_END_WAIT_MS, answered - asked);
  ASSERT_EQ(1u, ws_shutdown_holds().size());
  EXPECT_TRUE(ws_shutdown_holds()[0].released);
  file_commit_reset();
}
