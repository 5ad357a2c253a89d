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

// The system's own splitter, whose single allocation os_free_argv gives back. An empty text
// has no words (CommandLineToArgvW would answer with the program's own path).
wchar16** os_split_command_line(const wchar16* text, int* count) {
  if (count) *count = 0;
  if (!text || !text[0]) {
    wchar16** none = (wchar16**)LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, sizeof(wchar16*));
    return none;
  }
  int words = 0;
  wchar_t** argv = CommandLineToArgvW(text, &words);
  if (!argv) return nullptr;
  if (count) *count = words;
  return argv;
}

void os_free_argv(wchar16** words) {
  if (words) LocalFree(words);
}

// The inverse of the splitter: a word with blanks or quotation marks (or an empty one) is
// enclosed in quotation marks; backslashes are doubled only where they precede a quotation
// mark, the closing one included.
size_t os_quote_word(wchar16* out, size_t cap, const wchar16* word) {
  if (!out || cap == 0) return 0;
  if (!word) word = L"";
  size_t n = 0;
  bool fits = true;
  auto put = [&](wchar_t c) {
    if (n + 1 < cap) out[n++] = c;
    else fits = false;
  };
  bool quote = word[0] == 0;
  for (const wchar16* p = word; *p; p++)
    if (*p == L' ' || *p == L'\t' || *p == L'"') quote = true;
  if (!quote) {
    for (const wchar16* p = word; *p; p++) put(*p);
  } else {
    put(L'"');
    for (const wchar16* p = word;;) {
      size_t slashes = 0;
      while (p[slashes] == L'\\') slashes++;
      p += slashes;
      size_t times = *p == 0 || *p == L'"' ? slashes * 2 : slashes;
      for (size_t k = 0; k < times; k++) put(L'\\');
      if (*p == 0) break;
      if (*p == L'"') put(L'\\');
      put(*p++);
    }
    put(L'"');
  }
  out[n] = 0;
  return fits ? n : 0;
}
