// Directory tables: search, store and delete against tables made on the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/dir_table.h"
#include "tests/support/gateway_tree.h"

namespace {

// Builds small directory tables in a host folder, searches or changes them through DirTableFind,
// DirTableStore and DirTableDelete on drive F:, and then compares the results and the file's
// bytes. Expected tables come from the same record builder as the fixtures, so type, name and end
// marker are all compared. The fixture's wrappers pad keys and records to kDirRecordMax and hand
// on the result codes unchanged. Counts of DOS calls pin how many reads a search makes and that an
// identical store writes nothing.
const char* const kMail = "F:\\MAIL\\";
const char* const kTable = "MCI";
const char* const kFile = "MAIL/PUBLIC/MCI.TAB";

// Byte 117 is what tells the two table sizes apart: it is set only for 256, so a 128-byte header
// keeps 0 there.
std::string Header(std::size_t size) {
  std::string h(size, '\0');
  h[1] = 0x1A;
  std::memcpy(&h[2], "MCI", 3);
  if (size == 256) h[117] = static_cast<char>(0xB4);
  return h;
}

// A record with a marker in its last bytes, so moved records can be checked whole.
std::string Rec(int type, const std::string& name, std::size_t size, const std::string& mark = "") {
  // The name starts at byte 1 and the marker is copied last, over the record's end. The name must
  // fit in size - 1 bytes, and a long one loses its tail to the marker.
  std::string r(size, '\0');
  r[0] = static_cast<char>(type);
  std::memcpy(&r[1], name.data(), name.size());
  const std::string m = mark.empty() ? "<" + name + ">" : mark;
  std::memcpy(&r[size - m.size()], m.data(), m.size());
  return r;
}

std::string Key(int type, const std::string& name) {
  std::string k(common::kDirRecordMax, '\0');
  k[0] = static_cast<char>(type);
  std::memcpy(&k[1], name.data(), name.size());
  return k;
}

// The pointer goes into the string's own storage, so the string must outlive the call and keep its
// length during it.
uint8_t* Buf(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

}  // namespace

class DirTableTest : public DosTree {
 protected:
  void SetUp() override {
    DosTree::SetUp();
    MakeDirs("MAIL/PUBLIC");
  }
  // A table of users U000, U001, ... (type 3) behind the header.
  void MakeTable(std::size_t size, const std::vector<std::string>& names) {
    std::string t = Header(size);
    for (const auto& n : names) t += Rec(common::kDirTypeUser, n, size);
    Put(kFile, t);
  }
  static std::vector<std::string> Users(int n) {
    std::vector<std::string> v;
    char name[16];
    for (int i = 0; i < n; ++i) {
      std::snprintf(name, sizeof name, "U%03d", i * 2);
      v.push_back(name);
    }
    return v;
  }
  // The names of the records behind the header, and a check that each is whole.
  std::vector<std::string> Names(std::size_t size) {
    const std::string t = Get(kFile);
    EXPECT_EQ(t.size() % size, 0u) << "the table holds whole records";
    std::vector<std::string> v;
    for (std::size_t off = size; off + size <= t.size(); off += size) {
      const std::string r = t.substr(off, size);
      const std::string name(r.c_str() + 1);
      v.push_back(name);
    }
    return v;
  }
  int Find(int type, const std::string& name, std::string* out = nullptr) {
    std::string k = Key(type, name);
    const int r = common::DirTableFind(Buf(k), kMail, kTable);
    if (out) *out = k;
    return r;
  }
  int Store(const std::string& record) {
    std::string r = record;
    r.resize(common::kDirRecordMax, '\0');
    return common::DirTableStore(Buf(r), kMail, kTable);
  }
  int Delete(int type, const std::string& name) {
    const std::string k = Key(type, name);
    return common::DirTableDelete(reinterpret_cast<const uint8_t*>(k.data()), kMail, kTable);
  }
};

TEST_F(DirTableTest, HeaderOnlyTable) {
  for (std::size_t size : {128u, 256u}) {
    MakeTable(size, {});
    std::string buf;
    EXPECT_EQ(Find(common::kDirTypeUser, "JSMITH", &buf), 0);
    EXPECT_EQ(buf.substr(0, size), std::string(size, '\0')) << "zero over the record size";
    EXPECT_EQ(Delete(common::kDirTypeUser, "JSMITH"), 0);
    EXPECT_EQ(Get(kFile), Header(size));
    EXPECT_EQ(Store(Rec(common::kDirTypeUser, "JSMITH", size)), 1);
    EXPECT_EQ(Get(kFile), Header(size) + Rec(common::kDirTypeUser, "JSMITH", size));
  }
}

TEST_F(DirTableTest, RecordSizeFromHeaderByte117) {
  std::string h(128, '\0');
  EXPECT_EQ(common::DirTableRecordSize(Buf(h)), 128u);
  h[117] = static_cast<char>(0xB4);
  EXPECT_EQ(common::DirTableRecordSize(Buf(h)), 256u);
  h[117] = static_cast<char>(0xB5);
  EXPECT_EQ(common::DirTableRecordSize(Buf(h)), 128u);
  // A 128-byte table takes 128 bytes of a 256-byte record.
  MakeTable(128, {"A"});
  Store(Rec(common::kDirTypeUser, "B", 256));
  EXPECT_EQ(Get(kFile).size(), 3 * 128u);
}

TEST_F(DirTableTest, KeysCompareWithoutRegardToCase) {
  MakeTable(256, {"ADAMS", "JSMITH", "ZORN"});
  std::string buf;
  ASSERT_EQ(Find(common::kDirTypeUser, "jsmith", &buf), 1);
  EXPECT_EQ(buf.substr(0, 256), Rec(common::kDirTypeUser, "JSMITH", 256));

  EXPECT_EQ(Store(Rec(common::kDirTypeUser, "JSmith", 256, "new")), 1);
  EXPECT_EQ(Names(256), (std::vector<std::string>{"ADAMS", "JSmith", "ZORN"})) << "replaced";
  EXPECT_EQ(Get(kFile).substr(2 * 256, 256), Rec(common::kDirTypeUser, "JSmith", 256, "new"));

  EXPECT_EQ(Delete(common::kDirTypeUser, "jSMITH"), 1);
  EXPECT_EQ(Names(256), (std::vector<std::string>{"ADAMS", "ZORN"}));
  // Only A-Z fold: a name that differs in another byte is another name.
  EXPECT_EQ(Find(common::kDirTypeUser, "ZORN\x01"), 0);
}

// A look-up is answered from what the table held while the table stays as
// it was (no read is made: a failing one would answer -1), and from the
// table again once it changed, in the same second and at the same size too.
TEST_F(DirTableTest, AnUnchangedTableIsNotReadAgainForTheSameKey) {
  MakeTable(256, {"ADAMS", "JSMITH"});
  std::string buf;
  ASSERT_EQ(Find(common::kDirTypeUser, "JSMITH", &buf), 1);
  ASSERT_EQ(Find(common::kDirTypeUser, "NOBODY"), 0);
  dos::InjectFault(dos::Op::kRead, 1, dos::kErrReadFault);
  std::string again;
  EXPECT_EQ(Find(common::kDirTypeUser, "JSMITH", &again), 1);
  EXPECT_EQ(again.substr(0, 256), buf.substr(0, 256));
  EXPECT_EQ(Find(common::kDirTypeUser, "NOBODY", &again), 0);
  EXPECT_EQ(again.substr(0, 256), std::string(256, '\0'));
  EXPECT_EQ(Find(common::kDirTypeUser, "ADAMS"), -1) << "a key not asked before is read";
  dos::ClearFaults();
  MakeTable(256, {"ADAMS", "NOBODY"});  // written behind the module's back
  EXPECT_EQ(Find(common::kDirTypeUser, "JSMITH"), 0);
  EXPECT_EQ(Find(common::kDirTypeUser, "NOBODY"), 1);
  EXPECT_EQ(Store(Rec(common::kDirTypeUser, "JSMITH", 256)), 1);
  EXPECT_EQ(Find(common::kDirTypeUser, "JSMITH"), 1);
}

TEST_F(DirTableTest, TypeSortsBeforeName) {
  MakeTable(256, {});
  Store(Rec(common::kDirTypeHost, "AAA", 256));
  Store(Rec(common::kDirTypeUser, "ZZZ", 256));
  Store(Rec(common::kDirTypeName8, "BBB", 256));
  Store(Rec(common::kDirTypeName2, "ZZZ", 256));
  EXPECT_EQ(Names(256), (std::vector<std::string>{"ZZZ", "ZZZ", "AAA", "BBB"}));
  EXPECT_EQ(Find(common::kDirTypeName8, "ZZZ"), 0) << "same name, other type";
  EXPECT_EQ(Find(common::kDirTypeName2, "ZZZ"), 1);
  EXPECT_EQ(Find(common::kDirTypeName8, "BBB"), 1);
}

TEST_F(DirTableTest, IdenticalStoreLeavesTheFileUntouched) {
  MakeTable(256, {"ADAMS", "JSMITH"});
  SetMtime(kFile, 1000000000);
  const std::string before = Get(kFile);
  dos::ResetCallCounts();
  EXPECT_EQ(Store(Rec(common::kDirTypeUser, "JSMITH", 256)), 1);
  EXPECT_EQ(dos::CallCount(dos::Op::kWrite), 0u);
  EXPECT_EQ(Get(kFile), before);
  EXPECT_EQ(Stat(kFile).st_mtime, 1000000000);
}

TEST_F(DirTableTest, InsertBeforeAllMovesEveryEntry) {
  const auto users = Users(30);
  MakeTable(256, users);
  const std::string before = Get(kFile);
  EXPECT_EQ(Store(Rec(common::kDirTypeUser, "A", 256)), 1);
  const std::string after = Get(kFile);
  ASSERT_EQ(after.size(), before.size() + 256);
  EXPECT_EQ(after.substr(256, 256), Rec(common::kDirTypeUser, "A", 256));
  EXPECT_EQ(after.substr(512), before.substr(256)) << "every entry one record on, whole";
}

TEST_F(DirTableTest, DeleteLastAndOnlyEntries) {
  MakeTable(256, {"ADAMS", "JSMITH"});
  EXPECT_EQ(Delete(common::kDirTypeUser, "JSMITH"), 1);
  EXPECT_EQ(Get(kFile), Header(256) + Rec(common::kDirTypeUser, "ADAMS", 256));
  EXPECT_EQ(Delete(common::kDirTypeUser, "ADAMS"), 1);
  EXPECT_EQ(Get(kFile), Header(256)) << "the header stays";
  EXPECT_EQ(Delete(common::kDirTypeUser, "ADAMS"), 0);
}

// Past the skip phase's samples (records 20, 41, 62, ...): every entry, the
// entries right behind each sample, and the gaps between entries.
TEST_F(DirTableTest, SearchAcrossSamplePositions) {
  for (std::size_t size : {128u, 256u}) {
    const auto users = Users(100);  // records 1..100
    MakeTable(size, users);
    for (std::size_t i = 0; i < users.size(); ++i) {
      std::string buf;
      ASSERT_EQ(Find(common::kDirTypeUser, users[i], &buf), 1) << "record " << i + 1;
      EXPECT_EQ(buf.substr(0, size), Rec(common::kDirTypeUser, users[i], size));
      EXPECT_EQ(Find(common::kDirTypeUser, users[i] + "A"), 0) << "gap behind record " << i + 1;
    }
    EXPECT_EQ(Find(common::kDirTypeUser, "A"), 0) << "before all";
    EXPECT_EQ(Find(common::kDirTypeUser, "Z"), 0) << "after all";
    EXPECT_EQ(Find(common::kDirTypeHost, "U000"), 0) << "a type after all";
  }
}

// The reads of one look-up pin the search down: the header, the samples at
// records 20, 41, 62, 83 (104 lies past the end) up to the first that does not
// sort below the key, then the records from just behind the last sample that
// sorted below.
TEST_F(DirTableTest, SearchReadsTheSampledRecords) {
  const auto users = Users(100);  // user i is record i + 1
  MakeTable(256, users);
  struct Case { std::string name; uint64_t reads; const char* why; } cases[] = {
      {users[0], 1 + 1 + 2, "record 1: sample 20, then records 0 and 1"},
      {users[19], 1 + 1 + 21, "record 20 is itself a sample: records 0..20"},
      {users[20], 1 + 2 + 1, "record 21: samples 20 and 41, then record 21"},
      {users[40], 1 + 2 + 21, "record 41: samples 20, 41, then records 21..41"},
      {users[41], 1 + 3 + 1, "record 42: directly behind a sample"},
      {users[99], 1 + 5 + 17, "the last record: four samples and the end"},
      {"Z", 1 + 5 + 18, "after all: records 84..100 and the end"},
  };
  for (const auto& c : cases) {
    dos::ResetCallCounts();
    Find(common::kDirTypeUser, c.name);
    EXPECT_EQ(dos::CallCount(dos::Op::kRead), c.reads) << c.why;
  }
}

TEST_F(DirTableTest, StoreAndDeleteAroundSamplePositionsKeepOrder) {
  const auto users = Users(70);
  // Records 1, 20, 21, 41, 42, 62, 63 and the last: insert in front of and
  // behind each, and delete each.
  for (int record : {1, 20, 21, 22, 41, 42, 62, 63, 70}) {
    const std::string at = users[record - 1];
    for (const std::string& name : {at.substr(0, 3) + "-", at + "A"}) {
      MakeTable(256, users);
      ASSERT_EQ(Store(Rec(common::kDirTypeUser, name, 256)), 1);
      auto expect = users;
      expect.push_back(name);
      std::sort(expect.begin(), expect.end());
      EXPECT_EQ(Names(256), expect) << "store " << name;
      EXPECT_EQ(Find(common::kDirTypeUser, name), 1) << name;
    }
    MakeTable(256, users);
    ASSERT_EQ(Delete(common::kDirTypeUser, at), 1) << at;
    auto expect = users;
    expect.erase(expect.begin() + (record - 1));
    EXPECT_EQ(Names(256), expect) << "delete " << at;
    const std::string t = Get(kFile);
    for (std::size_t i = 0; i < expect.size(); ++i)
      EXPECT_EQ(t.substr((i + 1) * 256, 256), Rec(common::kDirTypeUser, expect[i], 256));
  }
}

TEST_F(DirTableTest, MissingTable) {
  std::string k = Key(common::kDirTypeUser, "JSMITH");
  const std::string before = k;
  EXPECT_EQ(common::DirTableFind(Buf(k), kMail, "NONE"), 0);
  EXPECT_EQ(k, before) << "buffer untouched";
  EXPECT_EQ(common::DirTableStore(Buf(k), kMail, "NONE"), 0);
  EXPECT_EQ(common::DirTableDelete(Buf(k), kMail, "NONE"), 0);
  EXPECT_FALSE(Exists("MAIL/PUBLIC/NONE.TAB"));
  char path[80];
  common::DirTablePath(kMail, "NETDIR", path, sizeof path);
  EXPECT_STREQ(path, "F:\\MAIL\\PUBLIC\\NETDIR.TAB");
}

TEST_F(DirTableTest, PartialLastRecordCountsAsTheEnd) {
  const std::string whole = Header(256) + Rec(common::kDirTypeUser, "ADAMS", 256) +
                            Rec(common::kDirTypeUser, "JSMITH", 256);
  const std::string partial = Rec(common::kDirTypeUser, "ZORN", 256).substr(0, 100);
  Put(kFile, whole + partial);
  EXPECT_EQ(Find(common::kDirTypeUser, "JSMITH"), 1);
  EXPECT_EQ(Find(common::kDirTypeUser, "ZORN"), 0) << "a partial record is not found";
  EXPECT_EQ(Store(Rec(common::kDirTypeUser, "YOUNG", 256)), 1);
  EXPECT_EQ(Get(kFile), whole + Rec(common::kDirTypeUser, "YOUNG", 256)) << "written at the boundary";

  Put(kFile, whole + partial);
  EXPECT_EQ(Store(Rec(common::kDirTypeUser, "BAKER", 256)), 1);
  EXPECT_EQ(Names(256), (std::vector<std::string>{"ADAMS", "BAKER", "JSMITH"}));

  Put(kFile, whole + partial);
  EXPECT_EQ(Delete(common::kDirTypeUser, "ADAMS"), 1);
  EXPECT_EQ(Get(kFile), Header(256) + Rec(common::kDirTypeUser, "JSMITH", 256));
}

TEST_F(DirTableTest, ShortHeaderGivesMissesAndNoWrites) {
  // Under 128 bytes there is no header; 128 to 255 bytes of a 256-byte table
  // are a header record cut short, which a store must not write over.
  for (std::size_t len : {0u, 1u, 60u, 127u, 128u, 200u, 255u}) {
    const std::string damaged = (Header(256) + Rec(common::kDirTypeUser, "JSMITH", 256)).substr(0, len);
    Put(kFile, damaged);
    std::string buf;
    EXPECT_EQ(Find(common::kDirTypeUser, "JSMITH", &buf), 0) << len;
    EXPECT_EQ(buf.substr(0, 128), std::string(128, '\0')) << len;
    EXPECT_EQ(Store(Rec(common::kDirTypeUser, "JSMITH", 256)), 1) << len;
    EXPECT_EQ(Delete(common::kDirTypeUser, "JSMITH"), 0) << len;
    EXPECT_EQ(Get(kFile), damaged) << len;
  }
}

TEST_F(DirTableTest, UnterminatedNamesStayInsideTheRecord) {
  // Names that fill their records without a NUL, in both tables sizes.
  for (std::size_t size : {128u, 256u}) {
    std::string t = Header(size);
    t += Rec(common::kDirTypeUser, std::string(size - 1, 'M'), size, std::string(1, 'M'));
    Put(kFile, t);
    EXPECT_EQ(Find(common::kDirTypeUser, std::string(size - 1, 'M')), 1);
    EXPECT_EQ(Find(common::kDirTypeUser, std::string(255, 'Z')), 0);
    EXPECT_EQ(Store(Rec(common::kDirTypeUser, std::string(size - 1, 'A'), size, "A")), 1);
    EXPECT_EQ(Get(kFile).size(), 3 * size);
  }
}

// A read or write of the table that fails anywhere in a store or a delete
// never costs a record: a store into the middle is done whole or taken back
// (the table byte for byte as it was), a delete is done or every record but
// the deleted one is still there, and one refused for a failed read leaves
// the table byte for byte as it was.
TEST_F(DirTableTest, AFailedReadOrWriteNeverLosesARecord) {
  const std::vector<std::string> users = Users(50);  // U000 .. U098
  MakeTable(256, users);
  const std::string before = Get(kFile);
  for (dos::Op op : {dos::Op::kRead, dos::Op::kWrite}) {
    int fell = 0;
    for (int nth = 1;; ++nth) {
      ASSERT_LT(nth, 500);
      Put(kFile, before);
      dos::ClearFaults();
      dos::PlanFault({op, "*MCI.TAB", nth, dos::kErrAccessDenied});
      const int result = Store(Rec(common::kDirTypeUser, "U001", 256));  // in second place
      if (dos::FaultsFired() == 0) break;
      ++fell;
      dos::ClearFaults();
      std::vector<std::string> names = Names(256);
      if (names.size() == users.size() + 1) {
        names.erase(std::find(names.begin(), names.end(), "U001"));
        EXPECT_EQ(names, users) << "store, fault at call " << nth;
      } else {
        EXPECT_EQ(Get(kFile), before) << "store, fault at call " << nth << ", result " << result;
      }
      if (op == dos::Op::kRead && result == -1) EXPECT_EQ(Get(kFile), before) << "read " << nth;
    }
    EXPECT_GT(fell, 10);
    fell = 0;
    for (int nth = 1;; ++nth) {
      ASSERT_LT(nth, 500);
      Put(kFile, before);
      dos::ClearFaults();
      dos::PlanFault({op, "*MCI.TAB", nth, dos::kErrAccessDenied});
      const int result = Delete(common::kDirTypeUser, "U010");
      if (dos::FaultsFired() == 0) break;
      ++fell;
      dos::ClearFaults();
      std::vector<std::string> names = Names(256);
      names.erase(std::unique(names.begin(), names.end()), names.end());
      std::vector<std::string> left = users;
      if (std::find(names.begin(), names.end(), "U010") == names.end())
        left.erase(std::find(left.begin(), left.end(), "U010"));
      EXPECT_EQ(names, left) << "delete, fault at call " << nth;
      if (result == -1) EXPECT_EQ(Get(kFile), before) << "delete, read " << nth;
    }
    EXPECT_GT(fell, 10);
  }
}
