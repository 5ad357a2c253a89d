// The S3 client on libcurl. libcurl signs every request (CURLOPT_AWS_SIGV4); two things it
// leaves to the caller, and the store answers 403 or mis-signs without them:
// - the x-amz-content-sha256 header: libcurl does not add it, and the store refuses a
//   request without it. We send the SHA-256 of the body, so the store also checks that the
//   bytes arrived intact.
// - the canonical query: libcurl signs the query exactly as written, so every query here
//   is written in canonical form already (names sorted, "name=value" even for an empty
//   value, values percent-encoded with upper-case digits).
#include <curl/curl.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "s3_client.h"

namespace {

constexpr long CONNECT_TIMEOUT_MS = 5000;
// A transfer that moves less than this for that long is given up (a stalled store).
constexpr long LOW_SPEED_BYTES = 1024;
constexpr long LOW_SPEED_SECONDS = 30;
// How much of an error answer is kept to find its <Code>.
constexpr size_t ERROR_BODY_MAX = 16384;

std::once_flag global_init;

std::string sha256_hex(const void* data, size_t n) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data, n, digest, &length, EVP_sha256(), nullptr);
  static const char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; i++) {
    out += DIGITS[digest[i] >> 4];
    out += DIGITS[digest[i] & 15];
  }
  return out;
}

std::string query_encode(const std::string& value) {
  static const char DIGITS[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += (char)c;
    } else {
      out += '%';
      out += DIGITS[c >> 4];
      out += DIGITS[c & 15];
    }
  }
  return out;
}

bool key_ok(const std::string& key) {
  if (key.empty() || key.size() > 900 || key[0] == '/') return false;
  for (unsigned char c : key) {
    if (!isalnum(c) && c != '.' && c != '_' && c != '-' && c != '/') return false;
  }
  return true;
}

// The text between <NAME> and </NAME> in an XML answer, or empty.
std::string xml_field(const std::string& xml, const std::string& name) {
  size_t a = xml.find("<" + name + ">");
  if (a == std::string::npos) return std::string();
  a += name.size() + 2;
  size_t b = xml.find("</" + name + ">", a);
  return b == std::string::npos ? std::string() : xml.substr(a, b - a);
}

struct Request {
  const char* method = "GET";
  std::string bucket, key, query;  // query in canonical form, without '?'
  bool bucket_only = false;         // a request on the bucket itself (no key)
  const uint8_t* body = nullptr;
  size_t body_size = 0;
  const char* content_type = nullptr;
  int64_t range_offset = -1, range_length = 0;
  const S3Sink* sink = nullptr;
  size_t keep_max = ERROR_BODY_MAX;  // of an answer without a sink
  const S3Progress* progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  // What came back.
  CURL* curl = nullptr;
  size_t sent = 0;
  int64_t received = 0;
  bool sink_failed = false, too_long = false;
  std::string answer, etag, content_range;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  Request* r = (Request*)user;
  size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(r->curl, CURLINFO_RESPONSE_CODE, &status);
  if (r->sink && status / 100 == 2) {
    if (r->sink->write(r->sink->self, (const uint8_t*)data, n) != 0) {
      r->sink_failed = true;
      return 0;
    }
    r->received += (int64_t)n;
    return n;
  }
  size_t keep = r->sink || status / 100 != 2 ? ERROR_BODY_MAX : r->keep_max;
  if (r->answer.size() + n > keep) {
    r->too_long = true;
    return 0;
  }
  r->answer.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  Request* r = (Request*)user;
  size_t n = size * count;
  std::string line(data, n);
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = (char)tolower((unsigned char)c);
    std::string value = line.substr(colon + 1);
    size_t a = value.find_first_not_of(" \t"), b = value.find_last_not_of(" \t\r\n");
    value = a == std::string::npos ? std::string() : value.substr(a, b - a + 1);
    if (name == "etag") r->etag = value;
    if (name == "content-range") r->content_range = value;
  }
  return n;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  Request* r = (Request*)user;
  size_t n = size * count;
  if (n > r->body_size - r->sent) n = r->body_size - r->sent;
  memcpy(buffer, r->body + r->sent, n);
  r->sent += n;
  return n;
}

int on_transfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  Request* r = (Request*)user;
  if (r->cancel && r->cancel->load()) return 1;
  if (r->progress && r->progress->sent) r->progress->sent(r->progress->self, (int64_t)uploaded);
  return 0;
}

