// Processes, threads, named mutexes, libraries, environment and the own module path on
// Windows. This file also limits where the process may load libraries from, before main.
#include "os_process.h"
#include "os_text.h"
#include <process.h>
#include <windows.h>
#include <bcrypt.h>
#include <psapi.h>
#include <cstdlib>
#include <cwchar>
#include <new>

namespace {

// A library planted beside a downloaded launcher (or in the current folder) must never be
// loaded in its place: from the very start, implicit loads search the system folder only.
// Runs before main and before any static constructor of ours that might load a library.
__attribute__((constructor(101))) void limit_library_search() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  SetDllDirectoryW(L"");
  SetSearchPathMode(BASE_SEARCH_PATH_ENABLE_SAFE_SEARCHMODE | BASE_SEARCH_PATH_PERMANENT);
}

constexpr size_t WIN32_NAME_CAP = 1024;

struct ThreadStart {
  int (*body)(void*);
  void* arg;
};

unsigned __stdcall thread_main(void* raw) {
  ThreadStart start = *(ThreadStart*)raw;
  delete (ThreadStart*)raw;
  return (unsigned)start.body(start.arg);
}

bool is_full_path(const wchar16* path) {
  bool drive = ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
               path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
  bool unc = path[0] == L'\\' && path[1] == L'\\';
  return drive || unc;
}

} // namespace

void* os_module_instance() { return (void*)GetModuleHandleW(nullptr); }

// The loader reports the path in the form it was started with; the long form makes a
// launcher started through a short (8.3) name still recognise its installed copy.
size_t os_module_path_w(wchar16* out, size_t cap) {
  if (!out || cap == 0) return 0;
  wchar_t raw[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, raw, (DWORD)(sizeof raw / sizeof raw[0]));
  if (n == 0 || n >= sizeof raw / sizeof raw[0]) return 0;
  wchar_t full[MAX_PATH * 4];
  DWORD m = GetLongPathNameW(raw, full, (DWORD)(sizeof full / sizeof full[0]));
  const wchar_t* use = (m > 0 && m < sizeof full / sizeof full[0]) ? full : raw;
  size_t len = 0;
  while (use[len]) len++;
  if (len >= cap) return 0;
  for (size_t i = 0; i <= len; i++) out[i] = use[i];
  return len;
}

// As the C runtime hands it to wWinMain: the program name (quoted or up to the first blank)
// and the blanks after it are skipped.
const wchar16* os_command_line_w() {
  const wchar_t* p = GetCommandLineW();
  if (!p) return L"";
  if (*p == L'"') {
    p++;
    while (*p && *p != L'"') p++;
    if (*p == L'"') p++;
  } else {
    while (*p && *p != L' ' && *p != L'\t') p++;
  }
  while (*p == L' ' || *p == L'\t') p++;
  return p;
}

// The whole value of a variable in UTF-16, in a fresh allocation the caller deletes, with
// its length in units; null when it is not set (or cannot be read).
static wchar_t* env_value_w(const wchar_t* name, size_t* length) {
  *length = 0;
  DWORD need = GetEnvironmentVariableW(name, nullptr, 0);
  if (need == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return nullptr;
    need = 1;  // set, but empty
  }
  wchar_t* all = new (std::nothrow) wchar_t[need];
  if (!all) return nullptr;
  SetLastError(0);
  DWORD got = GetEnvironmentVariableW(name, all, need);
  if (got >= need || (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)) {  // changed in between
    delete[] all;
    return nullptr;
  }
  all[got] = 0;
  *length = got;
  return all;
}

int os_getenv_w(const wchar16* name, wchar16* out, size_t cap) {
  if (!name || !out || cap == 0) return -1;
  size_t got = 0;
  wchar_t* all = env_value_w(name, &got);
  if (!all) return -1;
  size_t len = got < cap - 1 ? got : cap - 1;
  for (size_t i = 0; i < len; i++) out[i] = all[i];
  out[len] = 0;
  delete[] all;
  return (int)len;
}

// The value is taken in UTF-16 and converted to the code page once, so the room is counted
// in bytes of the code page: the ANSI call counts its value in UTF-16 units, which in a
// double-byte code page is fewer than the bytes it stands for.
int os_getenv(const char* name, char* out, size_t cap) {
  if (!name || !out || cap == 0) return -1;
  out[0] = 0;
  wchar_t wide_name[256];
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, wide_name, 256) <= 0) return -1;
  size_t got = 0;
  wchar_t* all = env_value_w(wide_name, &got);
  if (!all) return -1;
  size_t len = os_text16_to_acp(out, cap, all);
  delete[] all;
  return (int)len;
}

