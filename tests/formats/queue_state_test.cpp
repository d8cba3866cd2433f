// The Internet engine's queue state file: what is written reads back the
// same; a file cut short, or a line that is no "Keyword: value", is no state;
// an unknown keyword is passed over; a value cannot break its line.
#include "formats/queue_state.h"

#include <gtest/gtest.h>

#include <string>

namespace {

formats::QueueState Sample() {
  formats::QueueState s;
  s.envelope_host = "/srv/G/PUBLIC/0000000A.ENV";
  s.envelope_key = "1767400000 148 A1";
  s.from_name = "John Smith";
  s.from_elements = {"EMS: INTERNET", "MBX: JSMITH"};
  s.subject = "Two\r\nlines";
  s.entered = 1767400000;
  s.next = 1767403600;
  s.attempts = 2;
  s.warned = true;
  s.last_answer = "450 4.2.0 Greylisted";
  s.recipients = {"later@people.test", "busy@people.test"};
  s.notices = {"Not yet delivered to later@people.test"};
  return s;
}

TEST(QueueState, WrittenReadsBackAndACutFileIsNone) {
  const std::string text = formats::QueueStateText(Sample());
  EXPECT_NE(text.find("Subject: Two  lines\n"), std::string::npos) << text;
  formats::QueueState back;
  ASSERT_TRUE(formats::ParseQueueState(text, back));
  formats::QueueState want = Sample();
  want.subject = "Two  lines";
  EXPECT_EQ(back.from_elements, want.from_elements);
  EXPECT_EQ(back.recipients, want.recipients);
  EXPECT_EQ(back.notices, want.notices);
  EXPECT_EQ(back.subject, want.subject);
  EXPECT_EQ(back.entered, want.entered);
  EXPECT_EQ(back.next, want.next);
  EXPECT_EQ(back.attempts, 2);
  EXPECT_TRUE(back.warned);
  EXPECT_EQ(back.envelope_key, want.envelope_key);
  EXPECT_EQ(back.last_answer, want.last_answer);

  for (size_t cut = 0; cut < text.size(); ++cut) {
    formats::QueueState part;
    EXPECT_FALSE(formats::ParseQueueState(text.substr(0, cut), part)) << cut;
  }
  const struct {
    const char* text;
    bool state;
  } cases[] = {
      {"PNINET-QUEUE 1\nLater-Word: x\nAttempts: 4\nEnd\n", true},
      {"PNINET-QUEUE 1\nno keyword here\nEnd\n", false},
      {"PNINET-QUEUE 2\nEnd\n", false},
      {"PNINET-QUEUE 1\r\nEnd\r\n", false},
  };
  for (const auto& c : cases) {
    formats::QueueState s;
    EXPECT_EQ(formats::ParseQueueState(c.text, s), c.state) << c.text;
  }
}

}  // namespace
