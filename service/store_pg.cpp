/*
 * Keeps accounts, messages and the login guard's records in PostgreSQL for several services at
 * once. A public routine borrows a connection from a pool shared by attached stores; the routines
 * it calls use the same connection and any transaction open on it. Deliver stores a content with
 * its parts and chunks, then one delivery per receiver; LeaseNext, ReadPart and AcknowledgeAll
 * take messages out again, and a content is deleted when its count of deliveries reaches zero.
 * Order between services comes from locks in the database, while the mutex here guards only the
 * pool.
 */
#include "service/store_pg.h"

#include "service/content_check.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace service {

// The connections of one opened PostgreSQL store: those not in use wait in
// a pool for the next Attach.
struct PgDb {
  std::string url;
  std::string node;
  std::string instance;
  // Guards idle and open. It is not held while a connection is made or reset, so a slow server
  // does not stop threads that find an idle connection.
  std::mutex mutex;
  std::condition_variable freed;
  std::vector<PGconn*> idle;
  int open = 0;  // connections made and not finished, idle or in use
  // Close hands a store's connection back before it drops its share of the pool, so by the time
  // the last share goes the connection is in idle or finished.
  ~PgDb() {
    for (PGconn* c : idle) PQfinish(c);
  }
};

namespace {

// Type numbers of PostgreSQL's built-in types (pg_type.dat).
constexpr Oid kInt8 = 20, kText = 25, kBytea = 17;

// Parameters, all sent in binary form.
class Params {
 public:
  // Eight bytes, highest first, as PostgreSQL expects an int8 in binary form: 258 is sent as 0 0 0
  // 0 0 0 1 2. The shift is done unsigned, so -1 becomes eight bytes of 255.
  Params& Int(int64_t v) {
    std::string b(8, '\0');
    for (int i = 0; i < 8; ++i) b[size_t(i)] = char(uint64_t(v) >> (56 - 8 * i));
    return Add(std::move(b), kInt8);
  }
  Params& Text(std::string_view s) { return Add(std::string(s), kText); }
  Params& Bytes(const void* data, size_t n) {
    return Add(std::string(static_cast<const char*>(data), n), kBytea);
  }
  // The type is given because there is no value to take it from. The empty string added to values_
  // keeps the three vectors in step.
  Params& Null(Oid type) {
    values_.emplace_back();
    types_.push_back(type);
    null_.push_back(true);
    return *this;
  }
  int size() const { return int(values_.size()); }
  // Appends to the vectors, so they have to come in empty. The pointers lead into the strings held
  // here: the Params must live through the call and gain no parameter in between.
  void Pointers(std::vector<const char*>& v, std::vector<int>& lengths, std::vector<int>& formats) const {
    for (size_t i = 0; i < values_.size(); ++i) {
      v.push_back(null_[i] ? nullptr : values_[i].data());
      lengths.push_back(int(values_[i].size()));
      formats.push_back(1);
    }
  }
  const Oid* types() const { return types_.data(); }

 private:
  Params& Add(std::string v, Oid type) {
    values_.push_back(std::move(v));
    types_.push_back(type);
    null_.push_back(false);
    return *this;
  }
  std::vector<std::string> values_;
  std::vector<Oid> types_;
  std::vector<bool> null_;
};

// A result, cleared when it goes; columns read in binary form.
class Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  // A copy would clear the same PGresult twice. Run can still return a Result by value, because it
  // is built directly in the caller's object.
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  bool ok() const {
    const ExecStatusType s = PQresultStatus(r_);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  }
  int rows() const { return PQntuples(r_); }
  bool IsNull(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }
  int64_t Int(int row, int col) const {
    // NULL and anything not eight bytes long read as 0. An int4 has four bytes, so a query casts a
    // number to int8 unless it has that type already.
    if (IsNull(row, col) || PQgetlength(r_, row, col) != 8) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(PQgetvalue(r_, row, col));
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return int64_t(v);
  }
  std::string Bytes(int row, int col) const {
    if (IsNull(row, col)) return std::string();
    return std::string(PQgetvalue(r_, row, col), size_t(PQgetlength(r_, row, col)));
  }
  std::string Error() const { return PQresultErrorMessage(r_); }
  // Callers use the SQLSTATE to tell a unique violation (23505) and an unknown column (42703) from
  // other failures.
  std::string State() const {
    const char* s = PQresultErrorField(r_, PG_DIAG_SQLSTATE);
    return s ? s : "";
  }
  // PQcmdTuples gives the count as text, empty for a command without one, which atoll turns into
  // 0.
  int64_t Changed() const { return std::atoll(PQcmdTuples(r_)); }

 private:
  PGresult* r_;
};

// Takes a single statement, as PQexecParams does; the schema texts hold several and go through
// PQexec. The result is in memory whole, so a caller may run further queries while it walks the
// rows.
Result Run(PGconn* c, const char* sql, const Params& p = Params()) {
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  p.Pointers(values, lengths, formats);
  return Result(PQexecParams(c, sql, p.size(), p.types(), values.data(), lengths.data(),
                             formats.data(), 1));
}

// Run at each opening that is not read-only, hence IF NOT EXISTS throughout. Deleting a content
// takes its parts and chunks along by cascade, but deliveries refer to it without one: a content
// with a delivery left cannot be deleted. The indexes on upper() refuse names that differ only in
// case; rems may be NULL, and NULLs do not collide.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS meta(key text PRIMARY KEY, value bytea NOT NULL);"
    "CREATE TABLE IF NOT EXISTS accounts(id bigserial PRIMARY KEY, name text NOT NULL,"
    " full_name text NOT NULL, mci_id text NOT NULL, rems text, salt bytea NOT NULL,"
    " iterations int8 NOT NULL, stored_key bytea NOT NULL, server_key bytea NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS accounts_by_name ON accounts(upper(name));"
    "CREATE UNIQUE INDEX IF NOT EXISTS accounts_by_mci_id ON accounts(upper(mci_id));"
    "CREATE UNIQUE INDEX IF NOT EXISTS accounts_by_rems ON accounts(upper(rems));"
    // Handles are never given twice, by any node.
    "CREATE SEQUENCE IF NOT EXISTS handles;"
    "CREATE TABLE IF NOT EXISTS contents(id bigserial PRIMARY KEY, msg_id text NOT NULL,"
    " refs int8 NOT NULL, sender int8, bytes int8 NOT NULL DEFAULT 0, created int8 NOT NULL);"
    "CREATE INDEX IF NOT EXISTS contents_by_sender ON contents(sender);"
    "CREATE TABLE IF NOT EXISTS parts(id bigserial PRIMARY KEY,"
    " content_id int8 NOT NULL REFERENCES contents(id) ON DELETE CASCADE,"
    " seq int8 NOT NULL, name text NOT NULL, UNIQUE(content_id, seq));"
    "CREATE TABLE IF NOT EXISTS chunks(id bigserial PRIMARY KEY,"
    " part_id int8 NOT NULL REFERENCES parts(id) ON DELETE CASCADE,"
    " start int8 NOT NULL, data bytea NOT NULL, UNIQUE(part_id, start));"
    "CREATE TABLE IF NOT EXISTS deliveries(id int8 PRIMARY KEY, account_id int8 NOT NULL,"
    " content_id int8 NOT NULL REFERENCES contents(id), header text NOT NULL,"
    " created int8 NOT NULL, lease int8, lease_owner text, lease_until int8);"
    "CREATE INDEX IF NOT EXISTS deliveries_by_account ON deliveries(account_id, id);"
    "CREATE INDEX IF NOT EXISTS deliveries_by_content ON deliveries(content_id);"
    "CREATE INDEX IF NOT EXISTS deliveries_by_lease ON deliveries(lease) WHERE lease IS NOT NULL;"
    "CREATE TABLE IF NOT EXISTS upload_keys(account_id int8 NOT NULL, key text NOT NULL,"
    " msg_id text NOT NULL, created int8 NOT NULL, PRIMARY KEY(account_id, key));"
    "CREATE INDEX IF NOT EXISTS upload_keys_by_age ON upload_keys(created);"
    // The login guard's records, shared by the services (service/login_guard).
    "CREATE TABLE IF NOT EXISTS guard(kind text NOT NULL, key text NOT NULL,"
    " present boolean NOT NULL DEFAULT false, failures int8 NOT NULL DEFAULT 0,"
    " not_before int8 NOT NULL DEFAULT 0, locked_until int8 NOT NULL DEFAULT 0,"
    " last_failure int8 NOT NULL DEFAULT 0, PRIMARY KEY(kind, key));";

