// The admin endpoint's settings (--admin, --admin-token) and the two rules that keep it
// private: it listens on loopback unless a token guards it, and with a token every request
// must carry it.
#pragma once
#include <cstdint>
#include <string>

#include "server.h"

// One of the two options with its value. 0 or -1 (a bad value).
int admin_parse_option(const std::string& name, const std::string& value, AdminOptions* options);
// Whether the options hang together: a token only with --admin, and an address off
// loopback only with a token. 0 or -1 with a message.
int admin_options_check(const AdminOptions& options, std::string* error);

// 127.0.0.0/8, where only this machine's own programs reach.
bool admin_address_is_loopback(uint32_t address);

// Reads the token from its file: the first line, without surrounding blanks; at least 16
// characters, so that it cannot be guessed. 0 or -1 with a message (which never holds it).
int admin_token_load(const std::string& path, std::string* token, std::string* error);
// Whether an Authorization header (null when absent) is "Bearer <token>". The comparison
// takes the same time whatever the header holds, so it tells an attacker nothing.
bool admin_token_matches(const std::string& token, const char* authorization);
