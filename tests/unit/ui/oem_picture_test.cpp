// The checks of the OEM block's BMP picture: which pictures are read, with which colour
// table and image size, and which are refused before anything is allocated.
#include "oem_picture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "oem_files.h"
#include "temp_file.h"

namespace {

struct PictureCase {
  const char* what;
  BmpFields fields;
  bool accepted;
  uint32_t colour_count;
  uint32_t row_size;
};

BmpFields bmp(int32_t width, int32_t height, uint16_t bits, uint32_t used, uint32_t table) {
  BmpFields f;
  f.width = width;
  f.height = height;
  f.bit_count = bits;
  f.colours_used = used;
  f.table_entries = table;
  return f;
}

template <typename Change>
BmpFields changed(BmpFields f, Change change) {
  change(f);
  return f;
}

// Reads the picture placed at picture_pos of a host file; the host may be cut short.
int read_at(const std::string& picture, int64_t picture_pos, OemPicture* out, int64_t cut = -1) {
  std::string host(picture_pos, 'x');
  host += picture;
  if (cut >= 0) host.resize(cut);
  TempFile file(host);
  OsFile f = os_open_w(file.wide(), OS_READ | OS_SHARE_READ);
  EXPECT_NE(OS_NO_FILE, f);
  int result = read_oem_picture(f, os_file_size(f), (uint32_t)picture_pos, out);
  os_close(f);
  return result;
}

const PictureCase picture_cases[] = {
    {"24-bit, colours used 256: no table", bmp(5, 3, 24, 256, 0), true, 0, 16},
    {"16-bit", bmp(3, 2, 16, 0, 0), true, 0, 8},
    {"32-bit", bmp(3, 2, 32, 7, 0), true, 0, 12},
    {"8-bit, colours used 0: 256 entries", bmp(4, 2, 8, 0, 256), true, 256, 4},
    {"8-bit, colours used 16", bmp(4, 2, 8, 16, 16), true, 16, 4},
    {"8-bit, colours used 300", bmp(4, 2, 8, 300, 300), false, 0, 0},
    {"4-bit, 9 wide: rows of 8 bytes", bmp(9, 2, 4, 0, 16), true, 16, 8},
    {"4-bit, colours used 17", bmp(9, 2, 4, 17, 17), false, 0, 0},
    {"1-bit, 33 wide: rows of 8 bytes", bmp(33, 2, 1, 0, 2), true, 2, 8},
    {"1-bit, colours used 2", bmp(33, 2, 1, 2, 2), true, 2, 8},
    {"1-bit, colours used 3", bmp(33, 2, 1, 3, 3), false, 0, 0},
    {"2 bits per pixel", bmp(4, 2, 2, 0, 4), false, 0, 0},
    {"0 bits per pixel", bmp(4, 2, 0, 0, 0), false, 0, 0},
    {"top-down (negative height)", bmp(5, -3, 24, 0, 0), true, 0, 16},
    {"not \"BM\"", changed(bmp(4, 2, 24, 0, 0), [](BmpFields& f) { f.type = "MB"; }), false, 0, 0},
    {"header size 12", changed(bmp(4, 2, 24, 0, 0), [](BmpFields& f) { f.header_size = 12; }), false, 0, 0},
    {"header size 124", changed(bmp(4, 2, 24, 0, 0), [](BmpFields& f) { f.header_size = 124; }), false, 0, 0},
    {"compressed", changed(bmp(4, 2, 8, 0, 256), [](BmpFields& f) { f.compression = 1; }), false, 0, 0},
    {"pixel offset past the picture's size",
     changed(bmp(4, 2, 24, 0, 0), [](BmpFields& f) { f.pixel_offset = 1000; }), false, 0, 0},
    {"pixel offset + image size past the picture's size",
     changed(bmp(4, 2, 24, 0, 0), [](BmpFields& f) { f.pixel_offset = 60; }), false, 0, 0},
    {"image size beyond 32 bits (70000 x 70000 x 32)",
     changed(bmp(70000, 70000, 32, 0, 0), [](BmpFields& f) { f.pixel_bytes = 16; }), false, 0, 0},
    // Rows of 2^33 bytes times 2^31 rows: beyond 64 bits, refused without wrapping around.
    {"image size beyond 64 bits (2147483647 x -2147483648 x 32)",
     changed(bmp(INT32_MAX, INT32_MIN, 32, 0, 0), [](BmpFields& f) { f.pixel_bytes = 16; }), false, 0, 0},
    {"image size beyond 64 bits (2147483647 x 2147483647 x 32)",
     changed(bmp(INT32_MAX, INT32_MAX, 32, 0, 0), [](BmpFields& f) { f.pixel_bytes = 16; }), false, 0, 0},
    {"negative width", changed(bmp(-4, 2, 24, 0, 0), [](BmpFields& f) { f.pixel_bytes = 0; }), false, 0, 0},
    // The pixel offset serves only in the checks: the pixels are read right after the table.
    {"pixel offset 0 is only a bound", changed(bmp(4, 2, 24, 0, 0), [](BmpFields& f) { f.pixel_offset = 0; }),
     true, 0, 12},
};

TEST(OemPicture, TableOfPictures) {
  for (const PictureCase& c : picture_cases) {
    SCOPED_TRACE(c.what);
    OemPicture picture;
    int result = read_at(make_bmp(c.fields), 100, &picture);
    ASSERT_EQ(c.accepted ? 0 : -1, result);
    if (!c.accepted) {
      EXPECT_EQ(nullptr, picture.pixels);
      EXPECT_EQ(nullptr, picture.description);
      continue;
    }
    EXPECT_EQ(c.colour_count, picture.colour_count);
    EXPECT_EQ(c.row_size, picture.row_size);
    EXPECT_EQ(c.row_size * (uint32_t)(c.fields.height < 0 ? -c.fields.height : c.fields.height),
              picture.image_size);
    ASSERT_NE(nullptr, picture.pixels);
    // The pixel data is what the file holds right behind the table.
    for (uint32_t i = 0; i < picture.image_size; i++) ASSERT_EQ((uint8_t)((i + 1) & 0xFF), picture.pixels[i]);
    if (c.colour_count) {
      ASSERT_NE(nullptr, picture.description);
      EXPECT_EQ(0, std::memcmp(picture.description, picture.header, 40));
      // Entry 1 of the table as make_bmp writes it: blue 1, green 254, red 0x80.
      EXPECT_EQ(1, picture.description[40 + 4]);
      EXPECT_EQ(254, picture.description[40 + 5]);
      EXPECT_EQ(0x80, picture.description[40 + 6]);
    } else {
      EXPECT_EQ(nullptr, picture.description);
    }
    release_oem_picture(&picture);
  }
}

TEST(OemPicture, TopDownHasTheImageSizeOfItsBottomUpTwin) {
  OemPicture up, down;
  ASSERT_EQ(0, read_at(make_bmp(bmp(7, 5, 24, 0, 0)), 0, &up));
  ASSERT_EQ(0, read_at(make_bmp(bmp(7, -5, 24, 0, 0)), 0, &down));
  EXPECT_EQ(up.image_size, down.image_size);
  EXPECT_EQ(24u * 5, up.image_size);
  EXPECT_EQ(-5, down.height);
  release_oem_picture(&up);
  release_oem_picture(&down);
}

TEST(OemPicture, PictureReachingPastTheHostFileIsRefused) {
  OemPicture picture;
  std::string bytes = make_bmp(bmp(4, 2, 24, 0, 0));
  // The declared size is one byte more than the host holds behind picture_pos.
  BmpFields f = bmp(4, 2, 24, 0, 0);
  f.file_size = (int64_t)bytes.size() + 1;
  EXPECT_EQ(-1, read_at(make_bmp(f), 10, &picture));
  EXPECT_EQ(0, read_at(bytes, 10, &picture));
  release_oem_picture(&picture);
}

TEST(OemPicture, ShortPiecesAreRefused) {
  OemPicture picture;
  std::string bytes = make_bmp(bmp(4, 2, 8, 0, 256));
  // Whole picture: read. Cut inside the file header, the information header, the colour
  // table and the pixels: refused (the file size checks fail first or the reads come up short).
  EXPECT_EQ(0, read_at(bytes, 0, &picture));
  release_oem_picture(&picture);
  for (int64_t cut : {(int64_t)0, (int64_t)10, (int64_t)30, (int64_t)300, (int64_t)bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(-1, read_at(bytes, 0, &picture, cut));
  }
  // A declared size that fits in the host while the colour table does not: the table read
  // comes up short at the end of the host file.
  BmpFields f = bmp(1, 1, 8, 0, 0);
  f.file_size = 14 + 40 + 4;
  f.pixel_offset = 0;
  EXPECT_EQ(-1, read_at(make_bmp(f), 0, &picture));
}

TEST(OemPicture, PicturePositionPastTheFileIsRefused) {
  OemPicture picture;
  std::string host = make_bmp(bmp(4, 2, 24, 0, 0));
  TempFile file(host);
  OsFile f = os_open_w(file.wide(), OS_READ | OS_SHARE_READ);
  ASSERT_NE(OS_NO_FILE, f);
  EXPECT_EQ(-1, read_oem_picture(f, os_file_size(f), (uint32_t)host.size() + 5, &picture));
  EXPECT_EQ(-1, read_oem_picture(f, os_file_size(f), 0xFFFFFFF0u, &picture));
  os_close(f);
}

}  // namespace
