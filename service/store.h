// service/store: the MCI Mail service's store: accounts with salted login
// keys, the directory of accounts, and the mailboxes.  A SQLite file by
// default; a store named by a postgresql:// URL is kept in PostgreSQL
// (service/store_pg) with the same answers, for several services at once.
// What follows is the SQLite store; store_pg.h says what differs.
//
// Connections: Open makes one writer connection for the store and checks and
// prepares the file (schema work happens there only); Attach gives another
// Store (a call on its own thread) a view of an opened store without any of
// that: its reads run on a connection of its own, taken from a pool of the
// store's (WAL mode: readers never wait for the writer), and its writes are
// queued for the store's one writer.  Whichever caller finds the writer idle
// commits every write waiting at that moment in one transaction (each in a
// savepoint of its own, so one that fails or refuses leaves the others), with
// one flush for the group; the others wait on a condition variable, never
// in a sleep.  A caller hears its write's result only after the group's
// commit: kStoreOk means committed.  SQLite's busy timeout remains for the
// write lock of other processes only (mcimaild's admin commands).
//
// Layout: a message's content (text and files) is stored once; each account
// it is routed to gets a delivery that names the content and carries the
// header that account sees.  A delivery is leased to the call that fetched
// it and removed when that call acknowledges it; the content goes with its
// last delivery.  Leases end with the call (ReleaseLeases) and at start-up.
// Each delivery's handle is new (never one of a delivery gone before), and
// the key of each upload is kept for kUploadKeySeconds with its message id,
// in the same transaction as the message.
//
// Every routine returns a StoreStatus: kStoreOk, kStoreNotFound (no such
// account or message), kStoreExists (name, MCI ID or REMS name taken),
// kStoreError (SQLite failed; the message is in last_error()).  Writes that
// report kStoreOk are committed, and on the disk but for a lease, whose
// commit goes there with the next flushed one: a crash of the machine may
// forget a lease (the start releases them all anyway), never a message or
// an acknowledgement.  A crash of the process loses nothing committed.
// Nothing throws.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "protocol/scram.h"
#include "service/login_guard.h"

struct sqlite3;
struct sqlite3_blob;


namespace service {

// The connections of one opened store (service/store.cpp), shared by the
// Stores attached to it.
struct StoreDb;
class PgStore;

// Whether a store name is a PostgreSQL connection URL (postgresql://...):
// such a store is kept in PostgreSQL (service/store_pg), any other name is
// a SQLite file.
bool IsPostgresUrl(const std::string& path);

enum StoreStatus { kStoreOk = 0, kStoreNotFound, kStoreExists, kStoreError, kStoreOverQuota };

// How Open treats the file: kOpenCreate makes a missing store; kOpenExisting
// refuses a missing one (kStoreNotFound); kOpenReadOnly refuses a missing one
// too and never writes (for commands that only read).
enum OpenMode { kOpenCreate = 0, kOpenExisting, kOpenReadOnly };

struct Account {
  int64_t id = 0;
  std::string name;       // login name and mailbox, e.g. JDOE
  std::string full_name;  // shown in the directory, e.g. Jane Doe
  std::string mci_id;     // e.g. 100-0001
  std::string rems;       // remote mail system name of a gateway account, or empty
  std::string salt;       // raw bytes
  uint32_t iterations = 0;
  mci::ScramKeys keys{};
};

struct StoredFile {
  int64_t seq = 0;
  std::string name;
  int64_t size = 0;
};

struct Delivery {
  int64_t id = 0;  // the handle the engine acknowledges
  std::string msg_id;
  std::string header;  // header block lines, CR LF ended
  int64_t content_id = 0;
  int64_t text_size = 0;
  std::vector<StoredFile> files;
  int64_t created = 0;
};

// One part of a message being stored: its bytes wait in an open file.
// A stored part's bytes are kept in chunks of this size (the last shorter).
constexpr int64_t kChunkBytes = 1 << 20;

struct PartSource {
  FILE* file = nullptr;  // read from its start
  int64_t size = 0;
  std::string name;      // files only
};

// A message held because its stored content no longer matches the digests
// kept with it (service/content_check): never offered again, never removed.
struct HeldMessage {
  int64_t id = 0;  // the delivery's handle
  std::string msg_id;
  std::string account;  // the name of the account it waits for
  std::string reason;
  int64_t since = 0;
};

// Deliver replaces this text in each header by the message id it assigns.
constexpr const char* kMsgIdMarker = "\x01MSGID\x01";

struct NewDelivery {
  int64_t account_id = 0;
  std::string header;
};

// How long the service remembers an upload key: a repeated upload with the
// same key within this time gets the first upload's message id.
constexpr int64_t kUploadKeySeconds = 7 * 24 * 3600;

// The key an upload carries (empty: none) and the account that sent it.
struct UploadKey {
  int64_t account_id = 0;
  std::string key;
  int64_t now = 0;
};

class Store {
 public:
  Store();
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Opens (creating with mode 0600 when missing, in kOpenCreate) and
  // prepares the schema; a read-only store must already hold it.
  // A file that is empty, or holds no store, is refused ("not a mail
  // store: PATH"), never taken for a new store.
  StoreStatus Open(const std::string& path, OpenMode mode = kOpenCreate);
  // A view of the store `base` has open (base stays open while this one is
  // used): no check and no schema work, reads on a pooled connection, writes
  // through base's writer.  Stores attached to one base may be used from
  // threads of their own, each Store from one thread at a time.
  StoreStatus Attach(const Store& base);
  void Close();
  // SQLite's quick check of the whole file: kStoreOk when it finds nothing,
  // else the problems it names (at most 20) in `problems`.
  StoreStatus QuickCheck(std::vector<std::string>& problems);
  // A consistent copy of the whole store (SQLite's backup, from one read of
  // it: the service may go on writing) made under another name, flushed,
  // then given the name `to` (0600).  A SQLite store only.
  StoreStatus Backup(const std::string& to);
  const std::string& last_error() const;
  // The name this process's leases carry in a store that several services
  // share (PostgreSQL); set before Open.  Its start frees leases of this
  // name (its own, of its last run) and expired ones, never another's.
  void SetNodeName(const std::string& node) { node_ = node; }
  // Whether several services may share this store (PostgreSQL), and then
  // the login guard's records kept in it (a GuardShare; see login_guard).
  bool Shared() const { return pg_ != nullptr; }
  bool GuardUpdate(std::vector<GuardRow>& rows, const std::function<void(std::vector<GuardRow>&)>& change);

