// UTF-16 text helpers.
#include "text16.h"

size_t text16_len(const wchar16* s) {
  size_t n = 0;
  while (s[n]) n++;
  return n;
}

wchar16* text16_copy(wchar16* dst, size_t cap, const wchar16* src) {
  if (cap == 0) return dst;
  size_t i = 0;
  if (src)
    for (; i + 1 < cap && src[i]; i++) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}

wchar16* text16_append(wchar16* dst, size_t cap, const wchar16* src) {
  size_t used = 0;
  while (used < cap && dst[used]) used++;
  if (used >= cap) return dst;
  text16_copy(dst + used, cap - used, src);
  return dst;
}

int text16_cmp(const wchar16* a, const wchar16* b) {
  while (*a && *a == *b) a++, b++;
  return (int)(uint16_t)*a - (int)(uint16_t)*b;
}

static uint16_t fold(wchar16 c) {
  return (c >= 'A' && c <= 'Z') ? (uint16_t)(c + 32) : (uint16_t)c;
}

int text16_icmp(const wchar16* a, const wchar16* b) {
  while (*a && fold(*a) == fold(*b)) a++, b++;
  return (int)fold(*a) - (int)fold(*b);
}

// Decodes one UTF-8 sequence at s; stores the code point and returns the bytes used.
static size_t decode_utf8(const unsigned char* s, uint32_t* cp) {
  unsigned char c = s[0];
  size_t len;
  uint32_t v;
  if (c < 0x80) { *cp = c; return 1; }
  if ((c & 0xE0) == 0xC0) { len = 2; v = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { len = 3; v = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { len = 4; v = c & 0x07; }
  else { *cp = 0xFFFD; return 1; }
  for (size_t i = 1; i < len; i++) {
    if ((s[i] & 0xC0) != 0x80) { *cp = 0xFFFD; return i; }
    v = (v << 6) | (s[i] & 0x3F);
  }
  static const uint32_t min_for_len[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < min_for_len[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) v = 0xFFFD;
  *cp = v;
  return len;
}

size_t utf8_to_text16(wchar16* dst, size_t cap, const char* src) {
  if (cap == 0) return 0;
  const unsigned char* s = (const unsigned char*)src;
  size_t n = 0;
  while (*s) {
    uint32_t cp;
    size_t used = decode_utf8(s, &cp);
    size_t need = cp >= 0x10000 ? 2 : 1;
    if (n + need + 1 > cap) break;
    if (need == 2) {
      cp -= 0x10000;
      dst[n++] = (wchar16)(0xD800 + (cp >> 10));
      dst[n++] = (wchar16)(0xDC00 + (cp & 0x3FF));
    } else {
      dst[n++] = (wchar16)cp;
    }
    s += used;
  }
  dst[n] = 0;
  return n;
}

size_t text16_to_utf8(char* dst, size_t cap, const wchar16* src) {
  if (cap == 0) return 0;
  size_t n = 0;
  for (size_t i = 0; src[i]; i++) {
    uint32_t cp = (uint16_t)src[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + ((uint16_t)src[i + 1] - 0xDC00);
      i++;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    char buf[4];
    size_t len;
    if (cp < 0x80) { buf[0] = (char)cp; len = 1; }
    else if (cp < 0x800) { buf[0] = (char)(0xC0 | (cp >> 6)); buf[1] = (char)(0x80 | (cp & 0x3F)); len = 2; }
    else if (cp < 0x10000) {
      buf[0] = (char)(0xE0 | (cp >> 12)); buf[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
      buf[2] = (char)(0x80 | (cp & 0x3F)); len = 3;
    } else {
      buf[0] = (char)(0xF0 | (cp >> 18)); buf[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
      buf[2] = (char)(0x80 | ((cp >> 6) & 0x3F)); buf[3] = (char)(0x80 | (cp & 0x3F)); len = 4;
    }
    if (n + len + 1 > cap) break;
    for (size_t k = 0; k < len; k++) dst[n++] = buf[k];
  }
  dst[n] = 0;
  return n;
}
