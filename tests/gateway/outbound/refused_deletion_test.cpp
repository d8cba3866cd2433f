// Deletions refused for good (a NetWare folder without the right to erase,
// a disk that fails): the outbound phase never leaves a message converted
// and still in OUT, and the next pass, with its rights back, sends each
// message once and leaves nothing behind.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gateway/outbound/outbound_scan.h"
#include "gateway/pass/probe.h"
#include "gateway/startup/pass_sweep.h"
#include "outbound_tree.h"

namespace {

using Names = std::vector<std::string>;

class RefusedDeletion : public OutboundTree {
 protected:
  Names Public() { return List(Gw("PUBLIC")); }
  // Every deletion from now on fails with error; with out_renames_too the
  // renames in OUT as well.
  static void RefuseDeletions(uint16_t error, bool out_renames_too) {
    dos::PlanFault({.op = dos::Op::kDelete, .nth = 1, .error = error, .always = true});
    if (out_renames_too)
      dos::PlanFault({.op = dos::Op::kRename, .path = "*\\OUT\\*", .nth = 1, .error = error, .always = true});
  }
  // The next pass with its rights back: the sweep, then the phase.
  void NextPass() {
    dos::ClearFaults();
    gateway::startup::SweepLeftovers(gateway::pass::g_gateway.gateway_dir);
    gateway::outbound::OutboundScan();
  }
  // The tree as it was before the case: no mail, the counters back.
  void Clean() {
    for (const char* folder : {"OUT", "PUBLIC", "OPARCEL", "IN", "IPARCEL"})
      for (const std::string& name : List(Gw(folder)))
        if (name != "RUVOVUD.LOG") std::filesystem::remove_all(Host(Gw(std::string(folder) + "/" + name)));
    gateway::pass::g_pass.counters = gateway::pass::PhaseCounters{};
  }
  static constexpr const char* kLetter =
      "SMF-70\nFrom: JOE\nSend-to: X @ MCI\nAttachment: A0000001\nAttachment-name: R.TXT\n\nbody";
};

constexpr uint16_t kErrors[] = {dos::kErrAccessDenied, dos::kErrWriteFault, dos::kErrDiskFull};

// The conversion cannot be undone (its envelope's deletion is refused): the
// message is set aside in OUT and its envelope kept whole, attachment and all.
TEST_F(RefusedDeletion, AConversionThatCannotBeUndoneSetsItsMessageAside) {
  for (const uint16_t error : kErrors) {
    SCOPED_TRACE(error);
    Put(Gw("OUT/00000001"), kLetter);
    Put(Gw("OPARCEL/A0000001"), "file");
    RefuseDeletions(error, false);
    gateway::outbound::OutboundScan();
    EXPECT_EQ(List(Gw("OUT")), (Names{"00000001.DEL"}));
    EXPECT_EQ(Public(), (Names{"00000001.ATT", "00000001.ENV", "00000001.MSG", "00000001.QID", "00000001.REN"}));
    EXPECT_EQ(List(Gw("OPARCEL")), (Names{"R.TXT"}));
    EXPECT_NE(Log().find("    (The envelope cannot be undone: the message is set aside as 00000001.DEL and "
                         "its envelope waits)"),
              std::string::npos)
        << Log();
    NextPass();
    EXPECT_TRUE(List(Gw("OUT")).empty()) << "the set-aside message goes, and is never converted again";
    EXPECT_EQ(Public(), (Names{"00000001.ATT", "00000001.ENV", "00000001.MSG", "00000001.QID"}));
    Clean();
  }
}

// Renames in OUT refused too: the envelope is set aside as N.UND, which no
// call sends; the message waits in OUT and converts once, whole.
TEST_F(RefusedDeletion, AnEnvelopeThatCannotBeUndoneIsSetAside) {
  for (const uint16_t error : kErrors) {
    SCOPED_TRACE(error);
    Put(Gw("OUT/00000001"), kLetter);
    Put(Gw("OPARCEL/A0000001"), "file");
    RefuseDeletions(error, true);
    gateway::outbound::OutboundScan();
    EXPECT_EQ(List(Gw("OUT")), (Names{"00000001"}));
    Names left = Public();
    EXPECT_EQ(std::count(left.begin(), left.end(), "00000001.ENV"), 0) << "nothing to send";
    EXPECT_EQ(std::count(left.begin(), left.end(), "00000001.UND"), 1);
    EXPECT_NE(Log().find("    (The envelope is set aside as 00000001.UND; the message waits in OUT)"),
              std::string::npos)
        << Log();
    NextPass();
    EXPECT_TRUE(List(Gw("OUT")).empty());
    EXPECT_EQ(Public(), (Names{"00000002.ATT", "00000002.ENV", "00000002.MSG", "00000002.QID"}));
    EXPECT_EQ(List(Gw("OPARCEL")), (Names{"R.TXT"}));
    Clean();
  }
}

// A refused message whose deletion is refused is set aside: its sender is
// told once, not at every pass.
TEST_F(RefusedDeletion, ARefusedMessageIsToldOnce) {
  Put(Gw("OUT/00000001"), "SMF-70\nFrom: JOE\n\nno addressee");
  RefuseDeletions(dos::kErrAccessDenied, false);
  gateway::outbound::OutboundScan();
  EXPECT_EQ(List(Gw("OUT")), (Names{"00000001.DEL"}));
  NextPass();
  EXPECT_TRUE(List(Gw("OUT")).empty());
  EXPECT_EQ(List(Gw("IN")).size(), 1u) << "one notification";
}

// The probe: a folder that lets a file be created but not deleted (or not
// created) is named with the DOS error, and nothing is left of the probe.
TEST_F(RefusedDeletion, TheProbeNamesTheFolderThatRefuses) {
  struct Case {
    dos::Op op;
    const char* folder;
    uint16_t error;
    const char* what;
  } cases[] = {
      {dos::Op::kDelete, "OUT", dos::kErrAccessDenied, "delete"},
      {dos::Op::kDelete, "OPARCEL", dos::kErrWriteFault, "delete"},
      {dos::Op::kDelete, "SPOOL", dos::kErrDiskFull, "delete"},
      {dos::Op::kCreate, "PUBLIC", dos::kErrAccessDenied, "create"},
  };
  std::filesystem::create_directories(Host(Gw("SPOOL")));
  EXPECT_EQ(gateway::pass::ProbeFolders(gateway::pass::g_gateway.gateway_dir), "");
  for (const Case& c : cases) {
    const std::string pattern = std::string("*\\") + c.folder + "\\*";
    dos::PlanFault({.op = c.op, .path = pattern.c_str(), .nth = 1, .error = c.error, .always = true});
    const std::string line = gateway::pass::ProbeFolders(gateway::pass::g_gateway.gateway_dir);
    dos::ClearFaults();
    EXPECT_EQ(line, "Folder " + gateway::pass::g_gateway.gateway_dir + c.folder + " refuses to " + c.what +
                        " a file (DOS error " + std::to_string(c.error) + "): nothing is converted or sent");
    EXPECT_EQ(gateway::pass::ProbeFolders(gateway::pass::g_gateway.gateway_dir), "");
    for (const char* folder : {"OUT", "PUBLIC", "OPARCEL", "SPOOL"}) {
      const Names names = List(Gw(folder));
      EXPECT_EQ(std::count(names.begin(), names.end(), "PNPROBE.TMP"), 0) << folder;
    }
  }
}

}  // namespace
