// Reading stored parts: chunk by chunk in order, two parts in turn, a part
// read again from its start, and a part whose content went away between two
// reads.  The bytes must be the stored ones whatever order the reads come in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "service/store.h"

namespace {

class StoreRead : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pnmci-store-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(store_.Open(dir_ + "/store.db"), mci::kStoreOk) << store_.last_error();
    mci::Account a;
    a.name = "JDOE";
    a.full_name = "Jane Doe";
    a.mci_id = "100-0001";
    ASSERT_EQ(store_.AddAccount(a, "secret"), mci::kStoreOk) << store_.last_error();
    account_ = a.id;
    text_ = Pattern(300 * 1024 + 17, 7);
    file_ = Pattern(200 * 1024 + 5, 13);
    mci::PartSource text{Temp(text_), int64_t(text_.size()), ""};
    std::vector<mci::PartSource> files{{Temp(file_), int64_t(file_.size()), "A.BIN"}};
    std::string msg_id;
    ASSERT_EQ(store_.Deliver(text, files, {{account_, "To: JDOE\r\n"}}, 1, {}, msg_id), mci::kStoreOk)
        << store_.last_error();
    std::fclose(text.file);
    std::fclose(files[0].file);
    ASSERT_EQ(store_.LeaseNext(account_, 1, delivery_), mci::kStoreOk);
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
    EXPECT_EQ(store_.ReadPart(delivery_.content_id, seq, offset, out.data(), n), mci::kStoreOk);
    return out;
  }

  std::string dir_;
  mci::Store store_;
  int64_t account_ = 0;
  mci::Delivery delivery_;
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

  // Acknowledged (the content goes with its last delivery) between two
  // reads of one part: the next read finds nothing rather than old bytes.
  ASSERT_EQ(store_.Acknowledge(account_, 1, delivery_.id), mci::kStoreOk);
  char buf[16];
  EXPECT_EQ(store_.ReadPart(delivery_.content_id, 1, 5000, buf, sizeof buf), mci::kStoreNotFound);
}

}  // namespace
