// Notifications: the SMF bytes written into IN, the BADMSG attachment in
// IPARCEL, the log lines, and what a failing step leaves behind (nothing).
#include <string>
#include <vector>

#include "gateway/mail/mhs_files.h"
#include "gateway/mail/notification.h"
#include "outbound_tree.h"
#include "tests/support/fault_sweep.h"

namespace {

// A fixed clock makes the "Date:" line predictable, so whole notifications can be compared byte
// for byte.
std::time_t Midsummer() { return 803725503; }  // 21 June 1995 9:05:03 UTC

class Notification : public OutboundTree {
 protected:
  // Every test starts at this time; TheDateLine puts its own clock in place afterwards.
  void SetUp() override {
    OutboundTree::SetUp();
    dos::SetClockForTests(&Midsummer);
  }

  // Sends a notification about a failed message holding failed_bytes.
  uint16_t Send(const char* recipient, int error, const std::string& failed_bytes, const char* id,
                const std::vector<std::string>& extra = {}) {
    Put(Gw("OUT/FAILEDMS"), failed_bytes);
    dos::Handle h = dos::kNoHandle;
    // The exclusive open means the notification has to read the failed message through this
    // handle. The handle stays the caller's and is closed below. EXPECT_ is used because ASSERT_
    // cannot return from a function that gives back a value.
    EXPECT_EQ(dos::Open("F:\\MHS\\MAIL\\GATES\\MCI\\OUT\\FAILEDMS", dos::kModeExclusive, &h), 0);
    // Were copying to begin at this position, BADMSG would lack its first five bytes, "SMF-7".
    dos::Seek(h, 5, dos::kSeekStart, nullptr);  // the caller's position does not matter
    uint16_t rc = gateway::mail::SendNotification(recipient, error, h, id, extra);
    dos::Close(h);
    // This read comes after the close because the handle held the file exclusively.
    EXPECT_EQ(Get(Gw("OUT/FAILEDMS")), failed_bytes);  // never changed
    return rc;
  }
};

// With a sender known, the notice goes to him and the administrator gets "Copies-to:". The
// attachment's name is generated, so the expected text takes it from the one file found in
// IPARCEL.
TEST_F(Notification, ToTheSenderWithACopyToTheAdministrator) {
  const std::string failed = "SMF-70\nFrom: JOE @ SALES\n\nbody\r\n";
  ASSERT_EQ(Send("JOE @ SALES", 198, failed, "A1B2"), 0);
  auto in = List(Gw("IN"));
  auto parcel = List(Gw("IPARCEL"));
  // ASSERT_ ends the test here when a file is missing; in[0] and parcel[0] below would otherwise
  // index an empty vector.
  ASSERT_EQ(in.size(), 1u);
  ASSERT_EQ(parcel.size(), 1u);
  EXPECT_EQ(Get(Gw("IPARCEL/") + parcel[0]), failed);
  // Header lines end in a bare line feed but the body's lines in CR LF, and the comparison holds
  // both.
  EXPECT_EQ(Get(Gw("IN/") + in[0]),
            "SMF-70\n"
            "Attachment: " + parcel[0] + "\n"
            "Attachment-name: BADMSG\n"
            "To: JOE @ SALES\n"
            "Copies-to: Admin @ HQ\n"
            "From: -MaiSer- @ MCI (MailServer @ MCI)\n"
            "Subject: Message not delivered\n"
            "Error-report: 198\n"
            "Date: 21-Jun-1995 9:05:03\n"
            "Ret-message: <A1B2>\n"
            "In-reply-to: A1B2\n"
            "\n"
            "Error #198 has occurred attempting to deliver a message to\r\n"
            "All Specified Recipients\r\n"
            "\r\n"
            "Administrator has not authorized access to send to the specified Host.\r\n");
  EXPECT_EQ(Log(),
            " - Error 198 routing message to All Specified Recipients\r\n"
            "    (Administrator has not authorized access to send to the specified Host.)\r\n");
}

// An empty recipient makes the administrator the "To:" and drops "Copies-to:". The first line
// follows the pass's smf_version, and the extra lines go behind the error text in the body but not
// into the log.
TEST_F(Notification, ToTheAdministratorAloneWithExtraLines) {
  gateway::pass::g_pass.smf_version = "SMF-71";
  ASSERT_EQ(Send("", 128, "", "", {"Line one", "Line two"}), 0);
  auto in = List(Gw("IN"));
  auto parcel = List(Gw("IPARCEL"));
  ASSERT_EQ(in.size(), 1u);
  ASSERT_EQ(parcel.size(), 1u);
  EXPECT_EQ(Get(Gw("IPARCEL/") + parcel[0]), "");  // an empty failed message: an empty BADMSG
  EXPECT_EQ(Get(Gw("IN/") + in[0]),
            "SMF-71\n"
            "Attachment: " + parcel[0] + "\n"
            "Attachment-name: BADMSG\n"
            "To: Admin @ HQ\n"
            "From: -MaiSer- @ MCI (MailServer @ MCI)\n"
            "Subject: Message not delivered\n"
            "Error-report: 128\n"
            "Date: 21-Jun-1995 9:05:03\n"
            "Ret-message: <>\n"
            "In-reply-to: \n"
            "\n"
            "Error #128 has occurred attempting to deliver a message to\r\n"
            "All Specified Recipients\r\n"
            "\r\n"
            "Invalid Message Header Format.\r\n"
            "Line one\r\n"
            "Line two\r\n");
  EXPECT_EQ(Log(),
            " - Error 128 routing message to All Specified Recipients\r\n"
            "    (Invalid message header format.)\r\n");
}

// A null recipient is treated like an empty one and goes to the administrator.
TEST_F(Notification, WithoutNetdirTheAdministratorHasNoHost) {
  std::filesystem::remove(Host("MHS/MAIL/PUBLIC/NETDIR.TAB"));
  ASSERT_EQ(Send(nullptr, 137, "x", "ID"), 0);
  auto in = List(Gw("IN"));
  ASSERT_EQ(in.size(), 1u);
  // The match runs from the end of the line before to "From:", so it also shows that no
  // "Copies-to:" stands between.
  EXPECT_NE(Get(Gw("IN/") + in[0]).find("\nTo: Admin @ \nFrom:"), std::string::npos);
}

// Whichever call of a kind fails while the attachment or the notification
// is written, both go again and the caller learns it.
TEST_F(Notification, AFailedStepLeavesNothingBehind) {
  struct Case {
    const char* why;
    dos::Op op;
    // DOS reports a full disk as a write that succeeds with fewer bytes than asked for, so it
    // needs a case apart from the write that returns an error.
    bool short_write;
  } cases[] = {
      {"a file cannot be created", dos::Op::kCreate, false},
      {"a write fails", dos::Op::kWrite, false},
      {"the disk is full", dos::Op::kWrite, true},
      {"a file cannot be committed", dos::Op::kCommit, false},
  };
  // The lines remain readable through ActivityLines(), which the checks below use.
  gateway::pass::ActivityLogShutdown();  // log writes would count among the writes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    uint16_t sent = 0;
    // The first function makes one complete attempt; the second checks the attempt in which call
    // number nth failed.
    const int fell = SweepFaults(
        {c.op, nullptr, 1, dos::kErrDiskFull, c.short_write},
        [&] {
          // Each attempt starts from empty folders and no log lines, or the remains of an earlier
          // one would be taken for its own.
          std::filesystem::remove_all(Host(Gw("IN")));
          std::filesystem::remove_all(Host(Gw("IPARCEL")));
          std::filesystem::create_directories(Host(Gw("IN")));
          std::filesystem::create_directories(Host(Gw("IPARCEL")));
          ActivityLines().clear();
          sent = Send("JOE @ SALES", 138, "SMF-70\n\nbody", "X");
        },
        [&](int nth) {
          SCOPED_TRACE("call " + std::to_string(nth));
          EXPECT_NE(sent, 0);
          EXPECT_TRUE(List(Gw("IN")).empty());
          EXPECT_TRUE(List(Gw("IPARCEL")).empty());
          ASSERT_FALSE(ActivityLines().empty());
          // 39 is the disk full code handed to the sweep above; a short write has to be reported
          // with it too.
          EXPECT_EQ(ActivityLines().back(), "    (Notification not written: DOS error 39)");
        });
    EXPECT_GE(fell, 2);  // the attachment and the notification
  }
}

