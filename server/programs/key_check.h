// Whether a private key is one the launchers of this build can log in with.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;

// The launcher cubes its key block under a 1024-bit modulus, so only such a key with public
// exponent 3 decrypts it; and only the key whose public half the launcher carries is of any
// use. Checks that `key` is that: RSA, 1024 bits, exponent 3, internally consistent, and
// (when `launcher_der` is given: a DER RSAPublicKey) the private half of it. 0, or -1 with
// the reason in `why`.
int server_key_check(EVP_PKEY* key, const uint8_t* launcher_der, size_t der_length, std::string* why);
