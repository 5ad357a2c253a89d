// The banner picture of an OEM package block: a BMP file inside the host file, read piece by
// piece with every size checked against the host file before anything is allocated.
#pragma once
#include <cstdint>
#include "os_file.h"

// The pieces of the block's picture as they are read from the file, before the bitmap is
// made from them. read_oem_picture reads the BMP at picture_pos of an open host file of
// host_size bytes, checks every size before it allocates anything and returns 0, or -1 when
// it refuses the picture (then nothing is held). release_oem_picture frees what it holds.
struct OemPicture {
  uint8_t header[40];      // the information header as read
  int32_t width;
  int32_t height;          // negative for a top-down picture
  int32_t bit_count;
  uint32_t colour_count;   // entries of the colour table (0 for 16, 24 and 32 bits)
  uint32_t row_size;       // bytes per row, a whole number of 32-bit words
  uint32_t image_size;     // row_size times the height without its sign
  uint8_t* description;    // 40 + 4 * colour_count bytes: header and colour table, or null
  uint8_t* pixels;         // image_size bytes
};

int read_oem_picture(OsFile file, int64_t host_size, uint32_t picture_pos, OemPicture* out);
void release_oem_picture(OemPicture* picture);

// Reads up to size bytes, going on after short reads; returns how many were read.
int64_t read_host_bytes(OsFile file, void* buffer, int64_t size);
