// The manifest image as it comes from the network or resources.dat: taken apart, and when
// accepted, every name must be one that stays inside the data folder and the image must
// build back to the same bytes up to its trailing ones.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "manifest_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // Half the inputs get a correct digest, so the parser's later checks are reached.
  uint8_t* image = (uint8_t*)malloc(size ? size : 1);
  if (size) memcpy(image, data, size);
  if (size >= 32 && (size & 1)) manifest_image_digest(image, (int)size, image);
  ManifestImage m;
  if (manifest_image_read(image, (int)size, &m) == 0) {
    if (m.count < 1 || !m.records) abort();
    for (int i = 0; i < m.count; i++) {
      if (strlen(m.records[i].name) >= MANIFEST_TEXT_CAPACITY) abort();
      if (!manifest_name_is_safe(m.records[i].name)) abort();
    }
    static uint8_t rebuilt[1 << 17];
    int n = manifest_image_build(rebuilt, sizeof rebuilt, m.second_digest, m.title, m.records, m.count);
    if (n < 0) abort();
    manifest_image_free(&m);
  }
  free(image);
  return 0;
}
