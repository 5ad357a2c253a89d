// The picture readers: BMP files, icon files and the icon images inside them (PNG or DIB).
// Every size is checked against the bytes at hand before anything is allocated.
#include <cstring>
#include <png.h>
#include "ws_internal.h"

namespace ws {

namespace {

constexpr size_t BMP_FILE_HEADER = 14;
constexpr size_t ICON_DIRECTORY = 6;
constexpr size_t ICON_ENTRY = 16;

const uint8_t* bytes_of(const std::string& s) { return (const uint8_t*)s.data(); }

uint32_t le32(const std::string& b, size_t at) {
  return (uint32_t)(unsigned char)b[at] | ((uint32_t)(unsigned char)b[at + 1] << 8) |
         ((uint32_t)(unsigned char)b[at + 2] << 16) | ((uint32_t)(unsigned char)b[at + 3] << 24);
}
uint16_t le16(const std::string& b, size_t at) {
  return (uint16_t)((unsigned char)b[at] | ((unsigned char)b[at + 1] << 8));
}

bool decode_png_icon(const std::string& img, Surface* out) {
  png_image pi;
  memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&pi, img.data(), img.size())) return false;
  // The dimensions come from the PNG's own header: a small file may claim a huge image,
  // so they are bounded before the pixels are allocated.
  if (pi.width < 1 || pi.height < 1 || pi.width > (png_uint_32)ICON_SIDE_LIMIT ||
      pi.height > (png_uint_32)ICON_SIDE_LIMIT) {
    png_image_free(&pi);
    return false;
  }
  pi.format = PNG_FORMAT_BGRA;
  std::vector<uint32_t> px((size_t)pi.width * pi.height);
  if (!png_image_finish_read(&pi, nullptr, px.data(), 0, nullptr)) return false;
  out->resize((int)pi.width, (int)pi.height, 0);
  out->pixels = px;
  return true;
}

}  // namespace

bool decode_icon_image(const std::string& img, Surface* out) {
  if (img.size() >= 8 && memcmp(img.data(), "\x89PNG", 4) == 0) return decode_png_icon(img, out);
  DibLayout d;
  if (!dib_layout(bytes_of(img), img.size(), &d) || d.top_down) return false;
  int w = d.width, h = d.height / 2;
  if (w > ICON_SIDE_LIMIT || h < 1 || h > ICON_SIDE_LIMIT) return false;
  // With both sides bounded every size below is small: no product can wrap around.
  size_t row = (size_t)d.row_bytes, mask_row = ((size_t)w + 31) / 32 * 4;
  size_t pixels = d.header_bytes;
  size_t mask = pixels + row * (size_t)h;
  if (mask + mask_row * (size_t)h > img.size()) return false;
  const uint8_t* b = bytes_of(img);
  const uint8_t* table = b + d.table_at;
  out->resize(w, h, 0);
  bool has_alpha = false;
  if (d.bit_count == 32)
    for (int y = 0; y < h && !has_alpha; y++)
      for (int x = 0; x < w; x++)
        if (b[pixels + row * y + 4 * x + 3]) has_alpha = true;
  for (int y = 0; y < h; y++) {
    const uint8_t* line = b + pixels + row * (size_t)(h - 1 - y);
    const uint8_t* mline = b + mask + mask_row * (size_t)(h - 1 - y);
    for (int x = 0; x < w; x++) {
      uint32_t rgb = dib_pixel(d.bit_count, line, x, table, d.colours), a = 255;
      if (has_alpha) a = line[4 * x + 3];
      else if ((mline[x / 8] >> (7 - x % 8)) & 1) a = 0;
      out->row(y)[x] = (a << 24) | rgb;
    }
  }
  return true;
}

HBITMAP bitmap_from_bmp(const std::string& b) {
  if (b.size() < BMP_FILE_HEADER + 40 || b[0] != 'B' || b[1] != 'M') return nullptr;
  size_t pixels_at = le32(b, 10);
  DibLayout d;
  if (!dib_layout(bytes_of(b) + BMP_FILE_HEADER, b.size() - BMP_FILE_HEADER, &d)) return nullptr;
  // The pixels lie behind the header and its table, and every row is in the file.
  if (pixels_at < BMP_FILE_HEADER + d.header_bytes || pixels_at > b.size()) return nullptr;
  if (!dib_rows_fit(d.row_bytes, (uint64_t)d.height, b.size() - pixels_at)) return nullptr;
  HDC dc = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  // The header and the colour table are copied to aligned memory before they are read.
  std::vector<uint32_t> info((d.header_bytes + 3) / 4, 0);
  memcpy(info.data(), b.data() + BMP_FILE_HEADER, d.header_bytes);
  const BITMAPINFO* bi = (const BITMAPINFO*)info.data();
  HBITMAP bm = CreateDIBitmap(dc, &bi->bmiHeader, CBM_INIT, b.data() + pixels_at, bi, DIB_RGB_COLORS);
  DeleteDC(dc);
  return bm;
}

// Picks the image of an icon file nearest to the wanted size (the largest for 0).
HICON icon_from_ico(const std::string& b, int size, int resource_id) {
  if (b.size() < ICON_DIRECTORY || le16(b, 0) != 0 || le16(b, 2) != 1) return nullptr;
  size_t count = le16(b, 4);
  if (ICON_DIRECTORY + ICON_ENTRY * count > b.size()) return nullptr;
  Icon* icon = new Icon;
  icon->resource_id = resource_id;
  size_t best = count;
  int best_score = 1 << 30;
  for (size_t i = 0; i < count; i++) {
    size_t e = ICON_DIRECTORY + ICON_ENTRY * i;
    int w = (unsigned char)b[e] ? (unsigned char)b[e] : 256;
    int bpp = le16(b, e + 6);
    icon->sizes.push_back(w);
    int score = size ? (w >= size ? w - size : 4 * (size - w)) * 64 - bpp : -w * 64 - bpp;
    if (score < best_score) best_score = score, best = i;
  }
  if (best < count) {
    size_t e = ICON_DIRECTORY + ICON_ENTRY * best;
    size_t len = le32(b, e + 8), at = le32(b, e + 12);
    if (at <= b.size() && len <= b.size() - at) decode_icon_image(b.substr(at, len), &icon->image);
  }
  return (HICON)add_object(icon);
}

}  // namespace ws
