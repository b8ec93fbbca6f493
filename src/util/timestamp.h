// A broken-down local time with 100 ns resolution, and its conversions to the
// platform's file times (UTC, 100 ns since 1601) and to DOS date-times.
#pragma once

#include <cstdint>

namespace util {

struct TimeStamp {
  // Only the year decides whether a stamp is set; the other fields start at 0
  // too so that comparing two unset stamps reads no garbage.
  uint32_t year = 0;  // full year; 0 means not set
  uint32_t month = 0;  // 1..12
  uint32_t day = 0;    // 1..31
  uint32_t hour = 0;
  uint32_t minute = 0;
  uint32_t second = 0;
  uint32_t fraction = 0;   // 100 ns units beyond the whole second, 0..9,999,999
  uint32_t dayOfWeek = 0;  // 0 = Sunday
  uint32_t dayOfYear = 0;  // 0-based

  bool IsSet() const { return year != 0; }

  // From a platform file time (UTC), converted to local time. A time the
  // platform cannot convert leaves the stamp unset.
  void SetFileTime(uint64_t utc);
  // To a platform file time (UTC); 0 when not set or not convertible.
  uint64_t ToFileTime() const;
  // The 64-bit value used for ordering: the file time, 0 when not set.
  uint64_t ToValue() const { return ToFileTime(); }

  // DOS date-time: bits 0-4 second/2, 5-10 minute, 11-15 hour, 16-20 day,
  // 21-24 month, 25-31 year - 1980. Reading one sets the fraction to 0 and
  // leaves day of week and day of year as they were.
  void SetDos(uint32_t dos);
  // 0 for a time that a DOS date-time cannot hold (not set, before 1980,
  // after 2107); odd seconds round down.
  uint32_t ToDos() const;

  // Year through fraction all equal.
  bool operator==(const TimeStamp& other) const;
  bool IsLaterThan(const TimeStamp& other) const { return ToValue() > other.ToValue(); }
  bool IsNotEarlierThan(const TimeStamp& other) const {
    return IsLaterThan(other) || *this == other;
  }
};

}  // namespace util
