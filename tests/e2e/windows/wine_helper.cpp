// A small Windows program that plays the user for the end-to-end road under Wine: it finds
// the windows of a running program, saves one as a picture, presses its buttons and waits
// for the program to end. Every command prints one line and exits 0 when it did its work.
//   window EXE CLASS MS          waits for a visible window of EXE ("-" for any class)
//   shot EXE CLASS OUT.bmp MS    waits for it, lets it settle, saves it as it is on screen
//   click EXE CLASS ID MS        presses the button with control id ID in that window
//   gone EXE MS                  waits until no process of EXE is left
//   kill EXE                     ends every process of EXE
//   env NAME                     prints the variable's value in UTF-8 (nothing when unset)
#include "winapi.h"
#include <tlhelp32.h>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

namespace {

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

struct Search {
  std::vector<DWORD> ids;
  const wchar_t* window_class;
  HWND found;
  long best_area;
};

// The largest visible top-level window of one of the processes, of the class asked for.
BOOL CALLBACK consider(HWND hwnd, LPARAM raw) {
  Search* s = (Search*)raw;
  if (!IsWindowVisible(hwnd)) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  bool ours = false;
  for (DWORD id : s->ids) ours = ours || id == pid;
  if (!ours) return TRUE;
  if (std::wcscmp(s->window_class, L"-") != 0) {
    wchar_t name[128];
    if (!GetClassNameW(hwnd, name, 128) || std::wcscmp(name, s->window_class) != 0) return TRUE;
  }
  RECT r;
  GetWindowRect(hwnd, &r);
  long area = (long)(r.right - r.left) * (long)(r.bottom - r.top);
  if (area > s->best_area) {
    s->best_area = area;
    s->found = hwnd;
  }
  return TRUE;
}

HWND wait_window(const wchar_t* exe, const wchar_t* window_class, int ms) {
  for (int waited = 0;; waited += 50) {
    Search s{processes_named(exe), window_class, nullptr, 0};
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

int fail(const char* what) {
  std::printf("helper: %s\n", what);
  return 1;
}

} // namespace

// UTF-8 on the standard output, whatever the console's code page: the road reads it on Linux.
void print_utf8(const wchar_t* text) {
  int need = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (need <= 1) return;
  std::vector<char> bytes((size_t)need);
  WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), need, nullptr, nullptr);
  std::fwrite(bytes.data(), 1, (size_t)need - 1, stdout);
}

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return fail("usage: window|shot|click|gone|kill|env ...");
  if (std::wcscmp(argv[1], L"env") == 0) {
    wchar_t value[32768];
    DWORD n = GetEnvironmentVariableW(argv[2], value, 32768);
    if (n == 0 || n >= 32768) return fail("not set");
    print_utf8(value);
    std::printf("\n");
    return 0;
  }
  const wchar_t* what = argv[1];
  const wchar_t* exe = argv[2];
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
    // BM_CLICK is sent, not posted: it returns once the dialog has taken the press.
    DWORD_PTR result = 0;
    SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
    std::printf("helper: clicked\n");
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
  return fail("unknown command");
}
