// Sealing and opening of datagrams with AES-128-CBC (no cipher padding) and MD5.
//
// Inner block, the E = (L + 17) / 16 * 16 bytes that are encrypted:
//   offset 0      u16 L, the plain length (header included), little-endian
//   offset 2      16-byte MD5 over header | L | 16 zero bytes | body
//   offset 18     the body, L - 16 bytes
//   offset L + 2  0..15 padding bytes (zeros here; receivers never look at them)
// The IV is MD5 of the 16-byte header, which travels in clear in front of the ciphertext,
// so changing any header bit changes both the IV and the digest.
#include "envelope.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <cstring>

#include "thread_keep.h"

namespace {

// The cipher is fetched once for the process; each thread keeps one context that is
// re-keyed on every call, so a call still expands the key afresh and keeps no state
// between calls, without paying for a lookup and an allocation per datagram.
const EVP_CIPHER* aes_cipher() {
  static const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  return cipher;
}

EVP_CIPHER_CTX* thread_context() {
  static thread_local EVP_CIPHER_CTX* ctx = nullptr;
  if (!ctx) {
    ctx = EVP_CIPHER_CTX_new();
    // Kept for the life of the process (thread_keep.h).
    if (ctx) keep_for_process(ctx);
  }
  return ctx;
}

// One work buffer per thread, large enough for the biggest datagram and its header copy.
uint8_t* thread_work() {
  static thread_local uint8_t work[ENVELOPE_HEADER + ENVELOPE_MAX_DATAGRAM + 16];
  return work;
}

EVP_CIPHER_CTX* cipher_begin(const SessionKey* key, const uint8_t iv[16], int encrypt) {
  const EVP_CIPHER* cipher = aes_cipher();
  EVP_CIPHER_CTX* ctx = thread_context();
  if (!cipher || !ctx) return nullptr;
  if (EVP_CipherInit_ex2(ctx, cipher, key->bytes, iv, encrypt, nullptr) != 1) return nullptr;
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  return ctx;
}

// Runs whole blocks through the context; the output has exactly `n` bytes.
int cipher_blocks(EVP_CIPHER_CTX* ctx, const uint8_t* in, int n, uint8_t* out) {
  int written = 0;
  if (EVP_CipherUpdate(ctx, out, &written, in, n) != 1 || written != n) return -1;
  return 0;
}

int inner_size(int length) { return (length + 17) / 16 * 16; }

} // namespace

int aes128_cbc(const SessionKey* key, const uint8_t iv[16], const uint8_t* in, int n,
               uint8_t* out, int encrypt) {
  if (!key || !iv || n < 0 || n % 16 != 0) return -1;
  EVP_CIPHER_CTX* ctx = cipher_begin(key, iv, encrypt);
  if (!ctx) return -1;
  return n == 0 ? 0 : cipher_blocks(ctx, in, n, out);
}

int sealed_size(int length) {
  if (length < ENVELOPE_MIN_PLAIN || length > ENVELOPE_MAX_PLAIN) return 0;
  return inner_size(length) + ENVELOPE_HEADER;
}

int seal_message(const uint8_t* message, int length, const SessionKey* key, uint8_t* out) {
  if (!message || !key || !out) return 0;
  if (length < ENVELOPE_MIN_PLAIN || length > ENVELOPE_MAX_PLAIN) return 0;
  const int inner = inner_size(length);
  const int body = length - ENVELOPE_HEADER;

  // work: header | L | digest | body | padding; the inner block starts at work + 16.
  uint8_t* work = thread_work();
  memcpy(work, message, ENVELOPE_HEADER);
  work[16] = (uint8_t)(length & 0xFF);
  work[17] = (uint8_t)(length >> 8);
  memset(work + 18, 0, 16);
  memcpy(work + 34, message + ENVELOPE_HEADER, (size_t)body);
  memset(work + 34 + body, 0, (size_t)(ENVELOPE_HEADER + inner - (34 + body)));
  MD5(work, (size_t)length + 18, work + 18);

  uint8_t iv[16];
  MD5(work, ENVELOPE_HEADER, iv);
  EVP_CIPHER_CTX* ctx = cipher_begin(key, iv, 1);
  if (!ctx) return 0;
  if (cipher_blocks(ctx, work + 16, inner, out + ENVELOPE_HEADER) != 0) return 0;
  memcpy(out, work, ENVELOPE_HEADER);
  return inner + ENVELOPE_HEADER;
}

int open_message(uint8_t* datagram, int n, const SessionKey* key) {
  if (!datagram || !key) return 0;
  if (n < ENVELOPE_HEADER || n > ENVELOPE_MAX_DATAGRAM) return 0;
  const int inner = n - ENVELOPE_HEADER;
  // A ciphertext that is empty or not whole blocks can never match a sealed size.
  if (inner == 0 || inner % 16 != 0) return 0;

  uint8_t* work = thread_work();
  memcpy(work, datagram, ENVELOPE_HEADER);
  uint8_t iv[16];
  MD5(work, ENVELOPE_HEADER, iv);
  EVP_CIPHER_CTX* ctx = cipher_begin(key, iv, 0);
  if (!ctx) return 0;

  // The first block carries the length: check it against the size before decrypting the
  // rest or computing any digest.
  if (cipher_blocks(ctx, datagram + ENVELOPE_HEADER, 16, work + 16) != 0) return 0;
  const int length = work[16] | (work[17] << 8);
  if (length < ENVELOPE_MIN_PLAIN || length > ENVELOPE_MAX_PLAIN) return 0;
  if (n != inner_size(length) + ENVELOPE_HEADER) return 0;
  if (inner > 16 &&
      cipher_blocks(ctx, datagram + ENVELOPE_HEADER + 16, inner - 16, work + 32) != 0)
    return 0;

  uint8_t received[16];
  memcpy(received, work + 18, 16);
  memset(work + 18, 0, 16);
  uint8_t digest[16];
  MD5(work, (size_t)length + 18, digest);
  if (CRYPTO_memcmp(digest, received, 16) != 0) return 0;

  memcpy(datagram + ENVELOPE_HEADER, work + 34, (size_t)(length - ENVELOPE_HEADER));
  return length;
}
