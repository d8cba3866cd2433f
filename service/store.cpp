#include "service/store.h"


#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "service/content_check.h"
#include "service/store_pg.h"

namespace service {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS accounts("
    " id INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " full_name TEXT NOT NULL,"
    " mci_id TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " rems TEXT UNIQUE COLLATE NOCASE,"
    " salt BLOB NOT NULL, iterations INTEGER NOT NULL,"
    " stored_key BLOB NOT NULL, server_key BLOB NOT NULL);"
    // AUTOINCREMENT: the message id is made from this number, and a message
    // whose last delivery is gone must not give its id to the next one.
    "CREATE TABLE IF NOT EXISTS contents(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " msg_id TEXT NOT NULL, refs INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS parts(id INTEGER PRIMARY KEY, content_id INTEGER NOT NULL,"
    " seq INTEGER NOT NULL, name TEXT NOT NULL, data BLOB NOT NULL,"
    " UNIQUE(content_id, seq));"
    // A part's bytes in chunks by their offset (parts.data stays empty), each
    // written in a short transaction of its own.
    "CREATE TABLE IF NOT EXISTS chunks(id INTEGER PRIMARY KEY,"
    " part_id INTEGER NOT NULL REFERENCES parts(id) ON DELETE CASCADE,"
    " start INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(part_id, start));"
    "CREATE TABLE IF NOT EXISTS deliveries(id INTEGER PRIMARY KEY,"
    " account_id INTEGER NOT NULL, content_id INTEGER NOT NULL, header TEXT NOT NULL,"
    " created INTEGER NOT NULL, lease INTEGER);"
    "CREATE INDEX IF NOT EXISTS deliveries_by_account ON deliveries(account_id, id);"
    // The deliveries of a content: the start's removal of unfinished uploads
    // and the removal of an account look for them, once a content each.
    "CREATE INDEX IF NOT EXISTS deliveries_by_content ON deliveries(content_id);"
    // The upload keys an account sent, with the message id each upload got:
    // a repeated upload is answered from here and stores nothing.
    "CREATE TABLE IF NOT EXISTS upload_keys(account_id INTEGER NOT NULL, key TEXT NOT NULL,"
    " msg_id TEXT NOT NULL, created INTEGER NOT NULL, PRIMARY KEY(account_id, key));"
    // Keys past their time go at each upload: found by their age, not by a
    // scan of a week of keys.
    "CREATE INDEX IF NOT EXISTS upload_keys_by_age ON upload_keys(created);";

// The statements prepared on each connection, kept for the next use of the
// same text, so that a fetch or an acknowledgement does not parse its SQL
// again.  A statement in use is taken out, so two of the same text at once
// each get their own; the texts are the store's own, a few dozen in all.
// The connections of the service's calls are used from their own threads.
struct KeptStatement {
  std::string sql;
  sqlite3_stmt* stmt;
};
std::mutex g_kept_mutex;
std::unordered_map<sqlite3*, std::vector<KeptStatement>> g_kept;

sqlite3_stmt* TakeKept(sqlite3* db, const char* sql) {
  std::lock_guard<std::mutex> lock(g_kept_mutex);
  auto it = g_kept.find(db);
  if (it == g_kept.end()) return nullptr;
  std::vector<KeptStatement>& kept = it->second;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].sql == sql) {
      sqlite3_stmt* stmt = kept[i].stmt;
      kept[i] = std::move(kept.back());
      kept.pop_back();
      return stmt;
    }
  }
  return nullptr;
}

void Keep(sqlite3* db, const char* sql, sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  std::lock_guard<std::mutex> lock(g_kept_mutex);
  g_kept[db].push_back({std::string(sql), stmt});
}

// Finalizes the statements kept for db, before it closes.
void DropKept(sqlite3* db) {
  std::lock_guard<std::mutex> lock(g_kept_mutex);
  auto it = g_kept.find(db);
  if (it == g_kept.end()) return;
  for (KeptStatement& k : it->second) sqlite3_finalize(k.stmt);
  g_kept.erase(it);
}

// A prepared statement, reset and kept for the next use of its text when it
// goes.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db), sql_(sql) {
    stmt_ = TakeKept(db, sql);
    if (stmt_ == nullptr && sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
    }
  }
  ~Statement() {
    if (stmt_ != nullptr) Keep(db_, sql_, stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() { return stmt_; }
  void Text(int i, const std::string& s) {
    sqlite3_bind_text(stmt_, i, s.data(), int(s.size()), SQLITE_TRANSIENT);
  }
  void Blob(int i, const void* data, size_t n) {
    sqlite3_bind_blob(stmt_, i, n ? data : "", int(n), SQLITE_TRANSIENT);
  }
  void Int(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void Null(int i) { sqlite3_bind_null(stmt_, i); }
  int Step() { return sqlite3_step(stmt_); }
  // Makes the statement ready to run again (its bindings are kept).
  void Reset() { sqlite3_reset(stmt_); }
  std::string ColumnText(int i) {
    const unsigned char* t = sqlite3_column_text(stmt_, i);
    return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(stmt_, i)))
             : std::string();
  }
  std::string ColumnBlob(int i) {
    const void* b = sqlite3_column_blob(stmt_, i);
    return b ? std::string(static_cast<const char*>(b), size_t(sqlite3_column_bytes(stmt_, i)))
             : std::string();
  }
  int64_t ColumnInt(int i) { return sqlite3_column_int64(stmt_, i); }

 private:
  sqlite3* db_;
  const char* sql_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Rolls back on destruction unless committed.  Inside a transaction already
// (a write of a group) it is a savepoint, released or rolled back alone.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {
    nested_ = sqlite3_get_autocommit(db_) == 0;
    ok_ = sqlite3_exec(db_, nested_ ? "SAVEPOINT tx" : "BEGIN IMMEDIATE", nullptr, nullptr,
                       nullptr) == SQLITE_OK;
  }
  ~Transaction() {
    if (ok_ && !done_)
      sqlite3_exec(db_, nested_ ? "ROLLBACK TO tx; RELEASE tx" : "ROLLBACK", nullptr, nullptr,
                   nullptr);
  }
  bool ok() const { return ok_; }
  bool Commit() {
    done_ = sqlite3_exec(db_, nested_ ? "RELEASE tx" : "COMMIT", nullptr, nullptr, nullptr) ==
            SQLITE_OK;
    return done_;
  }

 private:
  sqlite3* db_;
  bool nested_ = false;
  bool ok_ = false;
  bool done_ = false;
};

void ReadAccount(Statement& st, Account& a) {
  a.id = st.ColumnInt(0);
  a.name = st.ColumnText(1);
  a.full_name = st.ColumnText(2);
  a.mci_id = st.ColumnText(3);
  a.rems = st.ColumnText(4);
  a.salt = st.ColumnBlob(5);
  a.iterations = uint32_t(st.ColumnInt(6));
  std::string stored = st.ColumnBlob(7), server = st.ColumnBlob(8);
  std::memset(&a.keys, 0, sizeof a.keys);
  if (stored.size() == mci::kSha256Size) std::memcpy(a.keys.stored_key, stored.data(), mci::kSha256Size);
  if (server.size() == mci::kSha256Size) std::memcpy(a.keys.server_key, server.data(), mci::kSha256Size);
}

constexpr const char* kAccountColumns =
    "id, name, full_name, mci_id, IFNULL(rems, ''), salt, iterations, stored_key, server_key";

// The most writes one group commits.
constexpr size_t kMaxGroup = 256;

// How long a connection waits for the write lock another process holds.
constexpr int kBusyMs = 10000;

void CloseConnection(sqlite3* db) {
  if (db == nullptr) return;
  DropKept(db);
  sqlite3_close_v2(db);
}

}  // namespace

// One write waiting for the writer: its body, and its result once done.
struct WriteRequest {
  const std::function<StoreStatus()>* body = nullptr;
  bool flushed = true;
  StoreStatus status = kStoreOk;
  std::string error;  // set when the group failed as a whole
  bool done = false;
  std::condition_variable wake;  // done, or the writer is free for it to lead
};

