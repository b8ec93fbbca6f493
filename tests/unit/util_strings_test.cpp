// The runtime's byte, string, conversion and container routines: the result
// conventions callers test for (0/-1 equality, unterminated bounded copies),
// the UTF-8 decoder's stopping rules, the growth rule, CRC-32, and the
// lead-byte steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "util/containers.h"
#include "util/memory.h"
#include "util/platform_info.h"
#include "util/strings.h"
#include "util/unicode.h"
#include "util_test_support.h"

using util::WChar;

namespace {

std::u16string Units(const WChar* s) { return std::u16string(s); }

// Lead-byte tests run in a double-byte code page: the real one under Wine
// with code page 932, a simulated Shift-JIS table everywhere else.
class UtilLeadBytes : public ::testing::Test {
  testsupport::ScopedLeadBytes table_{testsupport::ScopedLeadBytes::DoubleByte};
};

}  // namespace

TEST(UtilMemory, EqualityIsZeroOrMinusOneAndMovesHandleOverlap) {
  EXPECT_TRUE(util::MemoryEqual("abc", "abc", 3));
  EXPECT_FALSE(util::MemoryEqual("abc", "abd", 3));
  EXPECT_FALSE(util::MemoryEqual("abd", "abc", 3));
  EXPECT_TRUE(util::MemoryEqual("abc", "abd", 2));

  char up[] = "0123456789";
  util::MoveBytes(up + 2, up, 6);  // destination above the source
  EXPECT_STREQ(up, "0101234589");
  char down[] = "0123456789";
  util::MoveBytes(down, down + 2, 6);  // source above the destination
  EXPECT_STREQ(down, "2345676789");

  char fill[4] = {1, 2, 3, 4};
  util::FillBytes(fill, 0x5A, 3);
  EXPECT_EQ(fill[2], 0x5A);
  EXPECT_EQ(fill[3], 4);

  void* p = util::ResizeBytes(nullptr, 16);  // null grows like an allocation
  ASSERT_NE(p, nullptr);
  util::CopyBytes(p, "0123456789abcdef", 16);
  p = util::ResizeBytes(p, 4096);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(util::MemoryEqual(p, "0123456789abcdef", 16));  // kept across the resize
  util::FreeBytes(p);
  util::FreeBytes(nullptr);
}

TEST(UtilStrings, EqualityTests) {
  EXPECT_FALSE(util::BytesEqual("a", "b"));
  EXPECT_FALSE(util::BytesEqual("b", "a"));
  EXPECT_FALSE(util::BytesEqual("ab", "a"));
  EXPECT_TRUE(util::BytesEqual("", ""));
  EXPECT_TRUE(util::BytesEqual("abc", "abc"));
  EXPECT_TRUE(util::BytesEqualN("abcX", "abcY", 3));
  EXPECT_FALSE(util::BytesEqualN("abcX", "abcY", 4));
  // Stops after equal terminators: what follows them is not compared.
  const char a[] = {'a', 0, 'x'};
  const char b[] = {'a', 0, 'y'};
  EXPECT_TRUE(util::BytesEqualN(a, b, 3));
}

TEST(UtilStrings, BoundedCopiesNeitherPadNorAlwaysTerminate) {
  const char* ten = "0123456789";
  char dst[32];
  std::memset(dst, 0x7F, sizeof dst);
  util::CopyBounded(dst, ten, 4);
  EXPECT_EQ(std::memcmp(dst, "0123", 4), 0);
  EXPECT_EQ(dst[4], 0x7F);  // no terminator

  std::memset(dst, 0x7F, sizeof dst);
  util::CopyBounded(dst, ten, 20);
  EXPECT_STREQ(dst, ten);
  EXPECT_EQ(dst[11], 0x7F);  // 11 bytes written, nothing after them

  WChar w[8];
  for (WChar& c : w) c = 0x7777;
  util::CopyBoundedWide(w, u"abcdef", 0);  // at least one unit
  EXPECT_EQ(w[0], u'a');
  EXPECT_EQ(w[1], 0x7777);
  util::CopyBoundedWide(w, u"abcdef", 3);
  EXPECT_EQ(std::u16string(w, 3), u"abc");
  EXPECT_EQ(w[3], 0x7777);
  util::CopyBoundedWide(w, u"ab", 8);
  EXPECT_EQ(Units(w), u"ab");
  EXPECT_EQ(w[3], 0x7777);

  char s[16] = "ab";
  EXPECT_EQ(util::CopyString(s, "xyz"), s + 3);  // the terminator's position
  EXPECT_EQ(util::AppendString(s, "12"), s);
  EXPECT_STREQ(s, "xyz12");
  WChar ws[16] = u"ab";
  EXPECT_EQ(util::CopyString(ws, u"xyz"), ws + 3);
  util::AppendString(ws, u"12");
  EXPECT_EQ(Units(ws), u"xyz12");
}

