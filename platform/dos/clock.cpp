// The DOS clock (2Ah / 2Ch) in local time, the packed date and time of the
// directory entries, and the clock tests put in its place.
#include <atomic>

#include "platform/dos/dos_layer.h"

namespace dos {
namespace {

std::atomic<std::time_t (*)()> g_clock{nullptr};

}  // namespace

std::time_t Now() {
  // Loaded once into a local, so the null test and the call use the same pointer even if another
  // thread stores a new one in between.
  std::time_t (*clock)() = g_clock.load();
  return clock != nullptr ? clock() : std::time(nullptr);
}

#ifdef PNMCI_TEST_HOOKS
void SetClockForTests(std::time_t (*clock)()) { g_clock.store(clock); }
#endif

void GetDateTime(DateTime* out) {
  if (out == nullptr) return;
  const std::time_t now = Now();
  std::tm tm {};
  // A failed conversion leaves a zeroed tm, whose year reads as 1900, so the branch below returns
  // 1 January 1980.
  if (::localtime_r(&now, &tm) == nullptr) tm = std::tm{};
  int year = tm.tm_year + 1900;
  if (year < 1980) {
    *out = DateTime{1980, 1, 1, 0, 0, 0, 2};  // 1 January 1980 was a Tuesday
    return;
  }
  if (year > 2107) {
    *out = DateTime{2107, 12, 31, 23, 59, 59, 6};  // 31 December 2107 is a Saturday
    return;
  }
  *out = DateTime{year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday};
}

uint16_t PackDate(int year, int month, int day) {
  // Only the year is clamped, to fit its 7 bits; month and day are merely masked. 15 March 2024
  // gives 44<<9 | 3<<5 | 15 = 0x586F.
  const int y = year < 1980 ? 0 : (year > 2107 ? 127 : year - 1980);
  return static_cast<uint16_t>((y << 9) | ((month & 0x0F) << 5) | (day & 0x1F));
}

uint16_t PackTime(int hour, int minute, int second) {
  // Five bits hold seconds only in steps of two, so 59 is stored as 29 and unpacks as 58.
  return static_cast<uint16_t>(((hour & 0x1F) << 11) | ((minute & 0x3F) << 5) | ((second / 2) & 0x1F));
}

}  // namespace dos

namespace dos::layer {

void PackHostTime(std::time_t t, uint16_t* date, uint16_t* time) {
  std::tm tm {};
  if (::localtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 1980) {
    *date = PackDate(1980, 1, 1);
    *time = 0;
    return;
  }
  if (tm.tm_year + 1900 > 2107) {
    *date = PackDate(2107, 12, 31);
    *time = PackTime(23, 59, 58);
    return;
  }
  *date = PackDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  *time = PackTime(tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::time_t UnpackToHostTime(uint16_t date, uint16_t time) {
  std::tm tm {};
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = ((date >> 5) & 0x0F) - 1;
  tm.tm_mday = date & 0x1F;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 0x3F;
  tm.tm_sec = (time & 0x1F) * 2;
  // The packed form holds local time without a daylight-saving flag; -1 makes mktime work it out
  // for that date, where 0 would shift summer times.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace dos::layer