struct StoreDb {
  std::string path;
  bool read_only = false;
  std::string instance;     // the store's instance name, part of every message id
  sqlite3* writer = nullptr;  // null when read-only
  std::mutex mutex;
  std::deque<WriteRequest*> queue;
  bool writing = false;  // a caller commits a group now
  bool sync_full = true;
  std::vector<sqlite3*> idle;  // reader connections not in use

  ~StoreDb() {
    for (sqlite3* db : idle) CloseConnection(db);
    CloseConnection(writer);
  }

  // A connection for reads: an idle one, else a new one.
  sqlite3* TakeReader(std::string& error) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!idle.empty()) {
        sqlite3* db = idle.back();
        idle.pop_back();
        return db;
      }
    }
    sqlite3* db = nullptr;
    const int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
      error = "cannot open the store " + path + ": " + (db ? sqlite3_errmsg(db) : "no memory");
      sqlite3_close_v2(db);
      return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyMs);
    // Reads only: a write through this connection would bypass the writer.
    sqlite3_exec(db, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
    return db;
  }

  void GiveBack(sqlite3* db) {
    if (sqlite3_get_autocommit(db) == 0) {  // never left in a transaction
      CloseConnection(db);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    idle.push_back(db);
  }

  // Queues r and waits until a group holding it is committed (or failed);
  // the caller that finds the writer idle commits the waiting group itself.
  // Each waiter is woken alone: when its group is done, or when it is the
  // first of the queue and the writer has become free (then it leads).
  void Run(WriteRequest& r) {
    std::unique_lock<std::mutex> lock(mutex);
    queue.push_back(&r);
    while (!r.done) {
      if (writing || queue.front() != &r) {
        r.wake.wait(lock);
        continue;
      }
      writing = true;
      std::vector<WriteRequest*> group;
      while (!queue.empty() && group.size() < kMaxGroup) {
        group.push_back(queue.front());
        queue.pop_front();
      }
      lock.unlock();
      CommitGroup(group);
      lock.lock();
      writing = false;
      for (WriteRequest* w : group) {
        w->done = true;
        if (w != &r) w->wake.notify_one();
      }
      if (!queue.empty()) queue.front()->wake.notify_one();
    }
  }

  bool Exec(const char* sql) { return sqlite3_exec(writer, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

  void FailGroup(std::vector<WriteRequest*>& group, const std::string& what) {
    const std::string why = what + ": " + sqlite3_errmsg(writer);
    for (WriteRequest* w : group) {
      w->status = kStoreError;
      w->error = why;
    }
  }

  // One transaction for the group, a savepoint each write: a write that
  // fails or refuses is rolled back alone; a group whose transaction SQLite
  // gave up, or whose commit fails, leaves nothing and every write of it is
  // told so.
  void CommitGroup(std::vector<WriteRequest*>& group) {
    bool full = false;
    for (WriteRequest* w : group) full = full || w->flushed;
    if (full != sync_full) {
      if (!Exec(full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL"))
        return FailGroup(group, "synchronous");
      sync_full = full;
    }
    if (!Exec("BEGIN IMMEDIATE")) return FailGroup(group, "begin");
    for (WriteRequest* w : group) {
      if (!Exec("SAVEPOINT w")) {
        FailGroup(group, "savepoint");
        Exec("ROLLBACK");
        return;
      }
      w->status = (*w->body)();
      if (sqlite3_get_autocommit(writer) != 0) return FailGroup(group, "transaction rolled back");
      if (w->status == kStoreOk ? !Exec("RELEASE w") : !Exec("ROLLBACK TO w; RELEASE w")) {
        FailGroup(group, "savepoint");
        Exec("ROLLBACK");
        return;
      }
    }
    if (!Exec("COMMIT")) {
      FailGroup(group, "commit");
      Exec("ROLLBACK");
    }
  }
};

StoreStatus Store::Fail(const char* what) {
  error_ = what;
  if (db_) {
    error_ += ": ";
    error_ += sqlite3_errmsg(db_);
  }
  return kStoreError;
}

StoreStatus Store::Exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return Fail("statement failed");
  return kStoreOk;
}

StoreStatus Store::Write(bool flushed, const std::function<StoreStatus()>& body) {
  if (!shared_ || shared_->writer == nullptr) {
    error_ = "the store is open for reading only";
    return kStoreError;
  }
  WriteRequest request;
  request.body = &body;
  request.flushed = flushed;
  sqlite3* const reader = db_;
  db_ = shared_->writer;
  shared_->Run(request);
  db_ = reader;
  if (!request.error.empty()) error_ = request.error;
  return request.status;
}

// A new store is made whole under a name of its own (schema and secret, in
// SQLite's rollback journal, flushed) and only then given the store's name
// by a link, so that a crash leaves either no store or a whole one: a file
// of that name that is empty or holds no store is never one of ours, and
// Open refuses it.  Two makers at once: the second link fails and that
// maker opens the first one's store.
StoreStatus Store::Create(const std::string& path) {
  std::string temp = path + ".new-XXXXXX";
  const int fd = mkstemp(temp.data());  // mode 0600
  if (fd < 0) {
    error_ = "cannot make the store " + path + ": " + std::strerror(errno);
    return kStoreError;
  }
  close(fd);
  StoreStatus made = kStoreError;
  if (sqlite3_open_v2(temp.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    made = Fail(("cannot make the store " + path).c_str());
  } else if (Exec("PRAGMA synchronous=FULL") == kStoreOk && Exec(kSchema) == kStoreOk &&
             AddSenderColumns() == kStoreOk && AddDigestColumns() == kStoreOk) {
    std::string secret;
    made = Secret(secret);
  }
  CloseConnection(db_);
  db_ = nullptr;
  if (made == kStoreOk) {
    const int file = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0 || fsync(file) != 0) made = kStoreError;
    if (file >= 0) close(file);
    if (made != kStoreOk) {
      error_ = "cannot make the store " + path + ": " + std::strerror(errno);
    } else if (link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
      error_ = "cannot make the store " + path + ": " + std::strerror(errno);
      made = kStoreError;
    }
  }
  unlink(temp.c_str());
  if (made == kStoreOk) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
  }
  return made;
}

StoreStatus Store::Open(const std::string& path, OpenMode mode) {
  Close();
  if (IsPostgresUrl(path)) {
    pg_ = std::make_unique<PgStore>();
    const StoreStatus s = pg_->Open(path, mode, node_.empty() ? "mcimaild" : node_);
    if (s != kStoreOk) {
      error_ = pg_->last_error();
      pg_.reset();
    }
    return s;
  }
  // The store holds login keys and mail: created readable by its owner only.
  // Only a file that does not exist yet is touched here: closing a descriptor
  // of a database that other connections of this process hold would drop
  // their locks, and a connection elsewhere could then take itself for the
  // last one and fold the log away under them, losing committed writes.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      error_ = "cannot open " + path + ": " + std::strerror(errno);
      return kStoreError;
    }
    if (mode != kOpenCreate) {
      error_ = "no store " + path;
      return kStoreNotFound;
    }
    if (Create(path) != kStoreOk) return kStoreError;
  } else if (!S_ISREG(st.st_mode) || st.st_size == 0) {
    // An empty file is no store (SQLite would take it for a new one and
    // serve it empty: every gateway would be told its login is refused).
    error_ = "not a mail store: " + path + (S_ISREG(st.st_mode) ? " (an empty file)" : " (not a file)");
    return kStoreError;
  }
  shared_ = std::make_shared<StoreDb>();
  shared_->path = path;
  shared_->read_only = mode == kOpenReadOnly;
  if (mode != kOpenReadOnly && InitWriter(path) != kStoreOk) {
    const std::string why = error_;
    Close();
    error_ = why;
    return kStoreError;
  }
  reader_ = shared_->TakeReader(error_);
  if (reader_ == nullptr) {
    const std::string why = error_;
    Close();
    error_ = why;
    return kStoreError;
  }
  db_ = reader_;
  if (mode == kOpenReadOnly) {
    // Only a file that holds a store's secret is a mail store: another
    // database, or a file that is no database at all, is refused untouched.
    std::string secret;
    const StoreStatus found = Meta("secret", secret);
    if (found != kStoreOk) {
      const int code = sqlite3_errcode(db_);
      std::string why;
      if (found == kStoreError && (code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_IOERR)) {
        Fail(("cannot read the store " + path).c_str());
        why = error_;
      } else {
        why = "not a mail store: " + path;
        if (found == kStoreError) why += std::string(" (") + sqlite3_errmsg(db_) + ")";
      }
      Close();
      error_ = why;
      return kStoreError;
    }
    Meta("instance", shared_->instance);
  }
  return kStoreOk;
}

