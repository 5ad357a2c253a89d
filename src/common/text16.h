// UTF-16 text helpers shared by every layer: bounded copy, append, compare, and the
// UTF-8 <-> UTF-16 conversions (code pages other than UTF-8 are the platform's business).
#pragma once
#include <cstddef>
#include <cstdint>
#include "os_types.h"

// Length in units, up to the terminator.
size_t text16_len(const wchar16* s);
// Copies at most cap - 1 units and always terminates (cap >= 1). Returns dst.
wchar16* text16_copy(wchar16* dst, size_t cap, const wchar16* src);
// Appends src to the terminated text in dst without going beyond cap units; cut to fit.
wchar16* text16_append(wchar16* dst, size_t cap, const wchar16* src);
// Exact comparison (<0, 0, >0) and comparison that ignores the case of ASCII letters.
int text16_cmp(const wchar16* a, const wchar16* b);
int text16_icmp(const wchar16* a, const wchar16* b);

// UTF-8 to UTF-16 into cap units, always terminated; returns the units written (no
// terminator counted). Malformed bytes become U+FFFD. A character is never split.
size_t utf8_to_text16(wchar16* dst, size_t cap, const char* src);
// UTF-16 to UTF-8 into cap bytes, always terminated; returns the bytes written.
size_t text16_to_utf8(char* dst, size_t cap, const wchar16* src);
