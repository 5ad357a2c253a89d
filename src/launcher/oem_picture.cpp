// Reading the BMP picture of an OEM package block: file header, information header, colour
// table and pixel data, in this order and without gaps.
#include "oem_picture.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int BMP_FILE_HEADER_BYTES = 14;
constexpr int BMP_INFO_BYTES = 40;
constexpr uint16_t BMP_TYPE = 19778;   // "BM"

uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

}  // namespace

int64_t read_host_bytes(OsFile file, void* buffer, int64_t size) {
  int64_t done = 0;
  while (done < size) {
    int64_t left = size - done;
    int chunk = left > (1 << 30) ? (1 << 30) : (int)left;
    int got = os_read(file, static_cast<uint8_t*>(buffer) + done, chunk);
    if (got <= 0) break;
    done += got;
  }
  return done;
}

int read_oem_picture(OsFile file, int64_t host_size, uint32_t picture_pos, OemPicture* out) {
  std::memset(out, 0, sizeof *out);
  uint8_t file_header[BMP_FILE_HEADER_BYTES];
  if (os_seek(file, picture_pos, OS_SEEK_SET) < 0) return -1;
  if (read_host_bytes(file, file_header, sizeof file_header) != (int64_t)sizeof file_header) return -1;
  if (le16(file_header) != BMP_TYPE) return -1;
  // Every size is checked in 64 bits against what the file really holds, so that nothing is
  // allocated for a picture that is not there.
  int64_t picture_size = le32(file_header + 2);
  int64_t pixel_offset = le32(file_header + 10);
  if ((int64_t)picture_pos + picture_size > host_size) return -1;
  if (pixel_offset > picture_size) return -1;

  if (read_host_bytes(file, out->header, BMP_INFO_BYTES) != BMP_INFO_BYTES) return -1;
  if (le32(out->header) != (uint32_t)BMP_INFO_BYTES) return -1;
  if (le32(out->header + 16) != 0) return -1;   // compressed pictures are not read
  out->width = (int32_t)le32(out->header + 4);
  out->height = (int32_t)le32(out->header + 8);
  out->bit_count = le16(out->header + 14);
  uint32_t colours_used = le32(out->header + 32);

  switch (out->bit_count) {
    case 1:
    case 4:
    case 8: {
      uint32_t most = 1u << out->bit_count;
      if (colours_used > most) return -1;
      out->colour_count = colours_used ? colours_used : most;
      break;
    }
    case 16:
    case 24:
    case 32:
      out->colour_count = 0;
      break;
    default:
      return -1;
  }

  // A row is at most 2^33 bytes and there are at most 2^31 rows, so the product may not fit
  // even in 64 bits: the bound is tested by division before the multiplication.
  int64_t row_size = ((int64_t)out->width * out->bit_count + 31) / 32 * 4;
  int64_t rows = out->height < 0 ? -(int64_t)out->height : (int64_t)out->height;
  if (row_size < 0) return -1;
  if (rows != 0 && row_size > (int64_t)UINT32_MAX / rows) return -1;
  int64_t image_size = row_size * rows;
  if (pixel_offset + image_size > picture_size) return -1;
  out->row_size = (uint32_t)row_size;
  out->image_size = (uint32_t)image_size;

  // The largest allocation is now bounded by the host file's real size.
  out->pixels = static_cast<uint8_t*>(std::calloc(image_size ? (size_t)image_size : 1, 1));
  if (!out->pixels) return -1;
  if (out->colour_count) {
    size_t table = 4 * (size_t)out->colour_count;
    out->description = static_cast<uint8_t*>(std::calloc(BMP_INFO_BYTES + table, 1));
    if (!out->description) {
      release_oem_picture(out);
      return -1;
    }
    std::memcpy(out->description, out->header, BMP_INFO_BYTES);
    if (read_host_bytes(file, out->description + BMP_INFO_BYTES, (int64_t)table) != (int64_t)table) {
      release_oem_picture(out);
      return -1;
    }
  }
  if (read_host_bytes(file, out->pixels, image_size) != image_size) {
    release_oem_picture(out);
    return -1;
  }
  return 0;
}

void release_oem_picture(OemPicture* picture) {
  std::free(picture->pixels);
  std::free(picture->description);
  picture->pixels = nullptr;
  picture->description = nullptr;
}

