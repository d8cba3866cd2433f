// service/store_migrate: copies a whole store from SQLite into PostgreSQL or
// back (mcimaild migrate), row for row: the accounts with their login keys
// and numbers, the messages with their message ids, handles, parts and
// bytes, the upload keys of the last week and the store's secret and name,
// so that the gateways go on as if nothing happened (a message fetched and
// not yet acknowledged is offered again; the numbers still to be given
// follow the highest given before).  Leases are not copied.
//
// The source is read in one read transaction (a consistent store of one
// moment; the service should be stopped so that nothing is written after
// it); the target must hold no account and no message, and is written in
// one transaction: a crash or a failure leaves it as empty as it was.
// Chunks are streamed one at a time, never a whole message in memory.
#pragma once

#include <cstdint>
#include <string>

namespace service {

struct MigrateCounts {
  int64_t accounts = 0;
  int64_t messages = 0;  // deliveries waiting
  int64_t chunks = 0;
};

// from and to: a SQLite file and a postgresql:// URL, either way round.
// False with a reason in error.
bool MigrateStore(const std::string& from, const std::string& to, MigrateCounts& counts,
                  std::string& error);

}  // namespace service
