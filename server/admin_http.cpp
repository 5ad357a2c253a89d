// The admin endpoint over HTTP, served by libmicrohttpd from its own polling thread; what
// each request gets is decided by admin_route.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <memory>

#include "admin.h"
#include "admin_board.h"
#include "admin_route.h"
#include "metrics.h"
#include "os_clock.h"
#include "server_log.h"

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

// Carries out what admin_route decided.
MHD_Result answer(void* self, MHD_Connection* connection, const char* url, const char* method,
                  const char* version, const char* upload, size_t* upload_size, void** request) {
  AdminServer* admin = (AdminServer*)self;
  AdminRequest r;
  r.method = method;
  r.url = url;
  r.authorization = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
  r.since = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "since");
  AdminAnswer a;
  admin_route(&admin->board, admin->token, r, &a);
  MHD_Response* response =
      a.file_data ? MHD_create_response_from_buffer(a.file_size, const_cast<unsigned char*>(a.file_data),
                                                    MHD_RESPMEM_PERSISTENT)
                  : MHD_create_response_from_buffer(a.body.size(), a.body.data(), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, a.content_type.c_str());
  // Figures are of the moment: no cache may keep them.
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  if (a.status == MHD_HTTP_UNAUTHORIZED) MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer");
  if (a.status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  MHD_Result queued = MHD_queue_response(connection, a.status, response);
  MHD_destroy_response(response);
  return queued;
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
