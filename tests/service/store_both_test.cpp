// The store's answers on both of its kinds, SQLite and PostgreSQL (a
// scratch cluster; skipped with a message where PostgreSQL is missing): a
// message's life from upload to acknowledgement, a repeated upload key, the
// quota under uploads at once, calls attached at once; and what a shared
// store adds: a node's start frees its own leases and expired ones, never
// another node's, and an upload still being stored elsewhere is not taken
// for a cut one; a store copied into the other kind and back is the same
// store.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "damage_store.h"
#include "pg_cluster.h"
#include "service/content_check.h"
#include "service/store.h"
#include "service/store_migrate.h"

namespace {

std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + size_t(seed) * 7) % 251);
  return s;
}

FILE* Temp(const std::string& bytes) {
  FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fflush(f);
  return f;
}

class StoreBoth : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "postgresql") {
      std::string why;
      if (!cluster_.Start(why)) GTEST_SKIP() << why;
      path_ = cluster_.NewDatabase("store");
    } else {
      char tmpl[] = "/tmp/pnmci-both-XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir_ = tmpl;
      path_ = dir_ + "/store.db";
    }
    store_.SetNodeName("node-a");
    ASSERT_EQ(store_.Open(path_), service::kStoreOk) << store_.last_error();
    for (const char* name : {"ACME", "BETA"}) {
      service::Account a;
      a.name = name;
      a.rems = std::string(name) + "GW";
      ASSERT_EQ(store_.AddAccount(a, "pw"), service::kStoreOk) << store_.last_error();
      ids_.push_back(a.id);
    }
  }
  void TearDown() override {
    store_.Close();
    cluster_.Stop();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  bool Postgres() const { return std::string(GetParam()) == "postgresql"; }

  // Stores text (and files) from ACME for BETA.
  service::StoreStatus Upload(service::Store& s, const std::string& text, const std::string& key,
                              std::string& msg_id, const std::vector<std::string>& files = {},
                              int64_t quota = 0) {
    FILE* t = Temp(text);
    std::vector<FILE*> open;
    std::vector<service::PartSource> parts;
    for (size_t i = 0; i < files.size(); ++i) {
      open.push_back(Temp(files[i]));
      parts.push_back({open.back(), int64_t(files[i].size()), "F" + std::to_string(i)});
    }
    const service::StoreStatus st =
        s.Deliver({t, int64_t(text.size()), ""}, parts, {{ids_[1], "To: B\r\nId: " + std::string(service::kMsgIdMarker) + "\r\n"}},
                  1000, {ids_[0], key, 1000}, msg_id, ids_[0], quota);
    std::fclose(t);
    for (FILE* f : open) std::fclose(f);
    return st;
  }
  std::string ReadAll(service::Store& s, int64_t content, int64_t seq, int64_t size) {
    std::string out(size_t(size), '\0');
    // In pieces that cross the chunks' edges.
    for (int64_t at = 0; at < size;) {
      const int n = int(std::min<int64_t>(size - at, 300000));
      if (s.ReadPart(content, seq, at, out.data() + at, n) != service::kStoreOk) return "<" + s.last_error() + ">";
      at += n;
    }
    return out;
  }
  int64_t Waiting(int64_t account) {
    int64_t n = -1;
    EXPECT_EQ(store_.CountWaiting(account, n), service::kStoreOk);
    return n;
  }

  pg_test::Cluster cluster_;
  std::string dir_, path_;
  service::Store store_;
  std::vector<int64_t> ids_;
};

