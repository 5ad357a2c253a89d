// The picture readers of the window system: icon images (DIB and PNG), icon files, BMP
// files and ExtractIconExW, with the inputs that once read past their buffers, shifted by
// negative amounts or asked for terabytes.
#include <gtest/gtest.h>
#include <png.h>
#include <cstdio>
#include <cstring>
#include <string>
#include "ui_driver.h"
#include "ws_internal.h"

namespace {

void put16(std::string& s, size_t at, uint32_t v) {
  s[at] = (char)v;
  s[at + 1] = (char)(v >> 8);
}
void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) s[at + i] = (char)(v >> (8 * i));
}

struct DibFields {
  int32_t width = 4;
  int32_t height = 4;         // colour rows; an icon's header holds twice as many
  uint16_t bit_count = 8;
  uint32_t colours_used = 0;
  uint32_t header_size = 40;
  uint32_t table_entries = 0; // written behind the header
};

uint32_t row_bytes(int32_t width, int bits) { return (uint32_t)(((uint64_t)width * bits + 31) / 32 * 4); }

// A DIB as an icon holds it: header, table, colour rows, mask rows (pixels count up).
std::string icon_dib(const DibFields& f) {
  // A header size beyond a page is only claimed: the bytes stay those of a 40-byte header.
  std::string s(f.header_size > 40 && f.header_size <= 4096 ? f.header_size : 40, '\0');
  put32(s, 0, f.header_size);
  put32(s, 4, (uint32_t)f.width);
  put32(s, 8, (uint32_t)(2 * f.height));
  put16(s, 12, 1);
  put16(s, 14, f.bit_count);
  put32(s, 32, f.colours_used);
  for (uint32_t i = 0; i < f.table_entries; i++) s += std::string("\x10\x20\x30\x00", 4);
  size_t pixels = (size_t)row_bytes(f.width, f.bit_count) * f.height;
  for (size_t i = 0; i < pixels; i++) s += (char)(i + 1);
  s += std::string((size_t)row_bytes(f.width, 1) * f.height, '\0');
  return s;
}

// An icon file holding the given images, each declared `side` pixels wide.
std::string ico_file(const std::vector<std::string>& images, int side = 4) {
  std::string s(6 + 16 * images.size(), '\0');
  put16(s, 2, 1);
  put16(s, 4, (uint32_t)images.size());
  for (size_t i = 0; i < images.size(); i++) {
    size_t e = 6 + 16 * i;
    s[e] = (char)side;
    s[e + 1] = (char)side;
    put16(s, e + 6, 32);
    put32(s, e + 8, (uint32_t)images[i].size());
    put32(s, e + 12, (uint32_t)s.size());
    s += images[i];
  }
  return s;
}

uint32_t crc32_of(const std::string& s, size_t from, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = from; i < from + n; i++) {
    c ^= (unsigned char)s[i];
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// A real PNG of w x h, then (when claimed) with another size written into its header.
std::string png_file(int w, int h, uint32_t claimed_w = 0, uint32_t claimed_h = 0) {
  png_image pi;
  memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  pi.width = (png_uint_32)w;
  pi.height = (png_uint_32)h;
  pi.format = PNG_FORMAT_BGRA;
  std::vector<uint32_t> px((size_t)w * h, 0xFF112233u);
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&pi, nullptr, &size, 0, px.data(), 0, nullptr));
  std::string s(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&pi, &s[0], &size, 0, px.data(), 0, nullptr));
  s.resize(size);
  if (claimed_w) {
    // IHDR follows the 8-byte signature: length, "IHDR", width, height (big-endian), ...
    for (int i = 0; i < 4; i++) s[16 + i] = (char)(claimed_w >> (24 - 8 * i));
    for (int i = 0; i < 4; i++) s[20 + i] = (char)(claimed_h >> (24 - 8 * i));
    uint32_t crc = crc32_of(s, 12, 17);
    for (int i = 0; i < 4; i++) s[29 + i] = (char)(crc >> (24 - 8 * i));
  }
  return s;
}