// The writer connection of a store being opened: the file is checked to be
// a store, then given the schema (new tables, new columns), once.
StoreStatus Store::InitWriter(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &shared_->writer, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    db_ = shared_->writer;
    return Fail(("cannot open the store " + path).c_str());
  }
  db_ = shared_->writer;
  sqlite3_busy_timeout(db_, kBusyMs);
  // Only a file that holds a store's secret is a mail store: another
  // database, or a file that is no database at all, is refused untouched.
  {
    std::string secret;
    const StoreStatus found = Meta("secret", secret);
    if (found != kStoreOk) {
      const int code = sqlite3_errcode(db_);
      if (found == kStoreError && (code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_IOERR))
        return Fail(("cannot read the store " + path).c_str());
      error_ = "not a mail store: " + path;
      if (found == kStoreError) error_ += std::string(" (") + sqlite3_errmsg(db_) + ")";
      return kStoreError;
    }
  }
  if (Exec("PRAGMA journal_mode=WAL") != kStoreOk) return kStoreError;
  // "Accepted" is answered after the commit; FULL makes the commit durable.
  if (Exec("PRAGMA synchronous=FULL") != kStoreOk) return kStoreError;
  if (Exec("PRAGMA foreign_keys=ON") != kStoreOk) return kStoreError;
  if (Exec(kSchema) != kStoreOk) return kStoreError;
  if (AddSenderColumns() != kStoreOk) return kStoreError;
  if (AddDigestColumns() != kStoreOk) return kStoreError;
  std::string secret;
  if (Secret(secret) != kStoreOk) return kStoreError;
  if (Meta("instance", shared_->instance) != kStoreOk) return Fail("meta");
  return kStoreOk;
}

StoreStatus Store::Attach(const Store& base) {
  Close();
  if (base.pg_) {
    pg_ = std::make_unique<PgStore>();
    const StoreStatus s = pg_->Attach(*base.pg_);
    if (s != kStoreOk) {
      error_ = pg_->last_error();
      pg_.reset();
    }
    return s;
  }
  if (!base.shared_) {
    error_ = "the store is not open";
    return kStoreError;
  }
  shared_ = base.shared_;
  reader_ = shared_->TakeReader(error_);
  if (reader_ == nullptr) {
    shared_.reset();
    return kStoreError;
  }
  db_ = reader_;
  return kStoreOk;
}

StoreStatus Store::Backup(const std::string& to) {
  if (pg_ || reader_ == nullptr) {
    error_ = pg_ ? "a PostgreSQL store is backed up with PostgreSQL's tools (pg_dump)" : "the store is not open";
    return kStoreError;
  }
  std::string temp = to + ".new-XXXXXX";
  const int fd = mkstemp(temp.data());  // mode 0600
  if (fd < 0) {
    error_ = "cannot make " + to + ": " + std::strerror(errno);
    return kStoreError;
  }
  close(fd);
  sqlite3* copy = nullptr;
  StoreStatus status = kStoreOk;
  if (sqlite3_open_v2(temp.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    error_ = "cannot make " + to + ": " + (copy ? sqlite3_errmsg(copy) : "no memory");
    status = kStoreError;
  } else {
    // The copy's pages in one step: one read transaction of the store, so
    // the copy is the store at one moment, whatever is written meanwhile.
    sqlite3_backup* b = sqlite3_backup_init(copy, "main", reader_, "main");
    const int rc = b ? sqlite3_backup_step(b, -1) : SQLITE_ERROR;
    if (b) sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) {
      error_ = "the copy failed: " + std::string(sqlite3_errmsg(copy));
      status = kStoreError;
    } else if (sqlite3_exec(copy, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      error_ = "the copy failed: " + std::string(sqlite3_errmsg(copy));
      status = kStoreError;
    }
  }
  sqlite3_close_v2(copy);
  if (status == kStoreOk) {
    const int file = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0 || fsync(file) != 0 || rename(temp.c_str(), to.c_str()) != 0) {
      error_ = "cannot make " + to + ": " + std::strerror(errno);
      status = kStoreError;
    }
    if (file >= 0) close(file);
  }
  if (status != kStoreOk) unlink(temp.c_str());
  return status;
}

StoreStatus Store::QuickCheck(std::vector<std::string>& problems) {
  if (pg_) return pg_->QuickCheck(problems);
  problems.clear();
  Statement check(db_, "PRAGMA quick_check(20)");
  if (!check.ok()) return Fail("quick_check");
  int rc;
  while ((rc = check.Step()) == SQLITE_ROW) {
    std::string line = check.ColumnBlob(0);
    if (line != "ok") problems.push_back(line);
  }
  if (rc != SQLITE_DONE) {
    problems.push_back(sqlite3_errmsg(db_));
    return kStoreError;
  }
  return problems.empty() ? kStoreOk : kStoreError;
}

Store::Store() = default;
Store::~Store() { Close(); }

bool Store::GuardUpdate(std::vector<GuardRow>& rows,
                        const std::function<void(std::vector<GuardRow>&)>& change) {
  return pg_ && pg_->GuardUpdate(rows, change) == kStoreOk;
}

const std::string& Store::last_error() const { return pg_ ? pg_->last_error() : error_; }

void Store::Close() {
  pg_.reset();
  EndPartRead();
  if (reader_ != nullptr && shared_) shared_->GiveBack(reader_);
  reader_ = nullptr;
  db_ = nullptr;
  shared_.reset();
}

StoreStatus Store::Meta(const char* key, std::string& value) {
  Statement get(db_, "SELECT value FROM meta WHERE key = ?");
  if (!get.ok()) return Fail("meta");
  get.Text(1, key);
  if (get.Step() == SQLITE_ROW) {
    value = get.ColumnBlob(0);
    return kStoreOk;
  }
  return kStoreNotFound;
}

StoreStatus Store::Secret(std::string& secret) {
  if (pg_) return pg_->Secret(secret);
  if (Meta("secret", secret) == kStoreOk && secret.size() == 32) return kStoreOk;
  uint8_t raw[32];
  uint8_t instance[4];
  if (!mci::RandomBytes(raw) || !mci::RandomBytes(instance)) return Fail("no random source");
  Statement put(db_, "INSERT OR IGNORE INTO meta(key, value) VALUES ('secret', ?), ('instance', ?)");
  if (!put.ok()) return Fail("meta");
  put.Blob(1, raw, sizeof raw);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", instance[0], instance[1], instance[2],
                instance[3]);
  put.Text(2, hex);
  if (put.Step() != SQLITE_DONE) return Fail("meta");
  if (Meta("secret", secret) != kStoreOk) return Fail("meta");
  return kStoreOk;
}