// Each part's SHA-256 digest (NULL: stored before digests were kept), and
// the hold of a delivery whose content is damaged; added to an older store.
constexpr const char* kDigestSchema =
    "ALTER TABLE parts ADD COLUMN IF NOT EXISTS digest bytea;"
    "ALTER TABLE deliveries ADD COLUMN IF NOT EXISTS held text;"
    "ALTER TABLE deliveries ADD COLUMN IF NOT EXISTS held_at int8;";

// ReadAccount reads these by position, 0 to 8, so the two have to change together.
constexpr const char* kAccountColumns =
    "id, name, full_name, mci_id, COALESCE(rems, ''), salt, iterations, stored_key, server_key";

void ReadAccount(const Result& r, int row, Account& a) {
  a.id = r.Int(row, 0);
  a.name = r.Bytes(row, 1);
  a.full_name = r.Bytes(row, 2);
  a.mci_id = r.Bytes(row, 3);
  a.rems = r.Bytes(row, 4);
  a.salt = r.Bytes(row, 5);
  a.iterations = uint32_t(r.Int(row, 6));
  const std::string stored = r.Bytes(row, 7), server = r.Bytes(row, 8);
  std::memset(&a.keys, 0, sizeof a.keys);
  // A key is copied only at its exact size, so that memcpy cannot read past a shorter value.
  if (stored.size() == mci::kSha256Size) std::memcpy(a.keys.stored_key, stored.data(), mci::kSha256Size);
  if (server.size() == mci::kSha256Size) std::memcpy(a.keys.server_key, server.data(), mci::kSha256Size);
}

int64_t Now() { return int64_t(std::time(nullptr)); }

// libpq gives a PGconn even when the connection fails, so it is freed here. PQfinish accepts null,
// which covers the case without memory.
PGconn* Connect(const std::string& url, std::string& error) {
  PGconn* c = PQconnectdb(url.c_str());
  if (c == nullptr || PQstatus(c) != CONNECTION_OK) {
    error = "cannot open the store " + url + ": " + (c ? PQerrorMessage(c) : "no memory");
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    PQfinish(c);
    return nullptr;
  }
  // Notices (an index that exists already) are not the service's to print.
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  return c;
}

}  // namespace

bool IsPostgresUrl(const std::string& path) {
  // rfind from position 0 can match only at the start, so a file name with this text further on is
  // not taken for a URL.
  return path.rfind("postgresql://", 0) == 0 || path.rfind("postgres://", 0) == 0;
}

// A connection held for one public routine (routines it calls use the same).
struct PgHeld {
  PgStore& store;
  // Set only where this PgHeld fetched the connection. When SetPassword calls FindAccount, the
  // inner PgHeld finds conn_ set, leaves took false and so does not give the connection away under
  // the outer routine.
  bool took = false;
  explicit PgHeld(PgStore& s) : store(s) {
    // On failure conn_ stays null and error_ has the reason, which is why the public routines test
    // conn_ right after making a PgHeld.
    if (store.conn_ == nullptr && store.shared_) took = store.Take();
    if (!store.shared_) store.error_ = "the store is not open";
  }
  ~PgHeld() {
    if (took) store.Give();
  }
};

StoreStatus PgStore::Fail(const std::string& what) {
  // PQerrorMessage tells of the last command on the connection, so Fail has to come before any
  // other command. In a return statement it runs ahead of the destructors, and so before a
  // PgTransaction sends its ROLLBACK.
  error_ = what;
  if (conn_ != nullptr) {
    std::string m = PQerrorMessage(conn_);
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    if (!m.empty()) error_ += ": " + m;
  }
  return kStoreError;
}

// Rolls back on destruction unless committed.
class PgTransaction {
 public:
  // With flushed false the commit returns before it is on disk: a crash of the server may lose the
  // transaction, but whole and not in part. SET LOCAL ends with the transaction, so the pooled
  // connection goes back to its usual setting.
  explicit PgTransaction(PGconn* c, bool flushed = true) : c_(c) {
    ok_ = Result(PQexec(c_, "BEGIN")).ok();
    if (ok_ && !flushed) ok_ = Result(PQexec(c_, "SET LOCAL synchronous_commit = off")).ok();
  }
  // Routines declare a PgTransaction after their PgHeld, so it is destroyed first and the rollback
  // is done before Give looks at the connection.
  ~PgTransaction() {
    if (ok_ && !done_) Result(PQexec(c_, "ROLLBACK"));
  }
  bool ok() const { return ok_; }
  bool Commit() {
    done_ = Result(PQexec(c_, "COMMIT")).ok();
    return done_;
  }

 private:
  PGconn* c_;
  bool ok_ = false, done_ = false;
};

// Makes a new pool, so stores attached to an earlier one keep theirs. On failure the store is left
// closed with the reason in error_. A read-only open creates and alters nothing, so the meta table
// and its instance row have to be there.
StoreStatus PgStore::Open(const std::string& url, OpenMode mode, const std::string& node) {
  Close();
  shared_ = std::make_shared<PgDb>();
  shared_->url = url;
  shared_->node = node;
  PgHeld held(*this);
  if (conn_ == nullptr) {
    const std::string why = error_;
    Close();
    error_ = why;
    return kStoreError;
  }
  if (mode != kOpenReadOnly && Schema() != kStoreOk) {
    const std::string why = error_;
    Close();
    error_ = why;
    return kStoreError;
  }
  Result r = Run(conn_, "SELECT value FROM meta WHERE key = 'instance'");
  if (!r.ok() || r.rows() != 1) {
    const std::string why = r.ok() ? "not a mail store: " + url : "not a mail store: " + url + " (" + r.Error() + ")";
    Close();
    error_ = why;
    while (!error_.empty() && (error_.back() == '\n' || error_.back() == ' ')) error_.pop_back();
    return kStoreError;
  }
  shared_->instance = r.Bytes(0, 0);
  return kStoreOk;
}

