// Input as the UI driver plays it: keys (Escape, F1 as WM_HELP, Alt+F4 as the close
// command), minimizing, mouse moves with WM_SETCURSOR first and leave notices, the tray
// icon's callbacks, popup menu choices, save-dialog answers and opened addresses.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "ui_driver.h"

namespace {

// Plays driver input into a top-level window and its child, whose procedures write to one shared
// log, so the order of messages across both can be compared. Tests that replay input queue their
// steps and then call run, which queues the window's destruction behind them; WM_DESTROY then ends
// the message loop. Tray, menu, save-dialog and shell activity is read back from the records the
// driver keeps.
std::vector<std::string> log;
HWND child = nullptr;

LRESULT top_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_KEYDOWN: log.push_back("KEYDOWN " + std::to_string(w)); return 0;
    case WM_HELP: log.push_back("HELP"); return 0;
    // Passed on to DefWindowProcW, WM_CLOSE would destroy the window and end the loop before later
    // steps had run.
    case WM_CLOSE: log.push_back("CLOSE"); return 0;  // the close command does nothing
    case WM_SIZE:
      // WM_SIZE also arrives for other size changes, so only minimizing is logged.
      if (w == SIZE_MINIMIZED) log.push_back("MINIMIZED");
      return 0;
    case WM_COMMAND: log.push_back("COMMAND " + std::to_string(LOWORD(w))); return 0;
    case WM_USER + 3: log.push_back("TRAY " + std::to_string(l)); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

LRESULT child_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_SETCURSOR: log.push_back("SETCURSOR"); return TRUE;
    case WM_MOUSEMOVE: {
      log.push_back("MOUSEMOVE " + std::to_string(GET_X_LPARAM(l)) + "," + std::to_string(GET_Y_LPARAM(l)));
      // A leave request is used up by one WM_MOUSELEAVE, so each move asks again.
      TRACKMOUSEEVENT t{16, TME_LEAVE, h, 0};
      TrackMouseEvent(&t);
      return 0;
    }
    case WM_MOUSELEAVE: log.push_back("MOUSELEAVE"); return 0;
    case WM_LBUTTONUP: log.push_back("LBUTTONUP"); return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

struct Input : ::testing::Test {
  HWND top = nullptr;
  void SetUp() override {
    ui_reset();
    log.clear();
    WNDCLASSW wc{};
    wc.lpfnWndProc = top_proc;
    wc.lpszClassName = u"ZkInputTop";
    RegisterClassW(&wc);
    wc.lpfnWndProc = child_proc;
    wc.lpszClassName = u"ZkInputChild";
    RegisterClassW(&wc);
    top = CreateWindowExW(0, u"ZkInputTop", u"top", WS_POPUP | WS_VISIBLE | WS_SYSMENU, 100, 100, 200,
                          100, nullptr, nullptr, nullptr, nullptr);
    // The child's corner is at (110, 120) on the screen, the parent's 100, 100 plus 10, 20. For a
    // child window the menu argument holds its id, here 5.
    child = CreateWindowExW(0, u"ZkInputChild", u"", WS_CHILD | WS_VISIBLE, 10, 20, 50, 20, top,
                            (HMENU)5, nullptr, nullptr);
  }
  // Runs what has been queued and then destroys the top window. The final check shows that the
  // loop did not end with steps still waiting.
  void run() {
    ui_call([this] { DestroyWindow(top); });
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    EXPECT_EQ(0, ws_script_pending());
  }
};

TEST_F(Input, KeysHelpCloseCommandAndMinimize) {
  ui_script("key ESCAPE; key F1; key ALT+F4; minimize");
  run();
  // 27 and 112 are the key codes of Escape and F1. F1 logs its key and then the help request;
  // Alt+F4 logs no WM_KEYDOWN because keys held with Alt arrive as system keys.
  EXPECT_EQ((std::vector<std::string>{"KEYDOWN 27", "KEYDOWN 112", "HELP", "CLOSE", "MINIMIZED"}), log);
}

TEST_F(Input, MouseMoveAsksForTheCursorFirstAndLeavingIsNoticed) {
  // A button step moves the mouse onto its target first.
  ui_script("move 130,135; move 131,135; move 20,20; up 131,135");
  run();
  // Screen (130, 135) less the child's corner (110, 120) gives 20,15. The move to (20, 20) is
  // outside both windows, so it logs only the leave. The button step adds its own move, and the
  // cursor is asked for once more before the release.
  EXPECT_EQ((std::vector<std::string>{"SETCURSOR", "MOUSEMOVE 20,15", "SETCURSOR", "MOUSEMOVE 21,15",
                                      "MOUSELEAVE", "SETCURSOR", "MOUSEMOVE 21,15", "SETCURSOR",
                                      "LBUTTONUP"}),
            log);
}

TEST_F(Input, TrayCallbacksAndMenuChoices) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = 936;
  nid.hWnd = top;
  nid.uFlags = NIF_MESSAGE | NIF_TIP;
  nid.uCallbackMessage = WM_USER + 3;
  lstrcpynW(nid.szTip, u"泽客启动", 128);
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
  WsTrayState tray = ws_tray();
  EXPECT_TRUE(tray.present);
  EXPECT_EQ(u"泽客启动", tray.tip);
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 11, u"隐藏");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING | MF_GRAYED, 12, u"灰");
  ui_script("tray dblclick");
  // The three menus open inside one callback and take their answers from the menu steps queued
  // behind it.
  ui_call([&] {
    TrackPopupMenu(menu, 0, 1, 2, 0, top, nullptr);  // the script chooses "隐藏"
    TrackPopupMenu(menu, 0, 1, 2, 0, top, nullptr);  // a greyed item cannot be chosen
    TrackPopupMenu(menu, 0, 1, 2, 0, top, nullptr);  // no answer: dismissed
  });
  ui_script("menu \"隐藏\"; menu 12");
  run();
  // 513, 514, 515 and 514 are left button down, up, double click and up. Only the first menu sends
  // a command.
  EXPECT_EQ((std::vector<std::string>{"TRAY 513", "TRAY 514", "TRAY 515", "TRAY 514", "COMMAND 11"}), log);
  auto menus = ws_menus_shown();
  ASSERT_EQ(3u, menus.size());
  // The separator is recorded as an empty text, so positions match the menu's items.
  EXPECT_EQ((std::vector<std::u16string>{u"隐藏", u"", u"灰"}), menus[0].texts);
  EXPECT_EQ(11u, menus[0].chosen);
  EXPECT_EQ(0u, menus[1].chosen);
  EXPECT_EQ(0u, menus[2].chosen);
  DestroyMenu(menu);
  // The icon outlives its window until it is deleted, as in the notification area.
  EXPECT_TRUE(ws_tray().present);
  // The window is already destroyed, yet its handle in nid still identifies the icon to delete.
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
  EXPECT_FALSE(ws_tray().present);
}