StoreStatus Store::AddAccount(Account& a, const std::string& password) {
  if (pg_) return pg_->AddAccount(a, password);
  uint8_t salt[mci::kScramSaltSize];
  if (!mci::RandomBytes(salt)) return Fail("no random source");
  a.salt.assign(reinterpret_cast<char*>(salt), sizeof salt);
  a.iterations = mci::kScramIterations;
  if (!mci::ScramDeriveKeys(password, salt, a.iterations, a.keys)) return Fail("key derivation failed");
  return Write(true, [&]() -> StoreStatus {
    Transaction tx(db_);
    if (!tx.ok()) return Fail("begin");
    Statement clash(db_,
                    "SELECT 1 FROM accounts WHERE name = ?1 OR mci_id = ?1"
                    " OR name = ?2 OR mci_id = ?2 OR (?3 <> '' AND rems = ?3)");
    if (!clash.ok()) return Fail("account");
    clash.Text(1, a.name);
    clash.Text(2, a.mci_id.empty() ? a.name : a.mci_id);
    clash.Text(3, a.rems);
    if (clash.Step() == SQLITE_ROW) {
      error_ = "the name, MCI ID or REMS name is taken";
      return kStoreExists;
    }
    Statement ins(db_,
                  "INSERT INTO accounts(name, full_name, mci_id, rems, salt, iterations,"
                  " stored_key, server_key) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    if (!ins.ok()) return Fail("account");
    ins.Text(1, a.name);
    ins.Text(2, a.full_name.empty() ? a.name : a.full_name);
    // A temporary MCI ID, replaced below by one made from the row id.
    ins.Text(3, a.mci_id.empty() ? "#" + a.name : a.mci_id);
    if (a.rems.empty()) ins.Null(4); else ins.Text(4, a.rems);
    ins.Blob(5, salt, sizeof salt);
    ins.Int(6, a.iterations);
    ins.Blob(7, a.keys.stored_key, mci::kSha256Size);
    ins.Blob(8, a.keys.server_key, mci::kSha256Size);
    if (ins.Step() != SQLITE_DONE) {
      if (sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_UNIQUE) {
        error_ = "the name, MCI ID or REMS name is taken";
        return kStoreExists;
      }
      return Fail("account");
    }
    a.id = sqlite3_last_insert_rowid(db_);
    if (a.mci_id.empty()) {
      char id[32];
      std::snprintf(id, sizeof id, "%03lld-%04lld", static_cast<long long>(100 + a.id / 10000),
                    static_cast<long long>(a.id % 10000));
      a.mci_id = id;
      Statement upd(db_, "UPDATE accounts SET mci_id = ? WHERE id = ?");
      if (!upd.ok()) return Fail("account");
      upd.Text(1, a.mci_id);
      upd.Int(2, a.id);
      if (upd.Step() != SQLITE_DONE) {
        if (sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_UNIQUE) {
          error_ = "the MCI ID " + a.mci_id + " is taken";
          return kStoreExists;
        }
        return Fail("account");
      }
    }
    if (a.full_name.empty()) a.full_name = a.name;
    if (!tx.Commit()) return Fail("commit");
    return kStoreOk;
  });
}

StoreStatus Store::FindAccount(const std::string& name_or_id, Account& a) {
  if (pg_) return pg_->FindAccount(name_or_id, a);
  std::string sql = std::string("SELECT ") + kAccountColumns +
                    " FROM accounts WHERE name = ?1 OR mci_id = ?1 ORDER BY name = ?1 DESC LIMIT 1";
  Statement st(db_, sql.c_str());
  if (!st.ok()) return Fail("account");
  st.Text(1, name_or_id);
  int rc = st.Step();
  if (rc == SQLITE_ROW) {
    ReadAccount(st, a);
    return kStoreOk;
  }
  return rc == SQLITE_DONE ? kStoreNotFound : Fail("account");
}

StoreStatus Store::RenewKeys(int64_t account_id, const std::string& salt, uint32_t iterations,
                             const mci::ScramKeys& keys) {
  if (pg_) return pg_->RenewKeys(account_id, salt, iterations, keys);
  return Write(true, [&]() -> StoreStatus {
    Statement st(db_,
                 "UPDATE accounts SET salt = ?, iterations = ?, stored_key = ?, server_key = ? "
                 "WHERE id = ?");
    if (!st.ok()) return Fail("account");
    st.Blob(1, salt.data(), salt.size());
    st.Int(2, iterations);
    st.Blob(3, keys.stored_key, sizeof keys.stored_key);
    st.Blob(4, keys.server_key, sizeof keys.server_key);
    st.Int(5, account_id);
    if (st.Step() != SQLITE_DONE) return Fail("account");
    return sqlite3_changes(db_) == 1 ? kStoreOk : kStoreNotFound;
  });
}

StoreStatus Store::FindRems(const std::string& rems, Account& a) {
  if (pg_) return pg_->FindRems(rems, a);
  std::string sql = std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE rems = ?";
  Statement st(db_, sql.c_str());
  if (!st.ok()) return Fail("account");
  st.Text(1, rems);
  int rc = st.Step();
  if (rc == SQLITE_ROW) {
    ReadAccount(st, a);
    return kStoreOk;
  }
  return rc == SQLITE_DONE ? kStoreNotFound : Fail("account");
}

StoreStatus Store::ListAccounts(std::vector<Account>& accounts) {
  if (pg_) return pg_->ListAccounts(accounts);
  accounts.clear();
  std::string sql = std::string("SELECT ") + kAccountColumns + " FROM accounts ORDER BY name";
  Statement st(db_, sql.c_str());
  if (!st.ok()) return Fail("account");
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) {
    accounts.emplace_back();
    ReadAccount(st, accounts.back());
  }
  return rc == SQLITE_DONE ? kStoreOk : Fail("account");
}

StoreStatus Store::Search(const std::string& text, size_t limit, std::vector<Account>& accounts) {
  if (pg_) return pg_->Search(text, limit, accounts);
  accounts.clear();
  std::string sql = std::string("SELECT ") + kAccountColumns +
                    " FROM accounts WHERE instr(upper(full_name), upper(?1)) > 0"
                    " OR instr(upper(name), upper(?1)) > 0 OR instr(upper(mci_id), upper(?1)) > 0"
                    " OR instr(upper(IFNULL(rems, '')), upper(?1)) > 0 ORDER BY full_name, name"
                    " LIMIT ?2";
  Statement st(db_, sql.c_str());
  if (!st.ok()) return Fail("search");
  st.Text(1, text);
  st.Int(2, int64_t(limit));
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) {
    accounts.emplace_back();
    ReadAccount(st, accounts.back());
  }
  return rc == SQLITE_DONE ? kStoreOk : Fail("search");
}

StoreStatus Store::CountWaiting(int64_t account_id, int64_t& count) {
  if (pg_) return pg_->CountWaiting(account_id, count);
  Statement st(db_, "SELECT count(*) FROM deliveries WHERE account_id = ?");
  if (!st.ok()) return Fail("count");
  st.Int(1, account_id);
  if (st.Step() != SQLITE_ROW) return Fail("count");
  count = st.ColumnInt(0);
  return kStoreOk;
}

// Copies a part into chunk rows.  Apart from a one-step upload, each chunk
// is a write of its own, so that other calls write between them; their
// commits need not reach the disk one by one: the final commit of Deliver
// (flushed) makes the log durable with every chunk before it.
StoreStatus Store::CopyIntoChunks(int64_t part_id, const PartSource& part, bool within_write) {
  if (part.size == 0) return kStoreOk;
  std::rewind(part.file);
  std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(part.size, kChunkBytes)));
  for (int64_t offset = 0; offset < part.size;) {
    const size_t want = size_t(std::min<int64_t>(part.size - offset, kChunkBytes));
    if (std::fread(buffer.data(), 1, want, part.file) != want) {
      error_ = "spool file shorter than announced";
      return kStoreError;
    }
    auto insert = [&]() -> StoreStatus {
      Statement ins(db_, "INSERT INTO chunks(part_id, start, data) VALUES (?, ?, ?)");
      if (!ins.ok()) return Fail("chunk");
      ins.Int(1, part_id);
      ins.Int(2, offset);
      if (sqlite3_bind_blob64(ins.get(), 3, buffer.data(), want, SQLITE_STATIC) != SQLITE_OK ||
          ins.Step() != SQLITE_DONE)
        return Fail("chunk");
      return kStoreOk;
    };
    const StoreStatus s = within_write ? insert() : Write(false, insert);
    if (s != kStoreOk) return s;
    offset += int64_t(want);
  }
  return kStoreOk;
}

