// The sealed message form: a clear 16-byte header followed by the AES-128-CBC ciphertext of
// the message length, an MD5 digest and the body. Pure functions, callable from any thread.
#pragma once
#include <cstdint>

constexpr int ENVELOPE_HEADER = 16;
constexpr int ENVELOPE_MIN_PLAIN = 16;
constexpr int ENVELOPE_MAX_PLAIN = 65500;
constexpr int ENVELOPE_MAX_DATAGRAM = 65535;

// The 16 bytes used directly as the AES-128 key of a session (or of the login).
struct SessionKey {
  uint8_t bytes[16];
};

// AES-128-CBC over n bytes (a multiple of 16) through the same per-thread context the
// envelope uses; encrypt 1 or decrypt 0. Returns 0 or -1.
int aes128_cbc(const SessionKey* key, const uint8_t iv[16], const uint8_t* in, int n,
               uint8_t* out, int encrypt);

// Size of the sealed form of a plain message of `length` bytes (header included), or 0
// when the length is outside 16..65500.
int sealed_size(int length);

// Seals `length` plain bytes (header and body) into `out`, which must have room for
// sealed_size(length) bytes. Returns that size, or 0 (nothing written) for a length
// outside 16..65500. `message` is only read; it may be the same buffer as `out`.
int seal_message(const uint8_t* message, int length, const SessionKey* key, uint8_t* out);

// Opens the `n` received bytes in place: on success the first L bytes become the plain
// message (same header, then the body) and L is returned; the bytes after L are left as
// they were. Any rejection returns 0 and leaves the buffer untouched.
int open_message(uint8_t* datagram, int n, const SessionKey* key);