TEST(IconImage, BitDepthsAndSizes) {
  struct Case { const char* what; DibFields f; bool decoded; };
  auto with = [](uint16_t bits, uint32_t table) {
    DibFields f;
    f.bit_count = bits;
    f.table_entries = table;
    return f;
  };
  DibFields wide = with(32, 0);
  wide.width = 513;
  DibFields big_header = with(24, 0);
  big_header.header_size = 0xFFFFFF00u;
  DibFields long_header = with(24, 0);
  long_header.header_size = 52;
  DibFields too_many_colours = with(4, 17);
  too_many_colours.colours_used = 17;
  DibFields few_colours = with(8, 2);
  few_colours.colours_used = 2;
  const Case cases[] = {
      {"1 bit", with(1, 2), true},      {"4 bits", with(4, 16), true},
      {"8 bits", with(8, 256), true},   {"16 bits", with(16, 0), true},
      {"24 bits", with(24, 0), true},   {"32 bits", with(32, 0), true},
      {"8 bits, 2 colours", few_colours, true},
      {"a 52-byte header", long_header, true},
      // Depths that do not divide a byte used to shift by a negative amount.
      {"0 bits", with(0, 0), false},    {"2 bits", with(2, 4), false},
      {"3 bits", with(3, 8), false},    {"5 bits", with(5, 32), false},
      {"6 bits", with(6, 64), false},   {"7 bits", with(7, 128), false},
      {"9 bits", with(9, 0), false},    {"48 bits", with(48, 0), false},
      {"17 colours at 4 bits", too_many_colours, false},
      {"513 pixels wide", wide, false},
      {"a header longer than the image", big_header, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ws::Surface out;
    EXPECT_EQ(c.decoded, ws::decode_icon_image(icon_dib(c.f), &out));
    if (c.decoded) {
      EXPECT_EQ(c.f.width, out.width);
      EXPECT_EQ(c.f.height, out.height);
    }
  }
}

TEST(IconImage, PixelsComeFromTheTableAndTheMask) {
  DibFields f;
  f.bit_count = 4;
  f.table_entries = 16;
  std::string dib = icon_dib(f);
  // Bottom row first: its first byte holds indices 0 and 1 (the pixels count up from 1).
  dib[40 + 4 * 1] = 7;  // entry 1: blue 7
  ws::Surface out;
  ASSERT_TRUE(ws::decode_icon_image(dib, &out));
  EXPECT_EQ(0xFF302010u, out.row(3)[0]);  // index 0: blue 0x10, green 0x20, red 0x30
  EXPECT_EQ(0xFF302007u, out.row(3)[1]);
  // A set mask bit makes a pixel transparent.
  dib[dib.size() - 4 * 4 + 0] = (char)0x80;  // the mask's bottom row, first pixel
  ASSERT_TRUE(ws::decode_icon_image(dib, &out));
  EXPECT_EQ(0u, out.row(3)[0] >> 24);
}

TEST(IconImage, CutShortIsRefused) {
  DibFields f;
  f.bit_count = 8;
  f.table_entries = 256;
  std::string dib = icon_dib(f);
  for (size_t cut : {(size_t)0, (size_t)39, (size_t)40, (size_t)41 + 1023, dib.size() - 1}) {
    SCOPED_TRACE(cut);
    ws::Surface out;
    EXPECT_FALSE(ws::decode_icon_image(dib.substr(0, cut), &out));
  }
}

TEST(IconImage, PngSizeIsBoundedBeforeTheImageIsMade) {
  ws::Surface out;
  ASSERT_TRUE(ws::decode_icon_image(png_file(3, 2), &out));
  EXPECT_EQ(3, out.width);
  EXPECT_EQ(2, out.height);
  EXPECT_EQ(0xFF112233u, out.row(1)[2]);
  // A small file that claims a million by a million pixels (4 TB) is refused unread.
  EXPECT_FALSE(ws::decode_icon_image(png_file(3, 2, 1000000, 1000000), &out));
  EXPECT_FALSE(ws::decode_icon_image(png_file(3, 2, 513, 2), &out));
}

TEST(IconFile, PicksTheNearestImageAndRefusesEntriesPastTheEnd) {
  DibFields small, large;
  small.bit_count = large.bit_count = 32;
  large.width = large.height = 32;
  std::string ico = ico_file({icon_dib(small)}, 4);
  std::string two = ico_file({icon_dib(small), icon_dib(large)}, 4);
  two[6 + 16] = 32;  // the second entry is 32 wide
  struct Case { const char* what; std::string file; int want; int width; };
  std::string past = ico;
  put32(past, 6 + 12, 0xFFFFFFF0u);  // the image would start past the end
  std::string long_image = ico;
  put32(long_image, 6 + 8, 0xFFFFFFFFu);
  const Case cases[] = {
      {"one image", ico, 32, 4},
      {"32 wanted of 4 and 32", two, 32, 32},
      {"16 wanted of 4 and 32", two, 16, 32},
      {"an image past the end", past, 32, 0},
      {"an image longer than the file", long_image, 32, 0},
  };
  ui_reset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HICON h = ws::icon_from_ico(c.file, c.want, 0);
    ASSERT_TRUE(h);
    EXPECT_EQ(c.width, ws::get<ws::Icon>(h)->image.width);
    DestroyIcon(h);
  }
  std::string count_past_end = ico.substr(0, 6 + 16);
  put16(count_past_end, 4, 2);
  EXPECT_EQ(nullptr, ws::icon_from_ico(count_past_end, 32, 0));
}