int os_setenv(const char* name, const char* value) {
  if (!name || !name[0]) return -1;
  wchar_t wide_name[256];
  if (MultiByteToWideChar(CP_UTF8, 0, name, -1, wide_name, 256) <= 0) return -1;
  if (!value) return SetEnvironmentVariableW(wide_name, nullptr) ? 0 : -1;
  int need = MultiByteToWideChar(CP_UTF8, 0, value, -1, nullptr, 0);
  if (need <= 0) return -1;
  wchar_t* wide_value = new (std::nothrow) wchar_t[need];
  if (!wide_value) return -1;
  MultiByteToWideChar(CP_UTF8, 0, value, -1, wide_value, need);
  BOOL ok = SetEnvironmentVariableW(wide_name, wide_value);
  delete[] wide_value;
  return ok ? 0 : -1;
}

// The program is named by its full path, so no search takes place; the text is copied
// because CreateProcessW may write into it.
int os_create_process_w(const wchar16* path, const wchar16* command_line) {
  if (!path || !path[0]) return -1;
  size_t n = 0;
  if (command_line)
    while (command_line[n]) n++;
  wchar_t* text = new (std::nothrow) wchar_t[n + 1];
  if (!text) return -1;
  for (size_t i = 0; i < n; i++) text[i] = command_line[i];
  text[n] = 0;
  STARTUPINFOW start;
  ZeroMemory(&start, sizeof start);
  start.cb = sizeof start;
  PROCESS_INFORMATION info;
  ZeroMemory(&info, sizeof info);
  BOOL ok = CreateProcessW(path, text, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &info);
  delete[] text;
  if (!ok) return -1;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return 0;
}

// For tests and tools: the child's standard output and error go to one file, which is
// the only handle it inherits on purpose.
OsProcess os_start_process_w(const wchar16* path, const wchar16* command_line, const wchar16* output_path) {
  if (!path || !path[0]) return 0;
  size_t n = 0;
  if (command_line)
    while (command_line[n]) n++;
  wchar_t* text = new (std::nothrow) wchar_t[n + 1];
  if (!text) return 0;
  for (size_t i = 0; i < n; i++) text[i] = command_line[i];
  text[n] = 0;
  STARTUPINFOW start;
  ZeroMemory(&start, sizeof start);
  start.cb = sizeof start;
  HANDLE output = INVALID_HANDLE_VALUE;
  if (output_path) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    output = CreateFileW(output_path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
      delete[] text;
      return 0;
    }
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = output;
    start.hStdError = output;
  }
  PROCESS_INFORMATION info;
  ZeroMemory(&info, sizeof info);
  BOOL ok = CreateProcessW(path, text, nullptr, nullptr, output_path ? TRUE : FALSE, 0, nullptr, nullptr, &start,
                           &info);
  delete[] text;
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
  if (!ok) return 0;
  CloseHandle(info.hThread);
  return (OsProcess)info.hProcess;
}

int os_wait_process(OsProcess process, uint32_t max_ms, int* exit_code) {
  HANDLE h = (HANDLE)process;
  if (WaitForSingleObject(h, max_ms) != WAIT_OBJECT_0) return 1;
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  if (exit_code) *exit_code = (int)code;
  CloseHandle(h);
  return 0;
}

void os_end_process(OsProcess process) {
  HANDLE h = (HANDLE)process;
  if (!h) return;
  TerminateProcess(h, 1);
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
}

int os_run_process_w(const wchar16* path, const wchar16* command_line, const wchar16* output_path,
                     uint32_t max_ms, int* exit_code) {
  OsProcess p = os_start_process_w(path, command_line, output_path);
  if (!p) return -1;
  if (os_wait_process(p, max_ms, exit_code) == 0) return 0;
  os_end_process(p);
  return 1;
}

// Windows has no adoption of orphans; a job object would take this process down with them.
int os_watch_descendants() { return -1; }
void os_end_descendants() {}

void os_exit(int code) { ExitProcess((UINT)code); }