// The tables, made by the first node to start; nodes starting at once take
// turns through a lock of the database.
StoreStatus PgStore::Schema() {
  // PostgreSQL makes tables within the transaction, so a failure part way leaves none behind. The
  // advisory lock belongs to the transaction too and ends with it; it works because the nodes ask
  // for the same number.
  PgTransaction tx(conn_);
  if (!tx.ok()) return Fail("begin");
  if (!Run(conn_, "SELECT pg_advisory_xact_lock(6246)").ok()) return Fail("schema lock");
  if (!Result(PQexec(conn_, kSchema)).ok()) return Fail("schema");
  if (!Result(PQexec(conn_, kDigestSchema)).ok()) return Fail("schema");
  std::string secret;
  // Runs on this connection and in this transaction, so the secret and the name appear together
  // with the tables.
  if (Secret(secret) != kStoreOk) return kStoreError;
  if (!tx.Commit()) return Fail("commit");
  return kStoreOk;
}

// Shares the pool without taking a connection; the next routine that needs one does that. What
// this object had open before is closed first.
StoreStatus PgStore::Attach(const PgStore& base) {
  Close();
  if (!base.shared_) {
    error_ = "the store is not open";
    return kStoreError;
  }
  shared_ = base.shared_;
  return kStoreOk;
}

// Prefers an idle connection, makes a new one while fewer than kPgConnections are open, and
// otherwise waits, with no time limit, for one to be freed.
bool PgStore::Take() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->freed.wait(lock, [&] { return !shared_->idle.empty() || shared_->open < kPgConnections; });
  if (!shared_->idle.empty()) {
    conn_ = shared_->idle.back();
    shared_->idle.pop_back();
    lock.unlock();
    // Done without the mutex, as a reset waits for the server. The connection has left idle, so no
    // other thread can reach it.
    if (PQstatus(conn_) != CONNECTION_OK) PQreset(conn_);
    if (PQstatus(conn_) == CONNECTION_OK) return true;
    lock.lock();
    PQfinish(conn_);
    conn_ = nullptr;
    // The lost connection gives up its place in the count, and a waiting thread is woken to use
    // that place.
    --shared_->open;
    shared_->freed.notify_one();
    error_ = "the store " + shared_->url + " does not answer";
    return false;
  }
  // The place is counted before the mutex is let go, so that two threads cannot both take the last
  // one. If the connect fails, it is given back below.
  ++shared_->open;
  lock.unlock();
  conn_ = Connect(shared_->url, error_);
  if (conn_ != nullptr) return true;
  lock.lock();
  --shared_->open;
  shared_->freed.notify_one();
  return false;
}

void PgStore::Give() {
  // Open may call Close while its PgHeld still lives. The PgHeld then calls Give a second time,
  // and this test returns before shared_, by then empty, is touched.
  if (conn_ == nullptr) return;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // Only a connection that is up and outside a transaction goes back to the pool. One left in a
  // transaction would carry its locks into the next routine, so it is finished and its place
  // freed.
  if (PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE) {
    shared_->idle.push_back(conn_);
  } else {
    PQfinish(conn_);
    --shared_->open;
  }
  conn_ = nullptr;
  shared_->freed.notify_one();
}

// Give needs shared_ for the mutex and the count, so it has to come before the reset. The pool
// lives on while another attached store shares it.
void PgStore::Close() {
  EndPartRead();
  if (shared_) Give();
  shared_.reset();
}

StoreStatus PgStore::QuickCheck(std::vector<std::string>& problems) {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  problems.clear();
  // PostgreSQL checks its own pages; what is asked here is that the store answers.
  Result r = Run(conn_, "SELECT count(*)::int8 FROM meta");
  if (!r.ok()) {
    problems.push_back(r.Error());
    return kStoreError;
  }
  return kStoreOk;
}

StoreStatus PgStore::Secret(std::string& secret) {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  Result got = Run(conn_, "SELECT value FROM meta WHERE key = 'secret'");
  if (got.ok() && got.rows() == 1 && got.Bytes(0, 0).size() == 32) {
    secret = got.Bytes(0, 0);
    return kStoreOk;
  }
  // Two nodes can both get here and draw different bytes. DO NOTHING keeps the first node's rows,
  // and the read after the insert returns those instead of the bytes drawn here.
  uint8_t raw[32], instance[4];
  if (!mci::RandomBytes(raw) || !mci::RandomBytes(instance)) return Fail("no random source");
  char hex[9];
  // Four bytes give eight hex digits, 10 and 255 being written 0A and FF. The ninth char is the
  // closing zero, which is not stored.
  std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", instance[0], instance[1], instance[2], instance[3]);
  if (!Run(conn_,
           "INSERT INTO meta(key, value) VALUES ('secret', $1), ('instance', $2)"
           " ON CONFLICT (key) DO NOTHING",
           Params().Bytes(raw, sizeof raw).Bytes(hex, 8))
           .ok())
    return Fail("meta");
  Result again = Run(conn_, "SELECT value FROM meta WHERE key = 'secret'");
  if (!again.ok() || again.rows() != 1) return Fail("meta");
  secret = again.Bytes(0, 0);
  return kStoreOk;
}

// Fills in a on the way: salt, iterations, keys, id and, where they were empty, the MCI ID and the
// full name. The keys are derived before the transaction starts, so no lock is held during that
// work.
StoreStatus PgStore::AddAccount(Account& a, const std::string& password) {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  uint8_t salt[mci::kScramSaltSize];
  if (!mci::RandomBytes(salt)) return Fail("no random source");
  a.salt.assign(reinterpret_cast<char*>(salt), sizeof salt);
  a.iterations = mci::kScramIterations;
  if (!mci::ScramDeriveKeys(password, salt, a.iterations, a.keys)) return Fail("key derivation failed");
  PgTransaction tx(conn_);
  if (!tx.ok()) return Fail("begin");
  // The name is compared with MCI IDs and the MCI ID with names, because FindAccount accepts
  // either. The unique indexes look at one column each and would not see such a clash.
  Result clash = Run(conn_,
                     "SELECT 1 FROM accounts WHERE upper(name) = upper($1) OR upper(mci_id) = upper($1)"
                     " OR upper(name) = upper($2) OR upper(mci_id) = upper($2)"
                     " OR ($3 <> '' AND upper(rems) = upper($3))",
                     Params().Text(a.name).Text(a.mci_id.empty() ? a.name : a.mci_id).Text(a.rems));
  if (!clash.ok()) return Fail("account");
  if (clash.rows() > 0) {
    error_ = "the name, MCI ID or REMS name is taken";
    return kStoreExists;
  }
  Params p;
  // mci_id may not be NULL and has to be unique before the account's id is known, so "#" and the
  // name hold the place until the update below.
  p.Text(a.name).Text(a.full_name.empty() ? a.name : a.full_name).Text(a.mci_id.empty() ? "#" + a.name : a.mci_id);
  // Stored as NULL, because the unique index would let only one account have an empty text.
  if (a.rems.empty()) p.Null(kText); else p.Text(a.rems);
  p.Bytes(salt, sizeof salt).Int(a.iterations).Bytes(a.keys.stored_key, mci::kSha256Size)
      .Bytes(a.keys.server_key, mci::kSha256Size);
  Result ins = Run(conn_,
                   "INSERT INTO accounts(name, full_name, mci_id, rems, salt, iterations, stored_key,"
                   " server_key) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING id",
                   p);
  if (!ins.ok()) {
    // Another node can add the same name between the check and the insert. The unique index stops
    // that, and the caller gets the same answer as from the check.
    if (ins.State() == "23505") {
      error_ = "the name, MCI ID or REMS name is taken";
      return kStoreExists;
    }
    return Fail("account");
  }
  a.id = ins.Int(0, 0);
  if (a.mci_id.empty()) {
    char id[32];
    // The last four digits of the id come after the dash and the rest is added to 100: id 7 gives
    // 100-0007, id 12345 gives 101-2345. Another account may have been given that MCI ID by hand,
    // so the update can clash too.
    std::snprintf(id, sizeof id, "%03lld-%04lld", static_cast<long long>(100 + a.id / 10000),
                  static_cast<long long>(a.id % 10000));
    a.mci_id = id;
    Result upd = Run(conn_, "UPDATE accounts SET mci_id = $1 WHERE id = $2", Params().Text(a.mci_id).Int(a.id));
    if (!upd.ok()) {
      if (upd.State() == "23505") {
        error_ = "the MCI ID " + a.mci_id + " is taken";
        return kStoreExists;
      }
      return Fail("account");
    }
  }
  if (a.full_name.empty()) a.full_name = a.name;
  if (!tx.Commit()) return Fail("commit");
  return kStoreOk;
}

