// The login server's private key file from the input, read as a start and --check read
// it, then judged as --check judges it against this build's launcher key. A key that
// passes the judgement is a 1024-bit RSA key with exponent 3.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_folder.h"
#include "key_check.h"
#include "server.h"
#include "zelk_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzFolder& folder = fuzz_folder();
  folder.empty();
  if (!folder.write("key.pem", data, size)) abort();
  std::string error;
  EVP_PKEY* key = server_read_private_key(folder.at("key.pem"), &error);
  if (!key) {
    if (error.empty()) abort();
    return 0;
  }
  std::string why;
  for (bool against_launcher : {false, true}) {
    const uint8_t* der = against_launcher ? zelk_settings::SERVER_PUBLIC_KEY : nullptr;
    if (server_key_check(key, der, sizeof zelk_settings::SERVER_PUBLIC_KEY, &why) == 0) {
      if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key) != 1024) abort();
    } else if (why.empty()) {
      abort();
    }
  }
  EVP_PKEY_free(key);
  return 0;
}
