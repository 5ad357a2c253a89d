// The admin endpoint over HTTP, served by libmicrohttpd on a thread of ours that also
// closes the connections whose request head is late; what each request gets is decided
// by admin_route.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <thread>
#include <unordered_set>

#include "admin.h"
#include "admin_board.h"
#include "admin_heads.h"
#include "admin_route.h"
#include "metrics.h"
#include "os_clock.h"
#include "port_holder.h"
#include "server_log.h"

struct AdminServer {
  AdminOptions options;
  std::string token;  // empty: none needed (loopback)
  uint16_t port = 0;  // the one bound, network order
  Metrics metrics;
  AdminBoard board;
  MHD_Daemon* daemon = nullptr;
  // Touched only on the endpoint's thread: libmicrohttpd calls back from inside MHD_run_wait.
  AdminHeads heads;
  std::unordered_set<const void*> open;  // between libmicrohttpd's start and close notices
  std::thread thread;
  std::atomic<bool> stopping{false};
};

namespace {

// The endpoint's budgets. Scrapers and a few open pages need a handful of connections; an
// address that opens more gets no more (libmicrohttpd closes them at once), so clients
// that hold connections open from a few addresses cannot take the room of the others.
constexpr unsigned CONNECTIONS_PER_ADDRESS = 8;
constexpr unsigned CONNECTION_LIMIT = 256;
// A connection that has sent its head and then neither asks nor reads for this long is
// closed (the head itself has ADMIN_HEAD_DEADLINE_MS).
constexpr unsigned CONNECTION_TIMEOUT_S = 10;
// How long the thread waits for the network at most, which is also how late an overdue
// head may be closed.
constexpr int32_t LOOP_WAIT_MS = 100;

void on_connection(void* self, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode what) {
  AdminServer* admin = (AdminServer*)self;
  if (what == MHD_CONNECTION_NOTIFY_STARTED) {
    admin->open.insert(connection);
    heads_begin(&admin->heads, connection, os_tick());
  } else {
    admin->open.erase(connection);
    heads_end(&admin->heads, connection);
  }
}

// An answered request on a kept connection: the next head has its own deadline.
void on_completed(void* self, MHD_Connection* connection, void**, MHD_RequestTerminationCode how) {
  AdminServer* admin = (AdminServer*)self;
  if (how == MHD_REQUEST_TERMINATED_COMPLETED_OK && admin->open.count(connection))
    heads_begin(&admin->heads, connection, os_tick());
}

// A connection whose head is overdue is shut down; libmicrohttpd sees its end at once and
// frees it in its next pass. Both run on this thread, so the socket is still open here.
void close_late_heads(AdminServer* admin) {
  for (const void* late : heads_overdue(&admin->heads, os_tick())) {
    MHD_Connection* connection = (MHD_Connection*)late;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info) shutdown(info->connect_fd, SHUT_RDWR);
    heads_end(&admin->heads, late);
  }
}

void serve(AdminServer* admin) {
  while (!admin->stopping.load()) {
    MHD_run_wait(admin->daemon, LOOP_WAIT_MS);
    close_late_heads(admin);
  }
}

// Carries out what admin_route decided.
MHD_Result answer(void* self, MHD_Connection* connection, const char* url, const char* method,
                  const char* version, const char* upload, size_t* upload_size, void** request) {
  AdminServer* admin = (AdminServer*)self;
  // The head is whole: it is judged now, before any body is read.
  heads_end(&admin->heads, connection);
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

MHD_Result refuse(void*, MHD_Connection*, const char*, const char*, const char*, const char*, size_t*, void**) {
  return MHD_NO;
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
  // Level-triggered waiting (select): a peer that sent its bytes and closed before it was
  // accepted is seen closed in the first pass, where edge-triggered waiting let it sit
  // until its timeout.
  admin->daemon = MHD_start_daemon(
      0, 0, nullptr, nullptr, answer, admin.get(), MHD_OPTION_SOCK_ADDR, (const sockaddr*)&where,
      MHD_OPTION_CONNECTION_LIMIT, CONNECTION_LIMIT, MHD_OPTION_PER_IP_CONNECTION_LIMIT, CONNECTIONS_PER_ADDRESS,
      MHD_OPTION_CONNECTION_TIMEOUT, CONNECTION_TIMEOUT_S, MHD_OPTION_NOTIFY_CONNECTION, on_connection, admin.get(),
      MHD_OPTION_NOTIFY_COMPLETED, on_completed, admin.get(), MHD_OPTION_END);
  if (!admin->daemon) {
    *error = "cannot serve the admin endpoint on " + endpoint_text(options.address, options.port) + ": " +
             port_holder_text(port_holder_find(OS_PORT_TCP_LISTEN, options.address, options.port));
    return nullptr;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(admin->daemon, MHD_DAEMON_INFO_BIND_PORT);
  admin->port = info ? htons(info->port) : options.port;
  AdminServer* started = admin.release();
  started->thread = std::thread(serve, started);
  return started;
}

int admin_bind_check(const AdminOptions& options, PortHolder* holder) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = options.address;
  where.sin_port = options.port;
  // Bound and let go as a start binds it; no request is ever taken in between.
  MHD_Daemon* trial = MHD_start_daemon(0, 0, nullptr, nullptr, refuse, nullptr, MHD_OPTION_SOCK_ADDR,
                                       (const sockaddr*)&where, MHD_OPTION_END);
  if (trial) {
    MHD_stop_daemon(trial);
    return 0;
  }
  *holder = port_holder_find(OS_PORT_TCP_LISTEN, options.address, options.port);
  return -1;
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
  admin->stopping.store(true);
  if (admin->thread.joinable()) admin->thread.join();
  if (admin->daemon) MHD_stop_daemon(admin->daemon);
  delete admin;
}
