// What the store's commits leave on the disk: a lease is committed without a
// flush of its own and ends with the service's start; a group of
// acknowledgements is one flushed commit whose unknown handles spoil
// nothing; a group whose commit fails removes nothing; calls writing at once
// share the store's commits, and a refused write spoils none of the others.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "service/store.h"
#include "sync_counter.h"

namespace {

class StoreCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pnmci-commit-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/store.db";
    ASSERT_EQ(store_.Open(path_), service::kStoreOk) << store_.last_error();
    for (const char* name : {"JDOE", "BSMITH"}) {
      service::Account a;
      a.name = name;
      ASSERT_EQ(store_.AddAccount(a, "secret"), service::kStoreOk) << store_.last_error();
      accounts_.push_back(a.id);
    }
    // Three messages for JDOE, one for BSMITH.
    for (int64_t to : {accounts_[0], accounts_[0], accounts_[0], accounts_[1]}) {
      FILE* text = std::tmpfile();
      std::fputs("some text", text);
      std::string msg_id;
      ASSERT_EQ(store_.Deliver({text, 9, ""}, {}, {{to, "To: X\r\n"}}, 1, {}, msg_id),
                service::kStoreOk)
          << store_.last_error();
      std::fclose(text);
    }
  }
  void TearDown() override {
    store_.Close();
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)std::system(cmd.c_str());
  }
  size_t Waiting(int64_t account) {
    service::Store other;
    std::vector<service::Delivery> list;
    EXPECT_EQ(other.Open(path_), service::kStoreOk);
    EXPECT_EQ(other.ListMailbox(account, list), service::kStoreOk);
    return list.size();
  }

  std::string dir_, path_;
  service::Store store_;
  std::vector<int64_t> accounts_;
};

// The lease costs no flush, the acknowledgement after it still does (and
// the connection is back to flushed commits); a lease lost to a restart
// (every lease released at the start) offers the message again.
TEST_F(StoreCommit, ALeaseIsNotFlushedAndEndsWithARestart) {
  testing_sync::SyncCounter counter;
  service::Store call;
  ASSERT_EQ(call.Open(path_), service::kStoreOk);
  const long before = counter.syncs();
  service::Delivery first, second;
  ASSERT_EQ(call.LeaseNext(accounts_[0], 7, first), service::kStoreOk) << call.last_error();
  ASSERT_EQ(call.LeaseNext(accounts_[0], 7, second), service::kStoreOk) << call.last_error();
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(counter.syncs(), before) << "a lease is not flushed";
  ASSERT_EQ(call.Acknowledge(accounts_[0], 7, second.id), service::kStoreOk);
  EXPECT_GT(counter.syncs(), before) << "an acknowledgement is";

  // The service starts again: the call is gone, its lease with it.
  call.Close();
  service::Store restarted;
  ASSERT_EQ(restarted.Open(path_), service::kStoreOk);
  ASSERT_EQ(restarted.ReleaseAllLeases(), service::kStoreOk);
  service::Delivery again;
  ASSERT_EQ(restarted.LeaseNext(accounts_[0], 8, again), service::kStoreOk);
  EXPECT_EQ(again.id, first.id) << "the message leased before the restart comes again";
  EXPECT_EQ(again.msg_id, first.msg_id);
  EXPECT_EQ(Waiting(accounts_[0]), 2u) << "only the acknowledged message is gone";
}

