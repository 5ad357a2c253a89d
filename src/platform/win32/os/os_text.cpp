// Code pages on Windows: the system's own conversions for the ANSI code page (936 on a
// Chinese system) and its command-line splitter.
#include "os_text.h"
#include <windows.h>
#include <shellapi.h>
#include <new>

size_t os_acp_to_text16(wchar16* out, size_t cap, const char* text) {
  if (!out || cap == 0) return 0;
  out[0] = 0;
  if (!text || !text[0]) return 0;
  int need = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (need <= 0) return 0;
  wchar_t* all = new (std::nothrow) wchar_t[need];
  if (!all) return 0;
  MultiByteToWideChar(CP_ACP, 0, text, -1, all, need);
  size_t len = (size_t)need - 1;
  if (len > cap - 1) {
    len = cap - 1;
    // Never end on the first half of a surrogate pair.
    if (len > 0 && all[len - 1] >= 0xD800 && all[len - 1] <= 0xDBFF) len--;
  }
  for (size_t i = 0; i < len; i++) out[i] = all[i];
  out[len] = 0;
  delete[] all;
  return len;
}

size_t os_text16_to_acp(char* out, size_t cap, const wchar16* text) {
  if (!out || cap == 0) return 0;
  out[0] = 0;
  if (!text || !text[0]) return 0;
  int need = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (need <= 0) return 0;
  char* all = new (std::nothrow) char[need];
  if (!all) return 0;
  WideCharToMultiByte(CP_ACP, 0, text, -1, all, need, nullptr, nullptr);
  size_t total = (size_t)need - 1, len = 0;
  // Walk whole characters (one or two bytes in a double-byte code page) while they fit.
  while (len < total) {
    size_t step = IsDBCSLeadByteEx(CP_ACP, (BYTE)all[len]) && len + 1 < total ? 2 : 1;
    if (len + step > cap - 1) break;
    len += step;
  }
  for (size_t i = 0; i < len; i++) out[i] = all[i];
  out[len] = 0;
  delete[] all;
  return len;
}

// CommandLineToArgvW reads its first word as a program name (no escapes, and an empty
// text gives the program's own path). Our texts hold no program name, so a stand-in name
// is put in front and dropped again: every word then follows the same rules.
wchar16** os_split_command_line(const wchar16* text, int* count) {
  if (count) *count = 0;
  if (!text) text = L"";
  size_t n = 0;
  while (text[n]) n++;
  wchar_t* line = new (std::nothrow) wchar_t[n + 3];
  if (!line) return nullptr;
  line[0] = L'x';
  line[1] = L' ';
  for (size_t i = 0; i <= n; i++) line[i + 2] = text[i];
  int words = 0;
  wchar_t** argv = CommandLineToArgvW(line, &words);
  delete[] line;
  if (!argv || words < 1) {
    if (argv) LocalFree(argv);
    return nullptr;
  }
  // One allocation, as os_free_argv expects: the pointer table, then the texts.
  size_t units = 0;
  for (int i = 1; i < words; i++) {
    size_t len = 0;
    while (argv[i][len]) len++;
    units += len + 1;
  }
  size_t table = sizeof(wchar16*) * (size_t)words;  // words - 1 entries and a null
  HLOCAL block = LocalAlloc(LMEM_FIXED, table + units * sizeof(wchar16));
  if (!block) {
    LocalFree(argv);
    return nullptr;
  }
  wchar16** out = (wchar16**)block;
  wchar16* at = (wchar16*)((char*)block + table);
  for (int i = 1; i < words; i++) {
    out[i - 1] = at;
    for (size_t k = 0;; k++) {
      *at++ = argv[i][k];
      if (!argv[i][k]) break;
    }
  }
  out[words - 1] = nullptr;
  LocalFree(argv);
  if (count) *count = words - 1;
  return out;
}

void os_free_argv(wchar16** words) {
  if (words) LocalFree(words);
}
