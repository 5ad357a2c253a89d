// Windows: the holder of a port is not looked for; a refusal says only that it is in use.
#include "os_port.h"

int os_port_holder(OsPortKind, uint32_t, uint16_t, char*, int, int*) { return -1; }
