// Link arguments and the letter-pair coding. The link comes from web pages, so it is read
// into fixed buffers of its own and every field is filled with its bound; nothing of it is
// ever used as a command, a path or a query here.
#include "link_args.h"
#include <climits>
#include <cstring>

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; }

// Whole-word comparison of [key, key_end) with a lower-case name, ignoring case.
bool key_is(const char* key, const char* key_end, const char* name) {
  size_t len = std::strlen(name);
  if ((size_t)(key_end - key) != len) return false;
  for (size_t i = 0; i < len; i++)
    if (upper(key[i]) != upper(name[i])) return false;
  return true;
}

// Decodes [value, value_end) into a field: the value is terminated in place for the
// decoder, then the character is put back.
int decode_value(char* value, char* value_end, uint8_t* out, int max) {
  char saved = *value_end;
  *value_end = 0;
  int n = decode_letter_pairs(value, out, max);
  *value_end = saved;
  return n;
}

} // namespace

int32_t link_number(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')) p++;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  int64_t value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; p++) {
    value = value * 10 + (*p - '0');
    if (value > (int64_t)INT_MAX + 1) value = (int64_t)INT_MAX + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return (int32_t)value;
}

int decode_letter_pairs(const char* text, uint8_t* out, int max) {
  int written = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  for (;;) {
    if (written == max) return *p == 0 ? written : -1;
    if (*p == 0) return written;
    int first = (unsigned char)upper((char)p[0]);
    if (p[1] == 0) return -1;
    int second = (unsigned char)upper((char)p[1]);
    // Any character takes part in the sum with its own code; the result wraps at 256.
    out[written++] = (uint8_t)(((first - 'A') * 16 + (second - 'A')) & 0xFF);
    p += 2;
  }
}

char* encode_letter_pairs(const uint8_t* bytes, int count, char* out) {
  int n = 0;
  for (int i = 0; i < count; i++) {
    out[n++] = (char)('a' + (bytes[i] >> 4));
    out[n++] = (char)('a' + (bytes[i] & 0x0F));
  }
  out[n] = 0;
  return out;
}

int parse_link(const char* text, LinkParams* params) {
  std::memset(params, 0, sizeof *params);
  char buffer[LINK_TEXT_BYTES];
  size_t len = 0;
  if (text)
    while (len < LINK_TEXT_BYTES - 1 && text[len]) len++;
  std::memcpy(buffer, text ? text : "", len);
  buffer[len] = 0;
  char* const end = buffer + len;

  static const char PREFIX[] = "zelk://";
  const size_t prefix_len = sizeof PREFIX - 1;
  if (len < prefix_len || !key_is(buffer, buffer + prefix_len, PREFIX)) return -1;
  // Exactly 8 characters, none of them "/", between the prefix and the first "/".
  char* slash = std::strchr(buffer + prefix_len, '/');
  if (!slash || slash != buffer + prefix_len + 8) return -1;

  bool fid_given = false, name_given = false;
  char* pos = slash + 1;
  for (;;) {
    char* dot = std::strchr(pos, '.');
    if (!dot) return -1;
    char* value = dot + 1;
    char* value_end = std::strchr(value, '/');
    if (!value_end) value_end = end;
    int n;
    if (key_is(pos, dot, "uid")) {
      params->uid = link_number(value, value_end);
    } else if (key_is(pos, dot, "fid")) {
      n = decode_value(value, value_end, params->fid, LINK_ID_BYTES);
      if (n != LINK_ID_BYTES) return -1;
      fid_given = true;
    } else if (key_is(pos, dot, "name")) {
      n = decode_value(value, value_end, reinterpret_cast<uint8_t*>(params->name), LINK_NAME_BYTES);
      if (n < 1) return -1;
      name_given = true;
    } else if (key_is(pos, dot, "wsh1")) {
      n = decode_value(value, value_end, params->wsh1, LINK_ID_BYTES);
      if (n != LINK_ID_BYTES) return -1;
      params->wsh1_given = 1;
    } else if (key_is(pos, dot, "rid")) {
      params->rid = link_number(value, value_end);
    } else if (key_is(pos, dot, "utype")) {
      params->utype = link_number(value, value_end);
    } else if (key_is(pos, dot, "uname")) {
      n = decode_value(value, value_end, reinterpret_cast<uint8_t*>(params->uname), LINK_USER_BYTES);
      if (n < 1) return -1;
    } else if (key_is(pos, dot, "aname")) {
      n = decode_value(value, value_end, reinterpret_cast<uint8_t*>(params->aname), LINK_USER_BYTES);
      if (n < 1) return -1;
    } else if (key_is(pos, dot, "href")) {
      n = decode_value(value, value_end, reinterpret_cast<uint8_t*>(params->href), LINK_HREF_BYTES);
      if (n < 1) return -1;
    } else if (key_is(pos, dot, "oem_ui")) {
      params->oem_ui = link_number(value, value_end);
    } else if (key_is(pos, dot, "wid")) {
      params->wid = link_number(value, value_end);
    }
    // "chan" is read by the update worker from the whole command line; other keys are
    // ignored.
    if (value_end == end || value_end + 1 == end) break;
    pos = value_end + 1;
  }
  return fid_given && name_given ? 0 : -1;
}