StoreStatus PgStore::FindAccount(const std::string& name_or_id, Account& a) {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  // One text can be the name of one account and the MCI ID of another. True sorts before false in
  // descending order, so the match by name wins.
  const std::string sql = std::string("SELECT ") + kAccountColumns +
                          " FROM accounts WHERE upper(name) = upper($1) OR upper(mci_id) = upper($1)"
                          " ORDER BY upper(name) = upper($1) DESC LIMIT 1";
  Result r = Run(conn_, sql.c_str(), Params().Text(name_or_id));
  if (!r.ok()) return Fail("account");
  if (r.rows() == 0) return kStoreNotFound;
  ReadAccount(r, 0, a);
  return kStoreOk;
}

StoreStatus PgStore::FindRems(const std::string& rems, Account& a) {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  // The unique index on upper(rems) allows one match at most. Accounts without a REMS name hold
  // NULL, which equals nothing.
  const std::string sql = std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE upper(rems) = upper($1)";
  Result r = Run(conn_, sql.c_str(), Params().Text(rems));
  if (!r.ok()) return Fail("account");
  if (r.rows() == 0) return kStoreNotFound;
  ReadAccount(r, 0, a);
  return kStoreOk;
}

StoreStatus PgStore::ListAccounts(std::vector<Account>& accounts) {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  accounts.clear();
  const std::string sql = std::string("SELECT ") + kAccountColumns + " FROM accounts ORDER BY upper(name)";
  Result r = Run(conn_, sql.c_str());
  if (!r.ok()) return Fail("account");
  accounts.resize(size_t(r.rows()));
  for (int i = 0; i < r.rows(); ++i) ReadAccount(r, i, accounts[size_t(i)]);
  return kStoreOk;
}

StoreStatus PgStore::Search(const std::string& text, size_t limit, std::vector<Account>& accounts) {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  accounts.clear();
  // strpos takes the text as it stands, so % and _ have no special meaning as they would with
  // LIKE. An empty text is found at position 1 and so lists accounts up to the limit.
  const std::string sql = std::string("SELECT ") + kAccountColumns +
                          " FROM accounts WHERE strpos(upper(full_name), upper($1)) > 0"
                          " OR strpos(upper(name), upper($1)) > 0 OR strpos(upper(mci_id), upper($1)) > 0"
                          " OR strpos(upper(COALESCE(rems, '')), upper($1)) > 0"
                          " ORDER BY upper(full_name), upper(name) LIMIT $2";
  Result r = Run(conn_, sql.c_str(), Params().Text(text).Int(int64_t(limit)));
  if (!r.ok()) return Fail("search");
  accounts.resize(size_t(r.rows()));
  for (int i = 0; i < r.rows(); ++i) ReadAccount(r, i, accounts[size_t(i)]);
  return kStoreOk;
}

StoreStatus PgStore::RenewKeys(int64_t account_id, const std::string& salt, uint32_t iterations,
                               const mci::ScramKeys& keys) {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  // Salt, iterations and both keys change in one statement, since keys derived with one salt do
  // not fit another. No row changed means that there is no such account.
  Result r = Run(conn_,
                 "UPDATE accounts SET salt = $1, iterations = $2, stored_key = $3, server_key = $4"
                 " WHERE id = $5",
                 Params().Bytes(salt.data(), salt.size()).Int(iterations)
                     .Bytes(keys.stored_key, sizeof keys.stored_key)
                     .Bytes(keys.server_key, sizeof keys.server_key).Int(account_id));
  if (!r.ok()) return Fail("account");
  return r.Changed() == 1 ? kStoreOk : kStoreNotFound;
}

StoreStatus PgStore::SetPassword(const std::string& name_or_id, const std::string& password) {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  Account a;
  const StoreStatus found = FindAccount(name_or_id, a);
  if (found != kStoreOk) return found;
  uint8_t salt[mci::kScramSaltSize];
  if (!mci::RandomBytes(salt)) return Fail("no random source");
  mci::ScramKeys keys{};
  mci::ScramDeriveKeys(password, salt, mci::kScramIterations, keys);
  const StoreStatus s = RenewKeys(a.id, std::string(reinterpret_cast<char*>(salt), sizeof salt),
                                  mci::kScramIterations, keys);
  // Written through a volatile pointer, so that the compiler cannot leave out the clearing of a
  // variable that is not read again.
  volatile uint8_t* wipe = reinterpret_cast<volatile uint8_t*>(&keys);
  for (std::size_t i = 0; i < sizeof keys; ++i) wipe[i] = 0;
  return s;
}

StoreStatus PgStore::CountWaiting(int64_t account_id, int64_t& count) {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  // Leased and held deliveries count as well, as the query looks only at the account.
  Result r = Run(conn_, "SELECT count(*)::int8 FROM deliveries WHERE account_id = $1", Params().Int(account_id));
  if (!r.ok() || r.rows() != 1) return Fail("count");
  count = r.Int(0, 0);
  return kStoreOk;
}

