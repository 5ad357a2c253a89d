// The s3:// address, the endpoint and the keys of an S3 store, checked before any request.
#include "s3_settings.h"

#include <cctype>
#include <cstring>
#include <fstream>

#include "os_process.h"

namespace {

std::string env(const char* name) {
  char value[4096];
  int n = os_getenv(name, value, sizeof value);
  return n > 0 ? std::string(value, (size_t)n) : std::string();
}

bool bucket_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

bool prefix_char(char c) {
  return isalnum((unsigned char)c) || c == '.' || c == '_' || c == '-';
}

// A key or secret goes into a signed header; no blanks, controls or non-ASCII bytes.
bool key_text_ok(const std::string& s) {
  if (s.empty() || s.size() > 256) return false;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return std::string();
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

}  // namespace

int s3_location_parse(const std::string& url, S3Location* out, std::string* error) {
  const std::string scheme = "s3://";
  if (url.compare(0, scheme.size(), scheme) != 0) {
    *error = "'" + url + "' is not an s3://BUCKET/PREFIX address";
    return -1;
  }
  std::string rest = url.substr(scheme.size());
  size_t slash = rest.find('/');
  std::string bucket = rest.substr(0, slash);
  std::string prefix = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  bool bucket_ok = bucket.size() >= 3 && bucket.size() <= 63 && bucket.front() != '.' &&
                   bucket.front() != '-' && bucket.back() != '.' && bucket.back() != '-';
  for (char c : bucket) bucket_ok = bucket_ok && bucket_char(c);
  if (!bucket_ok) {
    *error = "bucket '" + bucket + "' is not an S3 bucket name (3 to 63 of a-z 0-9 . -)";
    return -1;
  }
  if (prefix.size() > 200) {
    *error = "the prefix is longer than 200 characters";
    return -1;
  }
  size_t start = 0;
  while (!prefix.empty() && start <= prefix.size()) {
    size_t end = prefix.find('/', start);
    std::string part = prefix.substr(start, end == std::string::npos ? std::string::npos : end - start);
    bool ok = !part.empty() && part != "." && part != "..";
    for (char c : part) ok = ok && prefix_char(c);
    if (!ok) {
      *error = "prefix '" + prefix +
               "' must be made of A-Z a-z 0-9 . _ - between single '/' (no '.' or '..' parts)";
      return -1;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  out->bucket = bucket;
  out->prefix = prefix;
  return 0;
}

std::string s3_location_text(const S3Location& location) {
  return "s3://" + location.bucket + (location.prefix.empty() ? "" : "/" + location.prefix);
}

std::string s3_endpoint_normal(const std::string& endpoint) {
  std::string e = endpoint;
  while (!e.empty() && e.back() == '/') e.pop_back();
  size_t host_at;
  if (e.compare(0, 7, "http://") == 0) {
    host_at = 7;
  } else if (e.compare(0, 8, "https://") == 0) {
    host_at = 8;
  } else {
    return std::string();
  }
  // Host and port only: a path, query, user part or blank would change what is signed.
  std::string rest = e.substr(host_at);
  size_t port_at;
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos || close == 1) return std::string();
    for (size_t i = 1; i < close; i++) {
      if (!isxdigit((unsigned char)rest[i]) && rest[i] != ':' && rest[i] != '.') return std::string();
    }
    port_at = close + 1;
  } else {
    port_at = rest.find(':');
    if (port_at == std::string::npos) port_at = rest.size();
    if (port_at == 0) return std::string();
    for (size_t i = 0; i < port_at; i++) {
      if (!isalnum((unsigned char)rest[i]) && rest[i] != '.' && rest[i] != '-') return std::string();
    }
  }
  if (port_at < rest.size()) {
    std::string port = rest.substr(port_at);
    if (port[0] != ':' || port.size() < 2 || port.size() > 6) return std::string();
    for (size_t i = 1; i < port.size(); i++) {
      if (!isdigit((unsigned char)port[i])) return std::string();
    }
    if (std::stol(port.substr(1)) > 65535) return std::string();
  }
  return e;
}

int s3_credentials_read(const std::string& path, S3Settings* out, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the credentials file " + path;
    return -1;
  }
  std::string line, access, secret;
  int number = 0;
  while (std::getline(in, line)) {
    number++;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    line = trim(line);
    if (line.empty()) continue;
    size_t cut = line.find_first_of(" \t=");
    std::string name = cut == std::string::npos ? line : line.substr(0, cut);
    std::string value = cut == std::string::npos ? std::string() : trim(line.substr(cut));
    if (!value.empty() && value[0] == '=') value = trim(value.substr(1));
    if (name == "access_key" || name == "aws_access_key_id") {
      access = value;
    } else if (name == "secret_key" || name == "aws_secret_access_key") {
      secret = value;
    } else {
      // The line is not repeated: it might be a key written in the wrong place.
      *error = path + ":" + std::to_string(number) + ": expected 'access_key ID' or 'secret_key SECRET'";
      return -1;
    }
  }
  if (!key_text_ok(access) || !key_text_ok(secret)) {
    *error = path + " must hold an 'access_key' and a 'secret_key' line (printable, no blanks)";
    return -1;
  }
  out->access_key = access;
  out->secret_key = secret;
  return 0;
}

int s3_settings_resolve(const S3Options& given, S3Settings* out, std::string* error) {
  S3Settings s;
  std::string endpoint = !given.endpoint.empty() ? given.endpoint : env("ZELK_S3_ENDPOINT");
  if (endpoint.empty()) {
    *error = "no S3 endpoint (--s3-endpoint URL or ZELK_S3_ENDPOINT)";
    return -1;
  }
  s.endpoint = s3_endpoint_normal(endpoint);
  if (s.endpoint.empty()) {
    *error = "the S3 endpoint '" + endpoint + "' is not http[s]://HOST[:PORT]";
    return -1;
  }
  s.region = given.region;
  if (s.region.empty()) s.region = env("ZELK_S3_REGION");
  if (s.region.empty()) s.region = env("AWS_REGION");
  if (s.region.empty()) s.region = S3_DEFAULT_REGION;
  for (char c : s.region) {
    if (!isalnum((unsigned char)c) && c != '-' && c != '_') {
      *error = "the region '" + s.region + "' holds a character other than A-Z a-z 0-9 - _";
      return -1;
    }
  }
  std::string file = !given.credentials_file.empty() ? given.credentials_file : env("ZELK_S3_CREDENTIALS");
  if (!file.empty()) {
    if (s3_credentials_read(file, &s, error) != 0) return -1;
  } else {
    s.access_key = env("ZELK_S3_ACCESS_KEY");
    s.secret_key = env("ZELK_S3_SECRET_KEY");
    if (s.access_key.empty() && s.secret_key.empty()) {
      s.access_key = env("AWS_ACCESS_KEY_ID");
      s.secret_key = env("AWS_SECRET_ACCESS_KEY");
    }
    if (s.access_key.empty() || s.secret_key.empty()) {
      *error = "no S3 keys: --s3-credentials FILE, ZELK_S3_CREDENTIALS, or ZELK_S3_ACCESS_KEY "
               "with ZELK_S3_SECRET_KEY in the environment";
      return -1;
    }
    if (!key_text_ok(s.access_key) || !key_text_ok(s.secret_key)) {
      *error = "the S3 keys in the environment must be printable, without blanks";
      return -1;
    }
  }
  *out = s;
  return 0;
}
