// service/store_pg: the MCI Mail service's store in PostgreSQL (through
// libpq), behind service/store's Store: the same records and answers as the
// SQLite store, for several mcimaild processes on several machines sharing
// one database, any call landing on any of them.
//
// What makes the sharing sound: a lease carries its owner (the node's name)
// and an expiry, and a node's start frees only its own leases and expired
// ones; an upload whose bytes are still being stored by another node is
// never taken for a cut one (unfinished uploads are dropped by age); handles
// come from a sequence; a repeated upload key is settled by ON CONFLICT in
// the transaction that gives the deliveries; the next message of a mailbox
// is taken with FOR UPDATE SKIP LOCKED; the quota is checked and reserved
// under the sender's row lock.  A PgStore takes a connection from its
// store's pool for each routine and gives it back at the end (at most
// kPgConnections a process; a routine waits for one when all are in use),
// so that many calls share a few connections.
//
// A crash of a node loses nothing committed (PostgreSQL's commit is
// flushed, but for leases, committed without waiting for the flush: a lease
// lost is one that would expire anyway); its leases end at their expiry or
// at its next start under the same name, its half-stored uploads go with
// the next start of any node once they are old enough.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "service/login_guard.h"
#include "service/store.h"

typedef struct pg_conn PGconn;

namespace service {

struct PgDb;

// A lease not acknowledged within this time is given to the next caller.
constexpr int64_t kPgLeaseSeconds = 3600;
// A content without deliveries older than this is an upload a crash cut.
constexpr int64_t kPgUnfinishedSeconds = 6 * 3600;
// The connections one process opens to the database at most.
constexpr int kPgConnections = 24;

class PgStore {
 public:
  PgStore() = default;
  ~PgStore() { Close(); }
  PgStore(const PgStore&) = delete;
  PgStore& operator=(const PgStore&) = delete;

  // url: a postgresql:// connection URL; node: this process's name in the
  // leases it holds.
  StoreStatus Open(const std::string& url, OpenMode mode, const std::string& node);
  StoreStatus Attach(const PgStore& base);
  void Close();
  StoreStatus QuickCheck(std::vector<std::string>& problems);
  const std::string& last_error() const { return error_; }

  StoreStatus AddAccount(Account& account, const std::string& password);
  StoreStatus DeleteAccount(const std::string& name_or_id, Account& account, int64_t* removed);
  StoreStatus SetPassword(const std::string& name_or_id, const std::string& password);
  StoreStatus FindAccount(const std::string& name_or_id, Account& account);
  StoreStatus RenewKeys(int64_t account_id, const std::string& salt, uint32_t iterations,
                        const mci::ScramKeys& keys);
  StoreStatus FindRems(const std::string& rems, Account& account);
  StoreStatus ListAccounts(std::vector<Account>& accounts);
  StoreStatus CountWaiting(int64_t account_id, int64_t& count);
  StoreStatus Search(const std::string& text, size_t limit, std::vector<Account>& accounts);
  StoreStatus Secret(std::string& secret);
  StoreStatus Deliver(const PartSource& text, const std::vector<PartSource>& files,
                      const std::vector<NewDelivery>& deliveries, int64_t now,
                      const UploadKey& key, std::string& msg_id, int64_t sender_id, int64_t quota);
  StoreStatus FindUploadKey(int64_t account_id, const std::string& key, int64_t now,
                            std::string& msg_id);
  StoreStatus WaitingBytesFrom(int64_t account_id, int64_t& bytes);
  StoreStatus LeaseNext(int64_t account_id, int64_t session, Delivery& delivery);
  StoreStatus ReleaseLeases(int64_t session);
  StoreStatus ReleaseAllLeases();
  StoreStatus DropUnfinished();
  StoreStatus AcknowledgeAll(int64_t account_id, int64_t session,
                             std::span<const int64_t> handles, std::vector<bool>& found);
  StoreStatus ListMailbox(int64_t account_id, std::vector<Delivery>& deliveries);
  StoreStatus ReadPart(int64_t content_id, int64_t seq, int64_t offset, void* data, int length);
  void EndPartRead();
  // The login guard's records (GuardShare), locked in the order of their
  // kind and key, so that services at once never wait for each other in a
  // circle.
  StoreStatus GuardUpdate(std::vector<GuardRow>& rows,
                          const std::function<void(std::vector<GuardRow>&)>& change);
  StoreStatus PartDigests(int64_t content_id, std::vector<std::string>& digests);
  StoreStatus HoldContent(int64_t content_id, const std::string& reason, int64_t now);
  StoreStatus ListHeld(std::vector<HeldMessage>& held);
  StoreStatus PartWhole(int64_t content_id, int64_t seq, bool& whole);

 private:
  friend struct PgHeld;
  // Takes a connection from the pool into conn_ (waiting while all are in
  // use), and gives it back.
  bool Take();
  void Give();
  StoreStatus Fail(const std::string& what);
  StoreStatus Schema();
  StoreStatus LoadParts(Delivery& d);
  StoreStatus CopyChunks(int64_t part_id, const PartSource& part);
  StoreStatus GiveDeliveries(int64_t content_id, const std::string& id,
                             const std::vector<NewDelivery>& deliveries, int64_t now,
                             const UploadKey& key, std::string& known_id);
  void DropContent(int64_t content_id);

  std::shared_ptr<PgDb> shared_;
  PGconn* conn_ = nullptr;
  std::string error_;
  std::string sqlstate_;  // of the last failed statement
  // The chunk ReadPart read last, kept for the reads after it.
  int64_t part_content_ = 0, part_seq_ = -1, part_id_ = 0, part_size_ = 0;
  int64_t chunk_start_ = 0;
  std::string chunk_;
};

}  // namespace service
