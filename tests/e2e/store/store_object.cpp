// A test tool that reads or overwrites one object of the store through our own S3 client,
// with the store's settings from the environment (ZELK_S3_*), as zelk-release takes them:
//   store_object put s3://BUCKET/KEY FILE    store FILE's bytes as the object
//   store_object get s3://BUCKET/KEY FILE    write the object's bytes to FILE
//   store_object key s3://BUCKET/PREFIX FILE the key a release under PREFIX keeps FILE at
// The fleet tests spoil a published file with it.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "identity_stream.h"
#include "s3_client.h"
#include "s3_settings.h"
#include "store_layout.h"

namespace {

int usage(FILE* to, int code) {
  fputs("usage: store_object put|get s3://BUCKET/KEY FILE | key s3://BUCKET/PREFIX FILE\n"
        "  (store settings from ZELK_S3_*)\n",
        to);
  return code;
}

int fail(const std::string& why) {
  fprintf(stderr, "store_object: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--help") == 0) return usage(stdout, 0);
  if (argc != 4) return usage(stderr, 2);
  std::string action = argv[1], url = argv[2], path = argv[3];
  S3Location where;
  S3Settings settings;
  std::string error;
  if (action == "key") {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (!in || s3_location_parse(url, &where, &error) != 0) return fail(error.empty() ? "cannot read " + path : error);
    std::string body = bytes.str();
    IdentityStream check;
    uint8_t identity[IDENTITY_SIZE];
    identity_stream_begin(&check, (int64_t)body.size());
    identity_stream_feed(&check, body.data(), body.size());
    identity_stream_end(&check, identity);
    printf("%s\n", store_file_key(where, identity).c_str());
    return 0;
  }
  if ((action != "put" && action != "get") || s3_location_parse(url, &where, &error) != 0 ||
      s3_settings_resolve(S3Options(), &settings, &error) != 0)
    return error.empty() ? usage(stderr, 2) : fail(error);
  S3Client client;
  if (s3_client_open(&client, settings, &error) != 0) return fail(error);
  int result;
  if (action == "put") {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (!in) return fail("cannot read " + path);
    std::string body = bytes.str();
    result = s3_put(&client, where.bucket, where.prefix, body.data(), body.size(), nullptr);
  } else {
    int64_t size = 0;
    std::string body;
    S3Sink sink{[](void* self, const uint8_t* data, size_t n) {
                  ((std::string*)self)->append((const char*)data, n);
                  return 0;
                },
                &body};
    result = s3_head(&client, where.bucket, where.prefix, &size);
    if (result == 0) result = s3_get_range(&client, where.bucket, where.prefix, 0, size, sink, nullptr);
    if (result == 0) std::ofstream(path, std::ios::binary) << body;
  }
  std::string why = client.error;
  s3_client_close(&client);
  return result == 0 ? 0 : fail(why);
}
