/*
 * Copies the rows of one mail store into an empty one of the other kind, SQLite to PostgreSQL or
 * back. MigrateStore first opens both through Store, then opens plain connections of its own as
 * two Side objects and streams each row from the source's Each into the target's Put. kTables
 * drives the copy, so both directions share one loop. After the rows come the counters from which
 * new numbers are given. The copied rows last only once the target's Commit succeeds: on an
 * earlier return the Side is destroyed, its connection closes and the database rolls back.
 */
#include "service/store_migrate.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/store.h"

namespace service {
namespace {

// One column's value: NULL, a number or bytes (text and blobs alike).
struct Value {
  // NULL is kept apart from 0 and from an empty text, so that a missing rems or digest arrives as
  // NULL and not as a value.
  bool null = false;
  int64_t number = 0;
  std::string bytes;
};
using Row = std::vector<Value>;

// The columns copied, the same names in both stores; kinds: i a number,
// t text, b bytes.
struct Table {
  const char* name;
  const char* columns;
  // One letter per column, in the order of columns. The length sets how many values are read and
  // bound: "itiii" is a number, a text and three numbers.
  const char* kinds;
};
// The order serves the target's foreign keys: contents go before parts and deliveries, parts
// before chunks. A column added to both stores has to be added here with its letter, or it is not
// copied.
constexpr Table kTables[] = {
    {"accounts", "id, name, full_name, mci_id, rems, salt, iterations, stored_key, server_key",
     "ittttbibb"},
    {"contents", "id, msg_id, refs, sender, bytes", "itiii"},
    {"parts", "id, content_id, seq, name, digest", "iiitb"},
    {"chunks", "id, part_id, start, data", "iiib"},
    {"deliveries", "id, account_id, content_id, header, created, held, held_at", "iiititi"},
    {"upload_keys", "account_id, key, msg_id, created", "itti"},
};

// One side of the copy.  Each: Begin (a read transaction for the source, a
// write transaction for the target), Each row of a query, Put a row.
class Side {
 public:
  virtual ~Side() = default;
  virtual bool Begin(bool source) = 0;
  // Stops when row returns false and then returns false itself, with error left as it was. The Row
  // is reused from call to call, so a callback copies what it wants to keep.
  virtual bool Each(const std::string& sql, const char* kinds, const std::function<bool(const Row&)>& row) = 0;
  virtual bool Put(const std::string& sql, const char* kinds, const Row& row) = 0;
  virtual bool Exec(const std::string& sql) = 0;
  virtual bool Commit() = 0;
  // "?" for SQLite, "$n" for PostgreSQL.
  virtual std::string Mark(int n) const = 0;
  // The number one query gives (0 when it gives none).
  int64_t Number(const std::string& sql) {
    int64_t v = 0;
    Each(sql, "i", [&](const Row& r) {
      v = r[0].number;
      return true;
    });
    return v;
  }
  std::string error;
};

class SqliteSide : public Side {
 public:
  // Statements go first, since sqlite3_close_v2 keeps the connection alive while any remain. A
  // transaction still open is rolled back by the close.
  ~SqliteSide() override {
    for (auto& [sql, st] : prepared_) sqlite3_finalize(st);
    sqlite3_close_v2(db_);
  }
  // Neither mode creates a file, so the target has to exist already. SQLite hands out a handle
  // even when the open fails: Fail asks it for the reason and the destructor closes it.
  bool Open(const std::string& path, bool read_only) {
    if (sqlite3_open_v2(path.c_str(), &db_, read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE,
                        nullptr) != SQLITE_OK)
      return Fail("cannot open " + path);
    sqlite3_busy_timeout(db_, 10000);
    return true;
  }
  // IMMEDIATE takes the write lock at the start, so no other writer can add rows between the check
  // for an empty target and the inserts. A plain BEGIN fixes the source's snapshot at its first
  // read.
  bool Begin(bool source) override { return Exec(source ? "BEGIN" : "BEGIN IMMEDIATE"); }
  bool Each(const std::string& sql, const char* kinds, const std::function<bool(const Row&)>& each) override {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return Fail(sql);
    int rc;
    bool ok = true;
    Row row(std::strlen(kinds));
    while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW) {
      for (size_t i = 0; i < row.size(); ++i) {
        // The type is asked before the value, because SQLite leaves it undefined once a read has
        // converted the column.
        row[i].null = sqlite3_column_type(st, int(i)) == SQLITE_NULL;
        row[i].number = sqlite3_column_int64(st, int(i));
        // The pointer is null for NULL and for a blob of no bytes. The length is asked after the
        // blob, as a conversion to bytes can change it.
        const void* b = sqlite3_column_blob(st, int(i));
        row[i].bytes.assign(b ? static_cast<const char*>(b) : "", size_t(sqlite3_column_bytes(st, int(i))));
      }
      ok = each(row);
    }
    // A loop ended by the callback leaves rc at SQLITE_ROW, which is no failure of the query, so
    // rc is judged only when the callback was content.
    if (ok && rc != SQLITE_DONE) ok = Fail(sql);
    sqlite3_finalize(st);
    return ok;
  }
  bool Put(const std::string& sql, const char* kinds, const Row& row) override {
    // One prepared insert is kept for each SQL text, so the rows of a table share a statement. The
    // reference lets the prepare fill the map's entry, and the reset makes the statement ready for
    // the next row's values.
    sqlite3_stmt*& st = prepared_[sql];
    if (st == nullptr && sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return Fail(sql);
    sqlite3_reset(st);
    for (size_t i = 0; i < row.size(); ++i) {
      const int at = int(i) + 1;
      if (row[i].null) sqlite3_bind_null(st, at);
      else if (kinds[i] == 'i') sqlite3_bind_int64(st, at, row[i].number);
      else if (kinds[i] == 't') sqlite3_bind_text(st, at, row[i].bytes.data(), int(row[i].bytes.size()), SQLITE_TRANSIENT);
      else sqlite3_bind_blob(st, at, row[i].bytes.data(), int(row[i].bytes.size()), SQLITE_TRANSIENT);
    }
    return sqlite3_step(st) == SQLITE_DONE || Fail(sql);
  }
  bool Exec(const std::string& sql) override {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK || Fail(sql);
  }
  bool Commit() override {
    for (auto& [sql, st] : prepared_) sqlite3_finalize(st);
    prepared_.clear();
    return Exec("COMMIT");
  }
  std::string Mark(int) const override { return "?"; }

 private:
  bool Fail(const std::string& what) {
    error = what + ": " + (db_ ? sqlite3_errmsg(db_) : "no memory");
    return false;
  }
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> prepared_;  // the inserts, by their text
};

// One libpq connection runs one command at a time, so a callback of Each must not use the same
// side. MigrateStore keeps to this by reading from one side and writing to the other.
class PgSide : public Side {
 public:
  ~PgSide() override { PQfinish(c_); }
  bool Open(const std::string& url) {
    c_ = PQconnectdb(url.c_str());
    if (PQstatus(c_) != CONNECTION_OK) return Fail("cannot open " + url);
    PQsetNoticeProcessor(c_, [](void*, const char*) {}, nullptr);
    return true;
  }
  bool Begin(bool source) override {
    // REPEATABLE READ gives all queries the snapshot of the first. Under the default level each
    // table would be read at its own moment, and a delivery could come without its content.
    return Exec(source ? "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY" : "BEGIN");
  }
  // Rows one at a time (libpq's single-row mode), in binary form.
  bool Each(const std::string& sql, const char* kinds, const std::function<bool(const Row&)>& each) override {
    // Single-row mode has to be asked for right after sending; otherwise libpq gathers the whole
    // result in memory, all chunks included.
    if (!PQsendQueryParams(c_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1) || !PQsetSingleRowMode(c_))
      return Fail(sql);
    bool ok = true;
    Row row(std::strlen(kinds));
    // Results are fetched until null even after a failure, because libpq takes no new command
    // before that. A continue still clears the result in the loop's step.
    for (PGresult* r; (r = PQgetResult(c_)) != nullptr; PQclear(r)) {
      const ExecStatusType s = PQresultStatus(r);
      // A result without rows follows the last row and marks the normal end.
      if (s == PGRES_TUPLES_OK) continue;
      if (s != PGRES_SINGLE_TUPLE) {
        if (ok) ok = Fail(sql + ": " + PQresultErrorMessage(r));
        continue;
      }
      if (!ok) continue;  // the rest of the rows are drained
      for (size_t i = 0; i < row.size(); ++i) {
        row[i].null = PQgetisnull(r, 0, int(i)) != 0;
        row[i].bytes.assign(PQgetvalue(r, 0, int(i)), size_t(PQgetlength(r, 0, int(i))));
        row[i].number = 0;
        // An int8 comes as eight bytes, highest first: 0 0 0 0 0 0 1 2 is 1 * 256 + 2 = 258. A
        // number of another width stays 0, so queries read with kind i have to yield int8.
        if (kinds[i] == 'i' && row[i].bytes.size() == 8) {
          uint64_t v = 0;
          for (unsigned char c : row[i].bytes) v = (v << 8) | c;
          row[i].number = int64_t(v);
        }
      }
      ok = each(row);
    }
    return ok;
  }
  bool Put(const std::string& sql, const char* kinds, const Row& row) override {
    std::vector<std::string> bytes(row.size());
    std::vector<const char*> values(row.size());
    std::vector<int> lengths(row.size()), formats(row.size(), 1);
    std::vector<Oid> types(row.size());
    for (size_t i = 0; i < row.size(); ++i) {
      // The type numbers of int8, text and bytea, as in store_pg.cpp. They are sent for NULLs too.
      types[i] = kinds[i] == 'i' ? 20 : kinds[i] == 't' ? 25 : 17;
      if (kinds[i] == 'i') {
        bytes[i].resize(8);
        for (int k = 0; k < 8; ++k) bytes[i][size_t(k)] = char(uint64_t(row[i].number) >> (56 - 8 * k));
      } else {
        bytes[i] = row[i].bytes;
      }
      // libpq takes a null pointer as SQL NULL. The other pointers stay good because bytes has its
      // full size before the loop.
      values[i] = row[i].null ? nullptr : bytes[i].data();
      lengths[i] = int(bytes[i].size());
    }
    PGresult* r = PQexecParams(c_, sql.c_str(), int(row.size()), types.data(), values.data(), lengths.data(),
                               formats.data(), 1);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) Fail(sql + ": " + PQresultErrorMessage(r));
    PQclear(r);
    return ok;
  }
  bool Exec(const std::string& sql) override {
    PGresult* r = PQexec(c_, sql.c_str());
    const ExecStatusType s = PQresultStatus(r);
    // Rows count as success too, since setval is run through a SELECT.
    const bool ok = s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    if (!ok) Fail(sql + ": " + PQresultErrorMessage(r));
    PQclear(r);
    return ok;
  }
  bool Commit() override { return Exec("COMMIT"); }
  std::string Mark(int n) const override { return "$" + std::to_string(n); }

