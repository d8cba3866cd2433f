// Stored parts: read chunk by chunk in order, two parts in turn, a part read
// again from its start, across the store's chunks, and a part whose content
// went away between two reads (the bytes must be the stored ones whatever
// order the reads come in); stored without holding the write lock through
// the copy, in about their own size on disk, and not at all when cut.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>
#include <string>
#include <thread>

#include "service/store.h"

namespace {

class StoreRead : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pnmci-store-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(store_.Open(dir_ + "/store.db"), service::kStoreOk) << store_.last_error();
    service::Account a;
    a.name = "JDOE";
    a.full_name = "Jane Doe";
    a.mci_id = "100-0001";
    ASSERT_EQ(store_.AddAccount(a, "secret"), service::kStoreOk) << store_.last_error();
    account_ = a.id;
    text_ = Pattern(2 * service::kChunkBytes + 300 * 1024 + 17, 7);
    file_ = Pattern(200 * 1024 + 5, 13);
    service::PartSource text{Temp(text_), int64_t(text_.size()), ""};
    std::vector<service::PartSource> files{{Temp(file_), int64_t(file_.size()), "A.BIN"}};
    std::string msg_id;
    ASSERT_EQ(store_.Deliver(text, files, {{account_, "To: JDOE\r\n"}}, 1, {}, msg_id), service::kStoreOk)
        << store_.last_error();
    std::fclose(text.file);
    std::fclose(files[0].file);
    ASSERT_EQ(store_.LeaseNext(account_, 1, delivery_), service::kStoreOk);
  }
  void TearDown() override {
    store_.Close();
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)std::system(cmd.c_str());
  }

  static std::string Pattern(std::size_t n, int step) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char((i * step) >> 3);
    return s;
  }
  static FILE* Temp(const std::string& bytes) {
    FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
  }
  // Reads [offset, offset + n) of part seq.
  std::string Read(int64_t seq, int64_t offset, int n) {
    std::string out(std::size_t(n), '\0');
    EXPECT_EQ(store_.ReadPart(delivery_.content_id, seq, offset, out.data(), n), service::kStoreOk);
    return out;
  }

  // Rows of a table, read through a connection of its own.
  int64_t Rows(const char* table) {
    sqlite3* db = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2((dir_ + "/store.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      const std::string sql = std::string("SELECT count(*) FROM ") + table;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
  }
  int64_t FileSize(const std::string& name) {
    struct stat st {};
    return ::stat((dir_ + "/" + name).c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
  }

  std::string dir_;
  service::Store store_;
  int64_t account_ = 0;
  service::Delivery delivery_;
  std::string text_, file_;
};

TEST_F(StoreRead, PartsReadInAnyOrderGiveTheStoredBytes) {
  constexpr int kChunk = 64 * 1024;
  // The text chunk by chunk, the file in between, the text again from 0.
  std::string text, file;
  for (int64_t at = 0; at < int64_t(text_.size()); at += kChunk) {
    const int n = int(std::min<int64_t>(kChunk, int64_t(text_.size()) - at));
    text += Read(0, at, n);
    if (at == kChunk) file = Read(1, 0, 1000);
  }
  EXPECT_EQ(text, text_);
  EXPECT_EQ(file, file_.substr(0, 1000));
  EXPECT_EQ(Read(0, 5, 10), text_.substr(5, 10));
  EXPECT_EQ(Read(1, int64_t(file_.size()) - 5, 5), file_.substr(file_.size() - 5));
  EXPECT_EQ(Read(1, 1000, 4000), file_.substr(1000, 4000));
  // A read across the boundary of two chunks, then backwards.
  const int64_t edge = service::kChunkBytes;
  EXPECT_EQ(Read(0, edge - 100, 300), text_.substr(size_t(edge - 100), 300));
  EXPECT_EQ(Read(0, 10, 20), text_.substr(10, 20));
  char past[8];
  EXPECT_EQ(store_.ReadPart(delivery_.content_id, 1, int64_t(file_.size()) - 4, past, 8),
            service::kStoreError);
  EXPECT_EQ(delivery_.text_size, int64_t(text_.size()));
  ASSERT_EQ(delivery_.files.size(), 1u);
  EXPECT_EQ(delivery_.files[0].size, int64_t(file_.size()));

  // Acknowledged (the content goes with its last delivery) between two
  // reads of one part: the next read finds nothing rather than old bytes.
  ASSERT_EQ(store_.Acknowledge(account_, 1, delivery_.id), service::kStoreOk);
  char buf[16];
  EXPECT_EQ(store_.ReadPart(delivery_.content_id, 1, 5000, buf, sizeof buf), service::kStoreNotFound);
}

// A FILE whose reads first run a hook: the store reads the spool through it
// while it copies the part in.
struct HookedFile {
  std::string bytes;
  size_t at = 0;
  std::function<void()> hook;
};
ssize_t HookedRead(void* cookie, char* buf, size_t size) {
  auto* f = static_cast<HookedFile*>(cookie);
  if (f->hook) f->hook();
  const size_t n = std::min(size, f->bytes.size() - f->at);
  std::memcpy(buf, f->bytes.data() + f->at, n);
  f->at += n;
  return ssize_t(n);
}
int HookedSeek(void* cookie, off64_t* pos, int whence) {
  auto* f = static_cast<HookedFile*>(cookie);
  if (whence != SEEK_SET) return -1;
  f->at = size_t(*pos);
  return 0;
}

TEST_F(StoreRead, ABigUploadLetsOthersWriteAndTakesAboutItsSize) {
  // While the part is copied in, another call's write goes through at once
  // (it would wait for the whole copy while the write lock was held).
  HookedFile big{Pattern(size_t(16 * service::kChunkBytes), 3), 0, nullptr};
  int others = 0;
  service::Store other;
  ASSERT_EQ(other.Open(dir_ + "/store.db"), service::kStoreOk);
  big.hook = [&] {
    service::Account a;
    a.name = "OTHER" + std::to_string(others);
    a.full_name = "Other";
    a.mci_id = "200-" + std::to_string(others);
    if (others < 3 && other.AddAccount(a, "pw") == service::kStoreOk) ++others;
  };
  cookie_io_functions_t io{HookedRead, nullptr, HookedSeek, nullptr};
  FILE* f = fopencookie(&big, "r", io);
  ASSERT_NE(f, nullptr);
  std::setvbuf(f, nullptr, _IONBF, 0);
  const int64_t before = FileSize("store.db") + FileSize("store.db-wal");
  std::string msg_id;
  ASSERT_EQ(store_.Deliver({f, int64_t(big.bytes.size()), ""}, {}, {{account_, "To: JDOE\r\n"}}, 2,
                           {}, msg_id),
            service::kStoreOk)
      << store_.last_error();
  std::fclose(f);
  EXPECT_EQ(others, 3);
  // The store grows by about what it holds, not twice that.
  const int64_t grown = FileSize("store.db") + FileSize("store.db-wal") - before;
  EXPECT_LT(grown, int64_t(big.bytes.size()) * 3 / 2) << grown;
}

TEST_F(StoreRead, ACutUploadStoresNothingAndACrashedOneGoesAtTheNextStart) {
  // The spool holds less than announced: nothing of the message stays, and
  // nothing is delivered.
  const int64_t contents = Rows("contents"), parts = Rows("parts"), chunks = Rows("chunks");
  FILE* f = Temp(Pattern(size_t(service::kChunkBytes) + 10, 5));
  std::string msg_id;
  EXPECT_EQ(store_.Deliver({f, 3 * service::kChunkBytes, ""}, {}, {{account_, "To: JDOE\r\n"}}, 2,
                           {}, msg_id),
            service::kStoreError);
  std::fclose(f);
  EXPECT_EQ(Rows("contents"), contents);
  EXPECT_EQ(Rows("parts"), parts);
  EXPECT_EQ(Rows("chunks"), chunks);
  int64_t waiting = -1;
  ASSERT_EQ(store_.CountWaiting(account_, waiting), service::kStoreOk);
  EXPECT_EQ(waiting, 1);  // the message of the fixture only

  // What a crash in the middle of the copy leaves (a content, its part and a
  // chunk, no delivery) goes at the next start; delivered mail stays.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ + "/store.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA foreign_keys=ON;"
                         "INSERT INTO contents(id, msg_id, refs) VALUES (900, '', 0);"
                         "INSERT INTO parts(id, content_id, seq, name, data) VALUES (900, 900, 0, '', x'');"
                         "INSERT INTO chunks(part_id, start, data) VALUES (900, 0, x'0102');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(Rows("chunks"), chunks + 1);
  ASSERT_EQ(store_.DropUnfinished(), service::kStoreOk);
  EXPECT_EQ(Rows("contents"), contents);
  EXPECT_EQ(Rows("parts"), parts);
  EXPECT_EQ(Rows("chunks"), chunks);
  EXPECT_EQ(Read(0, 0, 100), text_.substr(0, 100));
}

}  // namespace

namespace {

// What Open takes for a store: only a file that holds one.  An empty file,
// another database or no database at all is refused and left as it is; a
// store is made whole or not at all, with no file of its own left behind.
TEST(StoreFile, OnlyAStoreIsOpenedAndANewOneIsMadeWhole) {
  char tmpl[] = "/tmp/pnmci-storefile-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  auto put = [](const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  put(dir + "/empty.db", "");
  put(dir + "/text.db", "not a database at all\n");
  {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir + "/other.db").c_str(), &other), SQLITE_OK);
    sqlite3_exec(other, "CREATE TABLE t(x); INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  }
  const struct {
    const char* file;
    const char* said;
  } refused[] = {{"empty.db", "(an empty file)"}, {"text.db", "not a mail store: "}, {"other.db", "not a mail store: "}};
  for (const auto& r : refused) {
    for (service::OpenMode mode : {service::kOpenCreate, service::kOpenExisting, service::kOpenReadOnly}) {
      struct stat before {}, after {};
      stat((dir + "/" + r.file).c_str(), &before);
      service::Store store;
      EXPECT_EQ(store.Open(dir + "/" + r.file, mode), service::kStoreError) << r.file;
      EXPECT_NE(store.last_error().find(r.said), std::string::npos) << store.last_error();
      EXPECT_NE(store.last_error().find(dir + "/" + r.file), std::string::npos) << "the file is named";
      stat((dir + "/" + r.file).c_str(), &after);
      EXPECT_EQ(after.st_size, before.st_size) << r.file << " is left as it was";
    }
  }
  service::Store made;
  ASSERT_EQ(made.Open(dir + "/new.db"), service::kStoreOk) << made.last_error();
  std::vector<std::string> problems;
  EXPECT_EQ(made.QuickCheck(problems), service::kStoreOk);
  made.Close();
  struct stat st {};
  ASSERT_EQ(stat((dir + "/new.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << entry.path();
  service::Store again;
  EXPECT_EQ(again.Open(dir + "/new.db", service::kOpenReadOnly), service::kStoreOk) << again.last_error();
  std::filesystem::remove_all(dir);
}

// A store whose pages were damaged on disk fails the quick check.
TEST(StoreFile, ADamagedStoreFailsTheCheck) {
  char tmpl[] = "/tmp/pnmci-storefile-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/store.db";
  {
    service::Store store;
    ASSERT_EQ(store.Open(path), service::kStoreOk);
  }
  {
    // Pages of data behind the store's own, and the log folded into the file.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db,
                 "CREATE TABLE filler(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                 "FROM n WHERE i < 200) INSERT INTO filler SELECT randomblob(900) FROM n; "
                 "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  ASSERT_GT(st.st_size, 4 * 4096);
  {
    // The header of the file's last page, one of the filler's, is overwritten.
    FILE* f = std::fopen(path.c_str(), "r+b");
    std::fseek(f, long(st.st_size - 4096), SEEK_SET);
    std::fwrite("\x0d\xff\xff\xff\xff\xff\xff\xff", 1, 8, f);
    std::fclose(f);
  }
  service::Store store;
  ASSERT_EQ(store.Open(path, service::kOpenReadOnly), service::kStoreOk) << store.last_error();
  std::vector<std::string> problems;
  EXPECT_NE(store.QuickCheck(problems), service::kStoreOk);
  EXPECT_FALSE(problems.empty());
  std::filesystem::remove_all(tmpl);
}

}  // namespace

namespace {

// A fetch from an empty mailbox takes no write lock: with another
// connection holding it, the answer is "nothing waits" at once, not an
// error after the busy wait.
TEST(StoreFile, AnEmptyMailboxIsFetchedWithoutTheWriteLock) {
  char tmpl[] = "/tmp/pnmci-storefile-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/store.db";
  service::Store store;
  ASSERT_EQ(store.Open(path), service::kStoreOk) << store.last_error();
  service::Account a;
  a.name = "JDOE";
  a.mci_id = "100-0001";
  ASSERT_EQ(store.AddAccount(a, "pw"), service::kStoreOk) << store.last_error();
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  service::Delivery d;
  EXPECT_EQ(store.LeaseNext(a.id, 1, d), service::kStoreNotFound) << store.last_error();
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  store.Close();
  std::filesystem::remove_all(tmpl);
}

}  // namespace

namespace {

// A backup made while the service writes is a whole store of one moment:
// it passes the check, and every message in it is whole.
TEST(StoreFile, ABackupWhileWritingIsAWholeStoreOfOneMoment) {
  char tmpl[] = "/tmp/pnmci-storefile-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/store.db", copy = std::string(tmpl) + "/copy.db";
  service::Store store;
  ASSERT_EQ(store.Open(path), service::kStoreOk) << store.last_error();
  service::Account a;
  a.name = "JDOE";
  ASSERT_EQ(store.AddAccount(a, "pw"), service::kStoreOk);
  const std::string text(300000, 'x');
  std::atomic<bool> stop{false};
  std::atomic<int> stored{0};
  std::thread writer([&] {
    service::Store call;
    if (call.Attach(store) != service::kStoreOk) return;
    while (!stop) {
      FILE* f = std::tmpfile();
      std::fwrite(text.data(), 1, text.size(), f);
      std::string id;
      if (call.Deliver({f, int64_t(text.size()), ""}, {}, {{a.id, "To: JDOE\r\n"}}, 1, {}, id) ==
          service::kStoreOk)
        ++stored;
      std::fclose(f);
    }
  });
  while (stored < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  service::Store reader;
  ASSERT_EQ(reader.Open(path, service::kOpenReadOnly), service::kStoreOk);
  ASSERT_EQ(reader.Backup(copy), service::kStoreOk) << reader.last_error();
  stop = true;
  writer.join();
  struct stat st {};
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  service::Store backup;
  ASSERT_EQ(backup.Open(copy, service::kOpenReadOnly), service::kStoreOk) << backup.last_error();
  std::vector<std::string> problems;
  EXPECT_EQ(backup.QuickCheck(problems), service::kStoreOk);
  std::vector<service::Delivery> list;
  ASSERT_EQ(backup.ListMailbox(a.id, list), service::kStoreOk);
  EXPECT_GE(list.size(), 5u);
  EXPECT_LT(list.size(), size_t(stored.load()) + 1);
  std::string got(text.size(), '\0');
  for (const service::Delivery& d : list) {
    ASSERT_EQ(d.text_size, int64_t(text.size()));
    ASSERT_EQ(backup.ReadPart(d.content_id, 0, 0, got.data(), int(got.size())), service::kStoreOk);
    EXPECT_EQ(got, text);
  }
  backup.Close();
  reader.Close();
  store.Close();
  std::filesystem::remove_all(tmpl);
}

}  // namespace
