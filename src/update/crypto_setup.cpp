// Once configuration loading is turned off at the first initialisation, later calls that ask
// for it (OpenSSL's own implicit ones included) find it done and read nothing.
#include "crypto_setup.h"
#include <openssl/crypto.h>

int crypto_setup() { return OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1 ? 0 : -1; }