TEST(UtilStrings, SearchesNeverFindTheTerminator) {
  const char* s = "a/b/c";
  EXPECT_EQ(util::FindByte(s, '/'), s + 1);
  EXPECT_EQ(util::FindLastByte(s, '/'), s + 3);
  EXPECT_EQ(util::FindByte(s, 0), nullptr);
  EXPECT_EQ(util::FindLastByte(s, 0), nullptr);
  EXPECT_EQ(util::FindByte(s, 'x'), nullptr);
  EXPECT_EQ(util::FindAnyOf(s, "cb"), s + 2);
  EXPECT_EQ(util::FindAnyOf(s, "xy"), nullptr);

  const WChar* w = u"a/b/c";
  EXPECT_EQ(util::FindUnit(w, u'/'), w + 1);
  EXPECT_EQ(util::FindLastUnit(w, u'/'), w + 3);
  EXPECT_EQ(util::FindUnit(w, 0), nullptr);
  EXPECT_EQ(util::FindAnyOf(w, u"cb"), w + 2);
  EXPECT_EQ(util::Length(w), 5u);
  EXPECT_EQ(util::Length(""), 0u);
}

TEST(UtilStrings, ParseDecimalReadsLeadingDigitsOnly) {
  struct Row {
    const char* text;
    uint32_t value;
  } rows[] = {{"12ab", 12}, {"-5", 0}, {"", 0}, {" 7", 0}, {"007", 7}, {"4294967295", 4294967295u},
              {"4294967296", 0} /* no overflow test: wraps */};
  for (const Row& r : rows) {
    EXPECT_EQ(util::ParseDecimal(r.text), r.value) << r.text;
    std::u16string wide(r.text, r.text + std::strlen(r.text));
    EXPECT_EQ(util::ParseDecimal(wide.c_str()), r.value) << r.text;
  }
}

TEST(UtilStrings, FormatTextStopsAt1023CharactersAndAtTheBuffer) {
  char big[2048];
  EXPECT_EQ(util::FormatText(big, sizeof big, "%s-%d", "x", 42), 4);
  EXPECT_STREQ(big, "x-42");
  std::string longArg(3000, 'q');
  // The system formatter fills a 1024-byte buffer: 1023 characters and the terminator.
  EXPECT_EQ(util::FormatText(big, sizeof big, "%s", longArg.c_str()), 1023);
  EXPECT_EQ(std::strlen(big), 1023u);

  char small[8];
  std::memset(small, 0x7F, sizeof small);
  EXPECT_EQ(util::FormatText(small, 5, "%s", "abcdefgh"), 4);
  EXPECT_STREQ(small, "abcd");
  EXPECT_EQ(small[5], 0x7F);
}

TEST(UtilStrings, CaseInsensitiveComparisons) {
  EXPECT_EQ(util::CompareNoCase("abc", "ABC"), 0);
  EXPECT_EQ(util::CompareNoCase("a", "b"), -1);
  EXPECT_EQ(util::CompareNoCase("B", "a"), 1);
  EXPECT_EQ(util::CompareNoCaseN("abcX", "ABCy", 3), 0);
  EXPECT_NE(util::CompareNoCaseN("abcX", "ABCy", 4), 0);
  EXPECT_EQ(util::CompareNoCaseN("ab", "AB", 100), 0);  // n beyond both ends
  EXPECT_NE(util::CompareNoCaseN("ab", "abc", 3), 0);
  EXPECT_EQ(util::UpperOemByte('q'), 'Q');
  EXPECT_EQ(util::UpperOemByte('7'), '7');
}

