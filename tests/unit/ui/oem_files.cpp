// Builders of OEM host files for the tests.
#include "oem_files.h"

#include <algorithm>
#include <cstring>

namespace {

void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) s[at + i] = (char)((v >> (8 * i)) & 0xFF);
}
void put16(std::string& s, size_t at, uint16_t v) {
  s[at] = (char)(v & 0xFF);
  s[at + 1] = (char)(v >> 8);
}
void place(std::string& s, size_t at, const std::string& bytes) {
  if (s.size() < at + bytes.size()) s.resize(at + bytes.size(), '\0');
  std::memcpy(&s[at], bytes.data(), bytes.size());
}

}  // namespace

int64_t bmp_row_size(int32_t width, int bit_count) { return ((int64_t)width * bit_count + 31) / 32 * 4; }

int64_t bmp_image_size(int32_t width, int32_t height, int bit_count) {
  int64_t rows = height < 0 ? -(int64_t)height : height;
  return bmp_row_size(width, bit_count) * rows;
}

std::string make_bmp(const BmpFields& f) {
  int64_t pixels = f.pixel_bytes >= 0 ? f.pixel_bytes : bmp_image_size(f.width, f.height, f.bit_count);
  std::string s(14 + 40 + 4 * (size_t)f.table_entries, '\0');
  s[0] = f.type[0];
  s[1] = f.type[1];
  size_t real_offset = s.size();
  for (int64_t i = 0; i < pixels; i++) s += (char)((i + 1) & 0xFF);
  put32(s, 2, (uint32_t)(f.file_size >= 0 ? f.file_size : (int64_t)s.size()));
  put32(s, 10, (uint32_t)(f.pixel_offset >= 0 ? f.pixel_offset : (int64_t)real_offset));
  put32(s, 14, f.header_size);
  put32(s, 18, (uint32_t)f.width);
  put32(s, 22, (uint32_t)f.height);
  put16(s, 26, 1);
  put16(s, 28, f.bit_count);
  put32(s, 30, f.compression);
  put32(s, 34, (uint32_t)pixels);
  put32(s, 46, f.colours_used);
  for (uint32_t i = 0; i < f.table_entries; i++) {
    size_t at = 54 + 4 * (size_t)i;
    s[at] = (char)(i & 0xFF);         // blue
    s[at + 1] = (char)(255 - (i & 0xFF));  // green
    s[at + 2] = (char)0x80;           // red
  }
  return s;
}

std::string make_host(const HostFields& f) {
  std::string s((size_t)std::max<int64_t>(f.offset, 0) + 32, '\0');
  size_t header = (size_t)f.offset;
  int64_t name_at = (int64_t)header + 32 + f.name_skip;
  std::string name = f.name.substr(0, 32);
  name.resize(32, '\0');
  if (name_at >= 0) place(s, (size_t)name_at, name);   // a name before the file's start is left out
  int64_t picture_pos = f.picture_pos >= 0 ? f.picture_pos : std::max<int64_t>(name_at + 32, (int64_t)s.size());
  put32(s, header + 16, (uint32_t)f.name_skip);
  put32(s, header + 20, (uint32_t)picture_pos);
  place(s, (size_t)picture_pos, f.picture);
  if (f.total_size >= 0) s.resize((size_t)f.total_size, '\0');
  return s;
}
