// The platform layer: what the core relies on, checked on both halves (native
// POSIX and the Win32 half under Wine). Code-page tests read the page in effect
// (Wine switches it with LC_ALL) and check the rows for that page.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>

#include "platform/platform.h"
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// The value the attribute call returns when it fails. Every "missing" check below compares against
// it instead of testing single bits.
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;
// Kept as int64_t so that products such as 5 * kGiB and -6 * kGiB are computed in 64 bits. Offsets
// past 4 GiB only show up as right if the platform layer keeps the high 32 bits of a position.
constexpr int64_t kGiB = int64_t{1} << 30;

// Converts in two calls through the ANSI page. The first call passes a null buffer and size 0 to
// learn the unit count, with the terminator counted: "abc" gives 4. The second call converts into
// a buffer of that size. The resize then drops the terminator, so the result compares equal to a
// u16string literal.
std::u16string Widen(const std::string& s) {
  const int n = plat::MultiByteToWide(plat::CodePage::Ansi, s.c_str(), -1, nullptr, 0);
  std::u16string w(static_cast<size_t>(n), u'\0');
  EXPECT_EQ(plat::MultiByteToWide(plat::CodePage::Ansi, s.c_str(), -1, w.data(), n), n);
  w.resize(static_cast<size_t>(n) - 1);
  return w;
}

// Removes a folder and everything below it (clearing read-only first).
void RemoveTree(const std::string& folder) {
  // Walks the folder with a "\*" mask, so every entry is visited, then removes the folder itself
  // last. A folder can only be removed once it is empty.
  plat::FindDataA data;
  const std::string mask = folder + "\\*";
  const plat::FindId f = plat::FindFirstFileA(mask.c_str(), &data);
  if (f != plat::kInvalidFind) {
    do {
      // Each scan reports "." and ".." too. Recursing into them would climb out of the tree or
      // loop forever.
      if (strcmp(data.name, ".") == 0 || strcmp(data.name, "..") == 0) continue;
      // Attributes are cleared before deleting because a read-only file (as one test makes)
      // refuses DeleteFile with error 5. The results are cast away because teardown goes on
      // whatever fails.
      const std::string path = folder + "\\" + data.name;
      (void)plat::SetFileAttributes(path.c_str(), nullptr, 0);
      // 0x10 is the folder bit, the same one the tests below check with GetFileAttributes.
      if (data.attributes & 0x10) {
        RemoveTree(path);
      } else {
        (void)plat::DeleteFile(path.c_str(), nullptr);
      }
    } while (plat::FindNextFileA(f, &data));
    // The scan handle is closed before RemoveDirectory below, after every entry has been removed.
    plat::FindClose(f);
  }
  (void)plat::RemoveDirectory(folder.c_str(), nullptr);
}

// A fresh folder under the temporary folder. Paths use '\', which the POSIX
// half takes as a separator like Windows does.
class PlatformFiles : public ::testing::Test {
 protected:
  // Builds the fixture's own folder from the temporary path plus a random number, so separate runs
  // or leftovers do not share a folder. The name is appended directly, so the code relies on the
  // returned temporary path ending in a separator.
  void SetUp() override {
    char temp[1024];
    const uint32_t n = plat::GetTempPath(temp, sizeof temp);
    ASSERT_GT(n, 0u);
    // A return of the buffer size or more would be the size needed rather than a filled path.
    ASSERT_LT(n, sizeof temp);
    root_ = std::string(temp) + "zov_plat_" + std::to_string(std::random_device{}());
    // CreateDirectory fails with 183 on an existing name, so a collision stops the test here
    // instead of mixing two runs' files.
    ASSERT_TRUE(plat::CreateDirectory(root_.c_str(), nullptr)) << root_;
  }
  // gtest runs TearDown even after an ASSERT ends the body early, so the folder goes away on
  // failures too.
  void TearDown() override { RemoveTree(root_); }

  std::string Path(const std::string& name) const { return root_ + "\\" + name; }

  // Creates or truncates the file, then writes all of the content in one call. The ASSERT only
  // returns from this helper, so the calling test goes on.
  void MakeFile(const std::string& name, const std::string& content) {
    const plat::FileId f = plat::CreateAlways(Path(name).c_str(), nullptr);
    ASSERT_NE(f, plat::kInvalidFile) << name;
    uint32_t done = 0;
    EXPECT_TRUE(plat::WriteFile(f, content.data(), static_cast<uint32_t>(content.size()), &done));
    EXPECT_EQ(done, content.size());
    EXPECT_TRUE(plat::CloseHandle(f));
  }

  // The names a scan over the mask reports; `error` receives the last error
  // when the first call fails.
  std::set<std::string> Scan(const std::string& mask, uint32_t* error = nullptr) {
    // A set makes the comparison independent of the order the platform lists entries in, and
    // ignores duplicates.
    std::set<std::string> names;
    plat::FindDataA data;
    const plat::FindId f = plat::FindFirstFileA(Path(mask).c_str(), &data);
    if (f == plat::kInvalidFind) {
      if (error) *error = plat::GetLastError();
      return names;
    }
    // do-while, so the entry FindFirstFileA already filled in is counted before the first
    // FindNextFileA.
    do names.insert(data.name);
    while (plat::FindNextFileA(f, &data));
    EXPECT_EQ(plat::GetLastError(), 18u) << "a scan ends with 'no more files'";
    plat::FindClose(f);
    return names;
  }

  // Opens a one-name scan just to read that entry's find data (size, attributes, times), then
  // closes it at once.
  bool FindOne(const std::string& name, plat::FindDataA* data) {
    const plat::FindId f = plat::FindFirstFileA(Path(name).c_str(), data);
    if (f == plat::kInvalidFind) return false;
    plat::FindClose(f);
    return true;
  }

  std::string root_;
};

