// The one UpdateContext of the process.
#include "update_context.h"
#include <cstdarg>
#include <cstdio>

UpdateContext update_context;

void entry_path(const ManifestEntry* entry, char out[UPDATE_PATH_BYTES]) {
  format_path(out, "%s\\%s", update_context.data_dir, entry->name);
}

int format_path(char out[UPDATE_PATH_BYTES], const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(out, UPDATE_PATH_BYTES, format, args);
  va_end(args);
  return n >= 0 && n < UPDATE_PATH_BYTES ? 0 : -1;
}