// A file for MHS goes through CreateIn, Write, Finish and HandOver in that order, and EndStaging
// clears up afterwards. Until the hand-over it lies in SPOOL/STAGE, so a reader of IN cannot meet
// half a message.
TEST_F(Notification, FilesForMhsAreWrittenAwayFromInAndMovedThereWhole) {
  const std::string in = "F:\\MHS\\MAIL\\GATES\\MCI\\IN\\";
  std::filesystem::create_directories(Host(Gw("SPOOL")));  // as the installation makes it
  gateway::mail::MhsFile file;
  ASSERT_EQ(file.CreateIn(in), 0);
  EXPECT_TRUE(List(Gw("IN")).empty());  // nothing for MHS to see while it is written
  EXPECT_EQ(List(Gw("SPOOL/STAGE")).size(), 1u);
  file.Write("SMF-70\n\nbody");
  const std::string staged_name = file.name();
  // The clash is made after CreateIn has chosen the name, so a check at creation could not avoid
  // it; the move itself has to find another.
  Put(Gw("IN/") + staged_name, "another message");  // the name is taken in IN
  ASSERT_EQ(file.Finish(), 0);
  file.HandOver();
  EXPECT_TRUE(List(Gw("SPOOL/STAGE")).empty());
  gateway::mail::EndStaging();
  EXPECT_TRUE(List(Gw("SPOOL")).empty()) << "the staging folder goes when it is empty";
  ASSERT_EQ(List(Gw("IN")).size(), 2u);
  EXPECT_EQ(Get(Gw("IN/") + staged_name), "another message");  // never replaced
  std::string name;
  // IN holds exactly two files here, so the one that does not bear the staged name is the message
  // that was moved.
  for (const std::string& n : List(Gw("IN")))
    if (n != staged_name) name = n;
  EXPECT_EQ(name.size(), 8u);
  EXPECT_EQ(Get(Gw("IN/") + name), "SMF-70\n\nbody");
}

