// The engine and symbolic links planted in the gateway's folders: a link as
// the call configuration file, as an attachment in OPARCEL or as the call
// log is never read, uploaded or written through; the log says why.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "engine_fixture.h"

namespace {

TEST_F(EngineTest, SymbolicLinksAreNeitherReadNorUploadedNorAppendedTo) {
  const std::string outside = dir_ / "outside.txt";
  harness::WriteFile(outside, "private payroll\n");

  // The call configuration file a link to a real one: refused (access denied).
  const std::string real_mcf = dir_ / "real.mcf";
  harness::WriteFile(real_mcf, harness::McfText(service_.address(), "ACMEGW", kPassword));
  ASSERT_EQ(symlink(real_mcf.c_str(), (public_ + "/LINKED.MCF").c_str()), 0);
  EXPECT_EQ(engine_.Run(3, "LINKED.MCF"), 305);
  EXPECT_NE(Result(12).find("(a symbolic link, refused)"), std::string::npos) << Result(12);

  // An attachment that is a link to a file outside the tree is not uploaded.
  ASSERT_EQ(ConnectAs("ACMEGW"), 100);
  ASSERT_EQ(symlink(outside.c_str(), (dir_ / "OPARCEL/REPORT.TXT").c_str()), 0);
  harness::WriteFile(public_ + "/00000001.ENV", Envelope("To: Jane Doe\r\n EMS: MCI Mail\r\n MBX: JDOE\r\n"));
  ASSERT_EQ(engine_.Run(7, "00000001.ENV"), 100);
  EXPECT_EQ(engine_.Run(9, "../OPARCEL/REPORT.TXT"), 305);
  const std::string log = harness::ReadFile(public_ + "/MCI.LOG");
  EXPECT_NE(log.find("REPORT.TXT cannot be read (code 305) (a symbolic link, refused)"), std::string::npos)
      << log;
  EXPECT_EQ(harness::ReadFile(outside), "private payroll\n");
  engine_.Run(5);

  // MCI.LOG a link: the call goes on, nothing is appended to the target.
  const std::string log_target = dir_ / "victim.log";
  harness::WriteFile(log_target, "keep\n");
  unlink((public_ + "/MCI.LOG").c_str());
  ASSERT_EQ(symlink(log_target.c_str(), (public_ + "/MCI.LOG").c_str()), 0);
  ASSERT_EQ(ConnectAs("ACMEGW"), 100);
  EXPECT_EQ(engine_.Run(5), 100);
  EXPECT_EQ(harness::ReadFile(log_target), "keep\n");
}

}  // namespace
