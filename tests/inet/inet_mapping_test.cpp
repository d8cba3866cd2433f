// The Internet engine's own mapping, without servers: addresses of the
// envelope to Internet addresses and back, code page 437 to Unicode and
// back, the connection string's words, the envelope id carried by the
// Message-ID, the header lines a sender's text could forge, and the
// delivered record's recovery after a crash at each step.
#include <fcntl.h>
#include <sys/stat.h>
#include <gmime/gmime.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "inet/auto_mail.h"
#include "inet/charset.h"
#include "inet/copy_record.h"
#include "inet/defer_queue.h"
#include "inet/deferral.h"
#include "inet/inbound.h"
#include "inet/outbound.h"
#include "inet/settings.h"
#include "inet/spool_files.h"
#include "inet/uid_record.h"
#include "txe/front_end.h"

namespace {

TEST(InetAddress, EnvelopePartiesMapToInternetAddresses) {
  struct Case {
    inet::Party party;
    // Chooses the mapping: MapSender builds an address in the gateway's own domain, MapRecipient
    // also lets foreign domains through.
    bool sender;
    const char* address;  // empty: refused
  } cases[] = {
      {{"Jane Doe", "INTERNET", "jane@example.org"}, false, "jane@example.org"},
      {{"Jane Doe", "", "jane @ example.org"}, false, "jane@example.org"},
      {{"Jane Doe", "", "<jane@example.org>"}, false, "jane@example.org"},
      {{"BOB", "MCI Mail", ""}, false, "BOB@gwa.test"},           // a name of the own domain
      {{"BOB", "", "BOB%EAST"}, false, "BOB%EAST@gwa.test"},
      {{"JOHN@ACME", "ACME", "JOHN@ACME"}, false, ""},           // an MHS address
      {{"x", "", "a b@example.org"}, false, ""},
      {{"x", "", "jane@example..org"}, false, ""},
      {{"x", "", "jane@exa_mple.org"}, false, ""},
      // International addresses (code page 437 in the envelope): UTF-8, the
      // domain as its A-label; a control character or a blank is refused.
      {{"J\x94rg", "", "j\x94rg@example.org"}, false, "j\xc3\xb6rg@example.org"},
      {{"x", "", "bob@m\x81nchen.test"}, false, "bob@xn--mnchen-3ya.test"},
      {{"x", "", "j\x94rg@m\x81nchen.test"}, false, "j\xc3\xb6rg@xn--mnchen-3ya.test"},
      {{"x", "", "j\x01rg@example.org"}, false, ""},
      {{"x", "", "j\xffrg@example.org"}, false, ""},
      {{"x", "", "bob@m\x81n_chen.test"}, false, ""},
      {{"x", "", "bob@\xc4\xc4.test"}, false, ""},  // box drawing: no domain name
      {{"JSMITH", "ACMEGW", "JSMITH"}, true, "JSMITH@gwa.test"},
      {{"John Smith", "ACMEGW", "JSMITH@EAST"}, true, "JSMITH%EAST@gwa.test"},
      {{"John Smith", "ACMEGW", "J SMITH"}, true, ""},
  };
  for (const Case& c : cases) {
    std::string address;
    // Both functions return the reason for a refusal and hand the address back through the last
    // argument.
    std::string reason = c.sender ? inet::MapSender(c.party, "gwa.test", address)
                                  : inet::MapRecipient(c.party, "gwa.test", address);
    SCOPED_TRACE(c.party.mbx + " / " + c.party.name);
    EXPECT_EQ(address, c.address);
    // Reason and address exclude one another: a refused party has a reason and an empty address,
    // an accepted one an address and an empty reason. A caller may therefore test either of them.
    EXPECT_EQ(reason.empty(), *c.address != '\0') << reason;
  }
  // The extension is needed for a non-ASCII local part. A non-ASCII domain has already become its
  // A-label, which is plain ASCII, so the second address can go to a server without the extension.
  EXPECT_TRUE(inet::NeedsSmtpUtf8("j\xc3\xb6rg@example.org"));
  EXPECT_FALSE(inet::NeedsSmtpUtf8("bob@xn--mnchen-3ya.test"));
  // And back: the own domain's users give their MHS mailbox.
  EXPECT_EQ(inet::MailboxOfLocal("JSMITH%EAST@gwa.test", "gwa.test"), "JSMITH@EAST");
  // The domain compares without regard to case, yet the local part keeps the case it came with.
  EXPECT_EQ(inet::MailboxOfLocal("bob@GWA.TEST", "gwa.test"), "bob");
  // A foreign domain gives an empty mailbox, which callers must read as "not one of ours".
  EXPECT_EQ(inet::MailboxOfLocal("bob@other.test", "gwa.test"), "");
}

TEST(InetAddress, MessageIdCarriesTheEnvelopeId) {
  // The ids are chosen to strain the encoding: an ordinary one, none at all, one with characters
  // that would break a Message-ID, and one of 20 characters, of which 16 come back.
  for (std::string id : {std::string("A1B2"), std::string(""), std::string("x<y> z\"@"), std::string(20, 'Q')}) {
    std::string mid = inet::MakeMessageId(id, "gwa.test");
    // MakeMessageId gives the id without its angle brackets; the test adds them below, as a header
    // would carry them. Blanks, quotes and line ends of the envelope id must have been encoded
    // away.
    EXPECT_EQ(mid.find_first_of(" <>\"\r\n"), std::string::npos) << mid;
    // Two dots in a row are not allowed in an unquoted id, so an empty envelope id must not leave
    // an empty piece between dots.
    EXPECT_EQ(mid.find(".."), std::string::npos) << mid;
    EXPECT_EQ(inet::EnvelopeIdOf("<" + mid + ">"), id.substr(0, 16));
  }
  // An id made by another system yields nothing, so a reply to foreign mail is not matched to an
  // envelope by accident. An empty envelope id gives the same result, and the two can't be told
  // apart here.
  EXPECT_EQ(inet::EnvelopeIdOf("<20261224.1234@mail.example.org>"), "");
}

// Going to UTF-8 and back over all 256 bytes, control characters included, demands a one-to-one
// table: two bytes sharing one Unicode character would make one of them come back changed.
TEST(InetCharset, CodePage437RoundTripsAndReplacesWhatItLacks) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(char(i));
  size_t replaced = 0;
  EXPECT_EQ(inet::Utf8ToCp437(inet::Cp437ToUtf8(all), &replaced), all);
  EXPECT_EQ(replaced, 0u);
  // Some literals are split after a hex escape because C++ takes as many hex digits as follow:
  // "\x9f" directly before an e would be read as the single escape \x9fe.
  struct Case {
    const char* utf8;
    const char* cp437;
    size_t replaced;
  } cases[] = {
      {"Gr\xc3\xbc\xc3\x9f" "e", "Gr\x81\xe1" "e", 0},  // ü ß
      {"\xc3\x9c" "bersicht", "\x9a" "bersicht", 0},       // Ü
      {"a\xe2\x80\x93" "b", "a-b", 1},                     // en dash: a likeness
      {"\xe4\xb8\xad", "?", 1},                            // a CJK character: none
      {"bad \xff byte", "bad ? byte", 1},                  // not UTF-8
  };
  for (const Case& c : cases) {
    // A fresh counter for each text, so that the comparison holds for this conversion alone. One
    // replaced character counts once, whatever its length in UTF-8.
    size_t n = 0;
    EXPECT_EQ(inet::Utf8ToCp437(c.utf8, &n), c.cp437) << c.utf8;
    EXPECT_EQ(n, c.replaced) << c.utf8;
  }
}