// Contents made before the quota carry no sender and no size: the columns
// are added to such a store once (NULL and 0 there: not counted).
StoreStatus Store::AddSenderColumns() {
  Transaction tx(db_);
  if (!tx.ok()) return Fail("begin");
  Statement info(db_, "SELECT count(*) FROM pragma_table_info('contents') WHERE name = 'sender'");
  if (!info.ok() || info.Step() != SQLITE_ROW) return Fail("schema");
  if (info.ColumnInt(0) == 0 &&
      (Exec("ALTER TABLE contents ADD COLUMN sender INTEGER") != kStoreOk ||
       Exec("ALTER TABLE contents ADD COLUMN bytes INTEGER NOT NULL DEFAULT 0") != kStoreOk))
    return kStoreError;
  if (Exec("CREATE INDEX IF NOT EXISTS contents_by_sender ON contents(sender)") != kStoreOk)
    return kStoreError;
  if (!tx.Commit()) return Fail("commit");
  return kStoreOk;
}

// Handles are never given twice: the highest one ever given is kept in meta,
// so an acknowledgement that arrives late can only name its own message.
StoreStatus Store::LastHandle(int64_t& handle) {
  Statement st(db_,
               "SELECT IFNULL((SELECT CAST(value AS INTEGER) FROM meta"
               " WHERE key = 'last_handle'), 0)");
  if (!st.ok() || st.Step() != SQLITE_ROW) return Fail("handle");
  handle = st.ColumnInt(0);
  return kStoreOk;
}

StoreStatus Store::SetLastHandle(int64_t handle) {
  Statement st(db_, "INSERT OR REPLACE INTO meta(key, value) VALUES ('last_handle', ?)");
  if (!st.ok()) return Fail("handle");
  st.Text(1, std::to_string(handle));
  return st.Step() == SQLITE_DONE ? kStoreOk : Fail("handle");
}

StoreStatus Store::FindUploadKey(int64_t account_id, const std::string& key, int64_t now,
                                 std::string& msg_id) {
  if (pg_) return pg_->FindUploadKey(account_id, key, now, msg_id);
  Statement st(db_,
               "SELECT msg_id FROM upload_keys WHERE account_id = ? AND key = ? AND created > ?");
  if (!st.ok()) return Fail("upload key");
  st.Int(1, account_id);
  st.Text(2, key);
  st.Int(3, now - kUploadKeySeconds);
  int rc = st.Step();
  if (rc == SQLITE_ROW) {
    msg_id = st.ColumnText(0);
    return kStoreOk;
  }
  return rc == SQLITE_DONE ? kStoreNotFound : Fail("upload key");
}

// Keeps the key with its message id; keys past their time go at the same
// moment, so the table holds at most the keys of the stated time.
StoreStatus Store::RememberUploadKey(const UploadKey& key, const std::string& msg_id) {
  Statement old(db_, "DELETE FROM upload_keys WHERE created <= ?");
  if (!old.ok()) return Fail("upload key");
  old.Int(1, key.now - kUploadKeySeconds);
  if (old.Step() != SQLITE_DONE) return Fail("upload key");
  Statement put(db_,
                "INSERT OR REPLACE INTO upload_keys(account_id, key, msg_id, created)"
                " VALUES (?, ?, ?, ?)");
  if (!put.ok()) return Fail("upload key");
  put.Int(1, key.account_id);
  put.Text(2, key.key);
  put.Text(3, msg_id);
  put.Int(4, key.now);
  return put.Step() == SQLITE_DONE ? kStoreOk : Fail("upload key");
}

StoreStatus Store::WaitingBytesFrom(int64_t account_id, int64_t& bytes) {
  if (pg_) return pg_->WaitingBytesFrom(account_id, bytes);
  Statement st(db_, "SELECT IFNULL(sum(bytes), 0) FROM contents WHERE sender = ?");
  if (!st.ok()) return Fail("quota");
  st.Int(1, account_id);
  if (st.Step() != SQLITE_ROW) return Fail("quota");
  bytes = st.ColumnInt(0);
  return kStoreOk;
}

// Removes a content that has no delivery (an upload cut or refused while
// its bytes were being stored); its parts and chunks go with it.
void Store::DropContent(int64_t content_id) {
  Write(false, [&]() -> StoreStatus {
    Statement parts(db_, "DELETE FROM parts WHERE content_id = ?");
    if (!parts.ok()) return Fail("content");
    parts.Int(1, content_id);
    if (parts.Step() != SQLITE_DONE) return Fail("content");
    Statement gone(db_, "DELETE FROM contents WHERE id = ?");
    if (!gone.ok()) return Fail("content");
    gone.Int(1, content_id);
    return gone.Step() == SQLITE_DONE ? kStoreOk : Fail("content");
  });
}

StoreStatus Store::DropUnfinished() {
  if (pg_) return pg_->DropUnfinished();
  return Write(true, [&]() -> StoreStatus {
    Transaction tx(db_);
    if (!tx.ok()) return Fail("begin");
    if (Exec("DELETE FROM parts WHERE content_id IN (SELECT c.id FROM contents c WHERE NOT EXISTS"
             " (SELECT 1 FROM deliveries d WHERE d.content_id = c.id))") != kStoreOk ||
        Exec("DELETE FROM contents WHERE NOT EXISTS"
             " (SELECT 1 FROM deliveries d WHERE d.content_id = contents.id)") != kStoreOk)
      return kStoreError;
    if (!tx.Commit()) return Fail("commit");
    return kStoreOk;
  });
}

// A message of at most one chunk is stored in one write.  A larger one in
// three, so that the writer is held for short moments only: the content and
// its parts are made without deliveries (no call sees them), the bytes are
// copied in chunks, and one short write gives the content its deliveries.
// A failure or a crash before that last commit leaves a content without
// deliveries, removed here or at the next start (DropUnfinished): a cut
// upload stores nothing.
StoreStatus Store::Deliver(const PartSource& text, const std::vector<PartSource>& files,
                           const std::vector<NewDelivery>& deliveries, int64_t now,
                           const UploadKey& key, std::string& msg_id, int64_t sender_id,
                           int64_t quota) {
  if (pg_) return pg_->Deliver(text, files, deliveries, now, key, msg_id, sender_id, quota);
  EndPartRead();
  if (!shared_) return Fail("the store is not open");
  int64_t bytes = text.size;
  for (const PartSource& f : files) bytes += f.size;
  const bool one_step = bytes <= kChunkBytes;
  std::vector<std::string> digests(files.size() + 1);
  for (size_t i = 0; i <= files.size(); ++i) {
    const PartSource& part = i == 0 ? text : files[i - 1];
    if (!DigestOfSpool(part.file, part.size, digests[i])) {
      error_ = "spool file shorter than announced";
      return kStoreError;
    }
  }
  int64_t content_id = 0;
  std::vector<int64_t> part_ids;
  std::string id;
  std::string known_id;  // the message id of an upload with this key that got there first
  auto message_id = [&] {
    char text_id[64];
    std::snprintf(text_id, sizeof text_id, "%s-%06lld", shared_->instance.c_str(),
                  static_cast<long long>(content_id));
    id = text_id;
  };
  StoreStatus status = Write(one_step, [&]() -> StoreStatus {
    part_ids.clear();
    known_id.clear();
    StoreStatus s = NewContent(text, files, bytes, sender_id, quota, content_id, part_ids);
    if (s == kStoreOk) s = SetPartDigests(part_ids, digests);
    if (s != kStoreOk || !one_step) return s;
    for (size_t i = 0; i <= files.size() && s == kStoreOk; ++i)
      s = CopyIntoChunks(part_ids[i], i == 0 ? text : files[i - 1], true);
    if (s != kStoreOk) return s;
    message_id();
    return GiveDeliveries(content_id, id, deliveries, now, key, known_id);
  });
  if (!one_step && status == kStoreOk) {
    for (size_t i = 0; i <= files.size() && status == kStoreOk; ++i)
      status = CopyIntoChunks(part_ids[i], i == 0 ? text : files[i - 1], false);
    if (status == kStoreOk) {
      message_id();
      status = Write(true, [&] {
        known_id.clear();
        return GiveDeliveries(content_id, id, deliveries, now, key, known_id);
      });
    }
    if (status != kStoreOk) {
      const std::string why = error_;
      DropContent(content_id);
      error_ = why;
    }
  }
  if (status == kStoreExists && !known_id.empty()) {
    msg_id = known_id;
    return kStoreOk;
  }
  if (status != kStoreOk) return status;
  msg_id = id;
  return kStoreOk;
}

