// The login's key block: the client's fresh key and the login values, sent under the
// server's RSA public key (1024-bit modulus, exponent 3, raw RSA without padding).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int KEY_BLOCK_SIZE = 128;
constexpr uint32_t KEY_BLOCK_FIRST = 10000;  // also the first values of the KeyExchange
constexpr uint32_t KEY_BLOCK_SECOND = 26;

// Block layout (little-endian) before encryption:
//   0 u32 10000 | 4 u32 26 | 8 u32 nonce | 12 u32 login_tag | 16 16 zero bytes
//   32 16 client_key | 48 16 MD5 of bytes 0..47 | 64 64 random bytes, new for every send
// Fills `block` with fresh random bytes and the fields above. 0 / -1 (no random bytes).
int build_key_block(uint8_t block[KEY_BLOCK_SIZE], uint32_t nonce, uint32_t login_tag,
                    const uint8_t client_key[16]);

// Builds a fresh block and encrypts it with the DER PKCS #1 RSAPublicKey `der`: the block
// read as a big-endian number m, the result m^3 mod n as 128 big-endian bytes. Retries
// with new random bytes if m is not below the modulus. 0, or -1 when the key cannot be
// read or encryption fails. The plain block is wiped before returning.
int encrypt_key_block(const uint8_t* der, size_t der_length, uint32_t nonce, uint32_t login_tag,
                      const uint8_t client_key[16], uint8_t cipher[KEY_BLOCK_SIZE]);

// Overwrites secrets so the compiler cannot drop the stores.
void wipe(void* buffer, size_t n);