// Writes 5 bytes at 0, then 1 byte at 5 GiB, leaving a gap that reads back as zeros. The file is
// then cut to 4 GiB + 7 and the size is checked through the find data.
TEST_F(PlatformFiles, ReadWriteAndSeekBeyondFourGiB) {
  const std::string name = Path("big.bin");
  plat::FileId f = plat::CreateAlways(name.c_str(), nullptr);
  ASSERT_NE(f, plat::kInvalidFile);
  EXPECT_EQ(plat::GetFileType(f), plat::FileType::Disk);
  uint32_t done = 0;
  ASSERT_TRUE(plat::WriteFile(f, "hello", 5, &done));
  int64_t pos = 0;
  // Seeking past the end is allowed; only the write at 910 makes the file 5 GiB + 1 long.
  ASSERT_TRUE(plat::SetFilePointer(f, 5 * kGiB, plat::SeekOrigin::Begin, &pos));
  EXPECT_EQ(pos, 5 * kGiB);
  ASSERT_TRUE(plat::WriteFile(f, "X", 1, &done));
  ASSERT_TRUE(plat::SetFilePointer(f, 0, plat::SeekOrigin::End, &pos));
  EXPECT_EQ(pos, 5 * kGiB + 1);
  // A position before the start is refused ("negative seek") and the position stays.
  EXPECT_FALSE(plat::SetFilePointer(f, -6 * kGiB, plat::SeekOrigin::Current, &pos));
  EXPECT_EQ(plat::GetLastError(), 131u);
  // A zero move from Current reads the position back, proving the refused seek left it at 5 GiB +
  // 1.
  ASSERT_TRUE(plat::SetFilePointer(f, 0, plat::SeekOrigin::Current, &pos));
  EXPECT_EQ(pos, 5 * kGiB + 1);
  EXPECT_TRUE(plat::CloseHandle(f));

  f = plat::OpenExisting(name.c_str(), nullptr, false, false);
  ASSERT_NE(f, plat::kInvalidFile);
  char buffer[8] = {};
  ASSERT_TRUE(plat::ReadFile(f, buffer, sizeof buffer, &done));
  EXPECT_EQ(done, 8u);
  EXPECT_EQ(std::string(buffer, 8), std::string("hello\0\0\0", 8));
  // Two bytes before the end is 5 GiB - 1. The read then gets only the gap's last zero and the
  // 'X', so done is 2 although 8 were asked for.
  ASSERT_TRUE(plat::SetFilePointer(f, -2, plat::SeekOrigin::End, &pos));
  EXPECT_EQ(pos, 5 * kGiB - 1);
  ASSERT_TRUE(plat::ReadFile(f, buffer, sizeof buffer, &done));
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(std::string(buffer, 2), std::string("\0X", 2));
  ASSERT_TRUE(plat::ReadFile(f, buffer, sizeof buffer, &done));
  EXPECT_EQ(done, 0u) << "end of file is a successful read of nothing";
  // Writing through a handle opened for reading fails.
  EXPECT_FALSE(plat::WriteFile(f, "Y", 1, &done));
  EXPECT_TRUE(plat::CloseHandle(f));

  f = plat::OpenExisting(name.c_str(), nullptr, true, false);
  ASSERT_NE(f, plat::kInvalidFile);
  // Passing null for the result position is accepted. SetEndOfFile then cuts the file at the
  // current position, 4 GiB + 7.
  ASSERT_TRUE(plat::SetFilePointer(f, 4 * kGiB + 7, plat::SeekOrigin::Begin, nullptr));
  EXPECT_TRUE(plat::SetEndOfFile(f));
  ASSERT_TRUE(plat::SetFilePointer(f, 0, plat::SeekOrigin::End, &pos));
  EXPECT_EQ(pos, 4 * kGiB + 7);
  EXPECT_TRUE(plat::CloseHandle(f));
  plat::FindDataA data;
  ASSERT_TRUE(FindOne("big.bin", &data));
  // The find data's size is 64-bit, so 4 GiB + 7 comes back whole.
  EXPECT_EQ(data.size, static_cast<uint64_t>(4 * kGiB + 7));
}

// The core tells "nothing there" (2, 3, 18) apart from real failures.
TEST_F(PlatformFiles, MissingNamesGiveFileOrPathNotFound) {
  // Two missing names: one directly in the fixture folder (expects 2) and one under a folder that
  // does not exist (expects 3).
  const std::string file = Path("missing.txt");
  const std::string deep = Path("nofolder\\missing.txt");
  plat::FindDataA data;
  struct Row {
    const char* what;
    // Each row wraps one call so the loop can run it on both names. The lambda returns true when
    // the call reported failure.
    std::function<bool(const std::string&)> call;  // true when the call failed
  };
  const Row rows[] = {
      {"OpenExisting", [](const std::string& n) {
         return plat::OpenExisting(n.c_str(), nullptr, false, false) == plat::kInvalidFile;
       }},
      {"GetFileAttributes",
       [](const std::string& n) { return plat::GetFileAttributes(n.c_str(), nullptr) == kInvalidAttributes; }},
      {"SetFileAttributes", [](const std::string& n) { return !plat::SetFileAttributes(n.c_str(), nullptr, 0); }},
      {"DeleteFile", [](const std::string& n) { return !plat::DeleteFile(n.c_str(), nullptr); }},
      {"RemoveDirectory", [](const std::string& n) { return !plat::RemoveDirectory(n.c_str(), nullptr); }},
      {"MoveFile", [&](const std::string& n) { return !plat::MoveFile(n.c_str(), nullptr, Path("t").c_str(), nullptr); }},
      {"OpenForTimes", [](const std::string& n) { return plat::OpenForTimes(n.c_str()) == plat::kInvalidFile; }},
      {"FindFirstFileA", [&](const std::string& n) { return plat::FindFirstFileA(n.c_str(), &data) == plat::kInvalidFind; }},
  };
  // The last error is reset before every call. Otherwise a 2 or 3 left by the row before could
  // satisfy the check without the call setting it.
  for (const Row& row : rows) {
    plat::SetLastError(0);
    EXPECT_TRUE(row.call(file)) << row.what;
    EXPECT_EQ(plat::GetLastError(), 2u) << row.what << " on a missing file";
    plat::SetLastError(0);
    EXPECT_TRUE(row.call(deep)) << row.what;
    EXPECT_EQ(plat::GetLastError(), 3u) << row.what << " below a missing folder";
  }
  EXPECT_FALSE(plat::CreateDirectory(Path("nofolder\\sub").c_str(), nullptr));
  EXPECT_EQ(plat::GetLastError(), 3u);
  // A file used as a folder on the way is "path not found" too.
  MakeFile("plain.txt", "x");
  // A plain file used as a folder in the middle of a path counts as a missing path (3), not a
  // missing file (2).
  EXPECT_EQ(plat::GetFileAttributes(Path("plain.txt\\inner").c_str(), nullptr), kInvalidAttributes);
  EXPECT_EQ(plat::GetLastError(), 3u);
}

