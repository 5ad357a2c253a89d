// Parsing and checking of the admin endpoint's settings, and its bearer token.
#include "admin_options.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstring>
#include <cstdio>

#include "parse_endpoint.h"

namespace {

constexpr size_t TOKEN_MIN = 16;
// A token is one line of text; a file whose first line is longer than this is not a token
// file, and is not read further.
constexpr size_t TOKEN_MAX = 4096;

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

int admin_parse_option(const std::string& name, const std::string& value, AdminOptions* o) {
  if (name == "--admin-token") {
    if (value.empty()) return -1;
    o->token_path = value;
    return 0;
  }
  // Port 0 asks the system for a free port: parse_endpoint refuses it, as a UDP service
  // on a port nobody knows would be useless, but the admin endpoint names its port in the log.
  size_t colon = value.rfind(':');
  if (colon == std::string::npos) return -1;
  std::string port = value.substr(colon + 1);
  bool any_port = port == "0";
  std::string text = any_port ? value.substr(0, colon) + ":1" : value;
  if (parse_endpoint(text, &o->address, &o->port) != 0) return -1;
  if (any_port) o->port = 0;
  o->enabled = true;
  return 0;
}

bool admin_address_is_loopback(uint32_t address) {
  const uint8_t* bytes = (const uint8_t*)&address;  // network order: the first byte first
  return bytes[0] == 127;
}

int admin_options_check(const AdminOptions& o, std::string* error) {
  if (!o.enabled) {
    if (o.token_path.empty()) return 0;
    *error = "--admin-token needs --admin ADDR:PORT (see --help)";
    return -1;
  }
  if (!admin_address_is_loopback(o.address) && o.token_path.empty()) {
    *error = "--admin on an address other than loopback (127.x.x.x) needs --admin-token FILE: "
             "anyone who reaches it could read the server's figures";
    return -1;
  }
  return 0;
}

int admin_token_load(const std::string& path, std::string* token, std::string* error) {
  FILE* in = fopen(path.c_str(), "rb");
  if (!in) {
    *error = "cannot read the admin token file " + path + ": " + strerror(errno);
    return -1;
  }
  // Only the first line counts, and only so much of it is read.
  std::string line;
  int c;
  while (line.size() <= TOKEN_MAX && (c = fgetc(in)) != EOF && c != '\n') line += (char)c;
  fclose(in);
  if (line.size() > TOKEN_MAX) {
    *error = "the first line of the admin token file " + path + " is longer than " +
             std::to_string(TOKEN_MAX) + " bytes (its first line is the token)";
    return -1;
  }
  std::string value = trimmed(line);
  if (value.size() < TOKEN_MIN) {
    *error = "the admin token in " + path + " is shorter than " + std::to_string(TOKEN_MIN) +
             " characters (its first line is the token)";
    return -1;
  }
  // A control byte (a NUL among them) cannot come in an HTTP header, so such a token would
  // refuse every request. Where it is is said; the token itself never is.
  for (size_t i = 0; i < value.size(); i++) {
    unsigned char b = (unsigned char)value[i];
    if (b < 0x20 || b == 0x7f) {
      *error = "the admin token in " + path + " holds a control byte (character " + std::to_string(i + 1) +
               "); a token is one line of visible characters";
      return -1;
    }
  }
  *token = value;
  return 0;
}

bool admin_token_matches(const std::string& token, const char* authorization) {
  static const char SCHEME[] = "Bearer ";
  if (!authorization || strncmp(authorization, SCHEME, sizeof SCHEME - 1) != 0) return false;
  // Digests of both have one length whatever was sent, so the comparison neither stops at
  // the first difference nor at a difference of length.
  const char* given = authorization + sizeof SCHEME - 1;
  unsigned char a[SHA256_DIGEST_LENGTH], b[SHA256_DIGEST_LENGTH];
  SHA256((const unsigned char*)given, strlen(given), a);
  SHA256((const unsigned char*)token.data(), token.size(), b);
  return CRYPTO_memcmp(a, b, sizeof a) == 0;
}
