// The manifest image: the list of the client's files as a release wants them, the body of
// resources.dat and of a ManifestNotice. Parsing, building and the check that a name
// stays inside the data folder; shared by the client, the server and the release tool.
#pragma once
#include <cstdint>
#include "file_digest.h"

// Image layout (little-endian, packed):
//
//   offset   size   field
//   0        16     manifest digest: MD5 of the image from offset 32 to its end
//   16       16     second digest (not interpreted by the client)
//   32       n+1    manifest title, zero-terminated (not interpreted by the client)
//   33+n     2      entry count, signed 16-bit, at least 1
//   then            count entries: 24-byte identity, then the name, zero-terminated
//
// Bytes after the last entry are allowed and covered by the digest. Texts are kept to 127
// bytes: a longer text is cut and the reader moves past its terminator.
constexpr int MANIFEST_TEXT_CAPACITY = 128;  // 127 bytes and a terminator
constexpr int MANIFEST_HEADER_SIZE = 32;
constexpr int MANIFEST_FILE_LIMIT = 4096;    // the client reads no more of resources.dat

struct ManifestRecord {
  uint8_t identity[IDENTITY_SIZE];
  char name[MANIFEST_TEXT_CAPACITY];
};

struct ManifestImage {
  uint8_t digest[16];
  uint8_t second_digest[16];
  char title[MANIFEST_TEXT_CAPACITY];
  int32_t count;
  ManifestRecord* records;  // owned; free with manifest_image_free
};

// MD5 of the image from offset 32 to its end (all zero for an image shorter than 32).
void manifest_image_digest(const uint8_t* image, int length, uint8_t out[16]);

// Takes an image apart. 0 with `out` filled (records allocated), or -1 with `out` empty:
// shorter than its header, wrong digest, a text without its terminator inside the image,
// a count below 1, an entry cut short, no memory, or a name that could leave the data
// folder (see manifest_name_is_safe): such a manifest is refused as a whole.
int manifest_image_read(const uint8_t* image, int length, ManifestImage* out);
void manifest_image_free(ManifestImage* image);

// Builds an image into `out` (capacity bytes) from `count` records (1 to 32767), the
// second digest (zeros when nullptr) and a title. Returns the image length, or -1 when it
// does not fit, a text is longer than 127 bytes, or a name is not safe.
int manifest_image_build(uint8_t* out, int capacity, const uint8_t* second_digest,
                         const char* title, const ManifestRecord* records, int count);

// 1 when a manifest name (system code page, '\' or '/' separators) names a file inside
// the data folder: not empty, not absolute, no drive or UNC prefix (no ':' at all), no
// empty component, and no component made only of dots and blanks ("..", and the forms
// Windows reduces to it such as "... " ). 0 otherwise.
int manifest_name_is_safe(const char* name);