  StoreStatus AddAccount(Account& account, const std::string& password);
  // Removes an account (by name or MCI ID) with the messages waiting for it;
  // *removed tells how many were waiting.  kStoreNotFound when there is none.
  StoreStatus DeleteAccount(const std::string& name_or_id, Account& account, int64_t* removed);
  // Gives an account a new password (a new salt and new login keys).
  StoreStatus SetPassword(const std::string& name_or_id, const std::string& password);
  StoreStatus FindAccount(const std::string& name_or_id, Account& account);
  // Replaces the account's login keys (salt, iterations and keys at once).
  StoreStatus RenewKeys(int64_t account_id, const std::string& salt, uint32_t iterations,
                        const mci::ScramKeys& keys);
  StoreStatus FindRems(const std::string& rems, Account& account);
  StoreStatus ListAccounts(std::vector<Account>& accounts);
  StoreStatus CountWaiting(int64_t account_id, int64_t& count);
  // Accounts whose name, full name, MCI ID or REMS name contain the text.
  StoreStatus Search(const std::string& text, size_t limit, std::vector<Account>& accounts);

  // A 32-byte secret of this store (for answers about unknown names).
  StoreStatus Secret(std::string& secret);
  // Stores one message for several accounts and gives its message id: the
  // bytes are copied in short transactions of their own, then the deliveries
  // appear together in one commit, each with a handle never given before.
  // With a key already stored for the account (another call got there
  // first) it stores nothing and gives the first upload's message id.
  // sender_id (0: none) is the account that sent it, whose quota it counts
  // against while it waits.  With a quota (bytes, 0: none) the message's size
  // is reserved in the same transaction that checks it against what the
  // sender's mail takes already, uploads under way included, so uploads at
  // once never pass it together: kStoreOverQuota, and nothing is stored.
  StoreStatus Deliver(const PartSource& text, const std::vector<PartSource>& files,
                      const std::vector<NewDelivery>& deliveries, int64_t now,
                      const UploadKey& key, std::string& msg_id, int64_t sender_id = 0,
                      int64_t quota = 0);
  // The message id of an upload with this key by the account within the
  // stated time, or kStoreNotFound.
  StoreStatus FindUploadKey(int64_t account_id, const std::string& key, int64_t now,
                            std::string& msg_id);
  // The bytes of the messages the account sent that still wait in the store
  // (until their last delivery is acknowledged).
  StoreStatus WaitingBytesFrom(int64_t account_id, int64_t& bytes);

  // The oldest delivery of the account that no call holds, leased to session.
  // The lease's commit is not flushed to the disk (leases end at start-up).
  StoreStatus LeaseNext(int64_t account_id, int64_t session, Delivery& delivery);
  StoreStatus ReleaseLeases(int64_t session);
  StoreStatus ReleaseAllLeases();
  // Removes contents that never got their deliveries (an upload a crash cut
  // while its bytes were being stored).  At start-up only: a call storing
  // an upload at that moment would lose it.
  StoreStatus DropUnfinished();
  // Removes a delivery that this session holds leased; kStoreNotFound for
  // a handle of another account, another call, or no message.
  StoreStatus Acknowledge(int64_t account_id, int64_t session, int64_t delivery_id);
  // Acknowledge for several handles in one flushed commit: found[i] tells
  // whether handles[i] was removed (false as in kStoreNotFound above, also
  // for a handle named twice).  kStoreError: nothing of the group removed.
  StoreStatus AcknowledgeAll(int64_t account_id, int64_t session,
                             std::span<const int64_t> handles, std::vector<bool>& found);
  StoreStatus ListMailbox(int64_t account_id, std::vector<Delivery>& deliveries);

