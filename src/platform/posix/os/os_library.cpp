// Shared libraries on Linux. The engine keeps its Windows file name "zelken.dll" although
// it is an ELF shared object; dlopen does not mind the name.
#include <dlfcn.h>
#include "os_process.h"
#include "posix_text.h"

void* os_library_load_w(const wchar16* path) {
  char k[POSIX_PATH_BYTES];
  if (posix_path_from_w(path, k) != 0) return nullptr;
  // Symbols are bound at once, so a broken library fails here rather than in the middle of
  // a call, and kept local, so the engine's names cannot replace the launcher's.
  return dlopen(k, RTLD_NOW | RTLD_LOCAL);
}

void* os_library_symbol(void* library, const char* name) {
  if (!library || !name) return nullptr;
  return dlsym(library, name);
}

void os_library_free(void* library) {
  if (library) dlclose(library);
}
