// A small Windows program that plays the user for the end-to-end road under Wine: it finds
// the windows of a running program, saves one as a picture, presses its buttons, answers its
// message boxes, works its tray menu and waits for the program to end. Every command prints
// what it saw (UTF-8, one "helper: ..." line each) and exits 0 when it did its work.
//   window EXE CLASS MS          waits for a visible window of EXE ("-" for any class)
//   shot EXE CLASS OUT.bmp MS    waits for it, lets it settle, saves it as it is on screen
//   click EXE CLASS ID MS        presses the button with control id ID in that window
//   visible EXE CLASS MS         prints "visible" or "hidden" for a window of that class
//   box EXE MS [ID]              waits for a message box of EXE, prints its caption and its
//                                text (one line each), then presses button ID if given
//   tray EXE EVENT               what the notification area sends the status window when the
//                                mouse acts on its icon (EVENT: 517 right button up, 515 double click)
//   keys EXE CLASS MS KEY...     presses keys in a window of that class (#32768: a popup
//                                menu): DOWN, UP, RETURN, ESCAPE
//   awareness EXE CLASS MS       prints the window's DPI awareness (0 unaware, 1 system,
//                                2 per monitor) and its size
//   gone EXE MS                  waits until no process of EXE is left
//   kill EXE                     ends every process of EXE
//   env NAME                     prints the variable's value (fails when unset)
//   link EXE_PATH TEXT           starts EXE_PATH as a link handler's command does, with TEXT
//                                put in for "%1": "EXE_PATH" "TEXT", and waits for it to end
#include "winapi.h"
#include <tlhelp32.h>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr UINT TRAY_CALLBACK = WM_USER + 3;  // the status window's tray message
constexpr int MESSAGE_BOX_TEXT = 0xFFFF;     // the control id of a message box's text

std::vector<DWORD> processes_named(const wchar_t* exe) {
  std::vector<DWORD> ids;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return ids;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry))
    if (_wcsicmp(entry.szExeFile, exe) == 0) ids.push_back(entry.th32ProcessID);
  CloseHandle(snap);
  return ids;
}

bool class_is(HWND hwnd, const wchar_t* window_class) {
  wchar_t name[128];
  return GetClassNameW(hwnd, name, 128) && std::wcscmp(name, window_class) == 0;
}

// Which top-level windows count: of one of the processes, of the class asked for ("-" for
// any), visible unless hidden ones are wanted too, and message boxes only when asked for.
struct Search {
  std::vector<DWORD> ids;
  const wchar_t* window_class;
  bool hidden_too;
  bool message_box;
  HWND found;
  long best_area;
};

// The largest window that counts.
BOOL CALLBACK consider(HWND hwnd, LPARAM raw) {
  Search* s = (Search*)raw;
  if (!s->hidden_too && !IsWindowVisible(hwnd)) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  bool ours = false;
  for (DWORD id : s->ids) ours = ours || id == pid;
  if (!ours) return TRUE;
  if (std::wcscmp(s->window_class, L"-") != 0 && !class_is(hwnd, s->window_class)) return TRUE;
  if (s->message_box && !GetDlgItem(hwnd, MESSAGE_BOX_TEXT)) return TRUE;
  RECT r;
  GetWindowRect(hwnd, &r);
  long area = (long)(r.right - r.left) * (long)(r.bottom - r.top);
  if (!s->found || area > s->best_area) {
    s->best_area = area;
    s->found = hwnd;
  }
  return TRUE;
}

HWND wait_window(const wchar_t* exe, const wchar_t* window_class, int ms, bool hidden_too = false,
                 bool message_box = false) {
  for (int waited = 0;; waited += 50) {
    Search s{processes_named(exe), window_class, hidden_too, message_box, nullptr, 0};
    if (!s.ids.empty()) EnumWindows(consider, (LPARAM)&s);
    if (s.found) return s.found;
    if (waited >= ms) return nullptr;
    Sleep(50);
  }
}

