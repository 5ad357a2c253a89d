// Two more stand-ins for tests of the launcher's entry-point lookup: one that exports the
// entry point only under its second name (a C++ function without parameters, whose
// symbol is "_Z12engine_startv"), and one that exports no entry point at all.
#include "engine_record.h"

#if defined(ENGINE_VARIANT_SECOND_NAME)
__attribute__((visibility("default"))) int engine_start() {
  engine_complete_installation();
  engine_record("_Z12engine_startv", nullptr, nullptr, ZTEXT(""), -1);
  return engine_result();
}
#else
extern "C" __attribute__((visibility("default"))) int engine_version() { return 1; }
#endif
