// MD5 through the EVP interface (the old MD5() call is deprecated in OpenSSL 3). The
// algorithm is fetched once; each thread keeps its own digest context.
#include "md5_digest.h"
#include <openssl/evp.h>

namespace {

const EVP_MD* md5_algorithm() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md;
}

struct ThreadContext {
  EVP_MD_CTX* ctx = nullptr;
  ~ThreadContext() { EVP_MD_CTX_free(ctx); }
};

} // namespace

void md5_digest(const void* data, size_t length, uint8_t out[MD5_SIZE]) {
  thread_local ThreadContext holder;
  if (!holder.ctx) holder.ctx = EVP_MD_CTX_new();
  unsigned int n = 0;
  // A failure here means the crypto library itself is broken; the digest is then all zero
  // and every comparison against it fails, which is the safe outcome.
  if (!holder.ctx || EVP_DigestInit_ex(holder.ctx, md5_algorithm(), nullptr) != 1 ||
      EVP_DigestUpdate(holder.ctx, data, length) != 1 ||
      EVP_DigestFinal_ex(holder.ctx, out, &n) != 1) {
    for (int i = 0; i < MD5_SIZE; i++) out[i] = 0;
  }
}