StoreStatus PgStore::DeleteAccount(const std::string& name_or_id, Account& a, int64_t* removed) {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  PgTransaction tx(conn_);
  if (!tx.ok()) return Fail("begin");
  const StoreStatus found = FindAccount(name_or_id, a);
  if (found != kStoreOk) return found;
  // The account's deliveries go; a content goes with its last delivery.
  Result gone = Run(conn_,
                    "WITH gone AS (DELETE FROM deliveries WHERE account_id = $1 RETURNING content_id),"
                    " counts AS (SELECT content_id, count(*) AS n FROM gone GROUP BY content_id)"
                    " UPDATE contents c SET refs = c.refs - counts.n FROM counts"
                    " WHERE c.id = counts.content_id RETURNING c.id, c.refs, counts.n::int8",
                    Params().Int(a.id));
  if (!gone.ok()) return Fail("delete account");
  *removed = 0;
  // Each row is a content, the refs it has left and the deliveries this account had of it. With
  // refs 3 and two deliveries the row says 1 and 2 and the content stays; with refs 2 it says 0
  // and 2 and the content goes. By now the deliveries are deleted, as their foreign key requires.
  for (int i = 0; i < gone.rows(); ++i) {
    *removed += gone.Int(i, 2);
    if (gone.Int(i, 1) <= 0 &&
        !Run(conn_, "DELETE FROM contents WHERE id = $1", Params().Int(gone.Int(i, 0))).ok())
      return Fail("delete account");
  }
  if (!Run(conn_, "DELETE FROM accounts WHERE id = $1", Params().Int(a.id)).ok())
    return Fail("delete account");
  if (!tx.Commit()) return Fail("commit");
  return kStoreOk;
}

StoreStatus PgStore::FindUploadKey(int64_t account_id, const std::string& key, int64_t now,
                                   std::string& msg_id) {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  // A key exactly at the limit is no longer known here, and GiveDeliveries takes over keys at or
  // before the same limit, so the two tests agree on each key.
  Result r = Run(conn_, "SELECT msg_id FROM upload_keys WHERE account_id = $1 AND key = $2 AND created > $3",
                 Params().Int(account_id).Text(key).Int(now - kUploadKeySeconds));
  if (!r.ok()) return Fail("upload key");
  if (r.rows() == 0) return kStoreNotFound;
  msg_id = r.Bytes(0, 0);
  return kStoreOk;
}

StoreStatus PgStore::WaitingBytesFrom(int64_t account_id, int64_t& bytes) {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  // A content counts once however many receivers it has, and from its insert on, even before its
  // chunks are stored.
  Result r = Run(conn_, "SELECT COALESCE(sum(bytes), 0)::int8 FROM contents WHERE sender = $1",
                 Params().Int(account_id));
  if (!r.ok() || r.rows() != 1) return Fail("quota");
  bytes = r.Int(0, 0);
  return kStoreOk;
}

// Works in the caller's transaction. Chunks start at 0, kChunkBytes, 2 * kChunkBytes and so on
// without gaps, the last one shorter if need be, and ReadPart relies on that. A part of size 0
// gets no chunk.
StoreStatus PgStore::CopyChunks(int64_t part_id, const PartSource& part) {
  if (part.size == 0) return kStoreOk;
  std::rewind(part.file);
  std::vector<char> buffer(size_t(std::min<int64_t>(part.size, kChunkBytes)));
  for (int64_t offset = 0; offset < part.size;) {
    const size_t want = size_t(std::min<int64_t>(part.size - offset, kChunkBytes));
    if (std::fread(buffer.data(), 1, want, part.file) != want) {
      error_ = "spool file shorter than announced";
      return kStoreError;
    }
    if (!Run(conn_, "INSERT INTO chunks(part_id, start, data) VALUES ($1, $2, $3)",
             Params().Int(part_id).Int(offset).Bytes(buffer.data(), want))
             .ok())
      return Fail("chunk");
    offset += int64_t(want);
  }
  return kStoreOk;
}

// Cleans up after a large upload whose content was committed and whose deliveries were not. The
// result is not looked at: a content that stays behind is left to DropUnfinished.
void PgStore::DropContent(int64_t content_id) {
  Run(conn_, "DELETE FROM contents WHERE id = $1 AND NOT EXISTS"
             " (SELECT 1 FROM deliveries d WHERE d.content_id = $1)",
      Params().Int(content_id));
}

// The key is taken with ON CONFLICT: of two uploads with one key at once, on
// any nodes, the second waits for the first's commit and then finds its key
// (kStoreExists, known_id set); a key past its time is taken over.
StoreStatus PgStore::GiveDeliveries(int64_t content_id, const std::string& id,
                                    const std::vector<NewDelivery>& deliveries, int64_t now,
                                    const UploadKey& key, std::string& known_id) {
  if (!key.key.empty()) {
    const int64_t cutoff = key.now - kUploadKeySeconds;
    Result taken = Run(conn_,
                       "INSERT INTO upload_keys(account_id, key, msg_id, created) VALUES ($1, $2, $3, $4)"
                       " ON CONFLICT (account_id, key) DO UPDATE SET msg_id = EXCLUDED.msg_id,"
                       " created = EXCLUDED.created WHERE upload_keys.created <= $5 RETURNING 1",
                       Params().Int(key.account_id).Text(key.key).Text(id).Int(key.now).Int(cutoff));
    if (!taken.ok()) return Fail("upload key");
    // No row means that the key in the table is still good and the WHERE kept it unchanged.
    // known_id then gets the message id of the earlier upload.
    if (taken.rows() == 0) {
      if (FindUploadKey(key.account_id, key.key, key.now, known_id) == kStoreError) return kStoreError;
      return kStoreExists;
    }
    // Reached only by an upload that won its key; expired keys of all accounts are swept.
    if (!Run(conn_, "DELETE FROM upload_keys WHERE created <= $1", Params().Int(cutoff)).ok())
      return Fail("upload key");
  }
  // Until now the content had no message id and refs 0. refs is set to the number of deliveries
  // inserted below in the same transaction, so that it reaches 0 when the last of them is deleted.
  if (!Run(conn_, "UPDATE contents SET msg_id = $1, refs = $2 WHERE id = $3",
           Params().Text(id).Int(int64_t(deliveries.size())).Int(content_id))
           .ok())
    return Fail("content");
  for (const NewDelivery& d : deliveries) {
    // The message id contains the content's number, which the caller could not know when writing
    // the header, so the markers left in it are replaced here.
    std::string header = d.header;
    for (size_t at; (at = header.find(kMsgIdMarker)) != std::string::npos;)
      header.replace(at, std::strlen(kMsgIdMarker), id);
    // A rollback does not take nextval back: handles may have gaps, but none is given twice.
    if (!Run(conn_,
             "INSERT INTO deliveries(id, account_id, content_id, header, created)"
             " VALUES (nextval('handles'), $1, $2, $3, $4)",
             Params().Int(d.account_id).Int(content_id).Text(header).Int(now))
             .ok())
      return Fail("delivery");
  }
  return kStoreOk;
}