TEST_P(StoreBoth, AMessageLivesFromUploadToAcknowledgement) {
  service::Account taken;
  taken.name = "acme";  // names are told apart without regard to case
  EXPECT_EQ(store_.AddAccount(taken, "x"), service::kStoreExists);
  service::Account found;
  ASSERT_EQ(store_.FindRems("betagw", found), service::kStoreOk);
  EXPECT_EQ(found.id, ids_[1]);

  const std::string text = Pattern(5000, 1), big = Pattern(size_t(2.5 * service::kChunkBytes), 2);
  std::string first, again, second;
  ASSERT_EQ(Upload(store_, text, "K1", first, {big}), service::kStoreOk) << store_.last_error();
  ASSERT_EQ(Upload(store_, "other", "K1", again), service::kStoreOk);
  EXPECT_EQ(again, first) << "a repeated key gets the first upload's id";
  ASSERT_EQ(Upload(store_, "small", "K2", second), service::kStoreOk);
  EXPECT_NE(second, first);
  EXPECT_EQ(Waiting(ids_[1]), 2);

  service::Store call, other;
  ASSERT_EQ(call.Attach(store_), service::kStoreOk);
  ASSERT_EQ(other.Attach(store_), service::kStoreOk);
  service::Delivery d, e, none;
  ASSERT_EQ(call.LeaseNext(ids_[1], 1, d), service::kStoreOk) << call.last_error();
  EXPECT_EQ(d.msg_id, first);
  EXPECT_NE(d.header.find("Id: " + first), std::string::npos) << d.header;
  ASSERT_EQ(d.files.size(), 1u);
  EXPECT_EQ(d.text_size, int64_t(text.size()));
  EXPECT_EQ(ReadAll(call, d.content_id, 0, d.text_size), text);
  EXPECT_EQ(ReadAll(call, d.content_id, 1, d.files[0].size), big);
  ASSERT_EQ(other.LeaseNext(ids_[1], 2, e), service::kStoreOk);
  EXPECT_EQ(e.msg_id, second) << "a leased message is not offered to another call";
  EXPECT_EQ(other.LeaseNext(ids_[1], 2, none), service::kStoreNotFound);

  std::vector<bool> found_handles;
  const std::vector<int64_t> handles{d.id, e.id, 999999, d.id};
  ASSERT_EQ(call.AcknowledgeAll(ids_[1], 1, handles, found_handles), service::kStoreOk);
  EXPECT_EQ(found_handles, (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(Waiting(ids_[1]), 1);
  ASSERT_EQ(other.ReleaseLeases(2), service::kStoreOk);
  service::Delivery f;
  ASSERT_EQ(call.LeaseNext(ids_[1], 1, f), service::kStoreOk);
  EXPECT_EQ(f.id, e.id);
  ASSERT_EQ(call.Acknowledge(ids_[1], 1, f.id), service::kStoreOk);
  EXPECT_EQ(Waiting(ids_[1]), 0);
  // A handle is never given twice.
  std::string third;
  ASSERT_EQ(Upload(store_, "later", "K3", third), service::kStoreOk);
  service::Delivery g;
  ASSERT_EQ(call.LeaseNext(ids_[1], 1, g), service::kStoreOk);
  EXPECT_GT(g.id, f.id);
  int64_t bytes = -1;
  ASSERT_EQ(store_.WaitingBytesFrom(ids_[0], bytes), service::kStoreOk);
  EXPECT_EQ(bytes, 5);
}

// Uploads at once from calls on threads of their own: the quota holds
// (exactly three of six 1 MB uploads against 3 MB) and nothing else fails.
TEST_P(StoreBoth, UploadsAtOnceNeverPassTheQuota) {
  constexpr int kCalls = 6;
  std::atomic<int> accepted{0}, refused{0}, failed{0};
  std::vector<std::thread> calls;
  for (int c = 0; c < kCalls; ++c) {
    calls.emplace_back([&, c] {
      service::Store s;
      if (s.Attach(store_) != service::kStoreOk) {
        ++failed;
        return;
      }
      std::string id;
      switch (Upload(s, Pattern(1 << 20, c), "Q" + std::to_string(c), id, {}, 3 << 20)) {
        case service::kStoreOk: ++accepted; break;
        case service::kStoreOverQuota: ++refused; break;
        default: ++failed;
      }
    });
  }
  for (std::thread& t : calls) t.join();
  EXPECT_EQ(accepted.load(), 3);
  EXPECT_EQ(refused.load(), 3);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(Waiting(ids_[1]), 3);
}

// Calls attached at once upload with keys of their own and repeat one:
// every message stored once.
TEST_P(StoreBoth, CallsAtOnceStoreEachKeyOnce) {
  constexpr int kCalls = 12, kEach = 10;
  std::atomic<int> failed{0};
  std::vector<std::thread> calls;
  for (int c = 0; c < kCalls; ++c) {
    calls.emplace_back([&, c] {
      service::Store s;
      if (s.Attach(store_) != service::kStoreOk) {
        ++failed;
        return;
      }
      for (int n = 0; n < kEach; ++n) {
        std::string id;
        // Every key is sent by two calls.
        if (Upload(s, "m", "S" + std::to_string((c / 2) * kEach + n), id) != service::kStoreOk) ++failed;
      }
    });
  }
  for (std::thread& t : calls) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(Waiting(ids_[1]), kCalls / 2 * kEach);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StoreBoth, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

// A node's start frees the leases it held before (its name) and expired
// ones, never those of another node; and it leaves alone an upload another
// node is still storing (a content without deliveries, not yet old).
TEST(SharedStore, ANodeFreesOnlyItsOwnAndExpiredLeases) {
  pg_test::Cluster cluster;
  std::string why;
  if (!cluster.Start(why)) GTEST_SKIP() << why;
  const std::string url = cluster.NewDatabase("shared");
  service::Store a, b;
  a.SetNodeName("node-a");
  b.SetNodeName("node-b");
  ASSERT_EQ(a.Open(url), service::kStoreOk) << a.last_error();
  ASSERT_EQ(b.Open(url), service::kStoreOk) << b.last_error();
  service::Account acct;
  acct.name = "BETA";
  ASSERT_EQ(a.AddAccount(acct, "pw"), service::kStoreOk);
  for (const char* key : {"1", "2", "3"}) {
    FILE* t = Temp("text");
    std::string id;
    ASSERT_EQ(a.Deliver({t, 4, ""}, {}, {{acct.id, "To: B\r\n"}}, 1, {acct.id, key, 1}, id),
              service::kStoreOk);
    std::fclose(t);
  }
  service::Delivery held_by_a, held_by_b, expired;
  ASSERT_EQ(a.LeaseNext(acct.id, 11, held_by_a), service::kStoreOk);
  ASSERT_EQ(b.LeaseNext(acct.id, 22, held_by_b), service::kStoreOk);
  ASSERT_EQ(b.LeaseNext(acct.id, 23, expired), service::kStoreOk);
  // A half-stored upload of another node (a content without deliveries,
  // made now) and one a crash left long ago.
  PGconn* c = PQconnectdb(url.c_str());
  ASSERT_EQ(PQstatus(c), CONNECTION_OK);
  const std::string set_up =
      "UPDATE deliveries SET lease_until = 1 WHERE id = " + std::to_string(expired.id) + ";"
      "INSERT INTO contents(msg_id, refs, bytes, created) VALUES ('', 0, 0, extract(epoch from now())::int8);"
      "INSERT INTO contents(msg_id, refs, bytes, created) VALUES ('', 0, 0, 1);";
  PQclear(PQexec(c, set_up.c_str()));
  // node-a starts again: its lease and the expired one are free, node-b's is not.
  service::Store restarted;
  restarted.SetNodeName("node-a");
  ASSERT_EQ(restarted.Open(url), service::kStoreOk);
  ASSERT_EQ(restarted.ReleaseAllLeases(), service::kStoreOk);
  ASSERT_EQ(restarted.DropUnfinished(), service::kStoreOk);
  std::vector<int64_t> offered;
  for (service::Delivery d; restarted.LeaseNext(acct.id, 33, d) == service::kStoreOk;) offered.push_back(d.id);
  EXPECT_EQ(offered, (std::vector<int64_t>{held_by_a.id, expired.id}));
  PGresult* r = PQexec(c, "SELECT count(*) FROM contents WHERE refs = 0");
  ASSERT_EQ(PQntuples(r), 1);
  EXPECT_STREQ(PQgetvalue(r, 0, 0), "1") << "the young unfinished upload stays, the old one goes";
  PQclear(r);
  PQfinish(c);
  // node-b's call acknowledges what it holds.
  EXPECT_EQ(b.Acknowledge(acct.id, 22, held_by_b.id), service::kStoreOk);
}

// The same store after a copy into PostgreSQL and one back into SQLite:
// accounts with their keys, messages with their ids, handles, headers and
// bytes, the upload keys; the numbers given next follow those given
// before; a store that holds anything is not copied into.
TEST(Migrate, AStoreGoesIntoPostgreSQLAndBackWhole) {
  pg_test::Cluster cluster;
  std::string why;
  if (!cluster.Start(why)) GTEST_SKIP() << why;
  char tmpl[] = "/tmp/pnmci-migrate-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, lite = dir + "/store.db", back = dir + "/back.db";
  const std::string url = cluster.NewDatabase("copy");
  const std::string big = Pattern(size_t(2.5 * service::kChunkBytes), 3);
  int64_t first_handle = 0;
  std::vector<service::Account> accounts(2);
  {
    service::Store s;
    ASSERT_EQ(s.Open(lite), service::kStoreOk);
    for (int i = 0; i < 2; ++i) {
      accounts[size_t(i)].name = i ? "BETA" : "ACME";
      accounts[size_t(i)].rems = i ? "" : "ACMEGW";
      ASSERT_EQ(s.AddAccount(accounts[size_t(i)], "pw"), service::kStoreOk);
    }
    for (const char* key : {"K1", "K2", "K3"}) {
      FILE* t = Temp(key);
      FILE* f = Temp(big);
      std::string id;
      ASSERT_EQ(s.Deliver({t, 2, ""}, {{f, int64_t(big.size()), "BIG.BIN"}},
                          {{accounts[0].id, "To: A\r\n"}, {accounts[1].id, "To: B\r\n"}}, 5,
                          {accounts[0].id, key, 5}, id, accounts[0].id),
                service::kStoreOk);
      std::fclose(t);
      std::fclose(f);
    }
    service::Delivery d;
    ASSERT_EQ(s.LeaseNext(accounts[1].id, 1, d), service::kStoreOk);
    first_handle = d.id;
    ASSERT_EQ(s.Acknowledge(accounts[1].id, 1, d.id), service::kStoreOk);
    // One message held as damaged: the copies keep it held, not offered.
    std::vector<service::Delivery> list;
    ASSERT_EQ(s.ListMailbox(accounts[0].id, list), service::kStoreOk);
    ASSERT_EQ(s.HoldContent(list.back().content_id, "damaged for the test", 5), service::kStoreOk);
  }
  auto same = [&](const std::string& a_name, const std::string& b_name) {
    service::Store a, b;
    ASSERT_EQ(a.Open(a_name, service::kOpenExisting), service::kStoreOk);
    ASSERT_EQ(b.Open(b_name, service::kOpenExisting), service::kStoreOk);
    std::string sa, sb;
    ASSERT_EQ(a.Secret(sa), service::kStoreOk);
    ASSERT_EQ(b.Secret(sb), service::kStoreOk);
    EXPECT_EQ(sa, sb);
    for (const service::Account& want : accounts) {
      service::Account x, y;
      ASSERT_EQ(a.FindAccount(want.name, x), service::kStoreOk);
      ASSERT_EQ(b.FindAccount(want.name, y), service::kStoreOk);
      EXPECT_EQ(std::make_tuple(x.id, x.mci_id, x.rems, x.salt, x.iterations),
                std::make_tuple(y.id, y.mci_id, y.rems, y.salt, y.iterations));
      EXPECT_EQ(0, std::memcmp(&x.keys, &y.keys, sizeof x.keys));
      std::vector<service::Delivery> la, lb;
      ASSERT_EQ(a.ListMailbox(x.id, la), service::kStoreOk);
      ASSERT_EQ(b.ListMailbox(y.id, lb), service::kStoreOk);
      ASSERT_EQ(la.size(), lb.size());
      for (size_t i = 0; i < la.size(); ++i) {
        EXPECT_EQ(std::make_tuple(la[i].id, la[i].msg_id, la[i].header, la[i].text_size, la[i].files.size()),
                  std::make_tuple(lb[i].id, lb[i].msg_id, lb[i].header, lb[i].text_size, lb[i].files.size()));
        std::string got(big.size(), '\0');
        ASSERT_EQ(b.ReadPart(lb[i].content_id, 1, 0, got.data(), int(got.size())), service::kStoreOk);
        EXPECT_TRUE(got == big);
        std::vector<std::string> da, db;
        ASSERT_EQ(a.PartDigests(la[i].content_id, da), service::kStoreOk);
        ASSERT_EQ(b.PartDigests(lb[i].content_id, db), service::kStoreOk);
        EXPECT_FALSE(da.empty());
        EXPECT_EQ(da, db) << "the digests go with the parts";
      }
    }
    std::string id;
    EXPECT_EQ(b.FindUploadKey(accounts[0].id, "K2", 5, id), service::kStoreOk);
    std::vector<service::HeldMessage> ha, hb;
    ASSERT_EQ(a.ListHeld(ha), service::kStoreOk);
    ASSERT_EQ(b.ListHeld(hb), service::kStoreOk);
    EXPECT_EQ(ha.size(), 2u) << "held for both addressees";
    EXPECT_EQ(hb.size(), ha.size()) << "a held message stays held";
  };
  service::MigrateCounts counts;
  std::string error;
  ASSERT_TRUE(service::MigrateStore(lite, url, counts, error)) << error;
  EXPECT_EQ(counts.accounts, 2);
  EXPECT_EQ(counts.messages, 5);
  same(lite, url);
  ASSERT_TRUE(service::MigrateStore(url, back, counts, error)) << error;
  same(lite, back);
  EXPECT_FALSE(service::MigrateStore(lite, url, counts, error)) << "the target holds a store already";
  // Numbers go on from the highest given, in each copy.
  for (const std::string& name : {url, back}) {
    service::Store s;
    ASSERT_EQ(s.Open(name, service::kOpenExisting), service::kStoreOk);
    FILE* t = Temp("new");
    std::string id;
    ASSERT_EQ(s.Deliver({t, 3, ""}, {}, {{accounts[1].id, "To: B\r\n"}}, 6, {}, id), service::kStoreOk);
    std::fclose(t);
    std::vector<service::Delivery> list;
    ASSERT_EQ(s.ListMailbox(accounts[1].id, list), service::kStoreOk);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_GT(list.back().id, list[1].id);
    EXPECT_GT(list[0].id, first_handle);
    EXPECT_NE(list.back().msg_id, list[1].msg_id);
    EXPECT_GT(list.back().msg_id, list[1].msg_id) << "message ids go on from the highest";
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

// A part is checked against the digest it was stored with, in every chunk:
// a file damaged in its last chunk is found and named, held, and never
// offered again (the next message is), and kept; check names it before and
// after the hold.
TEST_P(StoreBoth, ADamagedFileIsFoundNamedAndHeldNotLost) {
  const std::string big = Pattern(size_t(2.5 * service::kChunkBytes), 3);
  std::string first, second;
  ASSERT_EQ(Upload(store_, "text", "", first, {big}), service::kStoreOk) << store_.last_error();
  ASSERT_EQ(Upload(store_, "next", "", second), service::kStoreOk);
  std::vector<service::Delivery> list;
  ASSERT_EQ(store_.ListMailbox(ids_[1], list), service::kStoreOk);
  ASSERT_EQ(list.size(), 2u);
  std::string problem;
  EXPECT_EQ(service::CheckContent(store_, list[0], problem), service::kContentSound) << problem;
  std::vector<std::string> lines;
  ASSERT_EQ(service::CheckMessages(store_, lines), service::kStoreOk);
  EXPECT_TRUE(lines.empty());

  ASSERT_EQ(damage_test::Apply(path_, list[0].content_id, 1, damage_test::kFlipByte), "");
  EXPECT_EQ(service::CheckContent(store_, list[0], problem), service::kContentDamaged);
  EXPECT_NE(problem.find("file 1 (F0)"), std::string::npos) << problem;
  const std::string named = "message " + std::to_string(list[0].id) + " (" + first + ") for BETA: ";
  ASSERT_EQ(service::CheckMessages(store_, lines), service::kStoreOk);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(named + "damaged, not yet held", 0), 0u) << lines[0];

  ASSERT_EQ(store_.HoldContent(list[0].content_id, "damaged in the store", 1000), service::kStoreOk);
  service::Delivery d;
  for (int session : {1, 2}) {
    ASSERT_EQ(store_.LeaseNext(ids_[1], session, d), service::kStoreOk);
    EXPECT_EQ(d.msg_id, second) << "the held message is passed over";
    ASSERT_EQ(store_.ReleaseLeases(session), service::kStoreOk);
  }
  ASSERT_EQ(store_.ReleaseAllLeases(), service::kStoreOk);
  std::vector<service::HeldMessage> held;
  ASSERT_EQ(store_.ListHeld(held), service::kStoreOk);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].id, list[0].id);
  EXPECT_EQ(held[0].account, "BETA");
  ASSERT_EQ(service::CheckMessages(store_, lines), service::kStoreOk);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(named + "held since", 0), 0u) << lines[0];
  EXPECT_EQ(Waiting(ids_[1]), 2) << "held, not removed";
}

// A store made before digests were kept: read as it is, given the columns
// at its next open for writing, its old messages delivered as before.
TEST_P(StoreBoth, AStoreFromBeforeDigestsIsUpgradedAndItsMessagesDelivered) {
  const std::string text = Pattern(4096, 4);
  std::string old_id, new_id;
  ASSERT_EQ(Upload(store_, text, "", old_id), service::kStoreOk);
  store_.Close();
  ASSERT_EQ(damage_test::Apply(path_, 0, 0, damage_test::kDropDigestColumns), "");
  {
    service::Store read_only;
    ASSERT_EQ(read_only.Open(path_, service::kOpenReadOnly), service::kStoreOk) << read_only.last_error();
    std::vector<std::string> lines;
    EXPECT_EQ(service::CheckMessages(read_only, lines), service::kStoreOk) << read_only.last_error();
    EXPECT_TRUE(lines.empty());
  }
  ASSERT_EQ(store_.Open(path_), service::kStoreOk) << store_.last_error();
  ASSERT_EQ(Upload(store_, text, "", new_id), service::kStoreOk) << store_.last_error();
  for (const std::string& id : {old_id, new_id}) {
    service::Delivery d;
    ASSERT_EQ(store_.LeaseNext(ids_[1], 1, d), service::kStoreOk) << store_.last_error();
    EXPECT_EQ(d.msg_id, id);
    std::vector<std::string> digests;
    std::string problem;
    ASSERT_EQ(store_.PartDigests(d.content_id, digests), service::kStoreOk);
    ASSERT_EQ(digests.size(), 1u);
    EXPECT_EQ(digests[0].size(), id == old_id ? 0u : 32u);
    EXPECT_EQ(service::CheckContent(store_, d, problem), service::kContentSound) << problem;
    EXPECT_EQ(ReadAll(store_, d.content_id, 0, d.text_size), text);
  }
}

// Damage in any chunk of a large file is found, also a chunk lost before
// the others (the part can then not be read whole): damaged, never taken
// for a store that failed for a moment.
TEST_P(StoreBoth, ALargeFileDamagedAnywhereIsFound) {
  const std::string big = Pattern(size_t(2.5 * service::kChunkBytes), 5);
  for (damage_test::Damage damage : {damage_test::kFlipByte, damage_test::kCutLastByte,
                                     damage_test::kDropFirstChunk}) {
    std::string id;
    ASSERT_EQ(Upload(store_, "text", "", id, {big}), service::kStoreOk) << store_.last_error();
    service::Delivery d;
    ASSERT_EQ(store_.LeaseNext(ids_[1], 1, d), service::kStoreOk);
    ASSERT_EQ(d.msg_id, id);
    ASSERT_EQ(damage_test::Apply(path_, d.content_id, 1, damage), "");
    ASSERT_EQ(store_.ReleaseLeases(1), service::kStoreOk);
    ASSERT_EQ(store_.LeaseNext(ids_[1], 2, d), service::kStoreOk);  // the sizes as they now are
    std::string problem;
    EXPECT_EQ(service::CheckContent(store_, d, problem), service::kContentDamaged) << damage;
    EXPECT_NE(problem.find("file 1 (F0)"), std::string::npos) << problem;
    ASSERT_EQ(store_.HoldContent(d.content_id, problem, 1000), service::kStoreOk);
  }
}
