// Damage done to a stored message behind the store's back, in its tables
// (a SQLite file through the sqlite3 API, or a PostgreSQL database through
// libpq), as bit rot, a lost page or an older store would leave it.  The
// damage touches the last chunk of one part of a content.
#pragma once

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "service/store.h"

namespace damage_test {

enum Damage {
  kFlipByte,           // one bit of the chunk's middle byte turned
  kCutLastByte,        // the chunk one byte shorter
  kDropChunk,          // the chunk gone
  kDropFirstChunk,     // the part's first chunk gone (a gap before the others)
  kForgetDigest,       // the part keeps no digest (stored before digests)
  kDropDigestColumns,  // the whole store as it was before digests (no ids needed)
};

inline std::string DamageSqlite(const std::string& path, int64_t content, int64_t seq, Damage d) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return "cannot open " + path;
  sqlite3_busy_timeout(db, 10000);
  std::string error;
  auto exec = [&](const std::string& sql) {
    if (error.empty() && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      error = sql + ": " + sqlite3_errmsg(db);
  };
  const std::string part = "(SELECT id FROM parts WHERE content_id = " + std::to_string(content) +
                           " AND seq = " + std::to_string(seq) + ")";
  const std::string chunk = std::string("(SELECT id FROM chunks WHERE part_id = ") + part + " ORDER BY start " +
                            (d == kDropFirstChunk ? "" : "DESC ") + "LIMIT 1)";
  if (d == kFlipByte) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, ("SELECT " + chunk).c_str(), -1, &st, nullptr);
    const int64_t rowid = st != nullptr && sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
    sqlite3_finalize(st);
    sqlite3_blob* blob = nullptr;
    if (rowid == 0 || sqlite3_blob_open(db, "main", "chunks", "data", rowid, 1, &blob) != SQLITE_OK) {
      error = "no chunk to damage";
    } else {
      const int at = sqlite3_blob_bytes(blob) / 2;
      unsigned char byte = 0;
      if (sqlite3_blob_read(blob, &byte, 1, at) != SQLITE_OK) error = "blob read";
      byte ^= 0x01;
      if (error.empty() && sqlite3_blob_write(blob, &byte, 1, at) != SQLITE_OK) error = "blob write";
    }
    sqlite3_blob_close(blob);
  } else if (d != kDropDigestColumns) {
    exec(d == kCutLastByte ? "UPDATE chunks SET data = substr(data, 1, length(data) - 1) WHERE id = " + chunk
         : d == kDropChunk || d == kDropFirstChunk ? "DELETE FROM chunks WHERE id = " + chunk
                           : "UPDATE parts SET digest = NULL WHERE id = " + part);
    if (error.empty() && sqlite3_changes(db) != 1) error = "nothing damaged";
  } else {
    exec("ALTER TABLE parts DROP COLUMN digest");
    exec("ALTER TABLE deliveries DROP COLUMN held");
    exec("ALTER TABLE deliveries DROP COLUMN held_at");
  }
  sqlite3_close(db);
  return error;
}

inline std::string DamagePostgres(const std::string& url, int64_t content, int64_t seq, Damage d) {
  PGconn* c = PQconnectdb(url.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    PQfinish(c);
    return "cannot connect to " + url;
  }
  const std::string part = "(SELECT id FROM parts WHERE content_id = " + std::to_string(content) +
                           " AND seq = " + std::to_string(seq) + ")";
  const std::string chunk = std::string("(SELECT id FROM chunks WHERE part_id = ") + part + " ORDER BY start " +
                            (d == kDropFirstChunk ? "" : "DESC ") + "LIMIT 1)";
  std::string sql;
  switch (d) {
    case kFlipByte:
      sql = "UPDATE chunks SET data = set_byte(data, length(data) / 2, get_byte(data, length(data) / 2) # 1)"
            " WHERE id = " + chunk;
      break;
    case kCutLastByte:
      sql = "UPDATE chunks SET data = substring(data from 1 for length(data) - 1) WHERE id = " + chunk;
      break;
    case kDropChunk:
    case kDropFirstChunk:
      sql = "DELETE FROM chunks WHERE id = " + chunk;
      break;
    case kForgetDigest:
      sql = "UPDATE parts SET digest = NULL WHERE id = " + part;
      break;
    case kDropDigestColumns:
      sql = "ALTER TABLE parts DROP COLUMN digest; ALTER TABLE deliveries DROP COLUMN held;"
            " ALTER TABLE deliveries DROP COLUMN held_at";
      break;
  }
  PGresult* r = PQexec(c, sql.c_str());
  std::string error;
  if (PQresultStatus(r) != PGRES_COMMAND_OK) error = sql + ": " + PQresultErrorMessage(r);
  else if (d != kDropDigestColumns && std::string(PQcmdTuples(r)) != "1") error = "nothing damaged: " + sql;
  PQclear(r);
  PQfinish(c);
  return error;
}

// Damages part seq of content in the store named path (a file or a URL);
// "" when done, else what failed.
inline std::string Apply(const std::string& path, int64_t content, int64_t seq, Damage d) {
  return service::IsPostgresUrl(path) ? DamagePostgres(path, content, seq, d)
                                      : DamageSqlite(path, content, seq, d);
}

}  // namespace damage_test
