// The checks of a login server's private key that a bad key would otherwise only show as
// every login failing.
#include "key_check.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

int server_key_check(EVP_PKEY* key, const uint8_t* launcher_der, size_t der_length, std::string* why) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    *why = "not an RSA key";
    return -1;
  }
  if (EVP_PKEY_get_bits(key) != 1024) {
    *why = std::to_string(EVP_PKEY_get_bits(key)) + "-bit RSA, the launcher needs 1024 bits";
    return -1;
  }
  BIGNUM* e = nullptr;
  bool three = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) == 1 && BN_is_word(e, 3);
  BN_free(e);
  if (!three) {
    *why = "its public exponent is not 3, which the launcher's key block needs";
    return -1;
  }
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  int consistent = context ? EVP_PKEY_check(context) : 0;
  EVP_PKEY_CTX_free(context);
  if (consistent != 1) {
    *why = "its private and public parts do not belong together (a damaged key)";
    return -1;
  }
  if (launcher_der) {
    const unsigned char* p = launcher_der;
    EVP_PKEY* launcher = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, (long)der_length);
    int same = launcher ? EVP_PKEY_eq(key, launcher) : 0;
    EVP_PKEY_free(launcher);
    if (same != 1) {
      *why = "it is not the pair of the public key built into this build's launcher "
             "(ZELK_KEY_DIR); launchers of this build could not log in";
      return -1;
    }
  }
  return 0;
}