// As the SQLite store: a message of up to one chunk in one transaction; a
// larger one's content first (the quota reserved from its commit on), its
// bytes, then its deliveries.
StoreStatus PgStore::Deliver(const PartSource& text, const std::vector<PartSource>& files,
                             const std::vector<NewDelivery>& deliveries, int64_t now,
                             const UploadKey& key, std::string& msg_id, int64_t sender_id,
                             int64_t quota) {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  EndPartRead();
  int64_t bytes = text.size;
  for (const PartSource& f : files) bytes += f.size;
  // Text and files are added up, and a total of exactly kChunkBytes still goes in one transaction.
  const bool one_step = bytes <= kChunkBytes;
  std::vector<std::string> digests(files.size() + 1);
  // Index 0 is the text and index i the file i - 1, the same numbering as seq in parts. The files
  // are read for their digests before any transaction, so the sender's row is not locked
  // meanwhile.
  for (size_t i = 0; i <= files.size(); ++i) {
    const PartSource& part = i == 0 ? text : files[i - 1];
    if (!DigestOfSpool(part.file, part.size, digests[i])) return Fail("spool file shorter than announced");
  }
  int64_t content_id = 0;
  std::string id, known_id;
  StoreStatus status = kStoreOk;
  {
    PgTransaction tx(conn_);
    if (!tx.ok()) return Fail("begin");
    // A sender_id of 0, or a quota of 0 or less, means no limit.
    if (sender_id != 0 && quota > 0) {
      // The sender's row is the lock under which its uploads are counted.
      if (!Run(conn_, "SELECT 1 FROM accounts WHERE id = $1 FOR UPDATE", Params().Int(sender_id)).ok())
        return Fail("quota");
      int64_t waiting = 0;
      if (WaitingBytesFrom(sender_id, waiting) != kStoreOk) return kStoreError;
      // Filling the quota is allowed, passing it is not: with a quota of 1000 and 900 waiting, 100
      // bytes go in and 101 are refused. The insert below is in the same transaction, so the next
      // upload to get the lock counts these bytes.
      if (waiting + bytes > quota) return kStoreOverQuota;
    }
    Params p;
    if (sender_id != 0) p.Int(sender_id); else p.Null(kInt8);
    Result c = Run(conn_, "INSERT INTO contents(msg_id, refs, sender, bytes, created) VALUES ('', 0, $1, $2, $3)"
                          " RETURNING id", p.Int(bytes).Int(now));
    if (!c.ok()) return Fail("content");
    content_id = c.Int(0, 0);
    char text_id[64];
    // The store's name and the content's number in at least six digits: number 42 in a store named
    // 0A1B2C3D gives 0A1B2C3D-000042.
    std::snprintf(text_id, sizeof text_id, "%s-%06lld", shared_->instance.c_str(),
                  static_cast<long long>(content_id));
    id = text_id;
    std::vector<int64_t> part_ids;
    for (size_t i = 0; i <= files.size(); ++i) {
      Result part = Run(conn_, "INSERT INTO parts(content_id, seq, name, digest) VALUES ($1, $2, $3, $4) RETURNING id",
                        Params().Int(content_id).Int(int64_t(i)).Text(i == 0 ? text.name : files[i - 1].name)
                            .Bytes(digests[i].data(), digests[i].size()));
      if (!part.ok()) return Fail("part");
      part_ids.push_back(part.Int(0, 0));
    }
    if (one_step) {
      for (size_t i = 0; i <= files.size(); ++i)
        if (CopyChunks(part_ids[i], i == 0 ? text : files[i - 1]) != kStoreOk) return kStoreError;
      status = GiveDeliveries(content_id, id, deliveries, now, key, known_id);
      // To the sender a repeated upload is a success, answered with the message id of the first
      // one.
      if (status == kStoreExists && !known_id.empty()) {
        msg_id = known_id;
        return kStoreOk;  // rolled back: nothing stored
      }
      if (status != kStoreOk) return status;
      if (!tx.Commit()) return Fail("commit");
      msg_id = id;
      return kStoreOk;
    }
    // Ends the lock on the sender's row before the long copy. Other nodes can see the content from
    // now on, but it has no delivery, so LeaseNext cannot offer it half stored.
    if (!tx.Commit()) return Fail("commit");
    // The bytes, in a transaction of their own (new rows only: no one waits).
    PgTransaction copy(conn_, false);
    // Failures are kept in status from here on and not returned at once, because the committed
    // content has to be dropped below. An unfinished copy is rolled back at the end of this block,
    // before DropContent runs.
    if (!copy.ok()) status = Fail("begin");
    for (size_t i = 0; i <= files.size() && status == kStoreOk; ++i) {
      Result part = Run(conn_, "SELECT id FROM parts WHERE content_id = $1 AND seq = $2",
                        Params().Int(content_id).Int(int64_t(i)));
      if (!part.ok() || part.rows() != 1) status = Fail("part");
      else status = CopyChunks(part.Int(0, 0), i == 0 ? text : files[i - 1]);
    }
    // This commit is not flushed by itself. The deliveries' commit is, and PostgreSQL writes its
    // log in order, so a delivery on disk has its chunks on disk too.
    if (status == kStoreOk && !copy.Commit()) status = Fail("commit");
  }
  if (status == kStoreOk) {
    PgTransaction tx(conn_);
    if (!tx.ok()) status = Fail("begin");
    if (status == kStoreOk) status = GiveDeliveries(content_id, id, deliveries, now, key, known_id);
    if (status == kStoreOk && !tx.Commit()) status = Fail("commit");
  }
  if (status != kStoreOk) {
    const std::string why = error_;
    DropContent(content_id);
    error_ = why;
    if (status == kStoreExists && !known_id.empty()) {
      msg_id = known_id;
      return kStoreOk;
    }
    return status;
  }
  msg_id = id;
  return kStoreOk;
}

// Needs a connection held by the caller. seq 0 is the message's text and the others its files.
// Sizes are added up from the chunks; a part without any gives a NULL sum, turned into 0.
StoreStatus PgStore::LoadParts(Delivery& d) {
  Result r = Run(conn_,
                 "SELECT seq, name, COALESCE((SELECT sum(length(c.data)) FROM chunks c"
                 " WHERE c.part_id = parts.id), 0)::int8 FROM parts WHERE content_id = $1 ORDER BY seq",
                 Params().Int(d.content_id));
  if (!r.ok()) return Fail("parts");
  d.files.clear();
  d.text_size = 0;
  for (int i = 0; i < r.rows(); ++i) {
    if (r.Int(i, 0) == 0)
      d.text_size = r.Int(i, 2);
    else
      d.files.push_back({r.Int(i, 0), r.Bytes(i, 1), r.Int(i, 2)});
  }
  return kStoreOk;
}

// The oldest delivery that no call holds (or whose lease has expired),
// taken past those another node is taking at this moment.
StoreStatus PgStore::LeaseNext(int64_t account_id, int64_t session, Delivery& d) {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  EndPartRead();
  const int64_t now = Now();
  // Not flushed: a lease lost in a crash only means that the message is offered again.
  PgTransaction tx(conn_, false);
  if (!tx.ok()) return Fail("begin");
  // One statement finds and marks the row, so two sessions asking at once get different messages
  // and neither waits. A lease is open to others once lease_until lies before now: with a term of
  // 60 seconds, one taken at 1000 can be taken over from 1061 on.
  Result r = Run(conn_,
                 "UPDATE deliveries SET lease = $2, lease_owner = $3, lease_until = $4"
                 " WHERE id = (SELECT id FROM deliveries WHERE account_id = $1"
                 " AND (lease IS NULL OR lease_until < $5) AND held IS NULL ORDER BY id LIMIT 1"
                 " FOR UPDATE SKIP LOCKED)"
                 " RETURNING id, content_id, header, created,"
                 " (SELECT msg_id FROM contents WHERE contents.id = deliveries.content_id)",
                 Params().Int(account_id).Int(session).Text(shared_->node).Int(now + kPgLeaseSeconds).Int(now));
  if (!r.ok()) return Fail("fetch");
  if (r.rows() == 0) return kStoreNotFound;
  d.id = r.Int(0, 0);
  d.content_id = r.Int(0, 1);
  d.header = r.Bytes(0, 2);
  d.created = r.Int(0, 3);
  d.msg_id = r.Bytes(0, 4);
  // Read before the commit, so that a failure here rolls the lease back and the message can be
  // fetched again at once.
  if (LoadParts(d) != kStoreOk) return kStoreError;
  if (!tx.Commit()) return Fail("commit");
  return kStoreOk;
}