// The content row counts against the quota from its commit on, while its
// bytes are still being copied: an upload beside it sees them.
StoreStatus Store::NewContent(const PartSource& text, const std::vector<PartSource>& files,
                              int64_t bytes, int64_t sender_id, int64_t quota,
                              int64_t& content_id, std::vector<int64_t>& part_ids) {
  if (sender_id != 0 && quota > 0) {
    int64_t waiting = 0;
    if (WaitingBytesFrom(sender_id, waiting) != kStoreOk) return kStoreError;
    if (waiting + bytes > quota) return kStoreOverQuota;
  }
  Statement content(db_, "INSERT INTO contents(msg_id, refs, sender, bytes) VALUES ('', 0, ?, ?)");
  if (!content.ok()) return Fail("content");
  if (sender_id != 0) content.Int(1, sender_id);
  content.Int(2, bytes);
  if (content.Step() != SQLITE_DONE) return Fail("content");
  content_id = sqlite3_last_insert_rowid(db_);
  for (size_t i = 0; i <= files.size(); ++i) {
    const PartSource& part = i == 0 ? text : files[i - 1];
    Statement ins(db_, "INSERT INTO parts(content_id, seq, name, data) VALUES (?, ?, ?, x'')");
    if (!ins.ok()) return Fail("part");
    ins.Int(1, content_id);
    ins.Int(2, int64_t(i));
    ins.Text(3, part.name);
    if (ins.Step() != SQLITE_DONE) return Fail("part");
    part_ids.push_back(sqlite3_last_insert_rowid(db_));
  }
  return kStoreOk;
}

// Another call may have stored an upload with this key since the caller
// looked: the first one stands, this one stores nothing (kStoreExists, so
// that the write is rolled back).
StoreStatus Store::GiveDeliveries(int64_t content_id, const std::string& id,
                                  const std::vector<NewDelivery>& deliveries, int64_t now,
                                  const UploadKey& key, std::string& known_id) {
  if (!key.key.empty()) {
    const StoreStatus known = FindUploadKey(key.account_id, key.key, key.now, known_id);
    if (known == kStoreError) return kStoreError;
    if (known == kStoreOk) return kStoreExists;
  }
  int64_t handle = 0;
  if (LastHandle(handle) != kStoreOk) return kStoreError;
  Statement set_id(db_, "UPDATE contents SET msg_id = ?, refs = ? WHERE id = ?");
  if (!set_id.ok()) return Fail("content");
  set_id.Text(1, id);
  set_id.Int(2, int64_t(deliveries.size()));
  set_id.Int(3, content_id);
  if (set_id.Step() != SQLITE_DONE) return Fail("content");
  for (const NewDelivery& d : deliveries) {
    Statement ins(db_,
                  "INSERT INTO deliveries(account_id, content_id, header, created, id)"
                  " VALUES (?, ?, ?, ?, ?)");
    if (!ins.ok()) return Fail("delivery");
    ins.Int(1, d.account_id);
    ins.Int(2, content_id);
    ins.Int(5, ++handle);
    std::string header = d.header;
    for (size_t at; (at = header.find(kMsgIdMarker)) != std::string::npos;)
      header.replace(at, std::strlen(kMsgIdMarker), id);
    ins.Text(3, header);
    ins.Int(4, now);
    if (ins.Step() != SQLITE_DONE) return Fail("delivery");
  }
  if (SetLastHandle(handle) != kStoreOk) return kStoreError;
  if (!key.key.empty() && RememberUploadKey(key, id) != kStoreOk) return kStoreError;
  return kStoreOk;
}

static StoreStatus LoadParts(sqlite3* db, Delivery& d, std::string& error) {
  Statement st(db, "SELECT seq, name, IFNULL((SELECT sum(length(c.data)) FROM chunks c"
                   " WHERE c.part_id = parts.id), 0) FROM parts WHERE content_id = ? ORDER BY seq");
  if (!st.ok()) {
    error = sqlite3_errmsg(db);
    return kStoreError;
  }
  st.Int(1, d.content_id);
  d.files.clear();
  d.text_size = 0;
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) {
    int64_t seq = st.ColumnInt(0);
    if (seq == 0) {
      d.text_size = st.ColumnInt(2);
    } else {
      d.files.push_back({seq, st.ColumnText(1), st.ColumnInt(2)});
    }
  }
  if (rc != SQLITE_DONE) {
    error = sqlite3_errmsg(db);
    return kStoreError;
  }
  return kStoreOk;
}

// A lease is committed without a flush of its own: a lease lost to a crash
// of the machine is one the start would have released anyway, and the next
// flushed commit (an acknowledgement, an upload) takes it to the disk with
// everything before it, in the order of the log.  A kill of the process
// loses nothing: the commit is in the log file once it returns.
StoreStatus Store::LeaseNext(int64_t account_id, int64_t session, Delivery& d) {
  if (pg_) return pg_->LeaseNext(account_id, session, d);
  // An empty mailbox is told by a read, which takes no write lock: a caller
  // that finds nothing waits for no writer and keeps none waiting.  Mail
  // stored after the look is fetched by the next FETCH, as ever.
  {
    Statement any(db_,
                  "SELECT 1 FROM deliveries WHERE account_id = ? AND lease IS NULL AND held IS NULL"
                  " LIMIT 1");
    if (!any.ok()) return Fail("fetch");
    any.Int(1, account_id);
    const int rc = any.Step();
    if (rc == SQLITE_DONE) return kStoreNotFound;
    if (rc != SQLITE_ROW) return Fail("fetch");
  }
  return Write(false, [&] { return LeaseNextOnce(account_id, session, d); });
}

StoreStatus Store::LeaseNextOnce(int64_t account_id, int64_t session, Delivery& d) {
  Transaction tx(db_);
  if (!tx.ok()) return Fail("begin");
  Statement st(db_,
               "SELECT d.id, c.msg_id, d.header, d.content_id, d.created FROM deliveries d"
               " JOIN contents c ON c.id = d.content_id"
               " WHERE d.account_id = ? AND d.lease IS NULL AND d.held IS NULL"
               " ORDER BY d.id LIMIT 1");
  if (!st.ok()) return Fail("fetch");
  st.Int(1, account_id);
  int rc = st.Step();
  if (rc == SQLITE_DONE) return kStoreNotFound;
  if (rc != SQLITE_ROW) return Fail("fetch");
  d.id = st.ColumnInt(0);
  d.msg_id = st.ColumnText(1);
  d.header = st.ColumnText(2);
  d.content_id = st.ColumnInt(3);
  d.created = st.ColumnInt(4);
  if (LoadParts(db_, d, error_) != kStoreOk) return kStoreError;
  Statement lease(db_, "UPDATE deliveries SET lease = ? WHERE id = ?");
  if (!lease.ok()) return Fail("lease");
  lease.Int(1, session);
  lease.Int(2, d.id);
  if (lease.Step() != SQLITE_DONE) return Fail("lease");
  if (!tx.Commit()) return Fail("commit");
  return kStoreOk;
}

StoreStatus Store::ReleaseLeases(int64_t session) {
  if (pg_) return pg_->ReleaseLeases(session);
  return Write(false, [&]() -> StoreStatus {
    Statement st(db_, "UPDATE deliveries SET lease = NULL WHERE lease = ?");
    if (!st.ok()) return Fail("lease");
    st.Int(1, session);
    return st.Step() == SQLITE_DONE ? kStoreOk : Fail("lease");
  });
}

