// Building and encrypting the key block through OpenSSL's EVP interface: d2i_PublicKey
// reads the PKCS #1 RSAPublicKey form and EVP_PKEY_encrypt with RSA_NO_PADDING is the raw
// RSAEP operation.
#include "key_block.h"
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <cstring>
#include "md5_digest.h"
#include "worker_random.h"

void wipe(void* buffer, size_t n) { OPENSSL_cleanse(buffer, n); }

int build_key_block(uint8_t block[KEY_BLOCK_SIZE], uint32_t nonce, uint32_t login_tag,
                    const uint8_t client_key[16]) {
  if (fill_random(block, KEY_BLOCK_SIZE) < 0) return -1;
  const uint32_t words[4] = {KEY_BLOCK_FIRST, KEY_BLOCK_SECOND, nonce, login_tag};
  for (int w = 0; w < 4; w++)
    for (int i = 0; i < 4; i++) block[4 * w + i] = (uint8_t)(words[w] >> (8 * i));
  memset(block + 16, 0, 16);
  memcpy(block + 32, client_key, 16);
  md5_digest(block, 48, block + 48);
  return 0;
}

int encrypt_key_block(const uint8_t* der, size_t der_length, uint32_t nonce, uint32_t login_tag,
                      const uint8_t client_key[16], uint8_t cipher[KEY_BLOCK_SIZE]) {
  const unsigned char* p = der;
  EVP_PKEY* key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, (long)der_length);
  if (!key) return -1;
  int result = -1;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  if (ctx && EVP_PKEY_encrypt_init(ctx) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 && EVP_PKEY_get_size(key) == KEY_BLOCK_SIZE) {
    uint8_t block[KEY_BLOCK_SIZE];
    // The block begins with 0x10, so m is below any 1024-bit modulus; the retries only
    // guard against a key that is not what it should be.
    for (int attempt = 0; attempt < 8 && result < 0; attempt++) {
      if (build_key_block(block, nonce, login_tag, client_key) < 0) break;
      size_t out_length = KEY_BLOCK_SIZE;
      if (EVP_PKEY_encrypt(ctx, cipher, &out_length, block, KEY_BLOCK_SIZE) == 1 &&
          out_length == KEY_BLOCK_SIZE)
        result = 0;
      else
        wipe(cipher, KEY_BLOCK_SIZE);
      wipe(block, sizeof block);
    }
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  return result;
}
