// The deferral queue's state: what is written reads back the same, with the
// queue id and the hold; a state of the form before them reads as it did
// (no id, not held); a text cut short or of another kind is no state.
#include "formats/defer_state.h"

#include <gtest/gtest.h>

#include <string>

namespace {

formats::DeferState Sample() {
  formats::DeferState s;
  s.envelope_host = "/srv/mhs/GATES/INET/PUBLIC/0000002A.ENV";
  s.envelope_key = "100 20 W4";
  s.from_name = "JSMITH";
  s.from_elements = {"EMS: INTERNET", "MBX: jsmith@hq.test"};
  s.subject = "Two\nlines";
  s.entered = 100;
  s.next = 160;
  s.attempts = 2;
  s.recipients = {"a@x.test", "b@x.test"};
  s.notices = {"RCPT TO:<c@x.test>: 550 no"};
  s.queue_id = "00112233445566778899AABBCCDDEEFF";
  s.held = true;
  return s;
}

TEST(DeferState, WhatIsWrittenReadsBack) {
  formats::DeferState s = Sample();
  formats::DeferState back;
  ASSERT_TRUE(formats::ParseDeferState(formats::DeferStateText(s), back));
  s.subject = "Two lines";  // a value stays on one line
  EXPECT_EQ(back.queue_id, s.queue_id);
  EXPECT_TRUE(back.held);
  EXPECT_EQ(back.subject, s.subject);
  EXPECT_EQ(back.recipients, s.recipients);
  EXPECT_EQ(back.notices, s.notices);
  EXPECT_EQ(back.next, s.next);
  EXPECT_EQ(back.from_elements, s.from_elements);
}

TEST(DeferState, TheEarlierFormAndDamagedTexts) {
  formats::DeferState s = Sample();
  s.queue_id.clear();
  s.held = false;
  const std::string text = formats::DeferStateText(s);
  EXPECT_EQ(text.find("Queue-Id"), std::string::npos);
  EXPECT_EQ(text.find("Held"), std::string::npos);
  // Rows: text | a state
  const struct {
    std::string text;
    bool state;
  } kCases[] = {
      {text, true},
      {text.substr(0, text.size() - 4), false},              // without "End"
      {"PNINET-QUEUE 2\n" + text.substr(15), false},         // another kind
      {text.substr(0, 15) + "Later-Key: x\n" + text.substr(15), true},  // a keyword not known
  };
  for (const auto& c : kCases) {
    formats::DeferState back;
    EXPECT_EQ(formats::ParseDeferState(c.text, back), c.state) << c.text;
    if (c.state) {
      EXPECT_TRUE(back.queue_id.empty());
      EXPECT_FALSE(back.held);
      EXPECT_EQ(back.recipients, s.recipients);
    }
  }
}

}  // namespace
