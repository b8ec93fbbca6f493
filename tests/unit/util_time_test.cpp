// TimeStamp: platform file times (with the 100 ns fraction and the day of the
// year), DOS date-times, equality and ordering. Exact local times are checked
// natively with TZ set; under Wine, whose zone is whatever the host has, the
// checks are round trips and consistency.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "util/timestamp.h"

namespace {

constexpr uint64_t kSecond = 10000000;

uint32_t DayOfYear(uint32_t year, uint32_t month, uint32_t day) {
  static const uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  uint32_t n = day - 1;
  for (uint32_t m = 1; m < month; m++) n += kDays[m - 1];
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return n + (month > 2 && leap ? 1 : 0);
}

#ifndef _WIN32
// Sets TZ for the test and puts the old value back.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (hadOld_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool hadOld_;
  std::string old_;
};
#endif

}  // namespace

#ifndef _WIN32
TEST(UtilTimeStamp, FromFileTimeInUtc) {
  ScopedZone zone("UTC0");
  struct Row {
    uint64_t fileTime;
    uint32_t year, month, day, hour, minute, second, fraction, dayOfWeek, dayOfYear;
  } rows[] = {
      {133537700960000000 + 1234567, 2024, 3, 1, 12, 34, 56, 1234567, 5, 60},  // leap year
      {133485407990000000 + 9999999, 2023, 12, 31, 23, 59, 59, 9999999, 0, 364},
      {125963424000000000, 2000, 3, 1, 0, 0, 0, 0, 3, 60},  // divisible by 400: leap
      {94405824000000000 + 1, 1900, 3, 1, 0, 0, 0, 1, 4, 59},  // divisible by 100: not
  };
  for (const Row& r : rows) {
    util::TimeStamp t;
    t.SetFileTime(r.fileTime);
    EXPECT_EQ(t.year, r.year);
    EXPECT_EQ(t.month, r.month);
    EXPECT_EQ(t.day, r.day);
    EXPECT_EQ(t.hour, r.hour);
    EXPECT_EQ(t.minute, r.minute);
    EXPECT_EQ(t.second, r.second);
    EXPECT_EQ(t.fraction, r.fraction);
    EXPECT_EQ(t.dayOfWeek, r.dayOfWeek);
    EXPECT_EQ(t.dayOfYear, r.dayOfYear) << r.year;
    EXPECT_EQ(t.ToFileTime(), r.fileTime);
  }
}

TEST(UtilTimeStamp, LocalTimeFollowsTheZone) {
  ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  util::TimeStamp summer;
  summer.SetFileTime(133643016000000000 + 5);  // 2024-07-01 10:00 UTC
  EXPECT_EQ(summer.hour, 12u);
  EXPECT_EQ(summer.fraction, 5u);
  EXPECT_EQ(summer.ToFileTime(), 133643016000000000u + 5);
  util::TimeStamp winter;
  winter.SetFileTime(133497864000000000);  // 2024-01-15 10:00 UTC
  EXPECT_EQ(winter.hour, 11u);
  EXPECT_EQ(winter.ToFileTime(), 133497864000000000u);

  // Local midnight on 1 January is still the old year in UTC.
  util::TimeStamp newYear;
  newYear.year = 2024;
  newYear.month = 1;
  newYear.day = 1;
  newYear.fraction = 42;
  EXPECT_EQ(newYear.ToFileTime(), 133485408000000000u - 3600 * kSecond + 42);
}
#endif

TEST(UtilTimeStamp, FileTimesRoundTripInAnyZone) {
  const uint64_t times[] = {133497864000000000 + 1, 133643016000000000 + 9999999,
                            133537700960000000 + 1234567, 125963424000000000};
  for (uint64_t ft : times) {
    util::TimeStamp t;
    t.SetFileTime(ft);
    ASSERT_TRUE(t.IsSet());
    EXPECT_EQ(t.fraction, ft % kSecond);  // zones are whole seconds apart
    EXPECT_EQ(t.dayOfYear, DayOfYear(t.year, t.month, t.day));
    EXPECT_LT(t.dayOfWeek, 7u);
    EXPECT_EQ(t.ToFileTime(), ft);
    EXPECT_EQ(t.ToValue(), ft);
  }
}

TEST(UtilTimeStamp, DosDateTimes) {
  const uint32_t dos = (56 / 2) | 34u << 5 | 12u << 11 | 1u << 16 | 3u << 21 | 44u << 25;
  util::TimeStamp t;
  t.fraction = 777;
  t.dayOfWeek = 99;
  t.dayOfYear = 99;
  t.SetDos(dos);
  EXPECT_EQ(t.year, 2024u);
  EXPECT_EQ(t.month, 3u);
  EXPECT_EQ(t.day, 1u);
  EXPECT_EQ(t.hour, 12u);
  EXPECT_EQ(t.minute, 34u);
  EXPECT_EQ(t.second, 56u);
  EXPECT_EQ(t.fraction, 0u);
  EXPECT_EQ(t.dayOfWeek, 99u);  // left as they were
  EXPECT_EQ(t.dayOfYear, 99u);
  EXPECT_EQ(t.ToDos(), dos);

  t.second = 57;  // DOS keeps two-second steps: read back even
  util::TimeStamp back;
  back.SetDos(t.ToDos());
  EXPECT_EQ(back.second, 56u);

  util::TimeStamp unset;
  EXPECT_EQ(unset.ToDos(), 0u);
  t.year = 1979;
  EXPECT_EQ(t.ToDos(), 0u);
  t.year = 2108;
  EXPECT_EQ(t.ToDos(), 0u);
  t.year = 2107;
  EXPECT_EQ(t.ToDos() >> 25, 127u);
}

TEST(UtilTimeStamp, EqualityAndOrdering) {
  util::TimeStamp a;
  a.SetDos((10 / 2) | 0u << 5 | 9u << 11 | 15u << 16 | 6u << 21 | 40u << 25);
  util::TimeStamp b = a;
  b.dayOfWeek = a.dayOfWeek + 1;  // not part of equality
  EXPECT_TRUE(a == b);
  b.fraction = 1;
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(b.IsLaterThan(a));
  EXPECT_FALSE(a.IsLaterThan(b));
  EXPECT_TRUE(b.IsNotEarlierThan(a));
  EXPECT_FALSE(a.IsNotEarlierThan(b));
  b.fraction = 0;
  EXPECT_TRUE(a.IsNotEarlierThan(b));  // equal
  EXPECT_FALSE(a.IsLaterThan(b));

  util::TimeStamp unset;
  EXPECT_FALSE(unset.IsSet());
  EXPECT_EQ(unset.ToFileTime(), 0u);
  EXPECT_TRUE(a.IsLaterThan(unset));  // an unset year counts as 0
  EXPECT_FALSE(unset.IsLaterThan(a));
  EXPECT_TRUE(unset.IsNotEarlierThan(util::TimeStamp()));
}
