// OpenSSL is started once, before its first use, with its configuration file turned off:
// the launcher needs nothing that a configuration could change, and a file that another user
// may plant where the library would look (its build folder, named in the library, or the
// OPENSSL_CONF variable) must never change what the launcher's cryptography does.
#pragma once

// 0, or -1 when the library could not be started (its first use then fails too).
int crypto_setup();
