// The channel fragment of the command line ("chan." and 32 letters): any UTF-16 text
// (two input bytes a unit, little-endian), of up to the command line's length. Without
// "chan." in it, in any letter case, the digest must be all zero.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "channel_fragment.h"
#include "launcher_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wchar16 line[COMMAND_LINE_UNITS];
  size_t units = size / 2 < (size_t)COMMAND_LINE_UNITS - 1 ? size / 2 : (size_t)COMMAND_LINE_UNITS - 1;
  for (size_t i = 0; i < units; i++) line[i] = (wchar16)(data[2 * i] | (data[2 * i + 1] << 8));
  line[units] = 0;
  uint8_t digest[16];
  memset(digest, 0xEE, sizeof digest);
  channel_digest(line, digest);
  bool has_fragment = false;
  const char* chan = "chan.";
  for (size_t i = 0; i + 5 <= units && !has_fragment; i++) {
    size_t k = 0;
    while (k < 5 && line[i + k] < 128 && tolower((int)line[i + k]) == chan[k]) k++;
    has_fragment = k == 5;
  }
  static const uint8_t zero[16] = {};
  if (!has_fragment && memcmp(digest, zero, 16) != 0) abort();
  return 0;
}