TEST(UtilUnicode, DecodeUtf8StopsWhereTheInputOrTheBufferEnds) {
  struct Row {
    const char* bytes;
    size_t size;
    std::u16string expected;
  } rows[] = {
      {"\x41\xC3\xA9\x42", 16, u"\u0041\u00E9\u0042"},
      {"\x41\x80\x42", 16, u"A"},              // continuation byte as a lead
      {"\xF0\x9F\x98\x80", 16, u"\xD83D\xDE00"},
      {"\x41\x42", 2, u"A"},                   // one unit for the character, one for the end
      {"A\xF0\x9F\x98\x80", 3, u"A"},          // the pair does not fit: nothing of it
      {"\xE2\x82\xAC!", 16, u"\u20AC!"},
      {"A\xF4\x90\x80\x80", 16, u"A"},         // above 0x10FFFF
      {"A\xF8\x88\x80\x80\x80", 16, u"A"},     // five-byte lead
      {"A\xC3", 16, u"A"},                     // continuation missing at the end
      {"A\xE2\x82Z", 16, u"A"},                // continuation missing inside
      {"\xC0\xAF", 16, u"/"},                  // overlong forms are not rejected
      {"\xED\xA0\x80", 16, u"\xD800"},         // nor encoded surrogates
      {"", 16, u""},
  };
  for (const Row& r : rows) {
    WChar out[16];
    for (WChar& c : out) c = 0x7777;
    util::DecodeUtf8(r.bytes, out, r.size);
    EXPECT_EQ(Units(out), r.expected) << r.bytes;
  }
}

TEST(UtilUnicode, Utf16PackingIsLowByteFirstAndStopsAfterTheTerminator) {
  uint8_t bytes[12];
  std::memset(bytes, 0xEE, sizeof bytes);
  util::PackUtf16(u"A\u20AC", bytes, 6);
  const uint8_t expected[] = {0x41, 0x00, 0xAC, 0x20, 0x00, 0x00, 0xEE};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);

  WChar units[6];
  for (WChar& c : units) c = 0x7777;
  util::UnpackUtf16(bytes, units, 6);
  EXPECT_EQ(Units(units), u"A\u20AC");
  EXPECT_EQ(units[3], 0x7777);
  util::UnpackUtf16(bytes, units, 1);  // bounded by n
  EXPECT_EQ(units[0], u'A');
  EXPECT_EQ(units[1], 0x20AC);
}

TEST(UtilUnicode, AnsiConversionsRoundTripAndEmptyTheBufferOnFailure) {
  WChar wide[16];
  ASSERT_TRUE(util::ToWide("name.txt", wide, 16));
  EXPECT_EQ(Units(wide), u"name.txt");
  char narrow[16];
  ASSERT_TRUE(util::ToNarrow(wide, narrow, 16));
  EXPECT_STREQ(narrow, "name.txt");

  // Too small: the result is false and the buffer empty, never unterminated.
  for (WChar& c : wide) c = 0x7777;
  EXPECT_FALSE(util::ToWide("name.txt", wide, 4));
  EXPECT_EQ(wide[0], 0);
  std::memset(narrow, 'x', sizeof narrow);
  EXPECT_FALSE(util::ToNarrow(u"name.txt", narrow, 4));
  EXPECT_EQ(narrow[0], 0);
}

TEST(UtilGrowArray, GrowsByAQuarterPlus32) {
  util::GrowArray<uint8_t> bytes;
  EXPECT_EQ(bytes.Data(), nullptr);
  bytes.Grow(1);
  EXPECT_EQ(bytes.Capacity(), 32u);
  EXPECT_EQ(bytes.Count(), 1u);
  bytes.Grow(31);
  EXPECT_EQ(bytes.Capacity(), 32u);  // fits: no resize
  bytes.Grow(100);                   // more than the rule gives: exactly what is needed
  EXPECT_EQ(bytes.Capacity(), 132u);

  util::GrowArray<int32_t> ints(100);
  EXPECT_EQ(ints.Count(), 100u);
  EXPECT_EQ(ints.Capacity(), 100u);
  for (int i = 0; i < 100; i++) ints[i] = i * 7;
  ints.Add(-1);
  EXPECT_EQ(ints.Capacity(), 157u);
  EXPECT_EQ(ints.Count(), 101u);
  for (int i = 0; i < 100; i++) ASSERT_EQ(ints[i], i * 7);  // kept across the resize
  EXPECT_EQ(ints[100], -1);

  util::GrowArray<uint16_t> units;
  const uint16_t some[] = {1, 2, 3};
  for (int i = 0; i < 1000; i++) units.Append(some, 3);
  EXPECT_EQ(units.Count(), 3000u);
  EXPECT_EQ(units[2999], 3);
  units.Reset();
  EXPECT_EQ(units.Count(), 0u);
  EXPECT_EQ(units.Capacity(), 0u);
  EXPECT_EQ(units.Data(), nullptr);
}