// _beginthreadex rather than CreateThread, so the C runtime knows the thread.
int os_thread_start(int (*body)(void* arg), void* arg) {
  if (!body) return -1;
  ThreadStart* start = new (std::nothrow) ThreadStart{body, arg};
  if (!start) return -1;
  uintptr_t h = _beginthreadex(nullptr, 0, thread_main, start, 0, nullptr);
  if (h == 0) {
    delete start;
    return -1;
  }
  CloseHandle((HANDLE)h);
  return 0;
}

uint32_t os_thread_id() { return (uint32_t)GetCurrentThreadId(); }

// Tests give each case its own mutex namespace through ZELK_MUTEX_DIR, as on Linux. Here
// the folder names a private prefix in the session's namespace instead: "Local\zelk.<hash
// of the folder>." and the name with '%' and '\\' written as %25 and %5C, so distinct names
// stay distinct. Without the variable the name is the system's as given.
static bool namespaced_mutex_name(const wchar16* name, wchar_t* out, size_t cap) {
  wchar_t dir[WIN32_NAME_CAP];
  DWORD n = GetEnvironmentVariableW(L"ZELK_MUTEX_DIR", dir, WIN32_NAME_CAP);
  if (n == 0 || n >= WIN32_NAME_CAP) return false;
  uint32_t hash = 2166136261u;  // FNV-1a over the folder's units
  for (DWORD i = 0; i < n; i++) hash = (hash ^ (uint32_t)dir[i]) * 16777619u;
  int len = swprintf(out, cap, L"Local\\zelk.%08x.", (unsigned)hash);
  if (len <= 0) return false;
  size_t at = (size_t)len;
  for (const wchar16* p = name; *p; p++) {
    const wchar_t* put = *p == L'%' ? L"%25" : *p == L'\\' ? L"%5C" : nullptr;
    size_t units = put ? 3 : 1;
    if (at + units + 1 > cap) return false;
    if (put) {
      for (size_t k = 0; k < 3; k++) out[at++] = put[k];
    } else {
      out[at++] = *p;
    }
  }
  out[at] = 0;
  return true;
}

intptr_t os_mutex_open(const wchar16* name, int* existed) {
  if (existed) *existed = 0;
  if (!name) return 0;
  wchar_t qualified[WIN32_NAME_CAP];
  HANDLE h = CreateMutexW(nullptr, FALSE,
                          namespaced_mutex_name(name, qualified, WIN32_NAME_CAP) ? qualified : name);
  if (existed) *existed = (h && GetLastError() == ERROR_ALREADY_EXISTS) ? 1 : 0;
  return (intptr_t)h;
}

void os_mutex_close(intptr_t mutex) {
  if (mutex) CloseHandle((HANDLE)mutex);
}

// Only by full path: a bare name would make the loader search for it. The library's own
// dependencies are found beside it or in the system folder, nowhere else.
void* os_library_load_w(const wchar16* path) {
  if (!path || !is_full_path(path)) return nullptr;
  // The loader wants backslashes in a path it is to search beside.
  wchar_t full[MAX_PATH * 4];
  size_t n = 0;
  for (; path[n] && n + 1 < sizeof full / sizeof full[0]; n++) full[n] = path[n] == L'/' ? L'\\' : path[n];
  if (path[n]) return nullptr;
  full[n] = 0;
  return (void*)LoadLibraryExW(full, nullptr,
                               LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void* os_library_symbol(void* library, const char* name) {
  if (!library || !name) return nullptr;
  return (void*)GetProcAddress((HMODULE)library, name);
}

void os_library_free(void* library) {
  if (library) FreeLibrary((HMODULE)library);
}

// The system's preferred generator (CNG), the strong source of key material.
int os_random_bytes(void* buffer, size_t n) {
  unsigned char* p = (unsigned char*)buffer;
  while (n > 0) {
    ULONG part = n > 0x10000000u ? 0x10000000u : (ULONG)n;
    if (BCryptGenRandom(nullptr, p, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return -1;
    p += part;
    n -= part;
  }
  return 0;
}

uint64_t os_resident_bytes() {
  // The working set is what Windows keeps of the process in RAM. The K32 name lives in
  // kernel32 itself, so no psapi.dll is needed.
  PROCESS_MEMORY_COUNTERS counters;
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return (uint64_t)counters.WorkingSetSize;
}
