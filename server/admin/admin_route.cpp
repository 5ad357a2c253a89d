// The admin endpoint's answers: with a token, nothing without it; GET and HEAD only; the
// figures, the status page's data, and the page's files.
#include "admin_route.h"

#include <cstdlib>
#include <cstring>

#include "admin_options.h"
#include "status_assets.h"

namespace {

const char TEXT[] = "text/plain; charset=utf-8";

const StatusAsset* find_asset(const char* url) {
  for (int i = 0; i < STATUS_ASSET_COUNT; i++) {
    if (strcmp(STATUS_ASSETS[i].url, url) == 0) return &STATUS_ASSETS[i];
  }
  return nullptr;
}

// Anything but a plain number asks for every sample.
uint64_t since_value(const char* text) {
  if (!text || *text < '0' || *text > '9') return 0;
  char* end = nullptr;
  unsigned long long v = strtoull(text, &end, 10);
  return *end ? 0 : (uint64_t)v;
}

void plain(AdminAnswer* out, unsigned status, const char* text) {
  out->status = status;
  out->content_type = TEXT;
  out->body = text;
}

}  // namespace

void admin_route(AdminBoard* board, const std::string& token, const AdminRequest& r, AdminAnswer* out) {
  *out = AdminAnswer();
  // The token first: a client without it learns nothing, not even which methods there are.
  if (!token.empty() && !admin_token_matches(token, r.authorization))
    return plain(out, 401, "this endpoint needs the header Authorization: Bearer <token>\n");
  if (strcmp(r.method, "GET") != 0 && strcmp(r.method, "HEAD") != 0)
    return plain(out, 405, "GET only\n");
  if (strcmp(r.url, "/metrics") == 0) {
    out->content_type = "text/plain; version=0.0.4; charset=utf-8";
    board_metrics_text(board, &out->body);
    return;
  }
  if (strcmp(r.url, "/status.json") == 0) {
    out->content_type = "application/json";
    board_status_json(board, since_value(r.since), &out->body);
    return;
  }
  const StatusAsset* asset = find_asset(strcmp(r.url, "/") == 0 ? "/index.html" : r.url);
  if (!asset) return plain(out, 404, "not found\n");
  out->content_type = asset->content_type;
  if (out->content_type.rfind("text/", 0) == 0 || out->content_type == "application/javascript")
    out->content_type += "; charset=utf-8";
  out->file_data = asset->data;
  out->file_size = asset->size;
}