  // Reads bytes of a stored text (seq 0) or file (seq >= 1).  Reads of one
  // part in order from its start keep one blob open between them (a read
  // snapshot of the store) until the part's last byte is read; EndPartRead
  // closes it sooner.
  StoreStatus ReadPart(int64_t content_id, int64_t seq, int64_t offset, void* data, int length);
  void EndPartRead();

  // The SHA-256 digests kept with a content's parts, by seq (0: the text):
  // kSha256Size bytes each, or empty for a part stored before digests were
  // kept (or a seq without a part).
  StoreStatus PartDigests(int64_t content_id, std::vector<std::string>& digests);
  // Holds every delivery of a damaged content: LeaseNext offers none of them
  // again, and none is removed (an ACK of a held one, by the call that
  // leased it, is refused like any handle it does not hold); reason (for the
  // log and check) says why.
  StoreStatus HoldContent(int64_t content_id, const std::string& reason, int64_t now);
  // The held messages, oldest first.
  StoreStatus ListHeld(std::vector<HeldMessage>& held);
  // Whether a part's chunks follow each other from its start without a gap
  // (a part that cannot be read whole may have lost one).
  StoreStatus PartWhole(int64_t content_id, int64_t seq, bool& whole);

 private:
  StoreStatus Fail(const char* what);
  // Runs body as one write of the store's writer (see the top), with db_
  // naming the writer connection while it runs; flushed: the group's
  // commit reaches the disk before it returns.
  StoreStatus Write(bool flushed, const std::function<StoreStatus()>& body);
  StoreStatus InitWriter(const std::string& path);
  // Deliver's steps: the content and its parts without deliveries (the
  // quota reserved), a part's bytes, and the deliveries (kStoreExists with
  // known_id set when another upload with the key got there first).
  StoreStatus NewContent(const PartSource& text, const std::vector<PartSource>& files,
                         int64_t bytes, int64_t sender_id, int64_t quota, int64_t& content_id,
                         std::vector<int64_t>& part_ids);
  StoreStatus GiveDeliveries(int64_t content_id, const std::string& id,
                             const std::vector<NewDelivery>& deliveries, int64_t now,
                             const UploadKey& key, std::string& known_id);
  StoreStatus Exec(const char* sql);
  StoreStatus Create(const std::string& path);
  // Whether this connection's later commits reach the disk before they
  // return (synchronous FULL) or wait for the next one that does (NORMAL).
  StoreStatus LeaseNextOnce(int64_t account_id, int64_t session, Delivery& delivery);
  StoreStatus Meta(const char* key, std::string& value);
  // within_write: the caller runs inside a write already (one step);
  // else each chunk is a write of its own, so others write between them.
  StoreStatus CopyIntoChunks(int64_t part_id, const PartSource& part, bool within_write);
  StoreStatus AddSenderColumns();
  // Stores made before digests lack the digest and hold columns: added once.
  StoreStatus AddDigestColumns();
  StoreStatus SetPartDigests(const std::vector<int64_t>& part_ids,
                             const std::vector<std::string>& digests);
  void DropContent(int64_t content_id);
  // One try of ReadPart; *changed is set when the row read went away or
  // changed under the open blob (the caller opens it again).
  StoreStatus ReadPartOnce(int64_t content_id, int64_t seq, int64_t offset, char* out, int length,
                           bool* changed);
  StoreStatus LastHandle(int64_t& handle);
  StoreStatus SetLastHandle(int64_t handle);
  StoreStatus RememberUploadKey(const UploadKey& key, const std::string& msg_id);

  std::unique_ptr<PgStore> pg_;  // set: the store is in PostgreSQL
  std::string node_;
  std::shared_ptr<StoreDb> shared_;
  sqlite3* reader_ = nullptr;  // this Store's connection for reads
  sqlite3* db_ = nullptr;      // the connection in use: reader_, or the writer during a write
  std::string error_;
  // What ReadPart reads: the part, and its chunk held open as a blob.
  int64_t part_content_ = 0;
  int64_t part_seq_ = -1;
  int64_t part_id_ = 0;
  int64_t part_size_ = 0;
  sqlite3_blob* part_blob_ = nullptr;
  int64_t blob_start_ = 0;  // offset in the part of the open blob's first byte
  int64_t blob_bytes_ = 0;
};

}  // namespace service
