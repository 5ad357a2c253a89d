// The manifest image: the list of the client's files as a release wants them, the body of
// resources.dat and of a ManifestNotice. Parsing and building, with the rules of
// manifest_names.h; shared by the client, the server and the release tool.
#pragma once
#include <cstdint>
#include "file_digest.h"
#include "manifest_names.h"

// Image layout (little-endian, packed):
//
//   offset   size   field
//   0        16     manifest digest: MD5 of the image from offset 32 to its end
//   16       16     second digest (not interpreted by the client)
//   32       n+1    manifest title, zero-terminated (not interpreted by the client)
//   33+n     2      entry count, signed 16-bit, at least 1
//   then            count entries: 24-byte identity, then the name, zero-terminated
//
// Bytes after the last entry are allowed and covered by the digest. The title is kept to 127
// bytes (a longer one is cut and the reader moves past its terminator); a longer name
// refuses the image, since a cut name would be another file.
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
// a count below 1, an entry cut short, no memory, or an entry that breaks the rules of
// manifest_names.h (its name, its size, or two names that clash): such a manifest is
// refused as a whole.
int manifest_image_read(const uint8_t* image, int length, ManifestImage* out);
void manifest_image_free(ManifestImage* image);

// The length of the image that manifest_image_build makes of these names and title: known
// before any file is read, since every identity takes 24 bytes.
int64_t manifest_image_size(const char* title, const char* const* names, int count);

// Builds an image into `out` (capacity bytes) from `count` records (1 to 32767), the
// second digest (zeros when nullptr) and a title. Returns the image length, or -1 when it
// does not fit, a text is longer than 127 bytes, or an entry breaks the rules that
// manifest_image_read checks.
int manifest_image_build(uint8_t* out, int capacity, const uint8_t* second_digest,
                         const char* title, const ManifestRecord* records, int count);