// Each failing call on an existing name must leave the Windows error code the core expects. A
// folder used as a file is 5 (access denied), whatever the call.
TEST_F(PlatformFiles, NamesThatExistGiveTheWindowsErrors) {
  MakeFile("a.txt", "aaa");
  MakeFile("b.txt", "bb");
  const std::string folder = Path("folder");
  ASSERT_TRUE(plat::CreateDirectory(folder.c_str(), nullptr));
  MakeFile("folder\\inner.txt", "");

  EXPECT_FALSE(plat::CreateDirectory(folder.c_str(), nullptr));
  EXPECT_EQ(plat::GetLastError(), 183u) << "already exists";
  EXPECT_FALSE(plat::RemoveDirectory(folder.c_str(), nullptr));
  EXPECT_EQ(plat::GetLastError(), 145u) << "folder not empty";
  EXPECT_FALSE(plat::DeleteFile(folder.c_str(), nullptr));
  EXPECT_EQ(plat::GetLastError(), 5u) << "DeleteFile on a folder";
  EXPECT_EQ(plat::OpenExisting(folder.c_str(), nullptr, false, false), plat::kInvalidFile);
  EXPECT_EQ(plat::GetLastError(), 5u) << "a folder does not open as a file";
  EXPECT_EQ(plat::CreateAlways(folder.c_str(), nullptr), plat::kInvalidFile);
  EXPECT_EQ(plat::GetLastError(), 5u);

  // MoveFile never replaces a target.
  EXPECT_FALSE(plat::MoveFile(Path("a.txt").c_str(), nullptr, Path("b.txt").c_str(), nullptr));
  EXPECT_EQ(plat::GetLastError(), 183u);
  plat::FindDataA data;
  ASSERT_TRUE(FindOne("b.txt", &data));
  EXPECT_EQ(data.size, 2u);
  // MoveFile renames and moves to another folder in one call. Afterwards the source name is gone
  // and the target has a.txt's 3 bytes.
  EXPECT_TRUE(plat::MoveFile(Path("a.txt").c_str(), nullptr, Path("folder\\c.txt").c_str(), nullptr));
  EXPECT_EQ(plat::GetFileAttributes(Path("a.txt").c_str(), nullptr), kInvalidAttributes);
  ASSERT_TRUE(FindOne("folder\\c.txt", &data));
  EXPECT_EQ(data.size, 3u);

  // Both files must go first, because RemoveDirectory on a non-empty folder fails with 145, as
  // checked above.
  EXPECT_TRUE(plat::DeleteFile(Path("folder\\c.txt").c_str(), nullptr));
  EXPECT_TRUE(plat::DeleteFile(Path("folder\\inner.txt").c_str(), nullptr));
  EXPECT_TRUE(plat::RemoveDirectory(folder.c_str(), nullptr));
  EXPECT_EQ(plat::GetFileAttributes(folder.c_str(), nullptr), kInvalidAttributes);
}

TEST_F(PlatformFiles, AttributesOfFoldersAndReadOnlyFiles) {
  ASSERT_TRUE(plat::CreateDirectory(Path("dir").c_str(), nullptr));
  MakeFile("file.txt", "data");
  const std::string file = Path("file.txt");
  // 0x11 masks the folder bit (0x10) and the read-only bit (0x1) together. A folder must show only
  // the first of them, a plain file neither.
  EXPECT_EQ(plat::GetFileAttributes(Path("dir").c_str(), nullptr) & 0x11u, 0x10u);
  const uint32_t plain = plat::GetFileAttributes(file.c_str(), nullptr);
  EXPECT_EQ(plain & 0x11u, 0u);

  ASSERT_TRUE(plat::SetFileAttributes(file.c_str(), nullptr, 0x1));
  EXPECT_EQ(plat::GetFileAttributes(file.c_str(), nullptr) & 0x11u, 0x1u);
  EXPECT_FALSE(plat::DeleteFile(file.c_str(), nullptr)) << "a read-only file is not deleted";
  EXPECT_EQ(plat::GetLastError(), 5u);
#ifndef _WIN32
  // Wine run as root lets a read-only file open for writing; the POSIX half
  // keeps the Windows rule for everyone.
  EXPECT_EQ(plat::OpenExisting(file.c_str(), nullptr, true, false), plat::kInvalidFile);
  EXPECT_EQ(plat::GetLastError(), 5u);
  EXPECT_EQ(plat::CreateAlways(file.c_str(), nullptr), plat::kInvalidFile);
  EXPECT_EQ(plat::GetLastError(), 5u);
#endif
  // Reading is still allowed.
  const plat::FileId f = plat::OpenExisting(file.c_str(), nullptr, false, false);
  EXPECT_NE(f, plat::kInvalidFile);
  if (f != plat::kInvalidFile) {
    EXPECT_TRUE(plat::CloseHandle(f));
  }

  ASSERT_TRUE(plat::SetFileAttributes(file.c_str(), nullptr, 0));
  EXPECT_EQ(plat::GetFileAttributes(file.c_str(), nullptr) & 0x1u, 0u);
  EXPECT_TRUE(plat::DeleteFile(file.c_str(), nullptr));
#ifndef _WIN32
  // On the POSIX half a name beginning with a dot carries the hidden bit, 0x2.
  MakeFile(".hidden", "");
  EXPECT_EQ(plat::GetFileAttributes(Path(".hidden").c_str(), nullptr) & 0x2u, 0x2u);
#endif
}

