// Country upper-casing (code page 437) and the DOS clock.
#include <cstring>

#include "platform/dos_fixture.h"

namespace {

// Checks upper-casing over all 256 byte values and then over a string, and checks the DOS date and
// time against clock functions passed to SetClockForTests. The clock test sets TZ before each
// GetDateTime, as the fields come out in local time, and passes nullptr last so that its
// replacement clock does not outlive it.
TEST(DosCountry, UpcasesCodePage437AsTheUsTable) {
  // Every byte: the table's answer, all others unchanged.
  std::array<uint8_t, 256> want{};
  for (int i = 0; i < 256; ++i) want[i] = static_cast<uint8_t>(i);
  for (int c = 'a'; c <= 'z'; ++c) want[c] = static_cast<uint8_t>(c - 32);
  // Some small letters have a capital in the code page (81h gives 9Ah); those without one lose the
  // accent, as 83h gives plain A.
  const std::pair<uint8_t, uint8_t> accented[] = {
      {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F}, {0x87, 0x80}, {0x91, 0x92},
      {0x94, 0x99}, {0xA4, 0xA5}, {0x83, 'A'}, {0x85, 'A'}, {0xA0, 'A'}, {0x88, 'E'},
      {0x89, 'E'}, {0x8A, 'E'}, {0x8B, 'I'}, {0x8C, 'I'}, {0x8D, 'I'}, {0xA1, 'I'},
      {0x93, 'O'}, {0x95, 'O'}, {0xA2, 'O'}, {0x96, 'U'}, {0x97, 'U'}, {0xA3, 'U'},
      {0x98, 'Y'},
  };
  for (const auto& [from, to] : accented) want[from] = to;
  for (int i = 0; i < 256; ++i) {
    uint8_t out = 0;
    ASSERT_EQ(dos::CountryUpcaseChar(static_cast<uint8_t>(i), &out), dos::kOk);
    EXPECT_EQ(out, want[i]) << "byte " << i;
  }
  // A hex escape swallows every hex digit after it, so the character following one here must not
  // be 0-9 or a-f.
  char text[] = "m\x81ller, ren\x82 \xA4o\xE1";  // ß (E1h) has no capital
  ASSERT_EQ(dos::CountryUpcaseString(text), dos::kOk);
  EXPECT_STREQ(text, "M\x9ALLER, REN\x90 \xA5O\xE1");
  EXPECT_EQ(dos::CountryUpcaseString(nullptr), dos::kErrInvalidParameter);
}

std::time_t FixedClock() { return 1709214358; }  // Thursday 2024-02-29 13:45:58 UTC
std::time_t EarlyClock() { return 0; }            // 1970, before DOS time

TEST(DosClock, TestsCanReplaceTheClock) {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  dos::SetClockForTests(FixedClock);
  EXPECT_EQ(dos::Now(), 1709214358);
  dos::DateTime dt{};
  dos::GetDateTime(&dt);
  EXPECT_EQ(dt.year, 2024);
  EXPECT_EQ(dt.month, 2);
  EXPECT_EQ(dt.day, 29);
  EXPECT_EQ(dt.hour, 13);
  EXPECT_EQ(dt.minute, 45);
  EXPECT_EQ(dt.second, 58);
  EXPECT_EQ(dt.weekday, 4);
  // Local time: the same instant one hour east.
  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  // POSIX counts TZ offsets westward, so CET-1 is ahead of UTC and 13:45:58 reads as 14:45:58.
  dos::GetDateTime(&dt);
  EXPECT_EQ(dt.hour, 14);
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  // A time before 1980 comes out as the first DOS day, not as 1970.
  dos::SetClockForTests(EarlyClock);
  dos::GetDateTime(&dt);
  EXPECT_EQ(dt.year, 1980);
  EXPECT_EQ(dt.month, 1);
  EXPECT_EQ(dt.day, 1);
  dos::SetClockForTests(nullptr);
  EXPECT_GT(dos::Now(), 1709214358);  // the host clock again
}

}  // namespace
