// Name operations: safe relative names (both forms), name parts, roots,
// version suffixes and bad characters, in a single-byte and a double-byte
// code page (a trail byte equal to '\' must never split a name).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "util/names.h"
#include "util/platform_info.h"
#include "util/strings.h"
#include "util/types.h"
#include "util_test_support.h"

using util::WChar;

namespace {

using testsupport::ScopedLeadBytes;

class UtilNamesDbcs : public ::testing::Test {
  ScopedLeadBytes table_{ScopedLeadBytes::DoubleByte};
};

// The plain cases run with single-byte tables, whatever the code page.
class UtilNames : public ::testing::Test {
  ScopedLeadBytes table_{ScopedLeadBytes::SingleByte};
};

std::u16string Widen(const char* ascii) { return std::u16string(ascii, ascii + std::strlen(ascii)); }

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(c);
  return out;
}

// The character 0x95 0x5C in Shift-JIS: its trail byte is '\'.
#define SJ "\x95\x5C"

}  // namespace

TEST_F(UtilNames, SafeRelativeNamesStayInsideTheDestination) {
  struct Row {
    const char* name;
    const char* narrow;
    const char* wide;
  } rows[] = {
      {"a\\..\\..\\x", "x", "x"},
      {"..\\..\\etc\\x", "etc\\x", "etc\\x"},
      {"C:\\dir\\f", "dir\\f", "dir\\f"},
      {"\\\\server\\share\\d\\f", "d\\f", "d\\f"},
      {"/\\.\\f", "f", "f"},
      {"..", "", ""},  // the wide form too: see the note on the wide form
      {"\\..", "", ""},
      {"x\\..\\..", "", ""},
      {"..name", "..name", "..name"},
      {"...\\name", "name", "name"},
      {"a/../b", "b", "b"},
      {"a\\b\\..", "a\\b\\..", "a\\b\\.."},  // stays below the destination
      {".", "", ""},                             // the destination itself
      {"a\\..", "", ""},
      {"a\\.\\..", "", ""},
      {"a\\.", "a\\.", "a\\."},
      {"C:..\\x", "x", "x"},
      {"C:C:\\x", "x", "x"},
      {"\\\\server\\share", "server\\share", "server\\share"},  // no backslash after the share
      {"\\\\server", "server", "server"},
      {"c:\\\\server\\share\\f", "server\\share\\f", "f"},  // the wide form's UNC after a drive
      {"", "", ""},
      {"plain\\name.txt", "plain\\name.txt", "plain\\name.txt"},
  };
  for (const Row& r : rows) {
    char out[util::FileNameLimit];
    const char* start = util::MakeSafeRelative(r.name, out);
    EXPECT_STREQ(out, r.narrow) << r.name;
    EXPECT_STREQ(start, r.narrow) << r.name;  // the position within the name
    EXPECT_GE(start, r.name);

    std::u16string wide = Widen(r.name);
    WChar wout[util::FileNameLimit];
    const WChar* wstart = util::MakeSafeRelative(wide.c_str(), wout);
    EXPECT_EQ(Narrow(wout), r.wide) << r.name;
    EXPECT_EQ(Narrow(wstart), r.wide) << r.name;
  }
  EXPECT_STREQ(util::MakeSafeRelative("..\\x", nullptr), "x");  // no output needed
}

TEST_F(UtilNames, SafeRelativeOutputIsBoundedTo1023Characters) {
  std::string longName = "..\\" + std::string(3000, 'n');
  char out[util::FileNameLimit + 8];
  std::memset(out, 0x7F, sizeof out);
  util::MakeSafeRelative(longName.c_str(), out);
  EXPECT_EQ(std::strlen(out), util::FileNameLimit - 1);
  EXPECT_EQ(out[util::FileNameLimit], 0x7F);

  std::u16string wide(3000, u'w');
  WChar wout[util::FileNameLimit + 8];
  wout[util::FileNameLimit] = 0x7777;
  util::MakeSafeRelative(wide.c_str(), wout);
  EXPECT_EQ(util::Length(wout), util::FileNameLimit - 1);
  EXPECT_EQ(wout[util::FileNameLimit], 0x7777);
}