// CreatePrivateDirectory must create a new folder and refuse an existing one. On POSIX its mode
// must be 0700.
TEST_F(PlatformFiles, PrivateFolderIsNewAndTheUsersOnly) {
  const std::string dir = Path("ZovSFX0");
  ASSERT_TRUE(plat::CreatePrivateDirectory(dir.c_str()));
  EXPECT_EQ(plat::GetFileAttributes(dir.c_str(), nullptr) & 0x10u, 0x10u);
  // A folder of that name that exists already is never taken over.
  EXPECT_FALSE(plat::CreatePrivateDirectory(dir.c_str()));
  EXPECT_EQ(plat::GetLastError(), 183u);
  // The user can still work in it.
  MakeFile("ZovSFX0\\inside.txt", "x");
#ifndef _WIN32
  struct stat st;
  // stat is a plain POSIX call and does not take '\' as a separator, so the path is converted to
  // '/' first.
  std::string native = dir;
  for (char& c : native) c = c == '\\' ? '/' : c;
  ASSERT_EQ(stat(native.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
}

// Times are in 100-nanosecond ticks. write1 ends in non-zero digits, so a platform that kept only
// microseconds or seconds would return a different value.
TEST_F(PlatformFiles, FileTimesKeepHundredNanosecondFractions) {
  MakeFile("t.txt", "t");
  const std::string name = Path("t.txt");
  const uint64_t write1 = 132551856001234567;  // 2021-01-15 12:00:00.1234567 UTC
  // 987654321 ticks is about 98.8 seconds, so access and write times differ and a mix-up between
  // them is caught.
  const uint64_t access1 = write1 + 987654321;
  const uint64_t write2 = 125963012967890001;  // 2000-02-29
  plat::FileId f = plat::OpenExisting(name.c_str(), nullptr, true, false);
  ASSERT_NE(f, plat::kInvalidFile);
  ASSERT_TRUE(plat::SetFileTime(f, nullptr, &access1, &write1));
  EXPECT_TRUE(plat::CloseHandle(f));
  plat::FindDataA data;
  ASSERT_TRUE(FindOne("t.txt", &data));
  EXPECT_EQ(data.writeTime, write1);
  EXPECT_EQ(data.accessTime, access1);

  // Absent times stay as they are.
  f = plat::OpenForTimes(name.c_str());
  ASSERT_NE(f, plat::kInvalidFile);
  // Only the write time is passed. The access time read back must still be access1.
  ASSERT_TRUE(plat::SetFileTime(f, nullptr, nullptr, &write2));
  EXPECT_TRUE(plat::CloseHandle(f));
  ASSERT_TRUE(FindOne("t.txt", &data));
  EXPECT_EQ(data.writeTime, write2);
  EXPECT_EQ(data.accessTime, access1);

  // Folders open for setting times too.
  ASSERT_TRUE(plat::CreateDirectory(Path("d").c_str(), nullptr));
  // OpenForTimes must open a folder as well as a file, so folder times can be set.
  f = plat::OpenForTimes(Path("d").c_str());
  ASSERT_NE(f, plat::kInvalidFile);
  ASSERT_TRUE(plat::SetFileTime(f, nullptr, nullptr, &write1));
  EXPECT_TRUE(plat::CloseHandle(f));
  ASSERT_TRUE(FindOne("d", &data));
  EXPECT_EQ(data.writeTime, write1);
}

// Masks match without regard to case, but names are reported as stored ("b2.TXT"). "*" and "*.*"
// both list everything, including ".", "..", the folder and a name with no extension.
TEST_F(PlatformFiles, FindMatchesDosWildcardsWithoutCase) {
  MakeFile("a1.txt", "abc");
  MakeFile("b2.TXT", "");
  MakeFile("c.dat", "");
  MakeFile("noext", "");
  ASSERT_TRUE(plat::CreateDirectory(Path("sub").c_str(), nullptr));
  using Names = std::set<std::string>;
  const struct {
    const char* mask;
    Names expected;
  } rows[] = {
      {"*.txt", {"a1.txt", "b2.TXT"}},
      {"?2.tXt", {"b2.TXT"}},
      {"*", {".", "..", "a1.txt", "b2.TXT", "c.dat", "noext", "sub"}},
      {"*.*", {".", "..", "a1.txt", "b2.TXT", "c.dat", "noext", "sub"}},
      {"noext.*", {"noext"}},
      {"A1.TXT", {"a1.txt"}},
      {"s*", {"sub"}},
  };
  for (const auto& row : rows) EXPECT_EQ(Scan(row.mask), row.expected) << row.mask;

  // The two empty results differ only by error: 2 when the folder exists but nothing matches, 3
  // when the folder itself is missing.
  uint32_t error = 0;
  EXPECT_TRUE(Scan("*.zip", &error).empty());
  EXPECT_EQ(error, 2u) << "no match";
  EXPECT_TRUE(Scan("nofolder\\*", &error).empty());
  EXPECT_EQ(error, 3u) << "missing folder";

  plat::FindDataA data;
  ASSERT_TRUE(FindOne("a1.txt", &data));
  EXPECT_EQ(data.size, 3u);
  EXPECT_EQ(data.attributes & 0x10u, 0u);
  ASSERT_TRUE(FindOne("sub", &data));
  EXPECT_EQ(data.attributes & 0x10u, 0x10u);
}

// Names that only UTF-16 (or the ANSI page) can hold work through both the
// wide and the narrow calls.
TEST_F(PlatformFiles, WideNamesRoundTripThroughFind) {
  // Under Wine the Unix names are in the locale's charset: the runs in other
  // code pages need their locales generated (scripts/setup.sh does that).
  const std::u16string wideRoot = Widen(root_);
  // Cyrillic letters, the euro sign and a CJK character in one name, which no single-byte ANSI
  // page can hold.
  const std::u16string name = u"\u041F\u0440\u0438\u0432\u0435\u0442\u20AC\u8868.txt";  // Привет€表.txt
  const std::u16string full = wideRoot + u"\\" + name;
  // The wide full path is built from the narrow root through Widen, so it names the same folder as
  // the fixture's narrow root.
  plat::FileId f = plat::CreateAlways("", full.c_str());
  ASSERT_NE(f, plat::kInvalidFile) << "error " << plat::GetLastError();
  EXPECT_TRUE(plat::CloseHandle(f));
  // After the file is created through the wide name, looking up that same wide name must find it.
  EXPECT_NE(plat::GetFileAttributes("", full.c_str()), kInvalidAttributes);

  plat::FindDataW data;
  const std::u16string mask = wideRoot + u"\\*.TXT";
  // The upper-case mask must match the ".txt" name without regard to case. It is the folder's only
  // file, so the next call ends the scan at once with 18.
  const plat::FindId find = plat::FindFirstFileW(mask.c_str(), &data);
  ASSERT_NE(find, plat::kInvalidFind);
  EXPECT_EQ(std::u16string(data.name), name);
  EXPECT_FALSE(plat::FindNextFileW(find, &data));
  EXPECT_EQ(plat::GetLastError(), 18u);
  plat::FindClose(find);

  // The move target is a Latin name with accented letters, converted through the same wide path.
  const std::u16string moved = wideRoot + u"\\\u00E9t\u00E9";
  EXPECT_TRUE(plat::MoveFile("", full.c_str(), "", moved.c_str()));
  EXPECT_TRUE(plat::DeleteFile("", moved.c_str()));
  EXPECT_EQ(plat::GetFileAttributes("", moved.c_str()), kInvalidAttributes);
}

// ---- code pages -------------------------------------------------------------------

struct PageText {
  // The number AnsiCodePage or OemCodePage reports for the page this row is for.
  uint32_t codePage;
  // The text encoded in that page, terminated by a zero byte.
  const char* bytes;
  // The expected UTF-16 text for those bytes.
  const char16_t* text;
};

// Text in each page we run under: UTF-8 (POSIX), 1252 (Wine's default),
// 1251 (LC_ALL=ru_RU.UTF-8) and 932 (LC_ALL=ja_JP.UTF-8, where the trail
// bytes 0x5C of 表 and ソ equal '\').
const PageText kAnsiTexts[] = {
    {65001, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80", u"Gr\u00FC\u00DFe \u20AC \U0001F600"},
    {1252, "Gr\xFC\xDF" "e \x80", u"Gr\u00FC\u00DFe \u20AC"},
    {1251, "\xCF\xF0\xE8\xE2\xE5\xF2", u"\u041F\u0440\u0438\u0432\u0435\u0442"},
    {932, "\x95\x5C\x83\x5C" "a", u"\u8868\u30BD" "a"},
};
// Page 932 appears in both tables because that page is checked as the ANSI page and as the OEM
// page.
const PageText kOemTexts[] = {
    {437, "\x82\x81\x9C\xE1\xC4", u"\u00E9\u00FC\u00A3\u00DF\u2500"},
    {866, "\x8F\xE0\xA8\xA2\xA5\xE2", u"\u041F\u0440\u0438\u0432\u0435\u0442"},
    {932, "\x95\x5C\x83\x5C" "a", u"\u8868\u30BD" "a"},
};

// A linear search for the row of the page in effect. It returns null when there is none, and the
// callers then skip their test.
const PageText* RowFor(const PageText* rows, size_t n, uint32_t codePage) {
  for (size_t i = 0; i < n; ++i) {
    if (rows[i].codePage == codePage) return &rows[i];
  }
  return nullptr;
}

// Example for the UTF-8 row: 16 bytes give 10 UTF-16 units (the emoji takes 4 bytes and a
// surrogate pair), so units is 11 with the terminator. In page 932, 5 bytes give 3 units.
void CheckRoundTrip(plat::CodePage cp, const PageText& row) {
  const std::u16string expected = row.text;
  const int units = plat::MultiByteToWide(cp, row.bytes, -1, nullptr, 0);
  ASSERT_EQ(units, static_cast<int>(expected.size() + 1)) << "size asked with dstSize 0, terminator counted";
  char16_t wide[64];
  ASSERT_EQ(plat::MultiByteToWide(cp, row.bytes, -1, wide, 64), units);
  EXPECT_EQ(std::u16string(wide), expected);
  // One unit short of the needed size fails the whole conversion, returns 0 and sets 122, instead
  // of writing part of the text.
  EXPECT_EQ(plat::MultiByteToWide(cp, row.bytes, -1, wide, units - 1), 0) << "buffer too small";
  EXPECT_EQ(plat::GetLastError(), 122u);
  // Without the terminator: only the given bytes.
  const int bytes = static_cast<int>(strlen(row.bytes));
  // With an explicit byte count the terminator is not converted, so the count is one less than
  // units.
  EXPECT_EQ(plat::MultiByteToWide(cp, row.bytes, bytes, wide, 64), units - 1);

  char narrow[64];
  // The reverse conversion must give back the same bytes, bytes + 1 with the terminator. Asking
  // with a null buffer and size 0 must return that same size.
  const int back = plat::WideToMultiByte(cp, expected.c_str(), -1, narrow, 64);
  ASSERT_EQ(back, bytes + 1);
  EXPECT_STREQ(narrow, row.bytes);
  EXPECT_EQ(plat::WideToMultiByte(cp, expected.c_str(), -1, nullptr, 0), back);
  EXPECT_EQ(plat::WideToMultiByte(cp, expected.c_str(), -1, narrow, back - 1), 0);
  EXPECT_EQ(plat::GetLastError(), 122u);
}

TEST(PlatformCodePages, AnsiTextRoundTripsInThePageInEffect) {
  const uint32_t page = plat::AnsiCodePage();
  const PageText* row = RowFor(kAnsiTexts, std::size(kAnsiTexts), page);
  if (row == nullptr) GTEST_SKIP() << "no sample text for ANSI code page " << page;
  CheckRoundTrip(plat::CodePage::Ansi, *row);
  // In page 932, 0x81 and 0x95 start two-byte characters. 0x5C ('\') never does, although it can
  // be a trail byte. Every other page checked here reports no lead bytes and one byte as its
  // longest character.
  if (page == 932) {
    EXPECT_TRUE(plat::IsDBCSLeadByte(0x81));
    EXPECT_TRUE(plat::IsDBCSLeadByte(0x95));
    EXPECT_FALSE(plat::IsDBCSLeadByte(0x5C));
    EXPECT_FALSE(plat::IsDBCSLeadByte(0xA5));  // half-width katakana: one byte
    EXPECT_EQ(plat::AnsiMaxCharSize(), 2u);
  } else {
    for (int b = 0; b < 256; ++b) EXPECT_FALSE(plat::IsDBCSLeadByte(static_cast<uint8_t>(b))) << b;
    EXPECT_EQ(plat::AnsiMaxCharSize(), 1u);
  }
}

TEST(PlatformCodePages, OemTextRoundTripsAndConvertsToAnsi) {
  const uint32_t page = plat::OemCodePage();
  const PageText* row = RowFor(kOemTexts, std::size(kOemTexts), page);
  if (row == nullptr) GTEST_SKIP() << "no sample text for OEM code page " << page;
  CheckRoundTrip(plat::CodePage::Oem, *row);

  // OEM -> ANSI of a whole string gives what the ANSI page makes of the text.
  char expectedAnsi[64];
  // The expected result comes from converting the wide text to ANSI, so it holds whatever the ANSI
  // page substitutes for characters it lacks.
  ASSERT_GT(plat::WideToMultiByte(plat::CodePage::Ansi, row->text, -1, expectedAnsi, 64), 0);
  char buffer[64];
  strcpy(buffer, row->bytes);
  // Source and destination are the same buffer: the conversion must work in place.
  ASSERT_TRUE(plat::OemToAnsi(buffer, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, expectedAnsi);
  ASSERT_TRUE(plat::AnsiToOem(buffer, buffer, sizeof buffer));
  // Converting back gives the OEM bytes only when the ANSI page could hold every character.
  // Otherwise the substitutes lose the originals, and the check is left out.
  if (std::u16string(row->text) == Widen(expectedAnsi)) {
    EXPECT_STREQ(buffer, row->bytes);
  }
  // A destination of 2 bytes cannot hold the converted string plus its terminator, so the call
  // must fail.
  EXPECT_FALSE(plat::OemToAnsi(row->bytes, buffer, 2)) << "does not fit";
}

#ifndef _WIN32
// Ill-formed UTF-8 becomes U+FFFD piece by piece, so no bad sequence decodes to an ASCII character
// such as '/'.
TEST(PlatformCodePages, PosixReplacesBadUtf8AndLoneSurrogates) {
  // Windows without MB_ERR_INVALID_CHARS: each ill-formed piece becomes U+FFFD.
  const struct {
    const char* bytes;
    std::u16string expected;
  } rows[] = {
      {"A\xFF" "B", u"A\uFFFDB"},
      {"\xE2\x82" "C", u"\uFFFDC"},             // cut-short sequence: one replacement
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong '/' is not a separator
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
  };
  for (const auto& row : rows) EXPECT_EQ(Widen(row.bytes), row.expected) << row.bytes;
  const char16_t lone[] = {u'x', 0xD800, u'y', 0};
  char out[16];
  // The lone surrogate is written as the three UTF-8 bytes of U+FFFD: 1 + 3 + 1 bytes plus the
  // terminator gives 6.
  ASSERT_EQ(plat::WideToMultiByte(plat::CodePage::Ansi, lone, -1, out, sizeof out), 6);
  EXPECT_STREQ(out, "x\xEF\xBF\xBDy");
  // A source length of 0 is refused with 0 and error 87, not treated as an empty success.
  EXPECT_EQ(plat::MultiByteToWide(plat::CodePage::Ansi, "x", 0, nullptr, 0), 0);
  EXPECT_EQ(plat::GetLastError(), 87u) << "an empty source is a bad parameter";
}
#endif

// Compares without regard to case and returns -1, 0 or 1. A length of -1 means the string runs to
// its terminator. A proper prefix sorts first: "ab" comes before "abc".
TEST(PlatformStrings, CompareNoCaseAndUpperCase) {
  const struct {
    const char* a;
    int aLen;
    const char* b;
    int bLen;
    int expected;
  } rows[] = {
      {"readme.TXT", -1, "README.txt", -1, 0}, {"abc", -1, "abd", -1, -1}, {"b", -1, "A", -1, 1},
      {"ab", -1, "abc", -1, -1},               {"abcX", 3, "ABCy", 3, 0},  {"", -1, "", -1, 0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(plat::CompareNoCase(r.a, r.aLen, r.b, r.bLen), r.expected) << r.a << " / " << r.b;
  }
  // The same letter in both cases, in the ANSI page in effect.
  const struct {
    uint32_t page;
    const char* lower;
    const char* upper;
  } letters[] = {{65001, "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},
                 {1252, "\xE9t\xE9", "\xC9T\xC9"},
                 {1251, "\xEF\xF0\xE8", "\xCF\xD0\xC8"}};
  // Only the row for the ANSI page in effect is checked. Its bytes would mean other letters, or
  // nothing, in another page.
  for (const auto& l : letters) {
    if (l.page == plat::AnsiCodePage()) {
      EXPECT_EQ(plat::CompareNoCase(l.lower, -1, l.upper, -1), 0);
    }
  }
  EXPECT_EQ(plat::CharUpperByte('a'), 'A');
  EXPECT_EQ(plat::CharUpperByte('z'), 'Z');
  EXPECT_EQ(plat::CharUpperByte('1'), '1');
  EXPECT_EQ(plat::CharUpperByte('Q'), 'Q');
}

// ---- time -------------------------------------------------------------------------

TEST(PlatformTime, FileTimeAndSystemTime) {
  // fileTime counts 100-ns ticks. The second row is 364 days of 864000000000 ticks,
  // 314496000000000 in all, which lands on the last day of the first year. The third field is the
  // day of the week.
  const struct {
    uint64_t fileTime;
    plat::SystemTime st;  // year, month, dayOfWeek, day, hour, minute, second, ms
  } rows[] = {
      {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
      {314496000000000, {1601, 12, 1, 31, 0, 0, 0, 0}},
      {116444736000000000, {1970, 1, 4, 1, 0, 0, 0, 0}},
      {125963012967890000, {2000, 2, 2, 29, 12, 34, 56, 789}},
  };
  for (const auto& r : rows) {
    plat::SystemTime st{};
    // 1234 ticks is 123.4 microseconds, below one millisecond, so it must vanish in the
    // conversion. Converting back must give exactly r.fileTime.
    ASSERT_TRUE(plat::FileTimeToSystemTime(r.fileTime + 1234, &st));  // sub-millisecond ticks drop
    EXPECT_EQ(memcmp(&st, &r.st, sizeof st), 0) << r.st.year << "-" << r.st.month << "-" << r.st.day;
    uint64_t back = 1;
    ASSERT_TRUE(plat::SystemTimeToFileTime(r.st, &back));
    EXPECT_EQ(back, r.fileTime);
  }
  uint64_t ft;
#ifndef _WIN32
  // Windows refuses it too, but Wine 8 does not check the day against the month.
  EXPECT_FALSE(plat::SystemTimeToFileTime({2001, 2, 0, 29, 0, 0, 0, 0}, &ft)) << "no 29 February in 2001";
#endif
  // A month of 13 and an hour of 24 are out of range and must be refused.
  EXPECT_FALSE(plat::SystemTimeToFileTime({2001, 13, 0, 1, 0, 0, 0, 0}, &ft));
  EXPECT_FALSE(plat::SystemTimeToFileTime({2001, 1, 0, 1, 24, 0, 0, 0}, &ft));
}

TEST(PlatformTime, LocalTimeIsTheInverseOfUtc) {
  // 10000000 ticks is one second. Whatever zone is in effect, the sub-second part of local time
  // must stay that of UTC.
  const uint64_t utc = 132551856001234567;  // mid-January, away from any change of summer time
  uint64_t local = 0, back = 0;
  ASSERT_TRUE(plat::FileTimeToLocalFileTime(utc, &local));
  ASSERT_TRUE(plat::LocalFileTimeToFileTime(local, &back));
  EXPECT_EQ(back, utc);
  EXPECT_EQ(local % 10000000, utc % 10000000) << "zones shift whole seconds";
}

#ifndef _WIN32
// The POSIX half follows TZ, with the offset in effect at the date converted.
TEST(PlatformTime, PosixLocalTimeFollowsTz) {
  // TZ is saved here and restored or removed at the end, so later tests see the environment they
  // started with.
  const char* saved = getenv("TZ");
  const std::string old = saved ? saved : "";
  // One hour is 3600 seconds of 10000000 ticks each, 36000000000.
  constexpr uint64_t kHour = 36000000000;
  const uint64_t winter = 132551856000000000;  // 2021-01-15 12:00 UTC
  const uint64_t summer = 132708240000000000;  // 2021-07-15 12:00 UTC
  const struct {
    const char* tz;
    uint64_t utc, local;
  } rows[] = {{"UTC", winter, winter}, {"Europe/Berlin", winter, winter + kHour}, {"Europe/Berlin", summer, summer + 2 * kHour}};
  for (const auto& r : rows) {
    setenv("TZ", r.tz, 1);
    uint64_t local = 0, utc = 0;
    ASSERT_TRUE(plat::FileTimeToLocalFileTime(r.utc, &local));
    EXPECT_EQ(local, r.local) << r.tz;
    ASSERT_TRUE(plat::LocalFileTimeToFileTime(r.local, &utc));
    EXPECT_EQ(utc, r.utc) << r.tz;
  }
  if (saved) {
    setenv("TZ", old.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}
#endif

// ---- process ----------------------------------------------------------------------

TEST(PlatformProcess, EnvironmentSetGetRemove) {
  ASSERT_TRUE(plat::SetEnvironmentVariable("ZOV_PLATFORM_TEST", "value 1"));
  char buffer[32];
  // When the value fits, the result is its length without the terminator: 7 for "value 1".
  EXPECT_EQ(plat::GetEnvironmentVariable("ZOV_PLATFORM_TEST", buffer, sizeof buffer), 7u);
  EXPECT_STREQ(buffer, "value 1");
  // A buffer of 7 is one byte short, so the result is the size needed with the terminator, 8.
  EXPECT_EQ(plat::GetEnvironmentVariable("ZOV_PLATFORM_TEST", buffer, 7), 8u) << "size needed with terminator";
  // Passing null as the value removes the variable. Reading it afterwards gives 0.
  ASSERT_TRUE(plat::SetEnvironmentVariable("ZOV_PLATFORM_TEST", nullptr));
  EXPECT_EQ(plat::GetEnvironmentVariable("ZOV_PLATFORM_TEST", buffer, sizeof buffer), 0u);
}

TEST(PlatformProcess, ModuleNameCommandLineAndVersion) {
  char path[1024];
  // The returned length must equal strlen, and the path must name the test binary and exist as a
  // file, not a folder.
  const uint32_t n = plat::GetModuleFileName(path, sizeof path);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, sizeof path);
  EXPECT_EQ(strlen(path), n);
  EXPECT_NE(strstr(path, "zov_unit_tests"), nullptr) << path;
  const uint32_t attributes = plat::GetFileAttributes(path, nullptr);
  ASSERT_NE(attributes, kInvalidAttributes) << path;
  EXPECT_EQ(attributes & 0x10u, 0u);
  char full[1024];
  // Resolving a path that is already full must give back the same number of characters.
  EXPECT_EQ(plat::GetFullPathName(path, full, sizeof full), n) << "already a full path";

  EXPECT_NE(strstr(plat::GetCommandLine(), "zov_unit_tests"), nullptr) << plat::GetCommandLine();
  EXPECT_EQ(plat::GetVersion().platformId, 2u);
}

TEST(PlatformProcess, FullPathNameResolvesDots) {
  char full[1024];
  // A relative path is resolved against the current folder. ".." drops "one" and "." disappears,
  // so only the 14-character tail "\two\three.txt" (with either separator) is predictable.
  const uint32_t n = plat::GetFullPathName("one\\..\\two\\.\\three.txt", full, sizeof full);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, sizeof full);
  const std::string path(full, n);
  EXPECT_GT(path.size(), strlen("two/three.txt"));
  const std::string tail = path.substr(path.size() - 14);
  EXPECT_TRUE(tail == "\\two\\three.txt" || tail == "/two/three.txt") << path;
  EXPECT_EQ(path.find(".."), std::string::npos) << path;
  // A buffer of 4 is too small, so the result is the size needed, n + 1 with the terminator.
  EXPECT_EQ(plat::GetFullPathName("one\\..\\two\\.\\three.txt", full, 4), n + 1) << "size needed";
}

TEST(PlatformProcess, HeapBlocksKeepTheirContents) {
  char* p = static_cast<char*>(plat::HeapAlloc(4));
  ASSERT_NE(p, nullptr);
  memcpy(p, "abc", 4);
  // Growing the block from 4 to 100000 bytes must keep its first bytes, though the block may move.
  p = static_cast<char*>(plat::HeapReAlloc(p, 100000));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "abc");
  plat::HeapFree(p);
  // Freeing null must be accepted, and a zero-byte request must still return a block that can be
  // freed.
  plat::HeapFree(nullptr);
  void* empty = plat::HeapAlloc(0);
  EXPECT_NE(empty, nullptr);
  plat::HeapFree(empty);
}

TEST(PlatformProcessDeathTest, ExitProcessEndsAtOnceWithTheCode) {
  // With the "threadsafe" style the child process runs the test binary again and repeats this test
  // body up to the statement that dies. Setup done before EXPECT_EXIT therefore happens in the
  // child too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(plat::ExitProcess(7), ::testing::ExitedWithCode(7), "");
#ifndef _WIN32
  // Buffered stdio output is written before the process ends.
  // The child runs this body again: it takes the file name from the parent's
  // environment instead of making a new one.
  char name[1024];
  // The parent makes the name and stores it in the environment before the second EXPECT_EXIT. The
  // child inherits that environment, finds the variable set, and writes to the same file.
  if (plat::GetEnvironmentVariable("ZOV_PLATFORM_EXIT_FILE", name, sizeof name) == 0) {
    ASSERT_GT(plat::GetTempPath(name, sizeof name), 0u);
    strcat(name, ("zov_plat_exit_" + std::to_string(std::random_device{}())).c_str());
    ASSERT_TRUE(plat::SetEnvironmentVariable("ZOV_PLATFORM_EXIT_FILE", name));
  }
  // The stream is never closed or flushed. "flushed" reaches the file only if ExitProcess writes
  // buffered stdio output before the process ends.
  EXPECT_EXIT(
      {
        FILE* out = fopen(name, "w");
        fputs("flushed", out);
        plat::ExitProcess(3);
      },
      ::testing::ExitedWithCode(3), "");
  (void)plat::SetEnvironmentVariable("ZOV_PLATFORM_EXIT_FILE", nullptr);
  // The variable is removed before this, so a later run makes a fresh name. The parent then reads
  // the file the child wrote and deletes it.
  plat::FileId f = plat::OpenExisting(name, nullptr, false, false);
  ASSERT_NE(f, plat::kInvalidFile);
  char buffer[16] = {};
  uint32_t done = 0;
  EXPECT_TRUE(plat::ReadFile(f, buffer, sizeof buffer - 1, &done));
  EXPECT_STREQ(buffer, "flushed");
  EXPECT_TRUE(plat::CloseHandle(f));
  EXPECT_TRUE(plat::DeleteFile(name, nullptr));
#endif
}

}  // namespace