// Kept outside the test so that the lambda reading it needs no capture and can stand where
// &Midsummer does.
std::time_t g_clock_now = 0;

// Only minutes and seconds are padded to two digits, as in "9:09:09". The first two times are one
// second apart across the turn of the year 2000, and the last falls on a leap day.
TEST_F(Notification, TheDateLine) {
  struct Case {
    std::time_t now;
    const char* line;
  } cases[] = {
      {946684800, "Date: 1-Jan-2000 0:00:00"},     // no leading zero for day and hour
      {946684799, "Date: 31-Dec-1999 23:59:59"},
      {1252487349, "Date: 9-Sep-2009 9:09:09"},
      {1709208007, "Date: 29-Feb-2024 12:00:07"},
  };
  dos::SetClockForTests([] { return g_clock_now; });
  for (const Case& c : cases) {
    // IN is emptied for each time so that in[0] is this round's notice; IPARCEL may fill up, since
    // it is not read here.
    std::filesystem::remove_all(Host(Gw("IN")));
    std::filesystem::create_directories(Host(Gw("IN")));
    g_clock_now = c.now;
    ASSERT_EQ(Send("", 138, "x", "ID"), 0);
    auto in = List(Gw("IN"));
    ASSERT_EQ(in.size(), 1u);
    EXPECT_NE(Get(Gw("IN/") + in[0]).find("\nError-report: 138\n" + std::string(c.line) + "\n"),
              std::string::npos)
        << c.line;
  }
}

// The log text carries its own indent and parentheses, ready to be a log line, while the body text
// is bare. A code without a text yields an empty string and not a null pointer, which EXPECT_STREQ
// would tell apart.
TEST_F(Notification, ErrorTexts) {
  EXPECT_STREQ(gateway::mail::NotificationBodyText(137), "From field in message header is not found or invalid.");
  EXPECT_STREQ(gateway::mail::NotificationLogText(138), "    (No recipients specified in message header.)");
  EXPECT_STREQ(gateway::mail::NotificationLogText(199),
               "    (Sender Validation Error.  Message Creator does not match 'From' Address.)");
  EXPECT_STREQ(gateway::mail::NotificationBodyText(5), "");
}

}  // namespace
