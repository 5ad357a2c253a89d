// MD5 through the EVP interface (the old MD5() call is deprecated in OpenSSL 3). The
// algorithm is fetched once for the process; each call uses a context of its own, so no
// per-thread state outlives a thread.
#include "md5_digest.h"
#include <openssl/evp.h>

namespace {

const EVP_MD* md5_algorithm() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md;
}

} // namespace

void md5_digest(const void* data, size_t length, uint8_t out[MD5_SIZE]) {
  unsigned int n = 0;
  // A failure here means the crypto library itself is broken; the digest is then all zero
  // and every comparison against it fails, which is the safe outcome.
  if (EVP_Digest(data, length, out, &n, md5_algorithm(), nullptr) != 1 || n != MD5_SIZE) {
    for (int i = 0; i < MD5_SIZE; i++) out[i] = 0;
  }
}
