// One admin request from the input: a first byte that says whether the endpoint has a
// token, then the method, the path, the Authorization header and since=, separated by NUL
// bytes (a missing part is a missing header). The answer must be one the endpoint gives,
// and never hold the token.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "admin_route.h"

namespace {

const std::string TOKEN = "fuzz-token-0123456789";

AdminBoard* board() {
  static AdminBoard* b = [] {
    AdminBoard* fresh = new AdminBoard();
    for (int i = 0; i < 5; i++) {
      StatusSample s;
      s.t = i;
      ring_push(&fresh->ring, s);
    }
    return fresh;
  }();
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool with_token = data[0] & 1;
  std::vector<std::string> parts;
  std::string part;
  for (size_t i = 1; i < size; i++) {
    if (data[i] == 0) {
      parts.push_back(part);
      part.clear();
    } else {
      part += (char)data[i];
    }
  }
  parts.push_back(part);
  AdminRequest r;
  r.method = parts[0].c_str();
  r.url = parts.size() > 1 ? parts[1].c_str() : "/";
  r.authorization = parts.size() > 2 ? parts[2].c_str() : nullptr;
  r.since = parts.size() > 3 ? parts[3].c_str() : nullptr;
  AdminAnswer a;
  admin_route(board(), with_token ? TOKEN : "", r, &a);
  bool known = a.status == 200 || a.status == 401 || a.status == 404 || a.status == 405;
  if (!known || a.content_type.empty()) abort();
  if (a.file_data == nullptr && a.body.find(TOKEN) != std::string::npos) abort();
  if (with_token && a.status == 200 && !(r.authorization && std::string(r.authorization) == "Bearer " + TOKEN)) abort();
  return 0;
}
