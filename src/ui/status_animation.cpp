// The dots animation state of the process and its tick rule.
#include "status_animation.h"

int32_t dot_count = 1;
int32_t tick_count = 0;

void advance_dots(int32_t* ticks) {
  *ticks += 1;
  if (*ticks == 5) {
    dot_count += 1;
    *ticks = 0;
  }
  if (dot_count > 6) dot_count = 1;
}

int format_dots(wchar16* out, bool pad) {
  int dots = dot_count < 0 ? 0 : (dot_count > DOTS_WIDTH ? DOTS_WIDTH : dot_count);
  int len = 0;
  while (len < dots) out[len++] = u'.';
  while (pad && len < DOTS_WIDTH) out[len++] = u' ';
  out[len] = 0;
  return len;
}
