// Device-independent bitmaps: the information header checked against the bytes that hold
// it, and a pixel of a row turned into the window system's 0x00RRGGBB form.
#include "ws_internal.h"

namespace ws {

namespace {

uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

}  // namespace

bool dib_layout(const uint8_t* info, size_t available, DibLayout* out) {
  *out = DibLayout();
  if (available < 40) return false;
  uint32_t header_size = le32(info);
  // The header says how long it is; a length beyond the bytes that hold it would send the
  // colour table (and everything after it) past the end.
  if (header_size < 40 || header_size > available) return false;
  int32_t width = (int32_t)le32(info + 4);
  int32_t height = (int32_t)le32(info + 8);
  int bits = info[14] | (info[15] << 8);
  uint32_t compression = le32(info + 16);
  uint32_t colours_used = le32(info + 32);
  if (width < 1 || height == 0 || height == INT32_MIN) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (compression != BI_RGB) return false;
  uint32_t colours = 0;
  if (bits <= 8) {
    uint32_t most = 1u << bits;
    if (colours_used > most) return false;
    colours = colours_used ? colours_used : most;
  }
  // At most 1024 table bytes after a header no longer than `available`: no wrap-around.
  if (4 * (size_t)colours > available - header_size) return false;
  out->width = width;
  out->height = height < 0 ? -height : height;
  out->top_down = height < 0;
  out->bit_count = bits;
  out->colours = colours;
  out->table_at = header_size;
  out->header_bytes = header_size + 4 * (size_t)colours;
  out->row_bytes = ((uint64_t)width * (uint64_t)bits + 31) / 32 * 4;
  return true;
}

bool dib_rows_fit(uint64_t row_bytes, uint64_t rows, uint64_t room) {
  return rows == 0 || row_bytes <= room / rows;
}

uint32_t dib_pixel(int bit_count, const uint8_t* row, int x, const uint8_t* table, uint32_t colours) {
  if (bit_count <= 8) {
    size_t bit = (size_t)x * (size_t)bit_count;
    // Indices are packed from the high bits of each byte; 1, 4 and 8 divide a byte evenly.
    unsigned v = (row[bit / 8] >> (8 - bit_count - (int)(bit % 8))) & ((1u << bit_count) - 1);
    if (v >= colours) return 0;
    const uint8_t* q = table + 4 * v;
    return ((uint32_t)q[2] << 16) | ((uint32_t)q[1] << 8) | q[0];
  }
  if (bit_count == 16) {
    unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
    unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
    return ((r * 255 / 31) << 16) | ((g * 255 / 31) << 8) | (b * 255 / 31);
  }
  const uint8_t* q = row + (size_t)x * (size_t)(bit_count / 8);
  return ((uint32_t)q[2] << 16) | ((uint32_t)q[1] << 8) | q[0];
}

}  // namespace ws