StoreStatus PgStore::ReleaseLeases(int64_t session) {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  // Messages fetched but not acknowledged become available right away, without waiting for their
  // leases to run out.
  if (!Run(conn_, "UPDATE deliveries SET lease = NULL, lease_owner = NULL, lease_until = NULL WHERE lease = $1",
           Params().Int(session))
           .ok())
    return Fail("lease");
  return kStoreOk;
}

// At a node's start: its own leases (of its last run) and expired ones,
// never another node's.
StoreStatus PgStore::ReleaseAllLeases() {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  // Leases are told apart by node name alone, so services running at once need different names;
  // otherwise the start of one would free the leases of the other.
  if (!Run(conn_,
           "UPDATE deliveries SET lease = NULL, lease_owner = NULL, lease_until = NULL"
           " WHERE lease IS NOT NULL AND (lease_owner = $1 OR lease_until < $2)",
           Params().Text(shared_->node).Int(Now()))
           .ok())
    return Fail("lease");
  return kStoreOk;
}

// Only uploads old enough that no node can still be storing them.
StoreStatus PgStore::DropUnfinished() {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  // Parts and chunks go by cascade, and the sender's quota is freed too, as it is counted from the
  // contents rows.
  if (!Run(conn_,
           "DELETE FROM contents c WHERE c.created < $1 AND NOT EXISTS"
           " (SELECT 1 FROM deliveries d WHERE d.content_id = c.id)",
           Params().Int(Now() - kPgUnfinishedSeconds))
           .ok())
    return Fail("unfinished");
  return kStoreOk;
}

StoreStatus PgStore::AcknowledgeAll(int64_t account_id, int64_t session,
                                    std::span<const int64_t> handles, std::vector<bool>& found) {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  found.assign(handles.size(), false);
  PgTransaction tx(conn_);
  if (!tx.ok()) return Fail("begin");
  for (size_t i = 0; i < handles.size(); ++i) {
    // Deletes only what this session holds for this account. lease_until is not looked at, so a
    // late acknowledgement still counts while the lease carries this session.
    Result del = Run(conn_,
                     "DELETE FROM deliveries WHERE id = $1 AND account_id = $2 AND lease = $3 AND held IS NULL"
                     " RETURNING content_id",
                     Params().Int(handles[i]).Int(account_id).Int(session));
    if (!del.ok()) {
      // The rollback undoes the handles done before as well, so none may be reported as found.
      found.assign(handles.size(), false);
      return Fail("ack");
    }
    // A handle that is unknown, given a second time or leased to another session is no error: its
    // entry stays false and the rest go on.
    if (del.rows() == 0) continue;
    const int64_t content_id = del.Int(0, 0);
    // The update locks the content's row, so receivers acknowledging at once take turns: refs goes
    // from 2 to 1 and then to 0, and the one that gets 0 deletes the content.
    Result dec = Run(conn_, "UPDATE contents SET refs = refs - 1 WHERE id = $1 RETURNING refs",
                     Params().Int(content_id));
    if (!dec.ok() || (dec.rows() == 1 && dec.Int(0, 0) <= 0 &&
                      !Run(conn_, "DELETE FROM contents WHERE id = $1", Params().Int(content_id)).ok())) {
      found.assign(handles.size(), false);
      return Fail("ack");
    }
    found[i] = true;
  }
  if (!tx.Commit()) {
    found.assign(handles.size(), false);
    return Fail("commit");
  }
  return kStoreOk;
}

StoreStatus PgStore::ListMailbox(int64_t account_id, std::vector<Delivery>& out) {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  out.clear();
  Result r = Run(conn_,
                 "SELECT d.id, c.msg_id, d.header, d.content_id, d.created FROM deliveries d"
                 " JOIN contents c ON c.id = d.content_id WHERE d.account_id = $1 ORDER BY d.id",
                 Params().Int(account_id));
  if (!r.ok()) return Fail("list");
  for (int i = 0; i < r.rows(); ++i) {
    Delivery d;
    d.id = r.Int(i, 0);
    d.msg_id = r.Bytes(i, 1);
    d.header = r.Bytes(i, 2);
    d.content_id = r.Int(i, 3);
    d.created = r.Int(i, 4);
    // One more query for each delivery, on the same connection. Leased and held messages are
    // listed too, and nothing is leased by listing.
    if (LoadParts(d) != kStoreOk) return kStoreError;
    out.push_back(std::move(d));
  }
  return kStoreOk;
}

// The chunk that holds the next byte is read whole and kept: reading a part
// in order costs one query a chunk.
StoreStatus PgStore::ReadPart(int64_t content_id, int64_t seq, int64_t offset, void* data, int length) {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  // The part and its last chunk are remembered in this object and not in the connection, so they
  // last from call to call. Part id and size are asked for only when the part changes.
  if (part_content_ != content_id || part_seq_ != seq) {
    EndPartRead();
    Result r = Run(conn_,
                   "SELECT id, COALESCE((SELECT sum(length(c.data)) FROM chunks c"
                   " WHERE c.part_id = parts.id), 0)::int8 FROM parts WHERE content_id = $1 AND seq = $2",
                   Params().Int(content_id).Int(seq));
    if (!r.ok()) return Fail("part");
    if (r.rows() == 0) return kStoreNotFound;
    part_id_ = r.Int(0, 0);
    part_size_ = r.Int(0, 1);
    part_content_ = content_id;
    part_seq_ = seq;
  }
  // Reading up to the very end is allowed: in a part of 10 bytes, 4 bytes from offset 6 are fine
  // and 5 are not.
  if (offset < 0 || length < 0 || offset + length > part_size_) {
    EndPartRead();
    return Fail("read beyond the part");
  }
  char* out = static_cast<char*>(data);
  int64_t at = offset;
  int left = length;
  while (left > 0) {
    // True as well when no chunk is kept, as its size is then 0. The chunk that can hold the byte
    // is the last one starting at or before it: with chunks at 0, 100 and 200, byte 150 is looked
    // for in the one at 100.
    if (at < chunk_start_ || at >= chunk_start_ + int64_t(chunk_.size())) {
      Result r = Run(conn_,
                     "SELECT start, data FROM chunks WHERE part_id = $1 AND start <= $2"
                     " ORDER BY start DESC LIMIT 1",
                     Params().Int(part_id_).Int(at));
      if (!r.ok()) return Fail("chunk");
      if (r.rows() == 0) return Fail("a chunk of the part is missing");
      chunk_start_ = r.Int(0, 0);
      chunk_ = r.Bytes(0, 1);
      // The chunk found may end before the byte wanted. Without this test n would be 0 or less and
      // the loop would not move on.
      if (at >= chunk_start_ + int64_t(chunk_.size())) return Fail("a chunk of the part is missing");
    }
    // Goes to the end of the chunk or of the request, whichever comes first: with chunks of 100
    // bytes, 80 bytes from 150 are 50 from the chunk at 100 and 30 from the one at 200.
    const int n = int(std::min<int64_t>(left, chunk_start_ + int64_t(chunk_.size()) - at));
    std::memcpy(out, chunk_.data() + (at - chunk_start_), size_t(n));
    at += n;
    out += n;
    left -= n;
  }
  if (at >= part_size_) EndPartRead();
  return kStoreOk;
}