 private:
  bool Fail(const std::string& what) {
    error = what;
    if (c_ && error.find(':') == std::string::npos) error += std::string(": ") + PQerrorMessage(c_);
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    return false;
  }
  PGconn* c_ = nullptr;
};

// The reason is copied out before the failed Side is destroyed. The source flag matters only to
// SQLite here; PostgreSQL is made read-only by Begin.
std::unique_ptr<Side> OpenSide(const std::string& name, bool source, std::string& error) {
  if (IsPostgresUrl(name)) {
    auto pg = std::make_unique<PgSide>();
    if (!pg->Open(name)) {
      error = pg->error;
      return nullptr;
    }
    return pg;
  }
  auto lite = std::make_unique<SqliteSide>();
  if (!lite->Open(name, source)) {
    error = lite->error;
    return nullptr;
  }
  return lite;
}

}  // namespace

bool MigrateStore(const std::string& from, const std::string& to, MigrateCounts& counts,
                  std::string& error) {
  counts = {};
  const bool from_pg = IsPostgresUrl(from), to_pg = IsPostgresUrl(to);
  if (from_pg == to_pg) {
    error = "migrate copies between a SQLite file and a postgresql:// store";
    return false;
  }
  {
    // Both are checked to be stores, and the target is made (its schema)
    // when missing, by the store's own opening.
    Store check;
    if (check.Open(from, kOpenExisting) != kStoreOk) {
      error = check.last_error();
      return false;
    }
    check.Close();
    if (check.Open(to, kOpenCreate) != kStoreOk) {
      error = check.last_error();
      return false;
    }
  }
  std::unique_ptr<Side> source = OpenSide(from, true, error);
  if (!source) return false;
  std::unique_ptr<Side> target = OpenSide(to, false, error);
  if (!target) return false;
  if (!source->Begin(true)) return error = source->error, false;
  if (!target->Begin(false)) return error = target->error, false;
  if (target->Number("SELECT (SELECT count(*) FROM accounts) + (SELECT count(*) FROM contents)") != 0) {
    error = "the store " + to + " holds accounts or messages already: migrate copies into an empty store";
    return false;
  }
  // The store's secret and name (message ids are made from it).
  bool ok = source->Each("SELECT key, value FROM meta WHERE key IN ('secret', 'instance')", "tb",
                         [&](const Row& r) {
                           // A new PostgreSQL target already has a secret and a name of its own
                           // from Schema, so these rows must overwrite and not just insert.
                           return target->Put(to_pg ? "INSERT INTO meta(key, value) VALUES ($1, $2)"
                                                      " ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value"
                                                    : "INSERT OR REPLACE INTO meta(key, value) VALUES (?, ?)",
                                              "tb", r);
                         });
  for (const Table& t : kTables) {
    if (!ok) break;
    std::string marks;
    const int n = int(std::strlen(t.kinds));
    for (int i = 1; i <= n; ++i) marks += (i > 1 ? ", " : "") + target->Mark(i);
    // For parts this gives "INSERT INTO parts(id, content_id, seq, name, digest) VALUES ($1, $2,
    // $3, $4, $5)" in PostgreSQL; SQLite gets ? marks and an extra data column set to x''.
    // Contents in PostgreSQL get the time of the migration as created, from which DropUnfinished
    // measures their age.
    std::string insert = std::string("INSERT INTO ") + t.name + "(" + t.columns;
    // What one store keeps and the other does not.
    if (!to_pg && std::string(t.name) == "parts") insert += ", data) VALUES (" + marks + ", x'')";
    else if (to_pg && std::string(t.name) == "contents")
      insert += ", created) VALUES (" + marks + ", " + std::to_string(int64_t(std::time(nullptr))) + ")";
    else insert += ") VALUES (" + marks + ")";
    const std::string order = std::string(t.name) == "upload_keys" ? "account_id, key" : "id";
    ok = source->Each(std::string("SELECT ") + t.columns + " FROM " + t.name + " ORDER BY " + order, t.kinds,
                      [&](const Row& r) {
                        // Rows are counted before they are put, so counts is meaningful only when
                        // MigrateStore returns true.
                        if (std::string(t.name) == "accounts") ++counts.accounts;
                        if (std::string(t.name) == "deliveries") ++counts.messages;
                        if (std::string(t.name) == "chunks") ++counts.chunks;
                        return target->Put(insert, t.kinds, r);
                      });
  }
  // The numbers still to be given follow the highest given before.
  if (ok && to_pg) {
    // Rows inserted with their own ids do not move a sequence, so each is set here. last_handle
    // covers handles whose deliveries are gone: with last_handle 90 and a highest delivery of 75,
    // the next handle is 91.
    const int64_t handle = std::max(source->Number("SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'last_handle'"),
                                    source->Number("SELECT IFNULL(max(id), 0) FROM deliveries"));
    // sqlite_sequence remembers deleted contents as well. Message ids are built from the content
    // id, so starting after the highest row present could give an old message id to a new message.
    const int64_t content = std::max(source->Number("SELECT seq FROM sqlite_sequence WHERE name = 'contents'"),
                                     source->Number("SELECT IFNULL(max(id), 0) FROM contents"));
    // With true, v counts as given: 41 leads to 42. These sequences cannot be set to 0, so an
    // empty table becomes setval(..., 1, false), after which the first number is 1.
    auto set = [&](const std::string& sequence, int64_t v) {
      return target->Exec("SELECT setval(" + sequence + ", " + std::to_string(std::max<int64_t>(v, 1)) + ", " +
                          (v > 0 ? "true" : "false") + ")");
    };
    ok = set("'handles'", handle) && set("pg_get_serial_sequence('contents', 'id')", content);
    for (const char* t : {"accounts", "parts", "chunks"}) {
      if (!ok) break;
      ok = set(std::string("pg_get_serial_sequence('") + t + "', 'id')",
               source->Number(std::string("SELECT IFNULL(max(id), 0) FROM ") + t));
    }
  } else if (ok) {
    auto last = [&](const char* sequence) {
      // An unused sequence shows last_value 1 with is_called false, although 1 is still to be
      // given; one less makes it 0. A sequence used up to 41 gives 41.
      return source->Number(std::string("SELECT CASE WHEN is_called THEN last_value ELSE last_value - 1 END FROM ") +
                            sequence);
    };
    const int64_t handle = std::max(last("handles"), source->Number("SELECT COALESCE(max(id), 0) FROM deliveries"));
    const int64_t content = std::max(last("contents_id_seq"), source->Number("SELECT COALESCE(max(id), 0) FROM contents"));
    // sqlite_sequence has no unique key for a REPLACE to go by, and the copied contents may have
    // made a row already, so that row is deleted and inserted anew.
    ok = target->Exec("INSERT OR REPLACE INTO meta(key, value) VALUES ('last_handle', '" + std::to_string(handle) + "')") &&
         target->Exec("DELETE FROM sqlite_sequence WHERE name = 'contents'") &&
         target->Exec("INSERT INTO sqlite_sequence(name, seq) VALUES ('contents', " + std::to_string(content) + ")");
  }
  if (!ok) {
    // When the target's Put fails, the source's Each returns false without an error of its own,
    // and the target's reason is the one to show.
    error = !source->error.empty() ? source->error : target->error;
    return false;
  }
  if (!target->Commit()) {
    error = target->error;
    return false;
  }
  return true;
}

}  // namespace service