// A BMP file: file header, information header, table, then the pixels.
std::string bmp_file(int32_t width, int32_t height, uint16_t bits, uint32_t table_entries) {
  std::string s(14 + 40, '\0');
  s[0] = 'B';
  s[1] = 'M';
  put32(s, 14, 40);
  put32(s, 18, (uint32_t)width);
  put32(s, 22, (uint32_t)height);
  put16(s, 26, 1);
  put16(s, 28, bits);
  s += std::string(4 * (size_t)table_entries, '\x40');
  put32(s, 10, (uint32_t)s.size());
  s += std::string((size_t)row_bytes(width, bits) * (size_t)(height < 0 ? -(int64_t)height : height), '\x7f');
  put32(s, 2, (uint32_t)s.size());
  return s;
}

TEST(BmpFile, HeadersAndRowsMustLieInsideTheFile) {
  struct Case { const char* what; std::string file; bool made; };
  std::string good = bmp_file(5, 3, 24, 0);
  std::string huge_header = bmp_file(3, 2, 8, 256);
  put32(huge_header, 14, 0xFFFFFFF0u);  // biSize: the table would be read far past the end
  std::string long_header = good;
  put32(long_header, 14, (uint32_t)good.size());
  std::string pixels_in_header = good;
  put32(pixels_in_header, 10, 20);
  std::string pixels_past_end = good;
  put32(pixels_past_end, 10, (uint32_t)good.size() + 1);
  std::string smallest_height = bmp_file(1, 1, 8, 256);
  put32(smallest_height, 22, 0x80000000u);
  std::string table_past_end = bmp_file(1, 1, 8, 0);
  std::string colours_300 = bmp_file(1, 1, 8, 300);
  put32(colours_300, 46, 300);
  const Case cases[] = {
      {"24 bits", good, true},
      {"8 bits with a table", bmp_file(3, 2, 8, 256), true},
      {"top-down", bmp_file(3, -2, 32, 0), true},
      {"a header size past the end of the file", huge_header, false},
      {"a header as long as the whole file", long_header, false},
      {"pixels inside the header", pixels_in_header, false},
      {"pixels past the end", pixels_past_end, false},
      {"rows cut short", good.substr(0, good.size() - 1), false},
      {"height -2147483648", smallest_height, false},
      {"a colour table missing", table_past_end, false},
      {"300 colours at 8 bits", colours_300, false},
      {"3 bits", bmp_file(4, 2, 3, 8), false},
  };
  ui_reset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HBITMAP b = ws::bitmap_from_bmp(c.file);
    EXPECT_EQ(c.made, b != nullptr);
    if (b) DeleteObject(b);
  }
}

struct ExtractIcon : ::testing::Test {
  std::string path = std::string(WINAPI_OUTPUT) + "/extract_" + std::to_string(::getpid());
  void write(const std::string& p, const std::string& bytes) {
    FILE* f = fopen(p.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  void TearDown() override {
    remove(path.c_str());
    remove((path + ".ico").c_str());
  }
  UINT extract(HICON* large, HICON* small) {
    std::u16string wide(path.begin(), path.end());
    return ExtractIconExW((LPCWSTR)wide.c_str(), 0, large, small, 1);
  }
};

TEST_F(ExtractIcon, FromTheFileItselfOrItsCompanion) {
  ui_reset();
  DibFields f;
  f.bit_count = 32;
  std::string ico = ico_file({icon_dib(f)});
  HICON large = nullptr, small = nullptr;
  write(path, ico);
  EXPECT_EQ(1u, extract(&large, &small));
  EXPECT_TRUE(large && small);
  DestroyIcon(large);
  DestroyIcon(small);
  // A program file is no icon file: its companion gives the icons, or nothing does.
  write(path, std::string("MZ") + std::string(100000, 'x'));
  EXPECT_EQ(0u, extract(&large, &small));
  EXPECT_EQ(nullptr, large);
  write(path + ".ico", ico);
  EXPECT_EQ(1u, extract(&large, &small));
  DestroyIcon(large);
  DestroyIcon(small);
}

}  // namespace
