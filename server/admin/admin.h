// zelk-server's admin endpoint (--admin): /metrics for Prometheus, the status page at /,
// and /status.json that the page polls. It runs on threads of its own and reads only what
// the protocol thread publishes to it, so a scrape never waits on the protocol, nor the
// protocol on a scrape.
#pragma once
#include <string>

#include "admin_options.h"

struct AdminServer;
struct Metrics;
struct PortHolder;
struct Server;

// Reads the token (when the options name one) and starts listening. nullptr with a message
// when it cannot (a bad token file, an address in use, a build without the endpoint).
AdminServer* admin_start(const AdminOptions& options, std::string* error);
// Whether a start could listen where the options say (port 0 always can): 0, or -1 with
// what is known of the holder of the port in `holder`.
int admin_bind_check(const AdminOptions& options, PortHolder* holder);
// Where it listens, "http://ADDR:PORT/" (with the port the system picked, if it picked).
std::string admin_url(const AdminServer* admin);
// What the server counts into.
Metrics* admin_metrics(AdminServer* admin);
// A snapshot of `server` for the page and the scrapers; the protocol thread calls it about
// once a second.
void admin_publish(AdminServer* admin, const Server* server);
// Stops listening and frees everything (null: nothing).
void admin_stop(AdminServer* admin);