// What the screen shows inside the window's frame, as a 24-bit bottom-up BMP.
bool save_window(HWND hwnd, const wchar_t* out) {
  RECT r;
  if (!GetWindowRect(hwnd, &r)) return false;
  int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  SelectObject(memory, old);
  BITMAPINFOHEADER info;
  ZeroMemory(&info, sizeof info);
  info.biSize = sizeof info;
  info.biWidth = w;
  info.biHeight = h;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  int stride = (w * 3 + 3) & ~3;
  std::vector<unsigned char> pixels((size_t)stride * h);
  int lines = GetDIBits(memory, bitmap, 0, (UINT)h, pixels.data(), (BITMAPINFO*)&info, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (lines != h) return false;
  BITMAPFILEHEADER file;
  ZeroMemory(&file, sizeof file);
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + (DWORD)pixels.size();
  FILE* f = _wfopen(out, L"wb");
  if (!f) return false;
  bool ok = fwrite(&file, sizeof file, 1, f) == 1 && fwrite(&info, sizeof info, 1, f) == 1 &&
            fwrite(pixels.data(), pixels.size(), 1, f) == 1;
  return fclose(f) == 0 && ok;
}

// UTF-8 on the standard output, whatever the console's code page: the road reads it on Linux.
void print_utf8(const std::wstring& text) {
  int need = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (need <= 1) return;
  std::vector<char> bytes((size_t)need);
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, bytes.data(), need, nullptr, nullptr);
  std::fwrite(bytes.data(), 1, (size_t)need - 1, stdout);
}

void say(const char* what, const std::wstring& text) {
  std::printf("helper: %s", what);
  print_utf8(text);
  std::printf("\n");
  std::fflush(stdout);
}

std::wstring window_text(HWND hwnd) {
  wchar_t text[1024];
  int n = GetWindowTextW(hwnd, text, 1024);
  return std::wstring(text, n > 0 ? (size_t)n : 0);
}

int fail(const char* what) {
  std::printf("helper: %s\n", what);
  return 1;
}

