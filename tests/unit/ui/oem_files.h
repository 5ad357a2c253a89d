// Builders of OEM host files for the tests: a BMP picture with chosen fields and a host file
// that carries the block (header, name field, picture) at chosen positions.
#pragma once
#include <cstdint>
#include <string>

struct BmpFields {
  int32_t width = 4;
  int32_t height = 3;
  uint16_t bit_count = 24;
  uint32_t colours_used = 0;
  uint32_t compression = 0;
  uint32_t header_size = 40;
  uint32_t table_entries = 0;      // colour table entries written behind the header
  int64_t file_size = -1;          // -1: the real size
  int64_t pixel_offset = -1;       // -1: where the pixels really start
  int64_t pixel_bytes = -1;        // -1: the image size the fields give
  const char* type = "BM";
};

// Row size and image size by the BMP rule (rows of whole 32-bit words, |height| rows).
int64_t bmp_row_size(int32_t width, int bit_count);
int64_t bmp_image_size(int32_t width, int32_t height, int bit_count);

// A BMP file from the fields; the pixels count up from 1 byte by byte.
std::string make_bmp(const BmpFields& fields);

struct HostFields {
  int32_t offset = 64;             // where the 32-byte header starts
  int32_t name_skip = 0;           // from the end of the header to the name field
  std::string name = "Host";       // up to 32 bytes in the system code page
  int64_t picture_pos = -1;        // -1: after the name field and everything before it
  std::string picture;             // the BMP file
  int64_t total_size = -1;         // -1: up to the end of the picture
};

// A host file: zeros everywhere except the header, the name field and the picture.
std::string make_host(const HostFields& fields);