// One flushed commit for the group: handles this call holds go, and an
// unknown handle, one of another account, one leased to another call and a
// repeat are refused without spoiling the rest.
TEST_F(StoreCommit, AGroupOfAcknowledgementsIsOneCommit) {
  service::Delivery a, b, c, theirs;
  ASSERT_EQ(store_.LeaseNext(accounts_[0], 1, a), service::kStoreOk);
  ASSERT_EQ(store_.LeaseNext(accounts_[0], 1, b), service::kStoreOk);
  ASSERT_EQ(store_.LeaseNext(accounts_[0], 2, c), service::kStoreOk);  // another call's
  ASSERT_EQ(store_.LeaseNext(accounts_[1], 1, theirs), service::kStoreOk);
  const std::vector<int64_t> handles{a.id, 999999, b.id, theirs.id, c.id, a.id};
  const std::vector<bool> expected{true, false, true, false, false, false};
  testing_sync::SyncCounter counter;
  service::Store call;  // opened through the counting layer
  ASSERT_EQ(call.Open(path_), service::kStoreOk);
  const long before = counter.syncs();
  std::vector<bool> found;
  ASSERT_EQ(call.AcknowledgeAll(accounts_[0], 1, handles, found), service::kStoreOk)
      << call.last_error();
  EXPECT_EQ(found, expected);
  EXPECT_EQ(counter.syncs() - before, 1) << "one flush for the whole group";
  EXPECT_EQ(Waiting(accounts_[0]), 1u);
  EXPECT_EQ(Waiting(accounts_[1]), 1u);
}

// A commit that fails (the disk refuses the write) removes nothing of the
// group, and the same group goes through once the disk takes writes again.
TEST_F(StoreCommit, AFailedGroupRemovesNothing) {
  testing_sync::SyncCounter counter;
  service::Store call;
  ASSERT_EQ(call.Open(path_), service::kStoreOk);
  service::Delivery a, b;
  ASSERT_EQ(call.LeaseNext(accounts_[0], 1, a), service::kStoreOk);
  ASSERT_EQ(call.LeaseNext(accounts_[0], 1, b), service::kStoreOk);
  const std::vector<int64_t> handles{a.id, b.id};
  std::vector<bool> found;
  counter.FailWrites(true);
  EXPECT_EQ(call.AcknowledgeAll(accounts_[0], 1, handles, found), service::kStoreError);
  counter.FailWrites(false);
  EXPECT_EQ(Waiting(accounts_[0]), 3u);
  ASSERT_EQ(call.AcknowledgeAll(accounts_[0], 1, handles, found), service::kStoreOk)
      << call.last_error();
  EXPECT_EQ(found, (std::vector<bool>{true, true}));
  EXPECT_EQ(Waiting(accounts_[0]), 1u);
}

// Calls on threads of their own, attached to one opened store, upload at
// once: every upload is stored once, a repeated key stores nothing, a
// refused account spoils no other write of its group, and the commits are
// shared (far fewer flushes than writes).
TEST_F(StoreCommit, CallsWritingAtOnceShareCommits) {
  testing_sync::SyncCounter counter;
  service::Store base;  // its writer goes through the counting layer
  ASSERT_EQ(base.Open(path_), service::kStoreOk) << base.last_error();
  constexpr int kCalls = 16, kEach = 20;
  const long before = counter.syncs();
  std::atomic<int> failures{0}, refused{0};
  std::vector<std::string> first_ids(kCalls);
  std::vector<std::thread> calls;
  for (int c = 0; c < kCalls; ++c) {
    calls.emplace_back([&, c] {
      service::Store store;
      if (store.Attach(base) != service::kStoreOk) {
        ++failures;
        return;
      }
      for (int n = 0; n < kEach; ++n) {
        FILE* text = std::tmpfile();
        std::fputs("some text", text);
        std::string msg_id;
        // The last upload of each call repeats its first key.
        const std::string key = "key-" + std::to_string(c) + "-" + std::to_string(n % (kEach - 1));
        if (store.Deliver({text, 9, ""}, {}, {{accounts_[1], "To: X\r\n"}}, 1,
                          {accounts_[0], key, 1}, msg_id) != service::kStoreOk)
          ++failures;
        else if (n == 0)
          first_ids[c] = msg_id;
        else if (n == kEach - 1 && msg_id != first_ids[c])
          ++failures;
        std::fclose(text);
        if (n == 3) {
          service::Account taken;
          taken.name = "JDOE";  // refused in its group, alone
          if (store.AddAccount(taken, "pw") == service::kStoreExists) ++refused;
        }
      }
    });
  }
  for (std::thread& t : calls) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(refused.load(), kCalls);
  EXPECT_EQ(Waiting(accounts_[1]), size_t(1 + kCalls * (kEach - 1)));
  EXPECT_LT(counter.syncs() - before, kCalls * kEach / 2) << "commits shared by the calls";
}

}  // namespace