int perform(S3Client* client, Request* r) {
  CURL* curl = (CURL*)client->handle;
  client->status = 0;
  client->error.clear();
  std::string what = std::string(r->method) + " s3://" + r->bucket + (r->key.empty() ? "" : "/" + r->key);
  if (!curl) {
    client->error = what + ": the client is not open";
    return -1;
  }
  if (r->key.empty() != r->bucket_only || (!r->key.empty() && !key_ok(r->key))) {
    client->error = what + ": an object name may hold only A-Z a-z 0-9 . _ - /";
    return -1;
  }
  curl_easy_reset(curl);
  r->curl = curl;
  r->cancel = client->cancel;
  std::string url = client->settings.endpoint + "/" + r->bucket;
  if (!r->key.empty()) url += "/" + r->key;
  if (!r->query.empty()) url += "?" + r->query;
  std::string sigv4 = "aws:amz:" + client->settings.region + ":s3";
  char curl_error[CURL_ERROR_SIZE] = {};

  curl_slist* headers = nullptr;
  std::string hash_line = "x-amz-content-sha256: " + sha256_hex(r->body ? r->body : (const uint8_t*)"", r->body_size);
  headers = curl_slist_append(headers, hash_line.c_str());
  std::string range_line, type_line;
  if (r->range_offset >= 0) {
    range_line = "Range: bytes=" + std::to_string(r->range_offset) + "-" +
                 std::to_string(r->range_offset + r->range_length - 1);
    headers = curl_slist_append(headers, range_line.c_str());
  }
  if (r->content_type) {
    type_line = std::string("Content-Type: ") + r->content_type;
    headers = curl_slist_append(headers, type_line.c_str());
  }

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, sigv4.c_str());
  curl_easy_setopt(curl, CURLOPT_USERNAME, client->settings.access_key.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, client->settings.secret_key.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curl_error);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, LOW_SPEED_BYTES);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, LOW_SPEED_SECONDS);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, r);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, r);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, r);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  if (strcmp(r->method, "HEAD") == 0) {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (strcmp(r->method, "PUT") == 0) {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, r);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, (curl_off_t)r->body_size);
  } else if (strcmp(r->method, "POST") == 0) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r->body ? (const char*)r->body : "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)r->body_size);
  } else if (strcmp(r->method, "DELETE") == 0) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
  }

  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  client->status = status;
  if (code != CURLE_OK && !(r->too_long && status / 100 == 2)) {
    if (r->sink_failed) {
      client->error = what + ": the bytes could not be kept";
    } else if (r->cancel && r->cancel->load()) {
      client->error = what + ": stopped";
    } else {
      client->error = what + ": " + curl_easy_strerror(code) + (curl_error[0] ? std::string(" (") + curl_error + ")" : "");
    }
    client->status = 0;
    return -1;
  }
  if (status / 100 == 2) {
    if (r->too_long) {
      client->error = what + ": the object is longer than " + std::to_string(r->keep_max) + " bytes";
      return -1;
    }
    return 0;
  }
  if (status == 404) {
    client->error = what + ": not there";
    return S3_MISSING;
  }
  std::string reason = xml_field(r->answer, "Code");
  client->error = what + ": the store answered " + std::to_string(status) + (reason.empty() ? "" : " " + reason);
  return -1;
}

}  // namespace

int s3_client_open(S3Client* client, const S3Settings& settings, std::string* error) {
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  client->settings = settings;
  client->handle = curl_easy_init();
  if (!client->handle) {
    *error = "the transfer library could not make a handle";
    return -1;
  }
  return 0;
}

void s3_client_close(S3Client* client) {
  if (client->handle) curl_easy_cleanup((CURL*)client->handle);
  client->handle = nullptr;
}

int s3_bucket_check(S3Client* client, const std::string& bucket) {
  Request r;
  r.method = "HEAD";
  r.bucket = bucket;
  r.bucket_only = true;
  return perform(client, &r);
}

int s3_head(S3Client* client, const std::string& bucket, const std::string& key, int64_t* size) {
  Request r;
  r.method = "HEAD";
  r.bucket = bucket;
  r.key = key;
  int result = perform(client, &r);
  if (result == 0) {
    curl_off_t length = -1;
    curl_easy_getinfo((CURL*)client->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length < 0) {
      client->error = "HEAD s3://" + bucket + "/" + key + ": no size in the answer";
      return -1;
    }
    *size = (int64_t)length;
  }
  return result;
}

