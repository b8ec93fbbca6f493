/*
 * Converts TimeStamp to and from platform file times by way of local time, and packs and unpacks
 * DOS date-times. SetFileTime fills the fields, day of week, day of year and fraction; ToFileTime
 * rebuilds a local file time from year through second, adds the fraction back and converts to UTC,
 * so the sub-second part survives a round trip. A year of 0 marks an unset stamp on both paths.
 */
#include "util/timestamp.h"

#include "platform/platform.h"

namespace util {

namespace {

constexpr uint32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool IsLeapYear(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

void TimeStamp::SetFileTime(uint64_t utc) {
  uint64_t local;
  plat::SystemTime st;
  // Either conversion failing resets every field to 0, leaving the stamp unset.
  if (!plat::FileTimeToLocalFileTime(utc, &local) || !plat::FileTimeToSystemTime(local, &st)) {
    *this = TimeStamp();
    return;
  }
  year = st.year;
  month = st.month;
  day = st.day;
  hour = st.hour;
  minute = st.minute;
  second = st.second;
  dayOfWeek = st.dayOfWeek;
  dayOfYear = day - 1;
  // Day 1 of month 3 in a leap year: 0 + 31 + 28, plus 1 below, gives 60; m <= 12 keeps the table
  // index in range.
  for (uint32_t m = 1; m < month && m <= 12; m++) dayOfYear += kMonthDays[m - 1];
  if (month > 2 && IsLeapYear(year)) dayOfYear++;
  // The fraction is what the whole seconds leave of the local time: the low
  // 32 bits suffice, the difference is below 10^7.
  st.milliseconds = 0;
  uint64_t whole;
  fraction = plat::SystemTimeToFileTime(st, &whole)
                 ? static_cast<uint32_t>(local) - static_cast<uint32_t>(whole)
                 : 0;
}

uint64_t TimeStamp::ToFileTime() const {
  if (year == 0) return 0;
  plat::SystemTime st{};
  st.year = static_cast<uint16_t>(year);
  st.month = static_cast<uint16_t>(month);
  st.day = static_cast<uint16_t>(day);
  st.hour = static_cast<uint16_t>(hour);
  st.minute = static_cast<uint16_t>(minute);
  st.second = static_cast<uint16_t>(second);
  st.milliseconds = 0;
  uint64_t local;
  // The fields above are 16-bit, so a larger year would have wrapped in the cast and is refused
  // here.
  if (year > 0xFFFF || !plat::SystemTimeToFileTime(st, &local)) return 0;
  local += fraction;  // into the low 32 bits with the carry into the high ones
  uint64_t utc;
  if (!plat::LocalFileTimeToFileTime(local, &utc)) return 0;
  return utc;
}

void TimeStamp::SetDos(uint32_t dos) {
  second = (dos & 0x1F) * 2;
  minute = (dos >> 5) & 0x3F;
  hour = (dos >> 11) & 0x1F;
  day = (dos >> 16) & 0x1F;
  month = (dos >> 21) & 0x0F;
  year = (dos >> 25) + 1980;
  fraction = 0;
}

uint32_t TimeStamp::ToDos() const {
  if (year < 1980 || year > 1980 + 127) return 0;
  return (second / 2 & 0x1F) | (minute & 0x3F) << 5 | (hour & 0x1F) << 11 | (day & 0x1F) << 16 |
         (month & 0x0F) << 21 | (year - 1980) << 25;
}

bool TimeStamp::operator==(const TimeStamp& other) const {
  return year == other.year && month == other.month && day == other.day && hour == other.hour &&
         minute == other.minute && second == other.second && fraction == other.fraction;
}

}  // namespace util
