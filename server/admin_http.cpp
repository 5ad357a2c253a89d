// The admin endpoint over HTTP, served by libmicrohttpd from its own polling thread. Only
// GET (and HEAD) of a few fixed paths are answered; with a token, nothing at all without it.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "admin.h"
#include "admin_board.h"
#include "metrics.h"
#include "os_clock.h"
#include "server_log.h"
#include "status_assets.h"

struct AdminServer {
  AdminOptions options;
  std::string token;  // empty: none needed (loopback)
  uint16_t port = 0;  // the one bound, network order
  Metrics metrics;
  AdminBoard board;
  MHD_Daemon* daemon = nullptr;
};

namespace {

// Scrapers and a few open pages need a handful of connections; a client that opens many
// more, or keeps one open without a word, gets no more of the endpoint's thread.
constexpr unsigned CONNECTION_LIMIT = 32;
constexpr unsigned CONNECTION_TIMEOUT_S = 15;

const StatusAsset* find_asset(const char* url) {
  for (int i = 0; i < STATUS_ASSET_COUNT; i++) {
    if (strcmp(STATUS_ASSETS[i].url, url) == 0) return &STATUS_ASSETS[i];
  }
  return nullptr;
}

MHD_Result respond(MHD_Connection* connection, unsigned status, const std::string& type, const void* data,
                   size_t size, MHD_ResponseMemoryMode mode) {
  MHD_Response* r = MHD_create_response_from_buffer(size, const_cast<void*>(data), mode);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());
  // Figures are of the moment: no cache may keep them.
  MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  if (status == MHD_HTTP_UNAUTHORIZED) MHD_add_response_header(r, MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer");
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(r, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  MHD_Result queued = MHD_queue_response(connection, status, r);
  MHD_destroy_response(r);
  return queued;
}

MHD_Result respond_text(MHD_Connection* connection, unsigned status, const std::string& type,
                        const std::string& text) {
  return respond(connection, status, type, text.data(), text.size(), MHD_RESPMEM_MUST_COPY);
}

// since=N of /status.json; anything else than a plain number asks for everything.
uint64_t since_argument(MHD_Connection* connection) {
  const char* text = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "since");
  if (!text || !*text) return 0;
  char* end = nullptr;
  unsigned long long v = strtoull(text, &end, 10);
  return *end || text[0] == '-' ? 0 : (uint64_t)v;
}

MHD_Result answer(void* self, MHD_Connection* connection, const char* url, const char* method,
                  const char* version, const char* upload, size_t* upload_size, void** request) {
  AdminServer* admin = (AdminServer*)self;
  if (strcmp(method, "GET") != 0 && strcmp(method, "HEAD") != 0)
    return respond_text(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "text/plain; charset=utf-8", "GET only\n");
  if (!admin->token.empty()) {
    const char* given = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
    if (!admin_token_matches(admin->token, given))
      return respond_text(connection, MHD_HTTP_UNAUTHORIZED, "text/plain; charset=utf-8",
                          "this endpoint needs the header Authorization: Bearer <token>\n");
  }
  std::string text;
  if (strcmp(url, "/metrics") == 0) {
    board_metrics_text(&admin->board, &text);
    return respond_text(connection, MHD_HTTP_OK, "text/plain; version=0.0.4; charset=utf-8", text);
  }
  if (strcmp(url, "/status.json") == 0) {
    board_status_json(&admin->board, since_argument(connection), &text);
    return respond_text(connection, MHD_HTTP_OK, "application/json", text);
  }
  const StatusAsset* asset = find_asset(strcmp(url, "/") == 0 ? "/index.html" : url);
  if (!asset) return respond_text(connection, MHD_HTTP_NOT_FOUND, "text/plain; charset=utf-8", "not found\n");
  std::string type = asset->content_type;
  if (type.rfind("text/", 0) == 0 || type == "application/javascript") type += "; charset=utf-8";
  return respond(connection, MHD_HTTP_OK, type, asset->data, asset->size, MHD_RESPMEM_PERSISTENT);
}

}  // namespace

AdminServer* admin_start(const AdminOptions& options, std::string* error) {
  std::unique_ptr<AdminServer> admin(new AdminServer());
  admin->options = options;
  if (!options.token_path.empty() && admin_token_load(options.token_path, &admin->token, error) != 0)
    return nullptr;
  admin->metrics.started_at = os_time();
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = options.address;
  where.sin_port = options.port;
  admin->daemon = MHD_start_daemon(MHD_USE_AUTO | MHD_USE_INTERNAL_POLLING_THREAD, 0, nullptr, nullptr, answer,
                                   admin.get(), MHD_OPTION_SOCK_ADDR, (const sockaddr*)&where,
                                   MHD_OPTION_CONNECTION_LIMIT, CONNECTION_LIMIT, MHD_OPTION_CONNECTION_TIMEOUT,
                                   CONNECTION_TIMEOUT_S, MHD_OPTION_END);
  if (!admin->daemon) {
    *error = "cannot serve the admin endpoint on " + endpoint_text(options.address, options.port) +
             " (in use, or not an address of this machine)";
    return nullptr;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(admin->daemon, MHD_DAEMON_INFO_BIND_PORT);
  admin->port = info ? htons(info->port) : options.port;
  return admin.release();
}

std::string admin_url(const AdminServer* admin) {
  return "http://" + endpoint_text(admin->options.address, admin->port) + "/";
}

Metrics* admin_metrics(AdminServer* admin) { return &admin->metrics; }

void admin_publish(AdminServer* admin, const Server* server) {
  board_publish(&admin->board, &admin->metrics, server);
}

void admin_stop(AdminServer* admin) {
  if (!admin) return;
  if (admin->daemon) MHD_stop_daemon(admin->daemon);
  delete admin;
}
