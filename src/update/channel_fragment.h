// The channel fragment of the launcher's command line: "chan." followed by 32 letters
// a to p that name a manifest digest, used when no local manifest can be loaded.
#pragma once
#include <cstdint>
#include "os_types.h"

// Writes the digest named by the fragment into `out`, or 16 zero bytes when the command
// line has no fragment or it is not exactly 32 characters long.
void channel_digest(const wchar16* command_line, uint8_t out[16]);
