// zelk-server: reads its options, the release and the private key, then serves datagrams
// from one UDP socket until it is interrupted. One thread runs the protocol (every role,
// the pacing, the log); with --threads N (the default: the machine's cores, up to eight)
// N more build, seal and send the DataBlocks.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "admin.h"
#include "build_info.h"
#include "os_clock.h"
#include "os_net.h"
#include "os_signal.h"
#include "port_holder.h"
#include "release_set.h"
#include "send_pool.h"
#include "server.h"
#include "server_check.h"
#include "server_log.h"
#include "server_options.h"
#include "server_store.h"
#include "shown_text.h"

namespace {

struct SocketLink {
  const OsNet* net;
  OsSocket socket;
};

int socket_send(void* self, const uint8_t* data, int length, uint32_t address, uint16_t port) {
  SocketLink* l = (SocketLink*)self;
  return l->net->send_to(l->net->self, l->socket, data, length, address, port);
}

int fail(const std::string& message) {
  fprintf(stderr, "zelk-server: %s\n", shown_line(message).c_str());
  return 2;
}

bool version_asked(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--version") == 0) return true;
  }
  return false;
}

// What the operator asked by a signal, taken between datagrams on the protocol thread. A
// reload (SIGHUP: a release published, the rollout's share changed) also reopens the log,
// as SIGUSR1 alone does after logrotate has moved it. Windows raises neither: there,
// --watch takes releases on.
void take_service_asks(Server* server, const ServerOptions& options, uint32_t now) {
  bool reopen = os_service_ask_take(OS_ASK_REOPEN_LOG);
  bool reload = os_service_ask_take(OS_ASK_RELOAD);
  if (!reopen && !reload) return;
  server->now = now;
  if (reopen) {
    std::string error;
    if (server_log_reopen(server, options.log_path, &error) != 0)
      server_log(server, "%s; the log goes on in the file open so far", error.c_str());
    else if (!options.log_path.empty())
      server_log(server, "log reopened (%s)", reload ? "SIGHUP" : "SIGUSR1");
  }
  if (reload) {
    server_log(server, "SIGHUP: reloading");
    server_reload(server);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (version_asked(argc, argv)) {
    printf("%s\n", build_info_line("zelk-server").c_str());
    return 0;
  }
  if (server_check_asked(argc, argv))
    return server_check_main(argc, argv, server_store_check_release, admin_bind_check);
  ServerOptions options;
  std::string error;
  int parsed = parse_server_options(argc, argv, &options, &error);
  if (parsed == 1) {
    fputs(SERVER_USAGE, stdout);
    return 0;
  }
  if (parsed != 0) return fail(error);

  Server server;
  server.options = options;
  Release release;
  // A release in an S3 store comes through a cache on local disk that follows its `current`.
  ServerStore store;
  std::shared_ptr<ReleaseFiles> store_files;
  bool from_store = release_is_store(options.release_folder);
  if (from_store) {
    if (server_store_open(&store, options, &error) != 0 ||
        server_store_release(&store, &release, &store_files, &error) != 0 ||
        release_check_servable(&server, release, &error) != 0)
      return fail(error);
  } else if (served_release_load(&server, options.release_folder, &release, &error) != 0) {
    return fail(error);
  }
  EVP_PKEY* key = nullptr;
  if (options.role_login) {
    key = server_read_private_key(options.key_path, &error);
    if (!key) return fail(error);
  }
  FILE* log = stderr;
  if (!options.log_path.empty()) {
    log = fopen(options.log_path.c_str(), "a");
    if (!log) return fail("cannot open the log " + options.log_path + ": " + strerror(errno));
  }

  const OsNet* net = os_net();
  if (net->start(net->self) != 0) return fail("the socket library did not start");
  SocketLink link{net, net->udp_socket(net->self)};
  if (link.socket == OS_NO_SOCKET) return fail("cannot create a UDP socket");
  // No address reuse: where another process serves, this one must not start (with reuse
  // it would bind beside it and silently take its traffic).
  net->set_options(net->self, link.socket, 0, 8 << 20, 8 << 20);
  if (net->bind(net->self, link.socket, options.listen_address, options.listen_port) != 0) {
    PortHolder holder = port_holder_find(OS_PORT_UDP, options.listen_address, options.listen_port);
    return fail("cannot listen on " + endpoint_text(options.listen_address, options.listen_port) + ": " +
                port_holder_text(holder) + (holder.local ? "; one server per address" : ""));
  }

  server_init_files(&server, options, release, std::move(store_files), key, ServerLink{socket_send, &link}, log);
  if (from_store) server_store_attach(&server, &store);
  if (options.admin.enabled) {
    server.admin = admin_start(options.admin, &error);
    if (!server.admin) return fail(error);
    server.metrics = admin_metrics(server.admin);
    server_log(&server, "status page and metrics at %s", admin_url(server.admin).c_str());
  }
  if (server_start_rollout(&server, &error) != 0) return fail(error);
  if (options.role_update && options.send_threads > 0) {
    SendPoolConfig pool;
    pool.threads = options.send_threads;
    pool.net = net;
    pool.socket = link.socket;
    pool.segment_offload = options.segment_offload;
    server.pool = send_pool_start(pool);
  }
  std::string roles = std::string(options.role_entry ? " entry" : "") +
                      (options.role_login ? " login" : "") + (options.role_update ? " update" : "");
  server_log(&server, "listening on %s, roles%s, release %s of %s (%d files), update id %u, %d sending threads",
             endpoint_text(options.listen_address, options.listen_port).c_str(), roles.c_str(),
             digest_hex(release.digest).c_str(), release.folder.c_str(), (int)release.entries.size(),
             (unsigned)options.update_id, options.role_update ? options.send_threads : 0);
  if (server.releases.rollout)
    server_log(&server, "rollout: %g%% of logins offered %s, the others %s", server.releases.rollout_percent,
               digest_hex(release.digest).c_str(),
               server.releases.previous ? digest_hex(server.releases.previous->release.digest).c_str()
                                        : "the same (no previous release yet)");

  os_service_signals_start();
  constexpr int BATCH = 64;
  static uint8_t buffers[BATCH][65536];
  OsInDatagram in[BATCH];
  while (!os_service_ask_take(OS_ASK_STOP)) {
    uint32_t now = os_tick();
    uint32_t wait = server_pump(&server, now);
    if (net->wait_readable(net->self, link.socket, wait) > 0) {
      // Take what is queued in a few batches (bounded, so the pacing keeps its turn).
      for (int round = 0; round < 4; round++) {
        for (int k = 0; k < BATCH; k++) in[k] = OsInDatagram{buffers[k], (int)sizeof buffers[k], 0, 0, 0};
        int got = os_receive_batch(net, link.socket, in, BATCH);
        uint32_t at = os_tick();
        for (int k = 0; k < got; k++) {
          if (in[k].length > 0)
            server_receive(&server, (uint8_t*)in[k].data, in[k].length, in[k].address, in[k].port, at);
        }
        if (got < BATCH) break;
      }
    }
    now = os_tick();
    take_service_asks(&server, options, now);
    if ((uint32_t)(now - server.last_housekeeping) >= 1000) {
      server.last_housekeeping = now;
      server_housekeeping(&server, now);
      if (from_store) server_store_tick(&server, &store, now);
      if (server.admin) admin_publish(server.admin, &server);
    }
  }
  if (from_store) server_store_log_figures(&server, &store);
  server_log(&server, "stopped");
  admin_stop(server.admin);
  server.admin = nullptr;
  server.metrics = nullptr;
  send_pool_stop(server.pool);
  server.pool = nullptr;
  net->close(net->self, link.socket);
  server_release(&server);
  server_store_close(&store);
  return 0;
}