// The number to dial serves as the host for both servers unless smtp=, smtps= or imap= names
// another. Without a port, smtp= means 587 with STARTTLS, smtps= means 465 with TLS from the
// start, and IMAP means 993. The brackets of an IPv6 host are dropped, so [::1]:1993 gives host
// ::1 and port 1993.
TEST(InetSettings, ConnectionWordsNameTheServers) {
  struct Case {
    const char* number;
    const char* words;
    const char* smtp;  // host:port/tls, or the start of the problem
    const char* imap;
    const char* address;
  } cases[] = {
      {"mail.example.org", "domain=example.org", "mail.example.org:587/starttls",
       "mail.example.org:993", "gwa@example.org"},
      {"", "smtp=127.0.0.1:2525 imap=[::1]:1993 domain=Example.ORG", "127.0.0.1:2525/starttls", "::1:1993",
       "gwa@example.org"},
      {"x", "smtps=smtp.example.org imap=imap.example.org domain=example.org user=gw@example.org",
       "smtp.example.org:465/tls", "imap.example.org:993", "gw@example.org"},
      {"x", "SMTP=h:25 IMAP=h domain=d.org address=postmaster@d.org", "h:25/starttls", "h:993",
       "postmaster@d.org"},
      {"mail.example.org", "", "no mail domain", "", ""},
      {"", "domain=d.org", "no mail server", "", ""},
      {"h", "domain=d.org colour=red", "the connection string holds an unknown word", "", ""},
      {"h", "smtp=h:70000 domain=d.org", "the word smtp=", "", ""},
      {"h", "smtp=h/x:25 domain=d.org", "the word smtp=", "", ""},
      {"h", "domain=d.org mailbox=a/../b", "the word mailbox=", "", ""},
      {"h", "user=a@b@c", "no mail domain: user= names no address", "", ""},
      {"h", "user=a@localhost", "no mail domain: user= names no address", "", ""},
  };
  for (const Case& c : cases) {
    inet::CallSettings settings;
    settings.number_to_dial = c.number;
    settings.username = "GWA";
    settings.connection_string = c.words;
    inet::MailServers servers;
    std::string problem = inet::ParseConnection(settings, servers);
    SCOPED_TRACE(c.words);
    // An empty imap marks a case that must be refused, and smtp then holds the beginning of the
    // problem text. rfind with position 0 is a prefix test; an empty problem fails it, so a
    // wrongly accepted string is noticed.
    if (*c.imap == '\0') {
      EXPECT_EQ(problem.rfind(c.smtp, 0), 0u) << problem;
      continue;
    }
    ASSERT_EQ(problem, "");
    EXPECT_EQ(servers.smtp_host + ":" + servers.smtp_port + (servers.smtp_implicit_tls ? "/tls" : "/starttls"),
              c.smtp);
    EXPECT_EQ(servers.imap_host + ":" + servers.imap_port, c.imap);
    EXPECT_EQ(servers.address, c.address);
  }
}

