// The installation dialogs: what they show from LauncherState, how the choices turn into
// the options appended for the engine, and the question before quitting.
#include "install_dialogs.h"

#include <gtest/gtest.h>

#include "command_line.h"
#include "hyperlink_label.h"
#include "launcher_state.h"
#include "resource.h"
#include "text16.h"
#include "ui_driver.h"
#include "ui_test_support.h"
#include "virtual_clock.h"

namespace {

std::string utf8(const wchar16* text) {
  char out[4096];
  text16_to_utf8(out, sizeof out, text);
  return out;
}

// Relies on the dialog being the active window, so this and the two helpers below work only inside
// a ui_call that runs while the dialog is open.
HWND dialog_window() { return GetActiveWindow(); }
HWND item(int id) { return GetDlgItem(dialog_window(), id); }
bool checked(int id) { return IsDlgButtonChecked(dialog_window(), id) == BST_CHECKED; }

const char16_t QUIT_QUESTION[] =
    u"安装尚未完成。如果您现在退出，程序将无法正确安装。\n您可以稍候重新运行此程序以完成安装。\n\n退出安装？";


// The run functions return only when their dialog has closed. Each test therefore queues its
// script steps and ui_call checks first, and they are played in that order while the dialog is up.
// A step queued after the run would come too late.
struct InstallDialogs : ::testing::Test {
  VirtualClock clock{40000};
  void SetUp() override {
    ui_reset();
    // launcher_state is a global shared by all the tests here, so each one starts from a reset
    // copy.
    launcher_state_reset();
    launcher_state.instance = GetModuleHandleW(nullptr);
  }
  void TearDown() override {
    // A step left over means that the dialog closed before its script had finished. Both links
    // must also have let go of their controls by then, since the controls are gone with the
    // dialog.
    EXPECT_EQ(0, ws_script_pending());
    EXPECT_EQ(nullptr, home_link.control);
    EXPECT_EQ(nullptr, licence_link.control);
    // The brush and the picture stay in launcher_state after the dialog closes, so they are
    // deleted here, before the next reset drops the handles.
    if (launcher_state.dialog_brush) DeleteObject(static_cast<HBRUSH>(launcher_state.dialog_brush));
    if (launcher_state.oem_picture) DeleteObject(static_cast<HBITMAP>(launcher_state.oem_picture));
  }
  void oem_state() {
    text16_copy(launcher_state.oem_name, OEM_NAME_UNITS, u"迅雷看看");
    text16_copy(launcher_state.link_name, LINK_NAME_UNITS, u"海上钢琴师.mkv");
    text16_copy(launcher_state.download_path, PATH_UNITS, u"D:\\我的下载\\海上钢琴师.mkv");
    launcher_state.oem_picture = make_test_picture(200, 50);
  }
  static std::string appended(bool oem) {
    // The options are appended to what is already there, so the line is emptied first to leave
    // only the new ones.
    launcher_state.command_line[0] = 0;
    append_engine_options(&launcher_state, oem);
    return utf8(launcher_state.command_line);
  }
};

TEST_F(InstallDialogs, PlainDialogWithItsDefaults) {
  ui_call([] {
    HWND d = dialog_window();
    EXPECT_EQ(u"安装", ui_text(d));
    EXPECT_TRUE(checked(IDC_SHORTCUT));
    EXPECT_TRUE(checked(IDC_AUTOSTART));
    EXPECT_EQ(item(IDC_HOME_LINK), home_link.control);
    EXPECT_EQ(item(IDC_LICENCE_LINK), licence_link.control);
    // White behind the texts, check boxes and group box: a corner of the dialog and a free
    // place inside the group box (dialog units 200, 75).
    EXPECT_EQ(WHITE, ws_client_pixel(d, 2, 2));
    RECT inside = {200, 75, 201, 76};
    // Turns dialog units into pixels, so the point stays inside the group box whatever the dialog
    // font is.
    MapDialogRect(d, &inside);
    EXPECT_EQ(WHITE, ws_client_pixel(d, inside.left, inside.top));
    save_screenshot(d, "plain_install_dialog");
  });
  ui_script("click 1");
  run_plain_install_dialog();
  EXPECT_EQ(1, launcher_state.want_shortcut);
  EXPECT_EQ(1, launcher_state.want_autostart);
  EXPECT_NE(nullptr, launcher_state.dialog_brush);
  EXPECT_EQ(" -shortcut 1 -autostart 1", appended(false));
}

TEST_F(InstallDialogs, PlainDialogClearedChoices) {
  // 1009 is the shortcut box and 1010 the autostart box. Both start checked, so one click clears
  // each.
  ui_script("click 1009; click 1010; click 1");
  run_plain_install_dialog();
  EXPECT_EQ(0, launcher_state.want_shortcut);
  EXPECT_EQ(0, launcher_state.want_autostart);
  EXPECT_EQ(" -shortcut 0 -autostart 0", appended(false));
}

TEST_F(InstallDialogs, PlainDialogAsksBeforeQuittingAndNoKeepsIt) {
  // The quit button, Escape (command 2) and the close command all ask the same question.
  ui_script("click 1010; click 2; answer no; key ESCAPE; answer no; key ALT+F4; answer no; wait 10");
  ui_call([] {
    std::vector<WsMessageBox> boxes = ws_message_boxes();
    ASSERT_EQ(3u, boxes.size());
    for (const WsMessageBox& b : boxes) {
      EXPECT_EQ(dialog_window(), b.owner);
      EXPECT_EQ(u"退出安装", b.caption);
      EXPECT_EQ(QUIT_QUESTION, b.text);
      // The second button is the default, so pressing Enter on the question means No and keeps the
      // installation going.
      EXPECT_EQ((UINT)(MB_YESNO | MB_DEFBUTTON2), b.type);
    }
    // The autostart box was cleared before the three questions. It must still be clear, and the
    // other still checked, after each No.
    EXPECT_TRUE(checked(IDC_SHORTCUT));
    EXPECT_FALSE(checked(IDC_AUTOSTART));
  });
  ui_script("click 1");
  run_plain_install_dialog();
  EXPECT_EQ(1, launcher_state.want_shortcut);
  EXPECT_EQ(0, launcher_state.want_autostart);
}

TEST_F(InstallDialogs, QuittingWithYesEndsTheProcessWithCode2) {
  // The statement runs in a child process, so ending it leaves the test program alive. The
  // std::exit(0) is reached only if the dialog returns, and the check then fails because code 2 is
  // expected.
  EXPECT_EXIT(
      {
        ui_script("click 2; answer yes");
        run_plain_install_dialog();
        std::exit(0);
      },
      ::testing::ExitedWithCode(2), "");
  EXPECT_EXIT(
      {
        oem_state();
        ui_script("click 1168; answer yes");
        run_oem_install_dialog();
        std::exit(0);
      },
      ::testing::ExitedWithCode(2), "");
}

TEST_F(InstallDialogs, OemDialogWithItsDefaults) {
  oem_state();
  ui_call([] {
    HWND d = dialog_window();
    EXPECT_EQ(u"安装", ui_text(d));
    EXPECT_EQ(u"迅雷看看", ui_text(item(IDC_ITEM_NAME)));
    EXPECT_EQ(u"D:\\我的下载\\海上钢琴师.mkv", ui_text(item(IDC_DOWNLOAD_PATH)));
    EXPECT_TRUE(checked(IDC_SHORTCUT));
    EXPECT_TRUE(checked(IDC_AUTOSTART));
    EXPECT_FALSE(IsWindowVisible(item(IDC_ONLY_THIS)));
    EXPECT_TRUE(IsWindowVisible(item(IDC_SCAN_NOTICE)));
    EXPECT_EQ(item(IDC_HOME_LINK), home_link.control);
    EXPECT_EQ(item(IDC_LICENCE_LINK), licence_link.control);
    save_screenshot(d, "oem_install_dialog");
  });
  // Escape gives command 2, which this dialog does not have: nothing happens.
  ui_script("key ESCAPE; wait 10");
  ui_call([] { EXPECT_EQ(0u, ws_message_boxes().size()); });
  ui_script("click 1013");
  run_oem_install_dialog();
  // Unlike the plain dialog, this one leaves no background brush in launcher_state.
  EXPECT_EQ(nullptr, launcher_state.dialog_brush);
  std::string options = appended(true);
  EXPECT_EQ(0u, options.find(" -fullpath "));
  EXPECT_NE(std::string::npos, options.find(" -shortcut 1 -autostart 1"));
  // The option is absent when the choice of only this download was not offered.
  EXPECT_EQ(std::string::npos, options.find("-autounin"));
}

TEST_F(InstallDialogs, OemDialogOffersOnlyThisDownloadAndHidesTheNotice) {
  oem_state();
  launcher_state.offer_only_this = 1;
  launcher_state.show_scan_notice = 0;
  ui_call([] {
    EXPECT_TRUE(IsWindowVisible(item(IDC_ONLY_THIS)));
    EXPECT_FALSE(checked(IDC_ONLY_THIS));
    EXPECT_FALSE(IsWindowVisible(item(IDC_SCAN_NOTICE)));
  });
  // The path is typed over in its field, not chosen by browsing. It must reach launcher_state when
  // 1013, the install button, is clicked.
  ui_script("click 1014; click 1009; settext 1011 \"E:\\other\\file.mkv\"; click 1013");
  run_oem_install_dialog();
  EXPECT_EQ(1, launcher_state.only_this_download);
  EXPECT_EQ(0, launcher_state.want_shortcut);
  EXPECT_EQ("E:\\other\\file.mkv", utf8(launcher_state.download_path));
  std::string options = appended(true);
  EXPECT_NE(std::string::npos, options.find(" -shortcut 0 -autostart 1 -autounin 1"));
}

TEST_F(InstallDialogs, OemDialogBrowsesForTheFile) {
  oem_state();
  ui_script("click 1012; save \"F:\\电影\\钢琴师.mkv\"; wait 10");
  ui_call([] {
    EXPECT_EQ(u"F:\\电影\\钢琴师.mkv", ui_text(item(IDC_DOWNLOAD_PATH)));
    EXPECT_TRUE(IsWindowEnabled(dialog_window()));
  });
  // Cancelling must leave the path chosen the first time.
  ui_script("click 1012; save cancel; wait 10");
  ui_call([] { EXPECT_EQ(u"F:\\电影\\钢琴师.mkv", ui_text(item(IDC_DOWNLOAD_PATH))); });
  ui_script("close; answer no; wait 10; click 1013");
  run_oem_install_dialog();
  EXPECT_EQ("F:\\电影\\钢琴师.mkv", utf8(launcher_state.download_path));
  std::vector<WsSaveDialog> saves = ws_save_dialogs();
  ASSERT_EQ(2u, saves.size());
  // The save dialog starts from the bare file name, without the folder of the proposed path.
  EXPECT_EQ(u"海上钢琴师.mkv", saves[0].initial);
  EXPECT_EQ((DWORD)(OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT), saves[0].flags);
  // The dialog is disabled while the save dialog is open. The check above that it is enabled again
  // covers the return.
  EXPECT_TRUE(saves[0].owner_disabled);
  EXPECT_TRUE(saves[0].accepted);
  EXPECT_FALSE(saves[1].accepted);
  // The caption's close button asked the quit question.
  ASSERT_EQ(1u, ws_message_boxes().size());
  EXPECT_EQ(u"退出安装", ws_message_boxes()[0].caption);
}

TEST_F(InstallDialogs, BackgroundRunShowsTheDialogHidden) {
  launcher_state.show_flag = 0;
  HWND dialog = nullptr;
  // Starts as true, so the check below fails if the queued function never ran.
  bool visible = true;
  ui_call([&] {
    // Looked up by its title, because a hidden dialog cannot be counted on to be the active
    // window.
    dialog = ui_find_window(u"安装");
    visible = IsWindowVisible(dialog);
    // A hidden button cannot be clicked, so the command is posted directly. The high word of the
    // parameter is 0, which is BN_CLICKED, so the dialog sees an ordinary click on the install
    // button.
    PostMessageW(dialog, WM_COMMAND, IDC_INSTALL, 0);
  });
  run_plain_install_dialog();
  EXPECT_NE(nullptr, dialog);
  EXPECT_FALSE(visible);
}

}  // namespace