TEST_F(Input, SaveDialogAndOpenedAddresses) {
  WCHAR file[261];
  lstrcpynW(file, u"a.exe", 261);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = top;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 261;
  ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT;
  ui_script("save \"D:\\我的下载\\b.exe\"; save cancel");
  EXPECT_TRUE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(std::u16string(u"D:\\我的下载\\b.exe"), file);
  // The file name's index in the path: three characters for the drive and its backslash, four for
  // the folder and one more backslash make 8.
  EXPECT_EQ(8, ofn.nFileOffset);
  EXPECT_FALSE(GetSaveFileNameW(&ofn));
  // Cancelling leaves the earlier name in the buffer, and the next dialog starts from it.
  EXPECT_EQ(std::u16string(u"D:\\我的下载\\b.exe"), file);
  EXPECT_TRUE(GetSaveFileNameW(&ofn));  // no answer left: Save with the name as it stands
  auto saves = ws_save_dialogs();
  ASSERT_EQ(3u, saves.size());
  EXPECT_EQ(u"a.exe", saves[0].initial);
  // The owner is disabled while the dialog is open and must be enabled again once it has closed.
  EXPECT_TRUE(saves[0].owner_disabled);
  EXPECT_TRUE(IsWindowEnabled(top));
  // ShellExecuteW reports success with a value above 32.
  EXPECT_GT((intptr_t)ShellExecuteW(nullptr, nullptr, u"https://www.zelk.example/faq/", nullptr, nullptr,
                                    SW_SHOWNORMAL),
            32);
  auto calls = ws_shell_calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(u"https://www.zelk.example/faq/", calls[0].file);
  EXPECT_FALSE(calls[0].opened);
  run();
}

}  // namespace
