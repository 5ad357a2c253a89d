// Where a release lives in an S3 store and how to reach the store: the s3://BUCKET/PREFIX
// address, the endpoint, the region and the keys (from options, the environment or a file;
// the secret key is never taken from the command line).
#pragma once
#include <string>

struct S3Location {
  std::string bucket;
  std::string prefix;  // without a leading or trailing '/'; may be empty
};

// "s3://BUCKET" or "s3://BUCKET/PREFIX". The bucket follows the S3 naming rules (3 to 63
// of a-z 0-9 . -); the prefix is made of components of A-Z a-z 0-9 . _ - separated by
// single '/', none of them "." or "..", so that every object name needs no escaping. 0 or
// -1 with the reason in `error`.
int s3_location_parse(const std::string& url, S3Location* out, std::string* error);
std::string s3_location_text(const S3Location& location);

struct S3Settings {
  std::string endpoint;  // "http://host:port" or "https://host[:port]", no trailing '/'
  std::string region;
  std::string access_key;
  std::string secret_key;
};

// What the command line gave; empty fields were not given.
struct S3Options {
  std::string endpoint;
  std::string region;
  std::string credentials_file;
};

constexpr const char* S3_DEFAULT_REGION = "us-east-1";

// Fills `out` from the options, then the environment: ZELK_S3_ENDPOINT, ZELK_S3_REGION (or
// AWS_REGION), ZELK_S3_CREDENTIALS (a file), else the keys in ZELK_S3_ACCESS_KEY and
// ZELK_S3_SECRET_KEY (or AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY). A credentials file
// named by an option wins over keys in the environment. 0, or -1 with a message that never
// holds the secret.
int s3_settings_resolve(const S3Options& given, S3Settings* out, std::string* error);

// Reads a credentials file: '#' comments and the lines "access_key ID" and
// "secret_key SECRET" ("name = value" works as well). 0 or -1 with a message.
int s3_credentials_read(const std::string& path, S3Settings* out, std::string* error);

// The endpoint in its checked form (scheme http or https, a host, an optional port, no
// path), or empty when it is not one.
std::string s3_endpoint_normal(const std::string& endpoint);
