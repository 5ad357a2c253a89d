// A build without libmicrohttpd (the Windows cross build) has no admin endpoint: --admin is
// refused at start with a message that says so.
#include "admin.h"

AdminServer* admin_start(const AdminOptions&, std::string* error) {
  *error = "this zelk-server was built without the admin endpoint (libmicrohttpd was not found)";
  return nullptr;
}

int admin_bind_check(const AdminOptions&, PortHolder*) { return 0; }  // the start refuses --admin anyway
std::string admin_url(const AdminServer*) { return ""; }
Metrics* admin_metrics(AdminServer*) { return nullptr; }
void admin_publish(AdminServer*, const Server*) {}
void admin_stop(AdminServer*) {}