TEST_F(UtilNames, NamePartsFolderPartsAndStrippedNames) {
  struct Row {
    const char* path;
    size_t namePart;
    const char* stripped;
  } rows[] = {
      {"dir\\file", 4, "dir"},     {"C:\\file", 3, "C:\\"}, {"C:file", 2, "C:"},
      {"file", 0, ""},             {"a/b\\c", 4, "a/b"},    {"dir\\", 4, "dir"},
      {"C:\\d\\f", 5, "C:\\d"},    {"\\f", 1, "\\"},        {"", 0, ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(util::FindNamePart(r.path), r.path + r.namePart) << r.path;
    std::u16string wide = Widen(r.path);
    EXPECT_EQ(util::FindNamePart(wide.c_str()), wide.c_str() + r.namePart) << r.path;

    char folder[util::FileNameLimit];
    util::CopyFolderPart(r.path, folder, sizeof folder);
    EXPECT_EQ(std::string(folder), std::string(r.path, r.namePart)) << r.path;

    char stripped[64];
    std::strcpy(stripped, r.path);
    util::StripNamePart(stripped);
    EXPECT_STREQ(stripped, r.stripped) << r.path;
  }
  char folder[4];
  util::CopyFolderPart("abcdef\\x", folder, sizeof folder);  // bounded by the size
  EXPECT_STREQ(folder, "abc");

  const char* s = "abc";
  EXPECT_EQ(util::FindLastChar(s), s + 2);
  const char* empty = "";
  EXPECT_EQ(util::FindLastChar(empty), empty);
}

TEST_F(UtilNames, ExtensionsAndWildcardTests) {
  const char* name = "dir.v2\\archive.tar.gz";
  EXPECT_STREQ(util::FindExtension(name), ".gz");
  EXPECT_EQ(util::FindExtension("dir.v2\\README"), nullptr);  // a dot in the folder is no extension
  EXPECT_TRUE(util::ExtensionIs("A.TXT", "txt"));
  EXPECT_FALSE(util::ExtensionIs("a.txt", "tx"));
  EXPECT_FALSE(util::ExtensionIs("txt", "txt"));

  EXPECT_TRUE(util::ContainsWildcards("a*", nullptr));
  EXPECT_TRUE(util::ContainsWildcards("a?", u""));       // an empty wide name: the narrow one
  EXPECT_FALSE(util::ContainsWildcards("a*", u"plain"));  // a wide name decides alone
  EXPECT_TRUE(util::ContainsWildcards("plain", u"a?"));
  EXPECT_FALSE(util::ContainsWildcards(nullptr, nullptr));
}

TEST_F(UtilNames, SlashesDrivesRootsAndVersions) {
  char src[] = "a/b/c";
  char dst[16];
  EXPECT_EQ(util::SlashesToBackslashes(src, dst, sizeof dst), dst);
  EXPECT_STREQ(dst, "a\\b\\c");
  EXPECT_STREQ(src, "a/b/c");
  std::strcpy(dst, "junk");
  util::SlashesToBackslashes(src, dst, 5);  // size not greater than the length: empty
  EXPECT_STREQ(dst, "");
  EXPECT_EQ(util::SlashesToBackslashes(src, nullptr, 0), src);  // in place
  EXPECT_STREQ(src, "a\\b\\c");

  EXPECT_TRUE(util::StartsWithDrive("c:\\x"));
  EXPECT_TRUE(util::StartsWithDrive("Z:"));
  EXPECT_FALSE(util::StartsWithDrive("1:\\x"));
  EXPECT_FALSE(util::StartsWithDrive("c"));
  EXPECT_FALSE(util::StartsWithDrive(""));

  struct RootRow {
    const char* path;
    const char* root;
  } roots[] = {
      {"c:\\dir\\f", "c:\\"},
      {"C:file", "C:\\"},
      {"\\\\srv\\share\\dir\\f", "\\\\srv\\share\\"},
      {"\\\\srv\\share", "\\\\srv\\share"},  // no backslash after the share name: the whole path
      {"\\\\srv", ""},                       // none after the server name
      {"\\dir\\f", ""},
      {"rel\\f", ""},
  };
  for (const RootRow& r : roots) {
    char root[util::FileNameLimit];
    std::strcpy(root, "junk");
    util::ExtractRoot(r.path, root);
    EXPECT_STREQ(root, r.root) << r.path;
  }

  struct VersionRow {
    const char* name;
    const char16_t* wide;
    bool cut;
    uint32_t version;
    const char* nameAfter;
    const char16_t* wideAfter;
  } versions[] = {
      {"file;12", nullptr, true, 12, "file", nullptr},
      {"file;12", nullptr, false, 12, "file;12", nullptr},
      {"a;b;3x", nullptr, true, 3, "a;b", nullptr},  // the last ';', digits up to a non-digit
      {"noversion", nullptr, true, 0, "noversion", nullptr},
      {"f;", u"f;7", true, 7, "f", u"f"},  // the wide digits count when the narrow give 0
      {"f;5", u"f;7", true, 5, "f", u"f"},
  };
  for (const VersionRow& r : versions) {
    char name[32];
    std::strcpy(name, r.name);
    std::u16string wide = r.wide != nullptr ? r.wide : u"";
    EXPECT_EQ(util::TakeVersionSuffix(name, r.wide != nullptr ? wide.data() : nullptr, r.cut), r.version)
        << r.name;
    EXPECT_STREQ(name, r.nameAfter);
    if (r.wide != nullptr) {
      EXPECT_EQ(std::u16string(wide.c_str()), std::u16string(r.wideAfter)) << r.name;
    }
  }

  EXPECT_TRUE(util::IsPlainAscii("Abc ~\x7F"));
  EXPECT_FALSE(util::IsPlainAscii("tab\t"));
  EXPECT_FALSE(util::IsPlainAscii("\x80"));
  EXPECT_TRUE(util::IsPlainAscii(u"Abc"));
  EXPECT_FALSE(util::IsPlainAscii(u"\u00E9"));
  EXPECT_EQ(util::UpperOemChar('i'), 'I');
  EXPECT_EQ(util::UpperOemChar('a'), 'A');
}

TEST_F(UtilNames, BadCharactersAreFoundAndReplaced) {
  struct Row {
    const char* name;
    bool valid;
    const char* replaced;
  } rows[] = {
      {"C:a:b", false, "C:a_b"},
      {"dir \\f", false, "dir_\\f"},
      {"a?b", false, "a_b"},
      {"a\\b:c", false, "a\\b_c"},
      {"x /y", false, "x_/y"},
      {"q*<>|\"", false, "q_____"},
      {"tab\there", false, "tab_here"},
      {"", false, ""},
      {"C:\\ok name\\f.txt", true, "C:\\ok name\\f.txt"},
      {"a b", true, "a b"},
      {"c:", true, "c:"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(util::IsValidFileName(r.name), r.valid) << r.name;
    char buf[64];
    std::strcpy(buf, r.name);
    util::ReplaceBadChars(buf);
    EXPECT_STREQ(buf, r.replaced) << r.name;
  }
}

// A path that ends in a character whose trail byte is '\' still needs its
// separator: without it the next name would join that last folder's name.
TEST_F(UtilNamesDbcs, SeparatorsFollowTheLastCharacter) {
  const std::string full(util::FileNameLimit - 1, 'a');
  struct Row {
    std::string path;
    std::string expected;
  } rows[] = {
      {"C:\\d", "C:\\d\\"}, {"C:\\", "C:\\"}, {"", ""},
      {"C:\\" SJ, "C:\\" SJ "\\"}, {"d\\" SJ "\\", "d\\" SJ "\\"},
      {full, full},     // no room
  };
  for (const Row& r : rows) {
    char path[util::FileNameLimit];
    std::strcpy(path, r.path.c_str());
    EXPECT_EQ(util::AddSeparator(path, sizeof path), r.expected.size()) << r.path;
    EXPECT_EQ(path, r.expected);
  }
  ScopedLeadBytes single(ScopedLeadBytes::SingleByte);
  char plain[] = "C:\\" SJ "\0";
  EXPECT_EQ(util::AddSeparator(plain, sizeof plain), 5u);  // 0x5C is a separator here
}

TEST_F(UtilNamesDbcs, TrailBytesAreNeverSeparators) {
  // 0x95 0x5C followed by '\x': byte-wise the name would split at 0x5C.
  const char* name = SJ "\\x";
  EXPECT_EQ(util::FindNamePart(name), name + 3);
  const char* one = SJ "x";
  EXPECT_EQ(util::FindNamePart(one), one);  // no separator at all
  const char* last = "a" SJ;
  EXPECT_EQ(util::FindLastChar(last), last + 1);

  char stripped[] = "d" SJ "\\f";
  util::StripNamePart(stripped);
  EXPECT_STREQ(stripped, "d" SJ);

  char folder[16];
  util::CopyFolderPart(SJ "x", folder, sizeof folder);
  EXPECT_STREQ(folder, "");

  // '..' after the trail byte is no '\..\' sequence.
  char out[util::FileNameLimit];
  util::MakeSafeRelative(SJ "..\\x", out);
  EXPECT_STREQ(out, SJ "..\\x");
  util::MakeSafeRelative("..\\" SJ "\\f", out);
  EXPECT_STREQ(out, SJ "\\f");

  // 0x95 0x7C: a trail byte equal to '|' is part of a valid character.
  EXPECT_TRUE(util::IsValidFileName("\x95\x7C.txt"));
  char bar[] = "\x95\x7C|";
  util::ReplaceBadChars(bar);
  EXPECT_STREQ(bar, "\x95\x7C_");

  char version[] = "n" SJ ";4";
  EXPECT_EQ(util::TakeVersionSuffix(version, nullptr, true), 4u);
  EXPECT_STREQ(version, "n" SJ);

  char slashes[] = "a" SJ "/b";
  util::SlashesToBackslashes(slashes, nullptr, 0);
  EXPECT_STREQ(slashes, "a" SJ "\\b");

  // A lead byte right before the terminator: every walk stops at the end.
  const char* cut = "dir\\\x95";
  EXPECT_EQ(util::FindNamePart(cut), cut + 4);
  EXPECT_EQ(util::FindLastChar(cut), cut + 4);
  EXPECT_TRUE(util::IsValidFileName(cut));
  EXPECT_STREQ(util::MakeSafeRelative(cut, nullptr), cut);
}