StoreStatus Store::ReleaseAllLeases() {
  if (pg_) return pg_->ReleaseAllLeases();
  return Write(true, [&]() -> StoreStatus {
    return Exec("UPDATE deliveries SET lease = NULL WHERE lease IS NOT NULL");
  });
}

StoreStatus Store::Acknowledge(int64_t account_id, int64_t session, int64_t delivery_id) {
  std::vector<bool> found;
  const StoreStatus s = AcknowledgeAll(account_id, session, {&delivery_id, 1}, found);
  if (s != kStoreOk) return s;
  return found[0] ? kStoreOk : kStoreNotFound;
}

// One transaction for the whole group, so one flush of the log however many
// handles it names; a handle not found changes nothing and the others go on.
StoreStatus Store::AcknowledgeAll(int64_t account_id, int64_t session,
                                  std::span<const int64_t> handles, std::vector<bool>& found) {
  if (pg_) return pg_->AcknowledgeAll(account_id, session, handles, found);
  const StoreStatus s = Write(true, [&]() -> StoreStatus {
    found.assign(handles.size(), false);
    Transaction tx(db_);
    if (!tx.ok()) return Fail("begin");
    Statement find(db_,
                   "SELECT content_id FROM deliveries WHERE id = ? AND account_id = ? AND lease = ?"
                   " AND held IS NULL");
    Statement del(db_, "DELETE FROM deliveries WHERE id = ?");
    Statement dec(db_, "UPDATE contents SET refs = refs - 1 WHERE id = ?");
    Statement parts(db_,
                    "DELETE FROM parts WHERE content_id = ?1 AND"
                    " (SELECT refs FROM contents WHERE id = ?1) <= 0");
    Statement gone(db_, "DELETE FROM contents WHERE id = ? AND refs <= 0");
    if (!find.ok() || !del.ok() || !dec.ok() || !parts.ok() || !gone.ok()) return Fail("ack");
    find.Int(2, account_id);
    find.Int(3, session);
    for (size_t i = 0; i < handles.size(); ++i) {
      find.Reset();
      find.Int(1, handles[i]);
      int rc = find.Step();
      if (rc == SQLITE_DONE) continue;
      if (rc != SQLITE_ROW) return Fail("ack");
      const int64_t content_id = find.ColumnInt(0);
      find.Reset();
      for (Statement* st : {&del, &dec, &parts, &gone}) {
        st->Reset();
        st->Int(1, st == &del ? handles[i] : content_id);
        if (st->Step() != SQLITE_DONE) return Fail("ack");
      }
      found[i] = true;
    }
    find.Reset();
    if (!tx.Commit()) return Fail("commit");
    return kStoreOk;
  });
  if (s != kStoreOk) found.assign(handles.size(), false);
  return s;
}

StoreStatus Store::ListMailbox(int64_t account_id, std::vector<Delivery>& out) {
  if (pg_) return pg_->ListMailbox(account_id, out);
  out.clear();
  Statement st(db_,
               "SELECT d.id, c.msg_id, d.header, d.content_id, d.created FROM deliveries d"
               " JOIN contents c ON c.id = d.content_id WHERE d.account_id = ? ORDER BY d.id");
  if (!st.ok()) return Fail("list");
  st.Int(1, account_id);
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) {
    Delivery d;
    d.id = st.ColumnInt(0);
    d.msg_id = st.ColumnText(1);
    d.header = st.ColumnText(2);
    d.content_id = st.ColumnInt(3);
    d.created = st.ColumnInt(4);
    if (LoadParts(db_, d, error_) != kStoreOk) return kStoreError;
    out.push_back(std::move(d));
  }
  return rc == SQLITE_DONE ? kStoreOk : Fail("list");
}

// The chunk being read stays open as a blob from one read to the next, so
// that SQLite keeps its place in the blob's chain of pages: reading a part
// chunk by chunk costs its size, not its size times the number of reads.  It is closed at the part's last byte, when another
// part is read, or with the store.
StoreStatus Store::ReadPart(int64_t content_id, int64_t seq, int64_t offset, void* data,
                            int length) {
  if (pg_) return pg_->ReadPart(content_id, seq, offset, data, length);
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool changed = false;
    const StoreStatus s =
        ReadPartOnce(content_id, seq, offset, static_cast<char*>(data), length, &changed);
    if (!changed) return s;
    EndPartRead();  // the row changed since the blob was opened: once more
  }
  return Fail("blob read");
}

namespace {
StoreStatus Changed(bool* changed) {
  *changed = true;
  return kStoreError;
}
}  // namespace

StoreStatus Store::ReadPartOnce(int64_t content_id, int64_t seq, int64_t offset, char* out,
                                int length, bool* changed) {
  if (part_content_ != content_id || part_seq_ != seq) {
    EndPartRead();
    Statement st(db_,
                 "SELECT id, IFNULL((SELECT sum(length(c.data)) FROM chunks c"
                 " WHERE c.part_id = parts.id), 0) FROM parts WHERE content_id = ? AND seq = ?");
    if (!st.ok()) return Fail("part");
    st.Int(1, content_id);
    st.Int(2, seq);
    if (st.Step() != SQLITE_ROW) return kStoreNotFound;
    part_id_ = st.ColumnInt(0);
    part_size_ = st.ColumnInt(1);
    part_content_ = content_id;
    part_seq_ = seq;
  }
  if (offset < 0 || length < 0 || offset + length > part_size_) {
    EndPartRead();
    return Fail("read beyond the part");
  }
  int64_t at = offset;
  int left = length;
  while (left > 0) {
    if (part_blob_ == nullptr || at < blob_start_ || at >= blob_start_ + blob_bytes_) {
      if (part_blob_ != nullptr) sqlite3_blob_close(part_blob_);
      part_blob_ = nullptr;
      int64_t rowid = 0;
      {  // the chunk that holds the byte to read next
        Statement st(db_,
                     "SELECT id, start FROM chunks WHERE part_id = ? AND start <= ?"
                     " ORDER BY start DESC LIMIT 1");
        if (!st.ok()) return Fail("chunk");
        st.Int(1, part_id_);
        st.Int(2, at);
        if (st.Step() != SQLITE_ROW) return Changed(changed);
        rowid = st.ColumnInt(0);
        blob_start_ = st.ColumnInt(1);
      }
      if (sqlite3_blob_open(db_, "main", "chunks", "data", rowid, 0, &part_blob_) != SQLITE_OK) {
        part_blob_ = nullptr;
        return Changed(changed);
      }
      blob_bytes_ = sqlite3_blob_bytes(part_blob_);
      if (at >= blob_start_ + blob_bytes_) return Changed(changed);
    }
    const int n = int(std::min<int64_t>(left, blob_start_ + blob_bytes_ - at));
    const int rc = sqlite3_blob_read(part_blob_, out, n, int(at - blob_start_));
    if (rc == SQLITE_ABORT) return Changed(changed);
    if (rc != SQLITE_OK) {
      EndPartRead();
      return Fail("blob read");
    }
    at += n;
    out += n;
    left -= n;
  }
  if (at >= part_size_) EndPartRead();
  return kStoreOk;
}

void Store::EndPartRead() {
  if (pg_) return pg_->EndPartRead();
  if (part_blob_ != nullptr) sqlite3_blob_close(part_blob_);
  part_blob_ = nullptr;
  part_content_ = 0;
  part_seq_ = -1;
}

