// One-shot MD5 (RFC 1321) through OpenSSL, the digest behind file identities, manifest
// digests, the upgrade stamp, the puzzle and the login proof.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int MD5_SIZE = 16;

void md5_digest(const void* data, size_t length, uint8_t out[MD5_SIZE]);