TEST(UtilGrowArrayDeathTest, AGrowthThatCannotBeSizedIsAMemoryError) {
  // The byte count would wrap around: MemoryError, status 8, not a short block.
  EXPECT_EXIT(
      {
        util::GrowArray<int32_t> a;
        a.Grow(static_cast<size_t>(-1) / 2);
      },
      ::testing::ExitedWithCode(8), "");
  // The count itself would wrap around.
  EXPECT_EXIT(
      {
        util::GrowArray<uint8_t> a;
        a.Grow(16);
        a.Grow(static_cast<size_t>(-1) - 8);
      },
      ::testing::ExitedWithCode(8), "");
}

TEST(UtilNameList, EntriesComeBackInOrderWithTheirWideForms) {
  util::NameList list;
  EXPECT_EQ(list.AppendName("a"), 0u);
  EXPECT_EQ(list.AppendName("b", u"B\u00E9"), 2u);
  EXPECT_EQ(list.AppendName("c", u""), 4u);  // an empty wide form is none
  EXPECT_EQ(list.Count(), 3u);

  const char* n;
  const WChar* w;
  ASSERT_TRUE(list.NextName(&n, &w));
  EXPECT_STREQ(n, "a");
  EXPECT_EQ(w, nullptr);
  ASSERT_TRUE(list.NextName(&n, &w));
  EXPECT_STREQ(n, "b");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Units(w), u"B\u00E9");
  ASSERT_TRUE(list.NextName(&n, &w));
  EXPECT_STREQ(n, "c");
  EXPECT_EQ(w, nullptr);
  EXPECT_FALSE(list.NextName(&n, &w));

  list.RewindNames();
  char nb[8];
  WChar wb[8] = u"junk";
  EXPECT_FALSE(list.NextNameCopy(nullptr, wb, 8));
  ASSERT_TRUE(list.NextNameCopy(nb, wb, 8));
  EXPECT_STREQ(nb, "a");
  EXPECT_EQ(Units(wb), u"");  // no wide form: an empty string
  ASSERT_TRUE(list.NextNameCopy(nb, wb, 8));
  EXPECT_EQ(Units(wb), u"B\u00E9");

  list.ClearNames();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_FALSE(list.NextName(&n, &w));
  list.AppendName("0123456789", u"0123456789");
  ASSERT_TRUE(list.NextNameCopy(nb, wb, 8));
  // Cut and terminated: a copy never leaves the caller an unterminated name.
  EXPECT_STREQ(nb, "0123456");
  EXPECT_EQ(Units(wb), u"0123456");
}

TEST_F(UtilLeadBytes, StepsAndSearchesSkipTrailBytes) {
  // 0x95 0x5C is one character whose trail byte equals '\'.
  const char* s = "\x95\x5Cz\\y";
  EXPECT_EQ(util::NextChar(s), s + 2);
  EXPECT_EQ(util::FindCharMb(s, '\\'), s + 3);
  const char* t = "a\\\x95\x5C";
  EXPECT_EQ(util::FindLastCharMb(t, '\\'), t + 1);
  EXPECT_EQ(util::FindLastByte(t, '\\'), t + 3);  // the plain search does take it
  // A lead byte right before the terminator counts as one byte: no step
  // ever lands beyond the terminator.
  const char* lone = "ab\x95";
  EXPECT_EQ(util::NextChar(lone + 2), lone + 3);
  EXPECT_EQ(util::FindCharMb(lone, 'x'), nullptr);
}

TEST(UtilPlatformInfo, NtFlagAndSingleByteTable) {
  // Both builds here run on NT-family systems (POSIX reports one).
  EXPECT_GE(util::NtMajorVersion(), 5u);
  util::OverrideNtMajorVersionForTest(0);
  EXPECT_EQ(util::NtMajorVersion(), 0u);
  util::OverrideNtMajorVersionForTest(-1);
  EXPECT_GE(util::NtMajorVersion(), 5u);

  util::LeadByteTableData saved = util::LeadByteTable;
  util::ClearLeadByteTableForTest();
  const char* s = "\x95\x5C";
  EXPECT_EQ(util::NextChar(s), s + 1);  // single-byte: every byte a character
  util::LeadByteTable = saved;
}