StoreStatus PgStore::GuardUpdate(std::vector<GuardRow>& rows,
                                 const std::function<void(std::vector<GuardRow>&)>& change) {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  // Not flushed: the guard's counts may be lost with a crash, as a restart
  // of a service on its own forgets them.
  PgTransaction tx(conn_, false);
  if (!tx.ok()) return Fail("begin");
  // Rows are locked in order of kind and key, whatever order the caller has them in; two nodes
  // locking the same two rows in opposite order would wait for each other. Only indexes are
  // sorted, so rows stay in place for change, which must not add, remove or move any.
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::tie(rows[a].kind, rows[a].key) < std::tie(rows[b].kind, rows[b].key);
  });
  for (size_t i : order) {
    // Setting kind to itself changes nothing, but it locks a row that exists already and lets
    // RETURNING give it, where DO NOTHING would return no row. A row just made comes back with
    // present false.
    GuardRow& r = rows[i];
    // Made when missing, and locked, in one statement.
    Result got = Run(conn_,
                     "INSERT INTO guard(kind, key) VALUES ($1, $2) ON CONFLICT (kind, key)"
                     " DO UPDATE SET kind = EXCLUDED.kind"
                     " RETURNING (CASE WHEN present THEN 1 ELSE 0 END)::int8, failures, not_before, locked_until,"
                     " last_failure",
                     Params().Text(std::string(1, r.kind)).Text(r.key));
    if (!got.ok() || got.rows() != 1) return Fail("guard");
    r.present = got.Int(0, 0) != 0;
    r.failures = int(got.Int(0, 1));
    r.not_before_ms = got.Int(0, 2);
    r.locked_until_ms = got.Int(0, 3);
    r.last_failure_ms = got.Int(0, 4);
  }
  // Runs while the rows are locked, so no other node can alter the counts between this decision
  // and the commit.
  change(rows);
  for (size_t i : order) {
    const GuardRow& r = rows[i];
    // A row left with present false is deleted, which also removes one made above only to have
    // something to lock.
    Result put = r.present
                     ? Run(conn_,
                           "UPDATE guard SET present = true, failures = $3, not_before = $4,"
                           " locked_until = $5, last_failure = $6 WHERE kind = $1 AND key = $2",
                           Params().Text(std::string(1, r.kind)).Text(r.key).Int(r.failures)
                               .Int(r.not_before_ms).Int(r.locked_until_ms).Int(r.last_failure_ms))
                     : Run(conn_, "DELETE FROM guard WHERE kind = $1 AND key = $2",
                           Params().Text(std::string(1, r.kind)).Text(r.key));
    if (!put.ok()) return Fail("guard");
  }
  if (!tx.Commit()) return Fail("commit");
  return kStoreOk;
}

// With seq -1 the next ReadPart looks its part up afresh, and an empty chunk_ makes it fetch a
// chunk.
void PgStore::EndPartRead() {
  part_content_ = 0;
  part_seq_ = -1;
  chunk_.clear();
  chunk_start_ = 0;
}

StoreStatus PgStore::PartDigests(int64_t content_id, std::vector<std::string>& digests) {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  digests.clear();
  Result r = Run(conn_, "SELECT seq, COALESCE(digest, ''::bytea) FROM parts WHERE content_id = $1 ORDER BY seq",
                 Params().Int(content_id));
  if (!r.ok()) {
    // A store opened for reading only may predate the column: no digests.
    if (r.State() == "42703") return kStoreOk;
    return Fail("digest");
  }
  for (int i = 0; i < r.rows(); ++i) {
    const int64_t seq = r.Int(i, 0);
    if (seq < 0 || seq > 1024) continue;  // never one of the store's own
    // digests is indexed by seq, so a number missing in between leaves an empty entry: rows with
    // seq 0 and 2 give three entries.
    if (size_t(seq) >= digests.size()) digests.resize(size_t(seq) + 1);
    digests[size_t(seq)] = r.Bytes(i, 1);
  }
  return kStoreOk;
}

StoreStatus PgStore::HoldContent(int64_t content_id, const std::string& reason, int64_t now) {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  // Holds the deliveries of all receivers of the content at once; LeaseNext and AcknowledgeAll
  // then pass them by. Rows held already are left alone, which keeps the first reason and time.
  if (!Run(conn_, "UPDATE deliveries SET held = $1, held_at = $2 WHERE content_id = $3 AND held IS NULL",
           Params().Text(reason).Int(now).Int(content_id))
           .ok())
    return Fail("hold");
  return kStoreOk;
}

StoreStatus PgStore::ListHeld(std::vector<HeldMessage>& out) {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  out.clear();
  // deliveries.account_id has no foreign key, so the left join keeps a message whose account is
  // gone and shows "?" as its name.
  Result r = Run(conn_,
                 "SELECT d.id, c.msg_id, COALESCE(a.name, '?'), d.held, COALESCE(d.held_at, 0)"
                 " FROM deliveries d JOIN contents c ON c.id = d.content_id"
                 " LEFT JOIN accounts a ON a.id = d.account_id"
                 " WHERE d.held IS NOT NULL ORDER BY d.id");
  if (!r.ok()) {
    if (r.State() == "42703") return kStoreOk;  // an older store: nothing held
    return Fail("held");
  }
  for (int i = 0; i < r.rows(); ++i)
    out.push_back({r.Int(i, 0), r.Bytes(i, 1), r.Bytes(i, 2), r.Bytes(i, 3), r.Int(i, 4)});
  return kStoreOk;
}

StoreStatus PgStore::PartWhole(int64_t content_id, int64_t seq, bool& whole) {
  PgHeld held(*this);
  if (conn_ == nullptr) return kStoreError;
  whole = false;
  Result r = Run(conn_,
                 "SELECT c.start, length(c.data)::int8 FROM chunks c JOIN parts p ON p.id = c.part_id"
                 " WHERE p.content_id = $1 AND p.seq = $2 ORDER BY c.start",
                 Params().Int(content_id).Int(seq));
  if (!r.ok()) return Fail("chunks");
  // Each chunk has to start where the one before ended. Chunks of 100 bytes at 0 and at 100 join,
  // while 100 bytes at 0 followed by a chunk at 120 leave a gap. A part without chunks passes, as
  // CopyChunks stores an empty part that way.
  int64_t next = 0;
  bool gap = false;
  for (int i = 0; i < r.rows(); ++i) {
    if (r.Int(i, 0) != next) gap = true;
    next = r.Int(i, 0) + r.Int(i, 1);
  }
  whole = !gap;
  return kStoreOk;
}

}  // namespace service
