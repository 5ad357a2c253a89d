// The plain and the OEM installation dialogs and the question before quitting them.
#include "install_dialogs.h"

#include "hyperlink_label.h"
#include "launcher_state.h"
#include "resource.h"
#include "text16.h"
#include "web_page.h"
#include "zelk_settings.h"

namespace {

constexpr int SAVE_NAME_UNITS = 261;

HINSTANCE own_instance() { return reinterpret_cast<HINSTANCE>(launcher_state.instance); }

void set_check(HWND dialog, int id, int32_t value) {
  CheckDlgButton(dialog, id, value ? BST_CHECKED : BST_UNCHECKED);
}

int32_t read_check(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED ? 1 : 0; }

// Both dialogs link the product name to the home page and the licence words to the
// licence-agreement page.
void attach_links(HWND dialog) {
  WCHAR address[PAGE_ADDRESS_UNITS];
  page_address(zelk_settings::HOME_URL, address);
  home_link.attach(GetDlgItem(dialog, IDC_HOME_LINK), address);
  page_address(zelk_settings::LICENCE_URL, address);
  licence_link.attach(GetDlgItem(dialog, IDC_LICENCE_LINK), address);
}

void detach_links() {
  home_link.detach();
  licence_link.detach();
}

// The plain dialog is white: one solid brush, made on the first request and deleted by the
// start-up sequence after the dialog.
INT_PTR white_background(HDC dc) {
  if (!launcher_state.dialog_brush) launcher_state.dialog_brush = CreateSolidBrush(RGB(255, 255, 255));
  SetBkColor(dc, RGB(255, 255, 255));
  return reinterpret_cast<INT_PTR>(launcher_state.dialog_brush);
}

void browse_for_file(HWND dialog) {
  WCHAR file[SAVE_NAME_UNITS];
  text16_copy(file, SAVE_NAME_UNITS, launcher_state.link_name);
  OPENFILENAMEW save = {};
  save.lStructSize = sizeof save;
  save.hwndOwner = dialog;
  save.hInstance = own_instance();
  save.lpstrFile = file;
  save.nMaxFile = SAVE_NAME_UNITS;
  save.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT;
  EnableWindow(dialog, FALSE);
  BOOL chosen = GetSaveFileNameW(&save);
  EnableWindow(dialog, TRUE);
  if (chosen) SetDlgItemTextW(dialog, IDC_DOWNLOAD_PATH, file);
}

void init_oem_dialog(HWND dialog) {
  const LauncherState& s = launcher_state;
  SetClassLongPtrW(dialog, GCLP_HICON, reinterpret_cast<LONG_PTR>(s.oem_icon_large));
  SetClassLongPtrW(dialog, GCLP_HICONSM, reinterpret_cast<LONG_PTR>(s.oem_icon_small));
  SendDlgItemMessageW(dialog, IDC_PICTURE, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(s.oem_picture));
  SetDlgItemTextW(dialog, IDC_ITEM_NAME, s.oem_name);
  SetDlgItemTextW(dialog, IDC_DOWNLOAD_PATH, s.download_path);
  set_check(dialog, IDC_SHORTCUT, s.want_shortcut);
  set_check(dialog, IDC_AUTOSTART, s.want_autostart);
  if (s.offer_only_this)
    set_check(dialog, IDC_ONLY_THIS, s.only_this_download);
  else
    ShowWindow(GetDlgItem(dialog, IDC_ONLY_THIS), SW_HIDE);
  if (!s.show_scan_notice) ShowWindow(GetDlgItem(dialog, IDC_SCAN_NOTICE), SW_HIDE);
  attach_links(dialog);
  ShowWindow(dialog, s.show_flag);
}

// A confirmed dialog ends its modal loop and is destroyed by it. Destroying the window from
// here instead would leave Windows' own dialog loop waiting in GetMessage for a message
// that may never come (Wine waits for ever), so the loop is told to end.
void end_confirmed(HWND dialog) { EndDialog(dialog, IDOK); }

void confirm_oem_dialog(HWND dialog) {
  LauncherState& s = launcher_state;
  GetDlgItemTextW(dialog, IDC_DOWNLOAD_PATH, s.download_path, PATH_UNITS);
  s.want_shortcut = read_check(dialog, IDC_SHORTCUT);
  s.want_autostart = read_check(dialog, IDC_AUTOSTART);
  if (s.offer_only_this) s.only_this_download = read_check(dialog, IDC_ONLY_THIS);
  end_confirmed(dialog);
}

}  // namespace

void confirm_quit_install(HWND dialog) {
  const WCHAR* question = TEXT("安装尚未完成。如果您现在退出，程序将无法正确安装。\n")
      TEXT("您可以稍候重新运行此程序以完成安装。\n")
      TEXT("\n")
      TEXT("退出安装？");
  if (MessageBoxW(dialog, question, TEXT("退出安装"), MB_YESNO | MB_DEFBUTTON2) != IDYES) return;
  EndDialog(dialog, 0);
  ExitProcess(2);
}

INT_PTR CALLBACK plain_install_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  LauncherState& s = launcher_state;
  switch (message) {
    case WM_INITDIALOG:
      SetWindowTextW(dialog, TEXT("安装"));
      set_check(dialog, IDC_SHORTCUT, s.want_shortcut);
      set_check(dialog, IDC_AUTOSTART, s.want_autostart);
      attach_links(dialog);
      ShowWindow(dialog, s.show_flag);
      return TRUE;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
      return white_background(reinterpret_cast<HDC>(wparam));
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case IDC_INSTALL:
          s.want_shortcut = read_check(dialog, IDC_SHORTCUT);
          s.want_autostart = read_check(dialog, IDC_AUTOSTART);
          end_confirmed(dialog);
          return TRUE;
        case IDC_QUIT:
          confirm_quit_install(dialog);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_CLOSE:
      confirm_quit_install(dialog);
      return TRUE;
    case WM_DESTROY:
      detach_links();
      return TRUE;
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK oem_install_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      init_oem_dialog(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case IDC_CONFIRM:
          confirm_oem_dialog(dialog);
          return TRUE;
        case IDC_BROWSE:
          browse_for_file(dialog);
          return TRUE;
        case IDC_CANCEL:
          confirm_quit_install(dialog);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_CLOSE:
      confirm_quit_install(dialog);
      return TRUE;
    case WM_DESTROY:
      detach_links();
      return TRUE;
    default:
      return FALSE;
  }
}

void run_plain_install_dialog() {
  DialogBoxParamW(own_instance(), MAKEINTRESOURCEW(IDD_PLAIN_INSTALL), nullptr, plain_install_proc, 0);
}

void run_oem_install_dialog() {
  DialogBoxParamW(own_instance(), MAKEINTRESOURCEW(IDD_OEM_INSTALL), nullptr, oem_install_proc, 0);
}
