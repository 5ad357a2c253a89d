// Object names of a release in an S3 store and the text of its `current` object.
#include "store_layout.h"

namespace {

std::string under(const S3Location& where, const std::string& name) {
  return where.prefix.empty() ? name : where.prefix + "/" + name;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hex_text(const uint8_t* bytes, int n) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string out((size_t)n * 2, '0');
  for (int i = 0; i < n; i++) {
    out[2 * i] = DIGITS[bytes[i] >> 4];
    out[2 * i + 1] = DIGITS[bytes[i] & 15];
  }
  return out;
}

int hex_parse(const std::string& text, uint8_t* out, int n) {
  if (text.size() != (size_t)n * 2) return -1;
  for (int i = 0; i < n; i++) {
    int high = hex_value(text[2 * i]), low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return -1;
    out[i] = (uint8_t)(high << 4 | low);
  }
  return 0;
}

std::string store_file_key(const S3Location& where, const uint8_t identity[IDENTITY_SIZE]) {
  return under(where, "files/" + hex_text(identity, IDENTITY_SIZE));
}

std::string store_manifest_key(const S3Location& where, const uint8_t digest[16]) {
  return under(where, "manifests/" + hex_text(digest, 16));
}

std::string store_current_key(const S3Location& where) { return under(where, "current"); }

std::string store_current_text(const uint8_t digest[16]) { return hex_text(digest, 16) + "\n"; }

int store_current_parse(const std::string& text, uint8_t digest[16]) {
  size_t a = text.find_first_not_of(" \t\r\n");
  size_t b = text.find_last_not_of(" \t\r\n");
  if (a == std::string::npos) return -1;
  return hex_parse(text.substr(a, b - a + 1), digest, 16);
}
