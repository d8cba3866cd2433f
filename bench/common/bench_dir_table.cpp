// bench_dir_table: reads per look-up and writes per insertion in a directory
// table of 5,000 user records, counted through the DOS layer.
//
// Bounds: a look-up reads at most 5000/21 + 22 records (the skip phase reads
// one record in 21, the linear phase at most 21, plus the header); a store
// into the middle writes only the records from the insertion point to the end
// and the one that moves past the old end.  Prints the figures; exits 1 when
// a bound is broken, 2 when the set-up fails.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/dir_table.h"
#include "platform/dos/dos.h"

namespace {

constexpr int kUsers = 5000;
constexpr std::size_t kSize = 256;

std::string UserName(int i) {
  char name[9];
  std::snprintf(name, sizeof name, "N%05d", i * 2);  // gaps for the misses
  return name;
}

void Record(char* r, const std::string& name) {
  std::memset(r, 0, kSize);
  r[0] = common::kDirTypeUser;
  std::memcpy(r + 1, name.data(), name.size());
  std::snprintf(r + common::kUserAddressOffset, common::kUserAddressSize, "%s @ MCI {%s}", name.c_str(),
                name.c_str());
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/pnmci-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 2;
  const std::string root = tmpl;
  std::filesystem::create_directories(root + "/MAIL/PUBLIC");
  {
    std::ofstream out(root + "/MAIL/PUBLIC/MCI.TAB", std::ios::binary);
    char r[kSize] = {};
    r[1] = 0x1A;
    r[117] = static_cast<char>(common::kDirRecordSize256Flag);
    out.write(r, kSize);
    for (int i = 0; i < kUsers; ++i) {
      Record(r, UserName(i));
      out.write(r, kSize);
    }
  }
  const std::string drives = "F=" + root;
  dos::ResetForTests(drives.c_str(), nullptr);
  const char* mail = "F:\\MAIL\\";
  int broken = 0;

  // Look-ups: every 7th user, the gaps behind them, and the ends.
  const double read_bound = kUsers / 21.0 + 22;
  uint64_t max_reads = 0, total_reads = 0, lookups = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i <= kUsers; i += 7) {
    for (int miss = 0; miss < 2; ++miss) {
      std::string name = i < kUsers ? UserName(i) : "ZZZZ";
      if (miss) name += "A";
      uint8_t rec[common::kDirRecordMax] = {};
      rec[0] = common::kDirTypeUser;
      std::memcpy(rec + 1, name.data(), name.size());
      dos::ResetCallCounts();
      const int found = common::DirTableFind(rec, mail, "MCI");
      const uint64_t reads = dos::CallCount(dos::Op::kRead);
      if (found != (i < kUsers && !miss ? 1 : 0)) {
        std::printf("wrong result for %s\n", name.c_str());
        broken = 1;
      }
      max_reads = reads > max_reads ? reads : max_reads;
      total_reads += reads;
      ++lookups;
    }
  }
  const double us = std::chrono::duration<double, std::micro>(
                        std::chrono::steady_clock::now() - start).count() / lookups;
  std::printf("DirTableFind, %d records: %llu look-ups, reads max %llu, mean %.1f, bound %.1f; "
              "%.1f us a look-up\n",
              kUsers, static_cast<unsigned long long>(lookups),
              static_cast<unsigned long long>(max_reads),
              static_cast<double>(total_reads) / lookups, read_bound, us);
  if (max_reads > read_bound) broken = 1;

  // A store into the middle: between users 2499 and 2500 (records 2500 and
  // 2501), so records 2501..5000 move and one record is appended.
  const int insert_at = 2501;  // record number the new entry takes
  const uint64_t write_bound = static_cast<uint64_t>(kUsers - insert_at + 1) + 1;
  uint8_t rec[common::kDirRecordMax];
  Record(reinterpret_cast<char*>(rec), UserName(2499) + "M");
  dos::ResetCallCounts();
  common::DirTableStore(rec, mail, "MCI");
  const uint64_t writes = dos::CallCount(dos::Op::kWrite);
  std::printf("DirTableStore into the middle: %llu writes, bound %llu (records %d..%d and one more)\n",
              static_cast<unsigned long long>(writes), static_cast<unsigned long long>(write_bound),
              insert_at, kUsers);
  if (writes > write_bound) broken = 1;
  if (std::filesystem::file_size(root + "/MAIL/PUBLIC/MCI.TAB") != (kUsers + 2) * kSize) {
    std::printf("the table did not grow by one record\n");
    broken = 1;
  }

  // A delete from the middle rewrites the records behind it.
  uint8_t key[common::kDirRecordMax] = {};
  key[0] = common::kDirTypeUser;
  std::memcpy(key + 1, UserName(2499).data(), 6);
  dos::ResetCallCounts();
  common::DirTableDelete(key, mail, "MCI");
  const uint64_t del_writes = dos::CallCount(dos::Op::kWrite);
  const uint64_t del_bound = static_cast<uint64_t>(kUsers + 1 - 2500) + 1;
  std::printf("DirTableDelete from the middle: %llu writes, bound %llu\n",
              static_cast<unsigned long long>(del_writes),
              static_cast<unsigned long long>(del_bound));
  if (del_writes > del_bound) broken = 1;

  dos::ResetForTests(nullptr, nullptr);
  std::filesystem::remove_all(root);
  std::printf(broken ? "BOUND BROKEN\n" : "all bounds kept\n");
  return broken;
}
