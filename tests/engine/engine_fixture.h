// tests/engine/engine_fixture: a service with three accounts and a gateway
// directory (PUBLIC, SPOOL, OPARCEL) that is the working directory, and the
// engine module loaded and started.
//
// Accounts: ACMEGW (a gateway, REMS ACMEGW), BETAGW (a gateway, REMS BETAGW)
// and JDOE (Jane Doe, a plain MCI Mail user).  Every password is SECRET.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

#include "harness.h"
#include "service/store.h"

class EngineTest : public ::testing::Test {
 protected:
  static constexpr const char* kPassword = "SECRET";

  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    data_ = dir_ / "mci.db";
    ASSERT_TRUE(harness::AddAccount(data_, "ACMEGW", kPassword, "ACMEGW", "Acme Gateway"));
    ASSERT_TRUE(harness::AddAccount(data_, "BETAGW", kPassword, "BETAGW", "Beta Gateway"));
    ASSERT_TRUE(harness::AddAccount(data_, "JDOE", kPassword, "", "Jane Doe"));
    ASSERT_TRUE(service_.Start(data_));
    for (const char* d : {"PUBLIC", "SPOOL", "OPARCEL"}) mkdir((dir_ / d).c_str(), 0700);
    public_ = dir_ / "PUBLIC";
    spool_ = dir_ / "SPOOL";
    ASSERT_EQ(chdir(public_.c_str()), 0);
    ASSERT_TRUE(engine_.Load());
    Restart("10");
  }

  // Stops and starts the engine with the given time-out (seconds).
  void Restart(const char* timeout) {
    engine_.Call(1);
    setenv("PNMCI_MCI_TIMEOUT", timeout, 1);
    ASSERT_EQ(engine_.Call(0), 0);
  }

  // Messages waiting at the service for the account.
  std::vector<service::Delivery> Mailbox(const std::string& name) {
    service::Store store;
    service::Account account;
    std::vector<service::Delivery> list;
    EXPECT_EQ(store.Open(data_), service::kStoreOk);
    EXPECT_EQ(store.FindAccount(name, account), service::kStoreOk);
    EXPECT_EQ(store.ListMailbox(account.id, list), service::kStoreOk);
    return list;
  }

  void TearDown() override {
    engine_.Call(1);
    engine_.SetHost(nullptr);
    if (chdir("/") != 0) ADD_FAILURE() << "chdir";
  }

  // Writes DEFAULT.MCF for the account and connects; returns the completion.
  int ConnectAs(const std::string& user, const std::string& password = kPassword,
                std::string number = "") {
    if (number.empty()) number = service_.address();
    harness::WriteFile(public_ + "/DEFAULT.MCF", harness::McfText(number, user, password));
    EXPECT_EQ(engine_.Run(3, "DEFAULT.MCF"), 100);
    return engine_.Run(4);
  }

  // An envelope as the gateway writes it, from JSMITH at ACMEGW.
  static std::string Envelope(const std::string& to_blocks, const std::string& id = "A1B2") {
    return to_blocks + "From: John Smith\r\n EMS: ACMEGW\r\n MBX: JSMITH@HQ\r\nSubject: Budget\r\n" +
           (id.empty() ? "" : "Message-ID: " + id + "\r\n") + "Handling: CHARGE: JSMITH@HQ\r\n";
  }

  // Uploads an envelope (and text and files) and dispatches it; returns the
  // completion code of the first step that did not end with 100.
  int Upload(const std::string& base, const std::string& envelope, const std::string* text,
             const std::vector<std::pair<std::string, std::string>>& files = {}) {
    harness::WriteFile(public_ + "/" + base + ".ENV", envelope);
    if (int c = engine_.Run(7, base + ".ENV"); c != 100) return c;
    if (text) {
      harness::WriteFile(public_ + "/" + base + ".MSG", *text);
      if (int c = engine_.Run(8, base + ".MSG"); c != 100) return c;
    }
    for (const auto& [name, content] : files) {
      harness::WriteFile(dir_ / ("OPARCEL/" + name), content);
      if (int c = engine_.Run(9, "../OPARCEL/" + name); c != 100) return c;
    }
    return engine_.Run(10);
  }

  // The ids in the record MCI.RCV: those received, or (marks) those marked
  // as fetched.
  std::set<std::string> RecordIds(bool marks) {
    std::istringstream lines(harness::ReadFile(public_ + "/MCI.RCV"));
    std::set<std::string> ids;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      bool mark = line.size() > 2 && line.compare(line.size() - 2, 2, " P") == 0;
      if (mark == marks) ids.insert(line.substr(0, line.find(' ')));
    }
    return ids;
  }

  std::string Result(int op) {
    std::string r;
    engine_.Call(op, "", &r);
    return r;
  }

  harness::TempDir dir_;
  std::string data_, public_, spool_;
  harness::Service service_;
  harness::Engine engine_;
};