// imap-tls=starttls moves the default IMAP port from 993 to 143 but leaves a port that was typed,
// such as 1143. The words may come in either order, which means the default can be settled only
// after the whole string is read. When the word is repeated, the last one wins.
TEST(InetSettings, MechanismTlsFormAndPasswordWords) {
  struct Case {
    const char* words;
    const char* imap;  // host:port/form, or the start of the problem
    // The mechanism in capitals however it was typed, or empty when no auth= was given. OAuth2
    // credentials alone leave it empty, and together with auth=PLAIN they are a contradiction that
    // is refused.
    const char* auth;
  } cases[] = {
      {"imap-tls=starttls", "h:143/starttls", ""},
      {"imap=m:1143 IMAP-TLS=StartTLS", "m:1143/starttls", ""},
      {"imap-tls=starttls imap=m", "m:143/starttls", ""},
      {"imap-tls=starttls imap-tls=implicit", "h:993/tls", ""},
      {"auth=login", "h:993/tls", "LOGIN"},
      {"AUTH=Cram-MD5 password=as-typed", "h:993/tls", "CRAM-MD5"},
      {"password=CAPITALS auth=PLAIN", "h:993/tls", "PLAIN"},
      {"auth=XOAUTH2", "the word auth=XOAUTH2 needs OAuth2 credentials", ""},
      {"auth=xoauth2 oauth-file=/etc/pnmci/gw.oauth", "h:993/tls", "XOAUTH2"},
      {"auth=OAuthBearer oauth-endpoint=https://id.example/token oauth-client=c oauth-refresh=r", "h:993/tls",
       "OAUTHBEARER"},
      {"oauth-file=PNINET.OAU", "h:993/tls", ""},
      {"auth=PLAIN oauth-file=PNINET.OAU", "OAuth2 credentials are given but auth=PLAIN", ""},
      {"oauth-endpoint=http://id.example/token", "the word oauth-endpoint= takes an https", ""},
      {"auth=SCRAM-SHA-1", "the word auth= takes PLAIN, LOGIN, CRAM-MD5, XOAUTH2 or OAUTHBEARER", ""},
      {"auth=", "the word auth=", ""},
      {"imap-tls=none", "the word imap-tls= takes starttls or implicit", ""},
      {"password=lower", "the word password= takes as-typed or capitals", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    inet::CallSettings settings;
    settings.number_to_dial = "h";
    settings.username = "GWA";
    // The domain is added to all cases so that a missing one can't be the problem reported in
    // place of the one under test.
    settings.connection_string = std::string(c.words) + " domain=d.org";
    inet::MailServers servers;
    const std::string problem = inet::ParseConnection(settings, servers);
    // A colon marks a case that succeeds, as host:port holds one. The expected problem texts must
    // therefore stay free of colons, which is why the https one stops before "://".
    if (std::string(c.imap).find(':') == std::string::npos) {
      EXPECT_EQ(problem.rfind(c.imap, 0), 0u) << problem;
      continue;
    }
    ASSERT_EQ(problem, "");
    EXPECT_EQ(servers.imap_host + ":" + servers.imap_port + (servers.imap_starttls ? "/starttls" : "/tls"),
              c.imap);
    EXPECT_EQ(servers.auth, c.auth);
  }
}

// A field name inside a value gets a blank before its colon, so it no longer reads as a field of
// its own. The name the line starts with stays intact, also when the line is indented, and control
// characters and line ends are dropped so that one value can't become two lines.
TEST(InetSpool, SendersTextCannotPassForTheReadersLines) {
  EXPECT_EQ(inet::HeaderLine("Subject: Free money From: boss"), "Subject: Free money From : boss");
  EXPECT_EQ(inet::HeaderLine("From: Eve Source-Msg-Id: 1"), "From: Eve Source-Msg-Id : 1");
  EXPECT_EQ(inet::HeaderLine(" MBX: a MBX: b"), " MBX: a MBX : b");
  EXPECT_EQ(inet::HeaderLine("To: x\r\n\x01y"), "To: xy");
  // A title of blanks counts as none and is listed as Unknown, since the line needs something
  // after the path.
  EXPECT_EQ(inet::AttachmentListLine("F:\\SPOOL\\00000001.A01", "  "), "F:\\SPOOL\\00000001.A01 Unknown");
  // The path and its blank take 22 characters, so of the 200 given at most 125 of the title may
  // remain.
  EXPECT_LE(inet::AttachmentListLine("F:\\SPOOL\\00000001.A01", std::string(200, 'n')).size(), 147u);
}

// A message whose reading goes into spool files under base.
inet::ReceivedMessage Parsed(const std::string& text, const std::string& path) {
  // ReadMessage takes a descriptor, not a string, so the text has to go through a real file.
  harness::WriteFile(path, text);
  int fd = open(path.c_str(), O_RDONLY);
  inet::ReceivedMessage message;
  // EXPECT and not ASSERT: ASSERT returns without a value, which a function with a result can't
  // do. After a failure the caller gets the message as far as it was filled.
  EXPECT_EQ(inet::ReadMessage(fd, "gwb.test", message), 0);
  // The descriptor is closed before the message is used. Tests that pass the result on to
  // WriteSpool thus rely on the message needing nothing more from this descriptor.
  close(fd);
  return message;
}

// The MHS addressees of a copy: its envelope recipient alone when that is
// a user of the gateway's domain, else every To/Cc addressee of the domain.
TEST(InetInbound, EnvelopeRecipientNamesTheOneAddresseeOfACopy) {
  // GMime has to be initialised before it parses anything. Each test that parses does this for
  // itself, as gtest can run any of them alone; repeated calls do no harm.
  g_mime_init();
  harness::TempDir dir;
  struct Case {
    const char* what;
    // Pasted directly above From, so whatever stands here must end in a line end of its own.
    const char* envelope;  // header lines above From
    // The expected MBX lines in the order of the spool header, To before Cc.
    std::vector<std::string> mbx;
  };
  const Case cases[] = {
      {"no envelope header: To and Cc as before", "", {" MBX: bob", " MBX: ann"}},
      {"the topmost Delivered-To counts", "Delivered-To: ann@gwb.test\r\nDelivered-To: bob@gwb.test\r\n",
       {" MBX: ann"}},
      {"X-Original-To without Delivered-To", "X-Original-To: <BOB@gwb.test>\r\n", {" MBX: bob"}},
      {"a blind copy gets a To block of its own", "Delivered-To: joe%east@gwb.test\r\n",
       {" MBX: joe@east"}},
      {"another domain: To and Cc as before", "Delivered-To: gw@other.test\r\n", {" MBX: bob", " MBX: ann"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    inet::ReceivedMessage m = Parsed(std::string(c.envelope) +
                                         "From: a@b.test\r\nTo: Bob <bob@gwb.test>\r\nCc: ann@gwb.test, x@c.test\r\n"
                                         "Message-ID: <m1@b.test>\r\n\r\nhi\r\n",
                                     dir / "fetched");
    std::vector<std::string> mbx;
    // The sender's block has an MBX line too; it is left out here so that the addressees remain.
    for (const std::string& line : m.header)
      if (line.rfind(" MBX: ", 0) == 0 && line != " MBX: a@b.test") mbx.push_back(line);
    EXPECT_EQ(mbx, c.mbx);
    EXPECT_EQ(m.message_id, "m1@b.test");
  }
}

// The record of delivered copies: by Message-ID and addressee (not by
// letter case of the addressee), for 7 days; a cut or damaged line and a
// message without an id never count.
TEST(InetRecord, CopiesCountByMessageIdAndAddresseeForSevenDays) {
  harness::TempDir dir;
  const std::string path = dir / "PNINET.MID";
  // The clock is passed in as a fixed number, so ages can be set to the second without waiting.
  const int64_t now = 2000000000, day = 24 * 3600;
  // Four lines, one of them good: the first is 8 days old, the second 6 days, the third has no
  // fields, and the last looks complete but lacks its line end, so its id may have been cut short.
  harness::WriteFile(path, std::to_string(now - 8 * day) + " OLD old@b.test\n" +
                               std::to_string(now - 6 * day) + " BOB kept@b.test\n" +
                               "damaged\n" + std::to_string(now) + " ANN cut@b.te");
  inet::CopyRecord record;
  ASSERT_EQ(record.Load(path, now), 0);
  // The file says BOB and the question is for bob: the addressee compares without regard to case.
  // The next line shows that the same message still counts as new for another addressee.
  EXPECT_TRUE(record.Delivered("kept@b.test", "bob"));
  EXPECT_FALSE(record.Delivered("kept@b.test", "ANN"));
  EXPECT_FALSE(record.Delivered("old@b.test", "OLD"));
  EXPECT_FALSE(record.Delivered("cut@b.te", "ANN"));
  // The id holds a blank although blanks separate the fields. It can be read back because it
  // stands last on the line, after the time and the addressee.
  ASSERT_EQ(record.Add("new id@b.test", "ann@east", now), 0);
  // A message without an id is accepted without an error but is not remembered; otherwise one such
  // message would make all later ones to that addressee look like copies.
  ASSERT_EQ(record.Add("", "ann@east", now), 0);
  EXPECT_FALSE(record.Delivered("", "ann@east"));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Once Add has run, the file must be open to its owner alone, whatever mode the test's own write
  // gave it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second object reads what reached the disk, not what the first still holds in memory. It also
  // shows that the new line was not joined to the cut one at the end of the file.
  inet::CopyRecord again;
  // At this time the entry for BOB is exactly 7 days old, 6 before now and 1 after, and still
  // counts: the limit is inclusive.
  ASSERT_EQ(again.Load(path, now + day), 0);
  EXPECT_TRUE(again.Delivered("new id@b.test", "ANN@EAST"));
  EXPECT_TRUE(again.Delivered("kept@b.test", "BOB"));
  EXPECT_FALSE(again.Delivered("", "ANN@EAST"));
  // Loading again into the same object must replace what it held. BOB's entry is now nearly 13
  // days old and gone, while the one added at now is one second short of 7 days and stays.
  ASSERT_EQ(again.Load(path, now + 7 * day - 1), 0);
  EXPECT_FALSE(again.Delivered("kept@b.test", "BOB"));
  EXPECT_TRUE(again.Delivered("new id@b.test", "ANN@EAST"));
}

TEST(InetRecord, CrashAtEachStepOfAReceiptDeliversOnce) {
  g_mime_init();
  harness::TempDir dir;
  const std::string base = dir / "00000001";
  const std::string record_path = dir / "PNINET.UID";
  inet::ReceivedMessage message = Parsed(
      "From: a@b.test\r\nTo: bob@gwb.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
      "--x\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=f.bin\r\n"
      "\r\nDATA\r\n--x--\r\n",
      dir / "fetched");
  // The attachment matters: it gives the receipt a second file, which is in place before the
  // message file is renamed and could be left behind by a crash.
  ASSERT_EQ(message.attachments.size(), 1u);
  // The crash comes at step `crash` of a receipt: 0 after Started, 1 after
  // Pending (files complete, not renamed), 2 after the rename, before Done.
  for (int crash = 0; crash < 3; ++crash) {
    SCOPED_TRACE("crash at step " + std::to_string(crash));
    // Each round starts without a record and without spool files, so nothing from the previous
    // crash can decide the outcome.
    unlink(record_path.c_str());
    for (const char* ext : {".MSG", ".ATT", ".A01"}) unlink((base + ext).c_str());
    {
      // The record lives in a block of its own: it is destroyed before the file is loaded again,
      // as the end of a process would leave it.
      inet::UidRecord record;
      ASSERT_EQ(record.Load(record_path), 0);
      // A UID has a meaning only within a mailbox and its UIDVALIDITY, so both must be set before
      // a receipt is noted.
      record.Use("gwb@h/INBOX", 7);
      ASSERT_EQ(record.Rewrite({}), 0);
      // Noted before any spool file is written. With the base name on record, recovery can find
      // and remove whatever a crash leaves under it.
      ASSERT_EQ(record.Started(5, base), 0);
      if (crash >= 1) {
        std::string temp;
        // WriteSpool reports through its callbacks: the path of an extra file goes to Extra, and
        // the temporary name goes to the second callback once the files are complete. A result
        // other than 0 from that one stops the rename and comes back as the code, which is how
        // step 1 is played.
        int code = inet::WriteSpool(
            message, {"F:\\SPOOL\\00000001", base},
            [&](const std::string& path) { return record.Extra(5, path); },
            [&](const std::string& t) {
              temp = t;
              record.Pending(5, t);
              return crash == 1 ? 999 : 0;  // 999: the "crash" before the rename
            },
            [] {});
        if (crash == 1) {
          // What a crash would have left: the files, the temporary file gone
          // through the failure path; write them back as a crash leaves them.
          EXPECT_EQ(code, 999);
          ASSERT_TRUE(harness::WriteFile(base + ".A01", "DATA"));
          // The temporary file still being there, with no .MSG, is what sets step 1 apart from
          // step 2, where the rename has used it up. The record itself reads the same in both
          // cases.
          ASSERT_TRUE(harness::WriteFile(temp, "half"));
        } else {
          ASSERT_EQ(code, 0);
        }
      }
    }
    inet::UidRecord after;
    ASSERT_EQ(after.Load(record_path), 0);
    int delivered = 0, abandoned = 0;
    // Recovery runs before Use: it works from the record and the files on disk, without being told
    // which mailbox is current.
    ASSERT_EQ(after.Recover(delivered, abandoned), 0);
    after.Use("gwb@h/INBOX", 7);
    // After steps 0 and 1 the message counts as not delivered and will be fetched again; after
    // step 2 it counts as delivered although Done was not written. Either way the gateway gets it
    // once.
    EXPECT_EQ(after.Delivered(5), crash == 2);
    EXPECT_EQ(harness::Exists(base + ".MSG"), crash == 2);
    EXPECT_EQ(harness::Exists(base + ".A01"), crash == 2) << "a file no message names is left";
    // Another mailbox, or a new UIDVALIDITY, does not count what was delivered.
    after.Use("gwb@h/INBOX", 8);
    EXPECT_FALSE(after.Delivered(5));
  }
}

// A last line that a crash cut is not taken for what it starts: "D 12" of
// "D 123" does not say 12 was delivered, and the line the engine appends
// next keeps it damaged.  A mailbox whose name holds blanks reads back.
TEST(InetRecord, ACutLastLineIsNotTakenForADelivery) {
  harness::TempDir dir;
  const std::string record_path = dir / "PNINET.UID";
  const std::string temp = dir / "~1.TMP";
  // With its temporary file present, message 123 was complete but not renamed, so recovery has to
  // give it up, not count it.
  ASSERT_TRUE(harness::WriteFile(temp, "half"));
  // The first line ends in the mailbox and its UIDVALIDITY. As the name may hold blanks, the
  // number must be split off from the end: "Sent Items 7" is the mailbox Sent Items with 7.
  ASSERT_TRUE(harness::WriteFile(record_path, "PNINET-UID 1 Sent Items 7\nD 4\nS 123 " +
                                                  (dir / "00000001") + "\nP 123 " + temp +
                                                  "\nD 12"));
  // The second load reads what the first recovery wrote. 123 is settled by then and must not be
  // counted again, and the cut "D 12", now followed by appended text, must still not be read as a
  // delivery.
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE("load " + std::to_string(load));
    inet::UidRecord record;
    ASSERT_EQ(record.Load(record_path), 0);
    int delivered = 0, abandoned = 0;
    ASSERT_EQ(record.Recover(delivered, abandoned), 0);
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(abandoned, load == 0 ? 1 : 0) << "123 was never shown to the gateway";
    record.Use("Sent Items", 7);
    // Were the name split wrongly, Use would take this for a different mailbox and forget that 4
    // was delivered.
    EXPECT_TRUE(record.Delivered(4)) << "the mailbox is the one recorded";
    EXPECT_FALSE(record.Delivered(12));
    EXPECT_FALSE(record.Delivered(123));
  }
}

TEST(InetInbound, MessageHeaderMapsToTheSpoolHeader) {
  g_mime_init();
  harness::TempDir dir;
  inet::ReceivedMessage m = Parsed(
      "From: =?utf-8?q?J=C3=B6rg_M=C3=BCller?= <joerg@people.test>\r\n"
      "To: Bob <BOB%EAST@gwb.test>, carol@people.test\r\nCc: Team: ann@gwb.test;\r\n"
      "Subject: Hi Subject: x\r\nDate: Wed, 20 Jun 1995 17:05:00 -0500\r\nMessage-ID: <abc@people.test>\r\n\r\n"
      "Body\r\n",
      dir / "m");
  // The time is converted to GMT, 17:05 at -0500 being 22:05, and the weekday is worked out from
  // the date: the sender's Wed becomes Tue. carol is outside the domain and so has no MBX line,
  // the group Team is replaced by its member, and the second "Subject:" is broken up by a blank.
  std::vector<std::string> expected = {"Date: Tue Jun 20, 1995 10:05 PM GMT",
                                       "Source-Msg-Id: abc@people.test",
                                       "From: J\x94rg M\x81ller",
                                       " EMS: INTERNET",
                                       " MBX: joerg@people.test",
                                       "To: Bob",
                                       " EMS: INTERNET",
                                       " MBX: BOB@EAST",
                                       "To: carol@people.test",
                                       " EMS: INTERNET",
                                       "Cc: ann@gwb.test",
                                       " EMS: INTERNET",
                                       " MBX: ann",
                                       "Subject: Hi Subject : x"};
  EXPECT_EQ(m.header, expected);
  EXPECT_EQ(m.sender, "J\x94rg M\x81ller");
}

// More than 30 servers on the way: a loop, never taken as a message.
TEST(InetInbound, ThirtyOneReceivedLinesAreALoop) {
  g_mime_init();
  harness::TempDir dir;
  // 0 and 30 are still accepted and 31 is refused, which fixes the limit on both sides.
  for (int lines : {0, 30, 31}) {
    std::string text;
    // Header names have no fixed case. A count that took only "Received" would find 16 of the 31
    // lines and miss the loop.
    for (int i = 0; i < lines; ++i) text += (i % 2 ? "received: from a by b\r\n" : "Received: from b by c\r\n");
    text += "From: carol@people.test\r\nTo: bob@gwb.test\r\nSubject: x\r\n\r\nBody\r\n";
    harness::WriteFile(dir / "m", text);
    // Parsed is not used here because it expects a result of 0, while the last round must give
    // kMailLoop.
    int fd = open((dir / "m").c_str(), O_RDONLY);
    inet::ReceivedMessage message;
    EXPECT_EQ(inet::ReadMessage(fd, "gwb.test", message), lines > 30 ? inet::kMailLoop : 0) << lines;
    close(fd);
  }
}

// Which inbound messages are automatic: the topmost Auto-Submitted other
// than "no" (parameters and comments aside), or the topmost Return-Path the
// null sender; the spool header then says so in a line of its own.
TEST(InetInbound, AutomaticMailIsMarkedInTheSpoolHeader) {
  g_mime_init();
  harness::TempDir dir;
  const struct {
    // Put above From, so the first line of a pair is the topmost. That one decides: a "no" above
    // an auto-replied, or a real sender above a null one, makes the message an ordinary one.
    const char* headers;
    const char* line;  // the spool header's Auto-Submitted line, or null
  } cases[] = {
      {"Auto-Submitted: auto-replied\r\n", "Auto-Submitted: auto-replied"},
      {"Auto-Submitted: auto-generated; owner-email=x@y.test\r\n", "Auto-Submitted: auto-generated"},
      {"Auto-Submitted: No (a person wrote it)\r\n", nullptr},
      {"Auto-Submitted: no\r\nAuto-Submitted: auto-replied\r\n", nullptr},
      {"Return-Path: <>\r\n", "Auto-Submitted: auto-generated"},
      {"Return-Path: < >\r\n", "Auto-Submitted: auto-generated"},
      {"Return-Path: <carol@people.test>\r\nReturn-Path: <>\r\n", nullptr},
      {"Return-Path: <carol@people.test>\r\n", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    harness::WriteFile(dir / "m", std::string(c.headers) +
                                      "From: carol@people.test\r\nTo: bob@gwb.test\r\nSubject: x\r\n\r\nBody\r\n");
    int fd = open((dir / "m").c_str(), O_RDONLY);
    inet::ReceivedMessage message;
    ASSERT_EQ(inet::ReadMessage(fd, "gwb.test", message), 0) << c.headers;
    close(fd);
    EXPECT_EQ(message.automatic, c.line != nullptr) << c.headers;
    std::string found;
    for (const std::string& l : message.header)
      if (l.rfind("Auto-Submitted:", 0) == 0) found = l;
    EXPECT_EQ(found, c.line ? c.line : "") << c.headers;
  }
}

// An envelope from MHS's mail server is a notice; what becomes of a notice
// names no one to tell.
TEST(InetNotice, TheMailServersEnvelopesAreNotices) {
  // The comparison takes the part before @ or %, without surrounding blanks and letter case. The
  // name behind the @, or as the beginning of a longer name, does not count, as the refused list
  // below shows.
  for (const char* mbx : {"-MaiSer-", "-maiser-@HQ", " -MaiSer- @ EAST", "-MaiSer-%EAST"})
    EXPECT_TRUE(inet::IsNoticeMailbox(mbx)) << mbx;
  for (const char* mbx : {"JSMITH", "JSMITH@-MaiSer-", "-MaiSer-X", "", "MaiSer"})
    EXPECT_FALSE(inet::IsNoticeMailbox(mbx)) << mbx;
  EXPECT_TRUE(inet::IsNoticeSender({"EMS: INTERNET", "MBX: -MaiSer-@HQ"}));
  // The first MBX element decides; a later one with the server's name does not turn a user's
  // envelope into a notice.
  EXPECT_FALSE(inet::IsNoticeSender({"EMS: INTERNET", "MBX: JSMITH@HQ", "MBX: -MaiSer-"}));
  EXPECT_FALSE(inet::IsNoticeSender({"EMS: INTERNET"}));
  // The mailbox element is taken out, whatever the case of its name, and the others stay. Without
  // it a later answer has no address to go to.
  EXPECT_EQ(inet::NoticeElements({"EMS: INTERNET", "mbx: -MaiSer-@HQ"}), std::vector<std::string>{"EMS: INTERNET"});
}

TEST(InetInbound, TextInAnyCharsetArrivesInCodePage437) {
  g_mime_init();
  harness::TempDir dir;
  // Large enough to be converted in several pieces, with a character
  // across every piece boundary somewhere.
  std::string latin1 = "K\xf6ln \xe0 la carte, 10\x80\r\n";
  std::string big;
  while (big.size() < 200000) big += "\xc3\xbc";  // ü in UTF-8
  struct Case {
    std::string charset, encoding, body, expected;
    // Counts characters, not what replaces them: one euro sign becomes the three letters EUR and
    // counts as 1.
    size_t replaced;
  } cases[] = {
      {"iso-8859-1", "8bit", "K\xf6ln\r\n", "K\x94ln\r\n", 0},
      {"windows-1252", "8bit", latin1, "K\x94ln \x85 la carte, 10EUR\r\n", 1},
      {"utf-8", "base64", "", std::string(100000, '\x81'), 0},
      {"utf-8", "8bit", "caf\xc3\xa9 \xe2\x82\xac\r\n", "caf\x82 EUR\r\n", 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.charset);
    std::string body = c.body;
    // The 200000 bytes of UTF-8 are 100000 characters, each becoming the one byte 81 hex. The line
    // end added after the base64 text is not part of the content, so the expected text has none.
    if (c.encoding == "base64") {
      gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(big.data()), big.size());
      body = std::string(encoded) + "\r\n";
      // The encoded string belongs to the caller and comes from GLib's allocator, so g_free has to
      // release it.
      g_free(encoded);
    }
    inet::ReceivedMessage m = Parsed("From: a@b.test\r\nTo: bob@gwb.test\r\nMIME-Version: 1.0\r\n"
                                     "Content-Type: text/plain; charset=" + c.charset +
                                         "\r\nContent-Transfer-Encoding: " + c.encoding + "\r\n\r\n" + body,
                                     dir / "m");
    const std::string base = dir / "00000001";
    // The same base name serves all cases; with the old file gone, the text read below can only be
    // from this one.
    unlink((base + ".MSG").c_str());
    // The callback for extra files may be null. The next one answers 0, which lets the rename go
    // ahead.
    ASSERT_EQ(inet::WriteSpool(m, {"F:\\SPOOL\\00000001", base}, nullptr,
                               [](const std::string&) { return 0; }, [] {}),
              0);
    std::string text = harness::ReadFile(base + ".MSG");
    // The text begins after the last header line's end and two empty lines, 6 bytes in all, which
    // are skipped.
    EXPECT_EQ(text.substr(text.find("\r\n\r\n\r\n") + 6), c.expected);
    EXPECT_EQ(m.replaced, c.replaced);
  }
}

// An operation that throws ends with completion 490; the engine lives on
// and takes the next request.
class ThrowingEngine final : public txe::FrontEnd {
 public:
  ThrowingEngine() : FrontEnd({"ready", "receiving", "looking up"}) {}
  // Shutdown is called here and not left to the base class: once this destructor has finished,
  // virtual calls no longer reach the Run functions below, so no job may still be running.
  ~ThrowingEngine() override { Shutdown(); }

 private:
  void Configured(const std::string&, const std::string&) override {}
  // Connecting only posts a job. Its result, or what became of its exception, is collected later
  // through kOpCompletion.
  int Connect() override { return Post(Job::kConnect); }
  int MaxAttachments() const override { return 1; }
  // The same exception a string throws for a position beyond its end, standing in for a failure in
  // the middle of an operation.
  int RunConnect() override { throw std::out_of_range("a position past the end"); }
  int RunDisconnect() override { return 100; }
  int RunDispatch() override { return 100; }
  int RunReceive(const std::string&) override { return 110; }
  int RunLookup(const std::string&, const std::string&) override { return 100; }
};

TEST(InetEngine, AnExceptionEndsTheOperationNotTheProcess) {
  ThrowingEngine engine;
  ASSERT_EQ(engine.Request(kOpStart, "", nullptr), 0);
  // The second round is the proof that the engine survived: it must accept another connect and
  // report that one's end as well.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(engine.Request(kOpConnect, "", nullptr), 0);
    int code = 0;
    // 0 means there is no completion yet. The limit of 500 tries turns a lost completion into a
    // failed comparison instead of an endless loop.
    for (int i = 0; i < 500 && code == 0; ++i) code = engine.Request(kOpCompletion, "", nullptr);
    EXPECT_EQ(code, 490);
  }
  EXPECT_EQ(engine.Request(kOpStop, "", nullptr), 0);
}

// The delivery-status part of a report: the failed addressees' reasons,
// whatever the fields' folding holds (a line of blanks only once ended the
// reader with an exception).
TEST(InetInbound, DeliveryReportGivesEachFailedAddresseeOneReason) {
  g_mime_init();
  harness::TempDir dir;
  // 1000 characters of diagnostic, more than a reason may hold. The limit applies to the
  // diagnostic alone, after "smtp; " is taken off; the words with the addressee stand in front of
  // it.
  const std::string diagnostic_400 = "smtp; " + std::string(1000, 'd');
  struct Case {
    const char* what;
    // The groups for the addressees. They follow the group with Reporting-MTA and a blank line,
    // which is what separates one group from the next.
    std::string fields;
    // One reason for each addressee whose action is failed, in any case of letters; a delayed one
    // gets none. Status and diagnostic are added where they hold something, so "Diagnostic-Code:
    // ;" leaves just the address.
    std::vector<std::string> reasons;
  } cases[] = {
      {"a continuation of blanks only",
       "Final-Recipient: rfc822; a@p.test\r\nAction: failed\r\nStatus: 5.1.1\r\n"
       "Diagnostic-Code: smtp; 550 no\r\n    \r\n\t\r\n    such user\r\n",
       {"Undeliverable to a@p.test, status 5.1.1: 550 no such user"}},
      {"a continuation with no field above it, and lines without a colon",
       "  stray\r\nnonsense\r\nFinal-Recipient: b@p.test\r\nACTION: Failed\r\n",
       {"Undeliverable to b@p.test"}},
      {"two addressees, one only delayed, no blank line at the end",
       "Final-Recipient: rfc822;c@p.test\r\nAction: delayed\r\n\r\nFinal-Recipient: rfc822;d@p.test\r\n"
       "Action: failed\r\nDiagnostic-Code: ;\r\n",
       {"Undeliverable to d@p.test"}},
      {"a diagnostic beyond its room is cut",
       "Final-Recipient: rfc822; e@p.test\r\nAction: failed\r\nDiagnostic-Code: " + diagnostic_400 + "\r\n",
       {"Undeliverable to e@p.test: " + std::string(inet::kMaxReason, 'd')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    inet::ReceivedMessage m = Parsed(
        "From: MAILER-DAEMON@p.test\r\nTo: gwb@gwb.test\r\nMIME-Version: 1.0\r\nContent-Type: "
        "multipart/report; report-type=delivery-status; boundary=r\r\n\r\n--r\r\nContent-Type: "
        "message/delivery-status\r\n\r\nReporting-MTA: dns; p.test\r\n\r\n" + c.fields + "\r\n--r--\r\n",
        dir / "m");
    EXPECT_EQ(m.bounce_reasons, c.reasons);
    // The message counts as a bounce exactly when at least one addressee failed.
    EXPECT_EQ(m.bounce, !c.reasons.empty());
  }
}

}  // namespace

namespace {

// Composes a message from a text and one attachment, reads it back as the
// receiving side does and gives the spool's text and attachment.
void ThereAndBack(const std::string& text, const std::string& file, const std::string& file_name,
                  std::string* text_back, std::string* file_back, std::string* title_back,
                  std::string* composed = nullptr) {
  g_mime_init();
  harness::TempDir dir;
  // ASSERT needs a function without a result, hence the pointers. A failure ends this helper but
  // not the test that called it, which goes on with the strings as they were.
  ASSERT_TRUE(harness::WriteFile(dir / "text", text));
  ASSERT_TRUE(harness::WriteFile(dir / "file", file));
  int text_fd = open((dir / "text").c_str(), O_RDONLY);
  int file_fd = open((dir / "file").c_str(), O_RDONLY);
  // Open for reading too, since the same descriptor is handed to ReadMessage after composing.
  int out_fd = open((dir / "message").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  inet::Envelope envelope;
  envelope.from = {"JSMITH", "", "JSMITH"};
  envelope.subject = "S";
  inet::OutboundParts parts;
  // The parts hold bare descriptors. They must stay open until the message is composed, and
  // closing them remains the test's task.
  parts.text_fd = text_fd;
  parts.files.push_back({file_fd, file_name});
  ASSERT_EQ(inet::ComposeMessage(envelope, "JSMITH@gwa.test", {{"Bob", "bob@gwb.test"}}, {},
                                 inet::MakeMessageId("", "gwa.test"), parts, out_fd),
            0);
  close(text_fd);
  close(file_fd);
  // The message as it would be sent, for tests that look at the encoding; the others leave the
  // pointer out.
  if (composed) *composed = harness::ReadFile(dir / "message");
  // Read straight back (the way through the servers is the round trip's).
  inet::ReceivedMessage m;
  // No seek in between, although the descriptor was just written: the place to read from is not
  // left to the caller.
  ASSERT_EQ(inet::ReadMessage(out_fd, "gwb.test", m), 0);
  close(out_fd);
  ASSERT_EQ(inet::WriteSpool(m, {"F:\\SPOOL\\00000001", dir / "00000001"}, nullptr,
                             [](const std::string&) { return 0; }, [] {}),
            0);
  std::string msg = harness::ReadFile(dir / "00000001.MSG");
  *text_back = msg.substr(msg.find("\r\n\r\n\r\n") + 6);
  *file_back = harness::ReadFile(dir / "00000001.A01");
  // A line of the list is the path, a blank and the title. The title runs from the first blank to
  // the CR, which works because this path holds no blank.
  std::string list = harness::ReadFile(dir / "00000001.ATT");
  *title_back = list.substr(list.find(' ') + 1, list.find('\r') - list.find(' ') - 1);
}

TEST(InetMime, TextAndAttachmentComeBackByteForByte) {
  std::string every_byte;
  for (int i = 0; i < 256; ++i) every_byte.push_back(char(i));
  struct Case {
    const char* what;
    std::string text, name;
  } cases[] = {
      {"plain ASCII lines (7bit)", "Dear Bob,\r\n\r\n. a dot line\r\nFrom the start\r\n", "A.TXT"},
      {"every code page 437 byte (base64)", every_byte + "\r\nlast line without end", "\x9a" "BER.DOC"},
      {"a lone LF and trailing blanks", "a\nb  \r\n", "B.BIN"},
      {"no text", "", "C.BIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text, file, title;
    ThereAndBack(c.text, every_byte + every_byte, c.name, &text, &file, &title);
    // Exact in both directions: a text without a last line end must not gain one, and blanks at
    // the end of a line must not be lost.
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(file, every_byte + every_byte);
    // The name also passes through Unicode and back, so the byte 9A hex, an umlaut, must return
    // unchanged.
    EXPECT_EQ(title, c.name);
  }
}

// The text goes as 7bit when it is plain ASCII, as quoted-printable when
// it is mostly ASCII (readable as it stands), else as base64; each comes
// back byte for byte, and the attachment stays base64.
TEST(InetMime, TextGoesInTheMostReadableEncodingThatKeepsItExact) {
  struct Case {
    const char* what;
    // The texts sit on either side of each choice. A line of 1200 characters is too long for mail
    // as it stands and needs quoted-printable's soft breaks, while a lone LF would be turned into
    // a full line end in a text encoding and so forces base64.
    std::string text;
    const char* encoding;
    const char* readable;  // a line the encoded text holds as it stands
  } cases[] = {
      {"a plain ASCII letter", "Dear Bob,\r\n\r\nsee you on Monday.\r\n", "7bit", "see you on Monday."},
      {"a few umlauts", "Gr\x81\xe1" "e aus K\x94ln,\r\nbis bald.\r\n", "quoted-printable", "bis bald."},
      {"umlauts, a long line, trailing blanks, = signs, a CR alone, no last line end",
       "M\x81nchen = 2 \r\n" + std::string(1200, 'x') + "\r\n. dot\rFrom here\r\nend", "quoted-printable",
       ". dot=0DFrom here"},
      {"mostly outside ASCII", std::string(40, '\xdb') + "\r\nbox\r\n", "base64", nullptr},
      {"umlauts and a lone LF", "K\x94ln\nbis bald\r\n", "base64", nullptr},
  };
  const std::string file = "binary\0\xff\r\n\x81";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text, back, title, composed;
    ThereAndBack(c.text, file, "F.BIN", &text, &back, &title, &composed);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(back, file);
    const size_t text_part = composed.find("Content-Type: text/plain");
    ASSERT_NE(text_part, std::string::npos) << composed;
    const size_t attachment = composed.find("Content-Type: application/octet-stream");
    ASSERT_NE(attachment, std::string::npos) << composed;
    // Cut at the first empty line, so that the encoding named by the attachment can't be taken for
    // the text's.
    const std::string text_headers = composed.substr(text_part, composed.find("\r\n\r\n", text_part) - text_part);
    EXPECT_NE(text_headers.find(std::string("Content-Transfer-Encoding: ") + c.encoding), std::string::npos)
        << text_headers;
    // The search starts at the attachment, otherwise a base64 text part above it would satisfy the
    // check.
    EXPECT_NE(composed.find("Content-Transfer-Encoding: base64", attachment), std::string::npos) << composed;
    if (c.readable) EXPECT_NE(composed.find(c.readable), std::string::npos) << composed;
  }
}

}  // namespace

// The queue's times: the words, and the waits that double up to 4 hours.
TEST(InetQueue, TimesComeFromTheWordsAndWaitsGrow) {
  // A number without a letter is in minutes, so Retry=10 gives 600 seconds; s, h and d stand for
  // seconds, hours and days. An unknown letter, an empty value and a time as long as 400 days are
  // refused, while 0 is a valid retry.
  struct Case {
    const char* words;
    long retry, warning, lifetime;  // -1: refused
  } cases[] = {
      {"domain=d.org", 300, 4 * 3600, 5 * 86400},
      {"domain=d.org retry=0 delay-warning=90s lifetime=2d", 0, 90, 2 * 86400},
      {"domain=d.org Retry=10 DELAY-WARNING=2h", 600, 7200, 5 * 86400},
      {"domain=d.org lifetime=5x", -1, 0, 0},
      {"domain=d.org retry=", -1, 0, 0},
      {"domain=d.org delay-warning=400d", -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    inet::CallSettings settings;
    settings.number_to_dial = "h";
    settings.username = "GWA";
    settings.connection_string = c.words;
    inet::MailServers servers;
    std::string problem = inet::ParseConnection(settings, servers);
    // For a refusal the phrase is looked for anywhere in the problem, since the word at fault
    // differs from case to case.
    if (c.retry < 0) {
      EXPECT_NE(problem.find("holds no time"), std::string::npos) << problem;
      continue;
    }
    ASSERT_EQ(problem, "");
    EXPECT_EQ(servers.retry_s, c.retry);
    EXPECT_EQ(servers.delay_warning_s, c.warning);
    EXPECT_EQ(servers.lifetime_s, c.lifetime);
  }
  EXPECT_EQ(inet::RetryInterval(300, 1), 300);
  EXPECT_EQ(inet::RetryInterval(300, 2), 600);
  // The wait doubles with each attempt after the first: the sixth gives 300 * 32 = 9600. The
  // seventh would be 19200 and is held at 14400.
  EXPECT_EQ(inet::RetryInterval(300, 6), 9600);
  EXPECT_EQ(inet::RetryInterval(300, 7), 4 * 3600);
  // Doubling 59 times would overflow 64 bits, so the limit has to take effect before the number
  // grows that far.
  EXPECT_EQ(inet::RetryInterval(300, 60), 4 * 3600);
  // A retry of 0 stays 0 however many attempts there were.
  EXPECT_EQ(inet::RetryInterval(0, 9), 0);
}

// One submission's outcome decides each addressee: taken, queued, refused.
TEST(InetQueue, EachAddresseeIsDecidedAlone) {
  using inet::SmtpOutcome;
  const std::vector<std::string> all = {"a@x.org", "b@x.org", "c@x.org"};
  SmtpOutcome some;
  // Tells that the submission got under way, so an error is judged for each addressee and not as a
  // missing connection.
  some.started = true;
  some.refused = {{"b@x.org", "RCPT TO:<b@x.org>: 450 later", false}, {"C@x.org", "RCPT TO:<C@x.org>: 550 no", true}};
  inet::SendSplit split = inet::SplitOutcome(kCompletionOk, all, some, "");
  EXPECT_EQ(split.delivered, std::vector<std::string>{"a@x.org"});
  ASSERT_EQ(split.pending.size(), 1u);
  EXPECT_EQ(split.pending[0].first, "b@x.org");
  ASSERT_EQ(split.refused_for_good.size(), 1u);
  EXPECT_EQ(split.refused_for_good[0].second, "RCPT TO:<C@x.org>: 550 no");
  // A cut after the data began: the accepted addressee waits with the others.
  split = inet::SplitOutcome(kCompletionConnectionLost, all, some, "cut");
  EXPECT_TRUE(split.delivered.empty());
  // a and b wait. c was refused for good before the cut and is not tried again.
  EXPECT_EQ(split.pending.size(), 2u);
  EXPECT_FALSE(split.link_failure);
  // The data refused for good: the accepted addressee is refused too.
  split = inet::SplitOutcome(kCompletionEnvelopeRejected, all, some, "DATA: 554 no");
  // a joins c, while b keeps its temporary answer and stays pending.
  EXPECT_EQ(split.refused_for_good.size(), 2u);
  // Nothing began: no connection is no answer; 4xx to MAIL FROM waits.
  SmtpOutcome none;
  EXPECT_TRUE(inet::SplitOutcome(kCompletionNoCarrier, all, none, "").link_failure);
  EXPECT_TRUE(inet::SplitOutcome(kCompletionUnanticipated, all, none, "421 busy").link_failure);
  // With this set, the same completion code means that the server answered and asked for a later
  // try: all three addressees wait, and it is no longer a failure of the link.
  none.sender_deferred = true;
  EXPECT_EQ(inet::SplitOutcome(kCompletionUnanticipated, all, none, "451").pending.size(), 3u);
  // The sender was refused before any addressee was named, so the answer applies to the submission
  // as a whole.
  EXPECT_TRUE(inet::SplitOutcome(kCompletionEnvelopeRejected, all, none, "550").whole_refusal);
}

// What a crash leaves in the queue: a message without its state is no
// entry and goes; an entry is known by its envelope's key; state rewrites
// replace it whole.
TEST(InetQueue, AnEntryIsQueuedExactlyWhenItsStateIs) {
  harness::TempDir dir;
  const std::string folder = dir.path() + "/INETQ";
  const std::string body = "Subject: x\r\n\r\nbody\r\n";
  const std::string source = dir.path() + "/msg";
  ASSERT_TRUE(harness::WriteFile(source, body));
  int fd = open(source.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  inet::QueueEntry entry;
  // The key is built from three values; a change in one of them, such as 101 for 100 below, gives
  // another envelope.
  entry.envelope_key = inet::EnvelopeKey(100, 20, "Q1");
  entry.recipients = {"a@x.org", "b@x.org"};
  entry.entered = 100;
  entry.last_answer = "RCPT TO:<a@x.org>: 450 later";
  // QueueAdd copies the message from the descriptor into the folder, which does not exist yet, and
  // fills in entry.name, used for the paths below.
  ASSERT_EQ(inet::QueueAdd(folder, fd, int64_t(body.size()), entry), 0);
  close(fd);
  struct stat st {};
  ASSERT_EQ(stat((folder + "/" + entry.name + ".MSG").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(harness::ReadFile(inet::QueueMessagePath(folder, entry)), body);
  // This lookup is what keeps an envelope from being queued a second time when it is met again
  // after a crash.
  EXPECT_TRUE(inet::QueueTaken(folder, inet::EnvelopeKey(100, 20, "Q1")));
  EXPECT_FALSE(inet::QueueTaken(folder, inet::EnvelopeKey(101, 20, "Q1")));
  // Leftovers of a crash: a staged file and a message whose state never came.
  ASSERT_TRUE(harness::WriteFile(folder + "/~TX12345.TMP", "half"));
  // A message file without a state beside it: the crash came between the two writes, so its
  // envelope was not yet taken over and will be offered again.
  ASSERT_TRUE(harness::WriteFile(folder + "/Q0000001.MSG", body));
  entry.recipients = {"b@x.org"};
  entry.notices = {"RCPT TO:<c@x.org>: 550 no"};
  entry.warned = true;
  // One addressee, a notice and the warning flag change together. The load below must find them
  // all, with the last answer kept.
  ASSERT_EQ(inet::QueueUpdate(folder, entry), 0);
  std::vector<inet::QueueEntry> entries;
  // Loading also tidies the folder: the two leftovers must be gone afterwards and only the real
  // entry returned.
  ASSERT_EQ(inet::QueueLoad(folder, entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].recipients, std::vector<std::string>{"b@x.org"});
  EXPECT_EQ(entries[0].notices, entry.notices);
  EXPECT_TRUE(entries[0].warned);
  EXPECT_EQ(entries[0].last_answer, entry.last_answer);
  EXPECT_FALSE(std::filesystem::exists(folder + "/~TX12345.TMP"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/Q0000001.MSG"));
  ASSERT_EQ(inet::QueueRemove(folder, entries[0]), 0);
  // With the entry removed its key is free again, so the folder remembers only what is still
  // waiting.
  EXPECT_FALSE(inet::QueueTaken(folder, entry.envelope_key));
  // The vector still holds the removed entry here; loading has to clear it, not add to it.
  ASSERT_EQ(inet::QueueLoad(folder, entries), 0);
  EXPECT_TRUE(entries.empty());
  // Nothing may stay behind, neither the message nor its state.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}
