// The S3 client where the build found no libcurl (the Windows cross build): every request
// fails with a clear reason, so the tools that offer S3 say why they cannot.
#include "s3_client.h"

namespace {

int refuse(S3Client* client) {
  client->status = 0;
  client->error = "this build has no S3 support (it was built without libcurl)";
  return -1;
}

}  // namespace

int s3_client_open(S3Client* client, const S3Settings& settings, std::string* error) {
  client->settings = settings;
  *error = "this build has no S3 support (it was built without libcurl)";
  return -1;
}

void s3_client_close(S3Client* client) { client->handle = nullptr; }

int s3_bucket_check(S3Client* client, const std::string&) { return refuse(client); }

int s3_head(S3Client* client, const std::string&, const std::string&, int64_t*) { return refuse(client); }

int s3_get_range(S3Client* client, const std::string&, const std::string&, int64_t, int64_t, const S3Sink&,
                 int64_t*) {
  return refuse(client);
}

int s3_get_small(S3Client* client, const std::string&, const std::string&, size_t, std::string*) {
  return refuse(client);
}

int s3_put(S3Client* client, const std::string&, const std::string&, const void*, size_t, const S3Progress*) {
  return refuse(client);
}

int s3_multipart_begin(S3Client* client, const std::string&, const std::string&, std::string*) {
  return refuse(client);
}

int s3_multipart_part(S3Client* client, const std::string&, const std::string&, const std::string&, int,
                      const void*, size_t, const S3Progress*, std::string*) {
  return refuse(client);
}

int s3_multipart_complete(S3Client* client, const std::string&, const std::string&, const std::string&,
                          const std::vector<std::string>&) {
  return refuse(client);
}

int s3_multipart_abort(S3Client* client, const std::string&, const std::string&, const std::string&) {
  return refuse(client);
}