StoreStatus Store::DeleteAccount(const std::string& name_or_id, Account& a, int64_t* removed) {
  if (pg_) return pg_->DeleteAccount(name_or_id, a, removed);
  return Write(true, [&]() -> StoreStatus {
    Transaction tx(db_);
    if (!tx.ok()) return Fail("begin");
    StoreStatus found = FindAccount(name_or_id, a);
    if (found != kStoreOk) return found;
    if (CountWaiting(a.id, *removed) != kStoreOk) return kStoreError;
    // The account's deliveries go; a content goes with its last delivery.
    const char* const steps[] = {
        "UPDATE contents SET refs = refs - (SELECT count(*) FROM deliveries d"
        " WHERE d.content_id = contents.id AND d.account_id = ?1)"
        " WHERE id IN (SELECT content_id FROM deliveries WHERE account_id = ?1)",
        "DELETE FROM deliveries WHERE account_id = ?1",
        "DELETE FROM parts WHERE content_id IN (SELECT id FROM contents WHERE refs <= 0)",
        "DELETE FROM contents WHERE refs <= 0",
        "DELETE FROM accounts WHERE id = ?1",
    };
    for (const char* sql : steps) {
      Statement st(db_, sql);
      if (!st.ok()) return Fail("delete account");
      if (std::strstr(sql, "?1") != nullptr) st.Int(1, a.id);
      if (st.Step() != SQLITE_DONE) return Fail("delete account");
    }
    if (!tx.Commit()) return Fail("commit");
    return kStoreOk;
  });
}

StoreStatus Store::SetPassword(const std::string& name_or_id, const std::string& password) {
  if (pg_) return pg_->SetPassword(name_or_id, password);
  Account a;
  StoreStatus found = FindAccount(name_or_id, a);
  if (found != kStoreOk) return found;
  uint8_t salt[mci::kScramSaltSize];
  if (!mci::RandomBytes(salt)) return Fail("no random source");
  mci::ScramKeys keys{};
  mci::ScramDeriveKeys(password, salt, mci::kScramIterations, keys);
  return Write(true, [&]() -> StoreStatus {
    Statement st(db_,
                 "UPDATE accounts SET salt = ?, iterations = ?, stored_key = ?, server_key = ?"
                 " WHERE id = ?");
    if (!st.ok()) return Fail("password");
    st.Blob(1, salt, sizeof salt);
    st.Int(2, mci::kScramIterations);
    st.Blob(3, keys.stored_key, mci::kSha256Size);
    st.Blob(4, keys.server_key, mci::kSha256Size);
    st.Int(5, a.id);
    const bool done = st.Step() == SQLITE_DONE;
    volatile uint8_t* wipe = reinterpret_cast<volatile uint8_t*>(&keys);
    for (std::size_t i = 0; i < sizeof keys; ++i) wipe[i] = 0;
    return done ? kStoreOk : Fail("password");
  });
}

// A part's digest sits in parts.digest (NULL: stored before digests); a
// held delivery carries why in deliveries.held and when in held_at.
StoreStatus Store::AddDigestColumns() {
  Transaction tx(db_);
  if (!tx.ok()) return Fail("begin");
  const char* const columns[][3] = {
      {"parts", "digest", "ALTER TABLE parts ADD COLUMN digest BLOB"},
      {"deliveries", "held", "ALTER TABLE deliveries ADD COLUMN held TEXT"},
      {"deliveries", "held_at", "ALTER TABLE deliveries ADD COLUMN held_at INTEGER"},
  };
  for (const auto& c : columns) {
    Statement info(db_, "SELECT count(*) FROM pragma_table_info(?) WHERE name = ?");
    if (!info.ok()) return Fail("schema");
    info.Text(1, c[0]);
    info.Text(2, c[1]);
    if (info.Step() != SQLITE_ROW) return Fail("schema");
    const bool present = info.ColumnInt(0) != 0;
    info.Reset();
    if (!present && Exec(c[2]) != kStoreOk) return kStoreError;
  }
  if (!tx.Commit()) return Fail("commit");
  return kStoreOk;
}

StoreStatus Store::SetPartDigests(const std::vector<int64_t>& part_ids,
                                  const std::vector<std::string>& digests) {
  Statement st(db_, "UPDATE parts SET digest = ? WHERE id = ?");
  if (!st.ok()) return Fail("digest");
  for (size_t i = 0; i < part_ids.size() && i < digests.size(); ++i) {
    st.Reset();
    st.Blob(1, digests[i].data(), digests[i].size());
    st.Int(2, part_ids[i]);
    if (st.Step() != SQLITE_DONE) return Fail("digest");
  }
  st.Reset();
  return kStoreOk;
}

// A store opened for reading only may predate the columns: its parts then
// have no digest and nothing in it is held.
namespace {
bool HasColumn(sqlite3* db, const char* table, const char* column) {
  Statement info(db, "SELECT count(*) FROM pragma_table_info(?) WHERE name = ?");
  if (!info.ok()) return false;
  info.Text(1, table);
  info.Text(2, column);
  return info.Step() == SQLITE_ROW && info.ColumnInt(0) != 0;
}
}  // namespace

StoreStatus Store::PartDigests(int64_t content_id, std::vector<std::string>& digests) {
  if (pg_) return pg_->PartDigests(content_id, digests);
  digests.clear();
  Statement st(db_, "SELECT seq, IFNULL(digest, x'') FROM parts WHERE content_id = ? ORDER BY seq");
  if (!st.ok()) return HasColumn(db_, "parts", "digest") ? Fail("digest") : kStoreOk;
  st.Int(1, content_id);
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) {
    const int64_t seq = st.ColumnInt(0);
    if (seq < 0 || seq > 1024) continue;  // never one of the store's own
    if (size_t(seq) >= digests.size()) digests.resize(size_t(seq) + 1);
    digests[size_t(seq)] = st.ColumnBlob(1);
  }
  return rc == SQLITE_DONE ? kStoreOk : Fail("digest");
}

// Flushed: a hold is never forgotten by a crash, so a damaged message is
// not offered again after a restart.  The lease of the call that found the
// damage is left as it is and ends with that call.
StoreStatus Store::HoldContent(int64_t content_id, const std::string& reason, int64_t now) {
  if (pg_) return pg_->HoldContent(content_id, reason, now);
  return Write(true, [&]() -> StoreStatus {
    Statement st(db_,
                 "UPDATE deliveries SET held = ?, held_at = ? WHERE content_id = ? AND held IS NULL");
    if (!st.ok()) return Fail("hold");
    st.Text(1, reason);
    st.Int(2, now);
    st.Int(3, content_id);
    return st.Step() == SQLITE_DONE ? kStoreOk : Fail("hold");
  });
}

StoreStatus Store::ListHeld(std::vector<HeldMessage>& held) {
  if (pg_) return pg_->ListHeld(held);
  held.clear();
  if (!HasColumn(db_, "deliveries", "held")) return kStoreOk;
  Statement st(db_,
               "SELECT d.id, c.msg_id, IFNULL(a.name, '?'), d.held, IFNULL(d.held_at, 0)"
               " FROM deliveries d JOIN contents c ON c.id = d.content_id"
               " LEFT JOIN accounts a ON a.id = d.account_id"
               " WHERE d.held IS NOT NULL ORDER BY d.id");
  if (!st.ok()) return Fail("held");
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW)
    held.push_back({st.ColumnInt(0), st.ColumnText(1), st.ColumnText(2), st.ColumnText(3),
                    st.ColumnInt(4)});
  return rc == SQLITE_DONE ? kStoreOk : Fail("held");
}

StoreStatus Store::PartWhole(int64_t content_id, int64_t seq, bool& whole) {
  if (pg_) return pg_->PartWhole(content_id, seq, whole);
  whole = false;
  Statement st(db_,
               "SELECT c.start, length(c.data) FROM chunks c JOIN parts p ON p.id = c.part_id"
               " WHERE p.content_id = ? AND p.seq = ? ORDER BY c.start");
  if (!st.ok()) return Fail("chunks");
  st.Int(1, content_id);
  st.Int(2, seq);
  int64_t next = 0;
  bool gap = false;
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) {
    if (st.ColumnInt(0) != next) gap = true;
    next = st.ColumnInt(0) + st.ColumnInt(1);
  }
  if (rc != SQLITE_DONE) return Fail("chunks");
  whole = !gap;
  return kStoreOk;
}

}  // namespace service
