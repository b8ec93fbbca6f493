// Fuzz target: the name functions that take archived names and masks, and the
// volume names, on any bytes, in a single-byte and in a double-byte (Shift-JIS) lead-byte table.
//
// Input: byte 0 selects the lead-byte table (bit 0) and the size of the UTF-8
// output buffer (bits 1-7, 1..128 units); the rest is split at its first 0
// byte into a pattern and a text. Every string lives in an exact-size heap
// block, so a read past its terminator is an ASan report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fuzz_support.h"
#include "archive/volume_name.h"
#include "util/names.h"
#include "util/platform_info.h"
#include "util/types.h"
#include "util/unicode.h"
#include "util/wildcard.h"

namespace {

using fuzz_support::Check;

char* HeapString(const uint8_t* data, size_t size) {
  char* s = static_cast<char*>(std::malloc(size + 1));
  if (s != nullptr) {
    std::memcpy(s, data, size);
    s[size] = '\0';
  }
  return s;
}

// The same bytes as UTF-16 units, low byte first, terminated.
util::WChar* HeapWide(const uint8_t* data, size_t size) {
  const size_t n = size / 2;
  auto* w = static_cast<util::WChar*>(std::malloc((n + 1) * sizeof(util::WChar)));
  if (w != nullptr) {
    for (size_t i = 0; i < n; ++i)
      w[i] = static_cast<util::WChar>(data[2 * i] | (data[2 * i + 1] << 8));
    w[n] = 0;
  }
  return w;
}

template <typename C>
size_t Length(const C* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  ++data;
  --size;
  if (control & 1)
    util::LoadShiftJisLeadBytesForTest();
  else
    util::ClearLeadByteTableForTest();

  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t patternSize = zero != nullptr ? static_cast<size_t>(zero - data) : size;
  const size_t textSize = zero != nullptr ? size - patternSize - 1 : 0;

  char* pattern = HeapString(data, patternSize);
  char* text = HeapString(zero != nullptr ? zero + 1 : data, textSize);
  char* whole = HeapString(data, size);  // up to the first 0, as the callers see it
  util::WChar* wide = HeapWide(data, size);
  char* safe = static_cast<char*>(std::malloc(util::FileNameLimit));
  auto* safeWide = static_cast<util::WChar*>(std::malloc(util::FileNameLimit * sizeof(util::WChar)));
  const size_t unitsSize = (control >> 1) + 1;
  auto* units = static_cast<util::WChar*>(std::malloc(unitsSize * sizeof(util::WChar)));
  if (pattern == nullptr || text == nullptr || whole == nullptr || wide == nullptr ||
      safe == nullptr || safeWide == nullptr || units == nullptr) {
    std::abort();
  }

  // The safe form starts inside the name and its copy fits a path buffer.
  const char* start = util::MakeSafeRelative(whole, safe);
  Check(start >= whole && start <= whole + Length(whole));
  Check(Length(safe) < util::FileNameLimit);
  const util::WChar* startWide = util::MakeSafeRelative(wide, safeWide);
  Check(startWide >= wide && startWide <= wide + Length(wide));
  Check(Length(safeWide) < util::FileNameLimit);

  // A separator is added only where it fits, after the last whole character.
  if (Length(whole) < util::FileNameLimit) {
    char* folder = static_cast<char*>(std::malloc(util::FileNameLimit));
    if (folder == nullptr) std::abort();
    std::memcpy(folder, whole, Length(whole) + 1);
    const size_t before = Length(folder);
    const size_t after = util::AddSeparator(folder, util::FileNameLimit);
    Check(after == Length(folder) && after <= before + 1 && after < util::FileNameLimit);
    std::free(folder);
  }

  (void)util::WildcardMatch(pattern, text);
  (void)util::MatchMask(pattern, text);

  util::DecodeUtf8(whole, units, unitsSize);
  Check(Length(units) < unitsSize);

  // Volume names: the next name in both namings stays within its buffer, and
  // the wide name of the next volume too.
  if (Length(whole) < util::FileNameLimit) {
    for (const bool oldNaming : {false, true}) {
      char* next = static_cast<char*>(std::malloc(util::FileNameLimit));
      auto* nextWide = static_cast<util::WChar*>(std::malloc(util::FileNameLimit * sizeof(util::WChar)));
      if (next == nullptr || nextWide == nullptr) std::abort();
      std::memcpy(next, whole, Length(whole) + 1);
      Check(archive::VolumeNumberPosition(next) <= Length(next));
      archive::NextVolumeName(next, oldNaming);
      Check(Length(next) < util::FileNameLimit);
      std::memcpy(nextWide, safeWide, (Length(safeWide) + 1) * sizeof(util::WChar));
      archive::NextVolumeWideName(whole, next, nextWide);
      Check(Length(nextWide) < util::FileNameLimit);
      std::free(nextWide);
      std::free(next);
    }
  }

  std::free(units);
  std::free(safeWide);
  std::free(safe);
  std::free(wide);
  std::free(whole);
  std::free(text);
  std::free(pattern);
  return 0;
}