int s3_get_range(S3Client* client, const std::string& bucket, const std::string& key, int64_t offset,
                 int64_t length, const S3Sink& sink, int64_t* total) {
  Request r;
  r.bucket = bucket;
  r.key = key;
  r.range_offset = offset;
  r.range_length = length;
  r.sink = &sink;
  if (offset < 0 || length < 1) {
    client->error = "GET s3://" + bucket + "/" + key + ": an empty range";
    return -1;
  }
  int result = perform(client, &r);
  if (result != 0) return result;
  // "bytes FIRST-LAST/TOTAL": the store must have sent exactly the range asked for.
  long long first = -1, last = -1, whole = -1;
  if (client->status != 206 ||
      sscanf(r.content_range.c_str(), "bytes %lld-%lld/%lld", &first, &last, &whole) != 3 ||
      first != offset || last != offset + length - 1 || r.received != length) {
    client->error = "GET s3://" + bucket + "/" + key + ": the store sent another range than asked for (" +
                    std::to_string(r.received) + " bytes, '" + r.content_range + "')";
    return -1;
  }
  if (total) *total = whole;
  return 0;
}

int s3_get_small(S3Client* client, const std::string& bucket, const std::string& key, size_t max,
                 std::string* body) {
  Request r;
  r.bucket = bucket;
  r.key = key;
  r.keep_max = max;
  int result = perform(client, &r);
  if (result == 0) *body = r.answer;
  return result;
}

int s3_put(S3Client* client, const std::string& bucket, const std::string& key, const void* data,
           size_t n, const S3Progress* progress) {
  Request r;
  r.method = "PUT";
  r.bucket = bucket;
  r.key = key;
  r.body = (const uint8_t*)data;
  r.body_size = n;
  r.progress = progress;
  return perform(client, &r);
}

int s3_multipart_begin(S3Client* client, const std::string& bucket, const std::string& key,
                       std::string* upload_id) {
  Request r;
  r.method = "POST";
  r.bucket = bucket;
  r.key = key;
  r.query = "uploads=";
  int result = perform(client, &r);
  if (result != 0) return result;
  *upload_id = xml_field(r.answer, "UploadId");
  if (upload_id->empty()) {
    client->error = "POST s3://" + bucket + "/" + key + "?uploads: no UploadId in the answer";
    return -1;
  }
  return 0;
}

int s3_multipart_part(S3Client* client, const std::string& bucket, const std::string& key,
                      const std::string& upload_id, int number, const void* data, size_t n,
                      const S3Progress* progress, std::string* etag) {
  Request r;
  r.method = "PUT";
  r.bucket = bucket;
  r.key = key;
  r.query = "partNumber=" + std::to_string(number) + "&uploadId=" + query_encode(upload_id);
  r.body = (const uint8_t*)data;
  r.body_size = n;
  r.progress = progress;
  int result = perform(client, &r);
  if (result != 0) return result;
  if (r.etag.empty()) {
    client->error = "PUT s3://" + bucket + "/" + key + " part " + std::to_string(number) + ": no ETag in the answer";
    return -1;
  }
  *etag = r.etag;
  return 0;
}

int s3_multipart_complete(S3Client* client, const std::string& bucket, const std::string& key,
                          const std::string& upload_id, const std::vector<std::string>& etags) {
  std::string xml = "<CompleteMultipartUpload>";
  for (size_t i = 0; i < etags.size(); i++) {
    xml += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" + etags[i] + "</ETag></Part>";
  }
  xml += "</CompleteMultipartUpload>";
  Request r;
  r.method = "POST";
  r.bucket = bucket;
  r.key = key;
  r.query = "uploadId=" + query_encode(upload_id);
  r.body = (const uint8_t*)xml.data();
  r.body_size = xml.size();
  r.content_type = "application/xml";
  int result = perform(client, &r);
  // A completion can fail inside a 200 answer; the body then holds an <Error>.
  if (result == 0 && r.answer.find("<Error>") != std::string::npos) {
    client->error = "POST s3://" + bucket + "/" + key + "?uploadId: " + xml_field(r.answer, "Code");
    return -1;
  }
  return result;
}

int s3_multipart_abort(S3Client* client, const std::string& bucket, const std::string& key,
                       const std::string& upload_id) {
  Request r;
  r.method = "DELETE";
  r.bucket = bucket;
  r.key = key;
  r.query = "uploadId=" + query_encode(upload_id);
  return perform(client, &r);
}
