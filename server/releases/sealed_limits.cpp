// What fits the client's receive buffers once sealed.
#include "sealed_limits.h"

#include "envelope.h"

int manifest_notice_fits(size_t image_size, size_t servers) {
  if (servers > 127 || image_size > 32767) return -1;
  // header, format number, identifier count, identifiers, image length, image
  size_t plain = 16 + 4 + 1 + 4 * servers + 2 + image_size;
  int sealed = sealed_size((int)plain);
  return sealed > 0 && sealed <= ANNOUNCEMENT_BUFFER ? 0 : -1;
}
