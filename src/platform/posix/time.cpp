// File time conversions on POSIX. UTC <-> local goes through the C library so
// that the TZ environment variable is honoured (re-read on every call).
//
// Windows' FileTimeToLocalFileTime applies the bias in effect now, whatever
// the date converted; here the offset in effect at that date is used (the one
// `ls` shows), and LocalFileTimeToFileTime is its inverse outside the hour that
// repeats when summer time ends.
#include <time.h>

#include "platform/posix/posix_internal.h"

namespace plat {
namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerDay = kTicksPerSecond * 86400;
constexpr int64_t kEpochDelta = 11644473600;  // seconds from 1601-01-01 to 1970-01-01
constexpr int64_t kDays1601To1970 = 134774;
constexpr uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;  // Windows rejects larger values

// Days since 1970-01-01 of a proleptic Gregorian date, and back
// (H. Hinnant's civil calendar algorithms).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool Fail() {
  SetLastError(posix::kErrorInvalidParameter);
  return false;
}

}  // namespace

bool FileTimeToLocalFileTime(uint64_t utc, uint64_t* local) {
  if (utc > kMaxFileTime) return Fail();
  tzset();
  const time_t t = static_cast<time_t>(static_cast<int64_t>(utc / kTicksPerSecond) - kEpochDelta);
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr) return Fail();
  const int64_t shifted = static_cast<int64_t>(utc) + static_cast<int64_t>(tm.tm_gmtoff) * kTicksPerSecond;
  if (shifted < 0) return Fail();
  *local = static_cast<uint64_t>(shifted);
  return true;
}

bool LocalFileTimeToFileTime(uint64_t local, uint64_t* utc) {
  if (local > kMaxFileTime) return Fail();
  tzset();
  const int64_t localSeconds = static_cast<int64_t>(local / kTicksPerSecond) - kEpochDelta;
  const time_t asUtc = static_cast<time_t>(localSeconds);
  struct tm tm;
  if (gmtime_r(&asUtc, &tm) == nullptr) return Fail();
  tm.tm_isdst = -1;  // let the zone rules decide summer time for that date
  const time_t real = mktime(&tm);
  const int64_t offset = localSeconds - static_cast<int64_t>(real);
  const int64_t shifted = static_cast<int64_t>(local) - offset * kTicksPerSecond;
  if (shifted < 0) return Fail();
  *utc = static_cast<uint64_t>(shifted);
  return true;
}

bool FileTimeToSystemTime(uint64_t fileTime, SystemTime* st) {
  if (fileTime > kMaxFileTime) return Fail();
  const int64_t days = static_cast<int64_t>(fileTime / kTicksPerDay);
  int64_t rest = static_cast<int64_t>(fileTime % kTicksPerDay);
  int64_t year;
  unsigned month, day;
  CivilFromDays(days - kDays1601To1970, &year, &month, &day);
  st->year = static_cast<uint16_t>(year);
  st->month = static_cast<uint16_t>(month);
  st->day = static_cast<uint16_t>(day);
  st->dayOfWeek = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  st->hour = static_cast<uint16_t>(rest / (kTicksPerSecond * 3600));
  rest %= kTicksPerSecond * 3600;
  st->minute = static_cast<uint16_t>(rest / (kTicksPerSecond * 60));
  rest %= kTicksPerSecond * 60;
  st->second = static_cast<uint16_t>(rest / kTicksPerSecond);
  st->milliseconds = static_cast<uint16_t>(rest % kTicksPerSecond / 10000);
  return true;
}

bool SystemTimeToFileTime(const SystemTime& st, uint64_t* fileTime) {
  static constexpr uint8_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (st.year < 1601 || st.year > 30827 || st.month < 1 || st.month > 12 || st.day < 1 || st.hour > 23 ||
      st.minute > 59 || st.second > 59 || st.milliseconds > 999) {
    return Fail();
  }
  const unsigned monthDays = kMonthDays[st.month - 1] + (st.month == 2 && IsLeap(st.year) ? 1u : 0u);
  if (st.day > monthDays) return Fail();
  const int64_t days = DaysFromCivil(st.year, st.month, st.day) + kDays1601To1970;
  const int64_t seconds = ((days * 24 + st.hour) * 60 + st.minute) * 60 + st.second;
  *fileTime = static_cast<uint64_t>(seconds * kTicksPerSecond + st.milliseconds * 10000);
  return true;
}

}  // namespace plat
