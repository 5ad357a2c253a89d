// What fits the client's receive buffers once sealed.
#pragma once
#include <cstddef>

// The client receives an announcement into 4096 bytes, sealing included.
constexpr int ANNOUNCEMENT_BUFFER = 4096;

// 0 when a ManifestNotice with an image of `image_size` bytes and `servers` identifiers
// fits, sealed, into the client's announcement buffer; -1 otherwise.
int manifest_notice_fits(size_t image_size, size_t servers);
