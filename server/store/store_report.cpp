// The front of the store report: the store-backed release fills it when there is one.
#include "store_report.h"

#include "server.h"

void server_store_report(const Server* s, StoreReport* report) {
  *report = StoreReport();
  if (s->store_report) s->store_report(s, report);
}