// Presses a button the way a click does: the dialog sees BN_CLICKED. Posted, since what the
// press starts may be modal (a question), and the helper has to come back to answer it.
void press(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

// Keys go to the window as its thread reads them, also a menu's, whose loop takes its keys
// from that thread's queue (the items of another process's menu cannot be read from here).
int command_keys(const wchar_t* exe, const wchar_t* window_class, int ms, wchar_t** keys, int count) {
  HWND hwnd = wait_window(exe, window_class, ms);
  if (!hwnd) return fail("no window for the keys");
  for (int i = 0; i < count; i++) {
    const wchar_t* k = keys[i];
    WPARAM key = std::wcscmp(k, L"DOWN") == 0 ? VK_DOWN : std::wcscmp(k, L"UP") == 0 ? VK_UP
                 : std::wcscmp(k, L"RETURN") == 0 ? VK_RETURN : std::wcscmp(k, L"ESCAPE") == 0 ? VK_ESCAPE : 0;
    if (!key) return fail("unknown key");
    PostMessageW(hwnd, WM_KEYDOWN, key, 1);
    PostMessageW(hwnd, WM_KEYUP, key, (LPARAM)0xC0000001);
    Sleep(100);
  }
  std::printf("helper: pressed %d keys\n", count);
  return 0;
}

int command_box(const wchar_t* exe, int ms, const wchar_t* button) {
  HWND box = wait_window(exe, L"#32770", ms, false, true);
  if (!box) return fail("no message box");
  say("box ", window_text(box));
  std::wstring text = window_text(GetDlgItem(box, MESSAGE_BOX_TEXT));
  for (size_t start = 0;;) {
    size_t end = text.find(L'\n', start);
    say("text ", text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  if (button) {
    HWND b = GetDlgItem(box, _wtoi(button));
    if (!b) return fail("no such button");
    press(b);
    std::printf("helper: pressed %d\n", _wtoi(button));
  }
  return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return fail("usage: window|shot|click|visible|box|tray|keys|awareness|gone|kill|env|link ...");
  const wchar_t* what = argv[1];
  const wchar_t* exe = argv[2];
  if (std::wcscmp(what, L"env") == 0 && argc == 3) {
    wchar_t value[32768];
    DWORD n = GetEnvironmentVariableW(exe, value, 32768);
    if (n == 0 || n >= 32768) return fail("not set");
    print_utf8(value);
    std::printf("\n");
    return 0;
  }
  if (std::wcscmp(what, L"window") == 0 && argc == 5) {
    HWND hwnd = wait_window(exe, argv[3], _wtoi(argv[4]));
    if (!hwnd) return fail("no window");
    std::printf("helper: window %p\n", (void*)hwnd);
    return 0;
  }
  if (std::wcscmp(what, L"shot") == 0 && argc == 6) {
    HWND hwnd = wait_window(exe, argv[3], _wtoi(argv[5]));
    if (!hwnd) return fail("no window to save");
    // Let it finish its first paint (and a timer tick or two) before it is read.
    SetForegroundWindow(hwnd);
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sleep(700);
    if (!save_window(hwnd, argv[4])) return fail("could not save the window");
    std::printf("helper: saved\n");
    return 0;
  }
  if (std::wcscmp(what, L"click") == 0 && argc == 6) {
    HWND hwnd = wait_window(exe, argv[3], _wtoi(argv[5]));
    if (!hwnd) return fail("no window to click in");
    HWND button = GetDlgItem(hwnd, _wtoi(argv[4]));
    if (!button) return fail("no such button");
    press(button);
    std::printf("helper: clicked\n");
    return 0;
  }
  if (std::wcscmp(what, L"visible") == 0 && argc == 5) {
    HWND hwnd = wait_window(exe, argv[3], _wtoi(argv[4]), true);
    if (!hwnd) return fail("no window");
    std::printf("helper: %s\n", IsWindowVisible(hwnd) ? "visible" : "hidden");
    return 0;
  }
  if (std::wcscmp(what, L"box") == 0 && (argc == 4 || argc == 5))
    return command_box(exe, _wtoi(argv[3]), argc == 5 ? argv[4] : nullptr);
  if (std::wcscmp(what, L"tray") == 0 && argc == 4) {
    HWND hwnd = wait_window(exe, L"ZKLOADING1", 10000, true);
    if (!hwnd) return fail("no status window");
    // The shell posts it; the status window then shows its menu in its own time.
    PostMessageW(hwnd, TRAY_CALLBACK, 0, (LPARAM)_wtoi(argv[3]));
    std::printf("helper: told the status window %d\n", _wtoi(argv[3]));
    return 0;
  }
  if (std::wcscmp(what, L"keys") == 0 && argc >= 6) return command_keys(exe, argv[3], _wtoi(argv[4]), argv + 5, argc - 5);
  if (std::wcscmp(what, L"awareness") == 0 && argc == 5) {
    HWND hwnd = wait_window(exe, argv[3], _wtoi(argv[4]));
    if (!hwnd) return fail("no window");
    RECT r;
    GetWindowRect(hwnd, &r);
    std::printf("helper: awareness %d size %ldx%ld\n",
                (int)GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(hwnd)),
                (long)(r.right - r.left), (long)(r.bottom - r.top));
    return 0;
  }
  if (std::wcscmp(what, L"gone") == 0 && argc == 4) {
    int ms = _wtoi(argv[3]);
    for (int waited = 0; !processes_named(exe).empty(); waited += 50) {
      if (waited >= ms) return fail("still running");
      Sleep(50);
    }
    std::printf("helper: gone\n");
    return 0;
  }
  if (std::wcscmp(what, L"kill") == 0 && argc == 3) {
    for (DWORD id : processes_named(exe)) {
      HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
      if (!h) continue;
      TerminateProcess(h, 9);
      WaitForSingleObject(h, 5000);
      CloseHandle(h);
    }
    std::printf("helper: killed\n");
    return 0;
  }
  if (std::wcscmp(what, L"link") == 0 && argc == 4) {
    std::wstring line = std::wstring(L"\"") + exe + L"\" \"" + argv[3] + L"\"";
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(exe, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &info))
      return fail("could not start it");
    WaitForSingleObject(info.hProcess, 120000);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    std::printf("helper: ended with %lu\n", (unsigned long)code);
    return 0;
  }
  return fail("unknown command");
}
