// File system operations over a real scratch folder: attributes, removal, the
// narrow/wide name rule, folders and folder chains, folder times, OEM
// conversions, scans and single lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "util/files.h"
#include "util/names.h"
#include "util/platform_info.h"
#include "util/strings.h"
#include "util/unicode.h"

using util::WChar;

namespace {

unsigned long ProcessId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

// A fresh folder per test; names inside it are joined with '\', which the
// platform layer takes as a separator on every system.
class UtilFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = std::filesystem::temp_directory_path() /
            ("zov_util_" + std::to_string(ProcessId()) + "_" + info->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    base_ = root_.string();
    ASSERT_TRUE(util::IsPlainAscii(base_.c_str())) << "scratch folder needs an ASCII path";
    ASSERT_TRUE(util::ToWide(base_.c_str(), wideBase_, util::FileNameLimit));
  }
  void TearDown() override {
    util::OverrideNtMajorVersionForTest(-1);
    // Read-only bits would stop the clean-up on Windows.
    for (auto& e : std::filesystem::recursive_directory_iterator(root_)) {
      std::string p = e.path().string();
      (void)plat::SetFileAttributes(p.c_str(), nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::string Path(const std::string& name) const { return base_ + "\\" + name; }
  // Wine keeps no read-only bit on folders; where it does not stick, the
  // checks that need it have nothing to look at.
  bool FolderKeepsReadOnly() const {
    std::string probe = Path("probe-ro");
    if (!plat::CreateDirectory(probe.c_str(), nullptr)) return false;
    bool kept = plat::SetFileAttributes(probe.c_str(), nullptr, util::AttrReadOnly) &&
                (plat::GetFileAttributes(probe.c_str(), nullptr) & util::AttrReadOnly) != 0;
    (void)plat::SetFileAttributes(probe.c_str(), nullptr, 0);
    (void)plat::RemoveDirectory(probe.c_str(), nullptr);
    return kept;
  }
  std::u16string WidePath(const std::u16string& name) const {
    return std::u16string(wideBase_) + u"\\" + name;
  }
  static void MakeFile(const std::string& narrow, const std::u16string& wide, const char* content) {
    plat::FileId f = plat::CreateAlways(narrow.c_str(), wide.empty() ? nullptr : wide.c_str());
    ASSERT_NE(f, plat::kInvalidFile) << narrow << " error " << plat::GetLastError();
    uint32_t done = 0;
    ASSERT_TRUE(plat::WriteFile(f, content, static_cast<uint32_t>(std::strlen(content)), &done));
    ASSERT_TRUE(plat::CloseHandle(f));
  }

  std::filesystem::path root_;
  std::string base_;
  WChar wideBase_[util::FileNameLimit];
};

// Changes into a folder for relative paths and back.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::filesystem::path& p) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(p);
  }
  ~ScopedCurrentFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

const std::u16string kUnicodeName = u"\u00E9t\u00E9_\u4E2D.txt";


}  // namespace

TEST_F(UtilFiles, AttributesExistenceAndRemoval) {
  std::string file = Path("a.txt");
  MakeFile(file, u"", "hello");
  EXPECT_TRUE(util::PathExists(file.c_str(), nullptr));
  uint32_t attrs = util::ReadAttributes(file.c_str(), nullptr);
  ASSERT_NE(attrs, util::InvalidAttributes);
  EXPECT_FALSE(util::IsFolderAttr(attrs));
  EXPECT_TRUE(util::IsFolderAttr(util::ReadAttributes(base_.c_str(), nullptr)));
  EXPECT_FALSE(util::IsFolderAttr(util::InvalidAttributes));  // the failure value has bit 0x10 too

  ASSERT_TRUE(util::WriteAttributes(file.c_str(), nullptr, util::AttrReadOnly));
  EXPECT_NE(util::ReadAttributes(file.c_str(), nullptr) & util::AttrReadOnly, 0u);
  ASSERT_TRUE(util::ClearAttributes(file.c_str(), nullptr));
  EXPECT_EQ(util::ReadAttributes(file.c_str(), nullptr) & util::AttrReadOnly, 0u);

  EXPECT_TRUE(util::RemoveFile(file.c_str(), nullptr));
  EXPECT_FALSE(util::PathExists(file.c_str(), nullptr));
  EXPECT_EQ(util::ReadAttributes(file.c_str(), nullptr), util::InvalidAttributes);
  EXPECT_FALSE(util::RemoveFile(file.c_str(), nullptr));
}

TEST_F(UtilFiles, WideNamesAreUsedOnlyOnNtFamilySystems) {
  std::u16string wide = WidePath(u"w\u00E9.txt");
  MakeFile(Path("unused"), wide, "x");
  // The narrow name names nothing; only the wide one finds the file.
  std::string narrow = Path("not-there.txt");
  util::OverrideNtMajorVersionForTest(0);
  EXPECT_EQ(util::WideForPlatform(wide.c_str()), nullptr);
  EXPECT_FALSE(util::PathExists(narrow.c_str(), wide.c_str()));
  EXPECT_FALSE(util::RemoveFile(narrow.c_str(), wide.c_str()));
  util::OverrideNtMajorVersionForTest(-1);
  EXPECT_EQ(util::WideForPlatform(u""), nullptr);
  EXPECT_TRUE(util::PathExists(narrow.c_str(), wide.c_str()));
  EXPECT_TRUE(util::RemoveFile(narrow.c_str(), wide.c_str()));
  EXPECT_FALSE(util::PathExists(narrow.c_str(), wide.c_str()));
}

TEST_F(UtilFiles, MakeFolderResults) {
  std::string folder = Path("new");
  EXPECT_EQ(util::MakeFolder(folder.c_str(), nullptr, util::AttrReadOnly), util::MakeFolderOk);
  uint32_t attrs = util::ReadAttributes(folder.c_str(), nullptr);
  EXPECT_TRUE(util::IsFolderAttr(attrs));
  if (FolderKeepsReadOnly()) {
    EXPECT_NE(attrs & util::AttrReadOnly, 0u);  // the value is written to the new folder
  }
  EXPECT_EQ(util::MakeFolder(folder.c_str(), nullptr, 0), util::MakeFolderError);  // exists
  std::string deep = Path("missing\\deeper");
  EXPECT_EQ(util::MakeFolder(deep.c_str(), nullptr, 0), util::MakeFolderBadPath);

  std::u16string wide = WidePath(u"\u00FCber");
  EXPECT_EQ(util::MakeFolder(Path("ueber").c_str(), wide.c_str(), 0), util::MakeFolderOk);
  EXPECT_TRUE(util::IsFolderAttr(util::ReadAttributes("", wide.c_str())));
  EXPECT_FALSE(util::PathExists(Path("ueber").c_str(), nullptr));
}

TEST_F(UtilFiles, FolderChains) {
  ScopedCurrentFolder here(root_);
  EXPECT_TRUE(util::CreateFolderChain("a\\b\\c", nullptr, false));
  EXPECT_TRUE(util::IsFolderAttr(util::ReadAttributes("a\\b\\c", nullptr)));
  // Everything exists: each call fails, nothing changes.
  EXPECT_FALSE(util::CreateFolderChain("a\\b\\c", nullptr, false));
  EXPECT_TRUE(util::IsFolderAttr(util::ReadAttributes("a\\b\\c", nullptr)));

  // skip last: the folders for a file, not the file's name.
  EXPECT_TRUE(util::CreateFolderChain("p\\q\\file.txt", nullptr, true));
  EXPECT_TRUE(util::IsFolderAttr(util::ReadAttributes("p\\q", nullptr)));
  EXPECT_FALSE(util::PathExists("p\\q\\file.txt", nullptr));
  // A trailing separator: no second call for the whole path.
  EXPECT_TRUE(util::CreateFolderChain("r\\s\\", nullptr, false));
  EXPECT_TRUE(util::IsFolderAttr(util::ReadAttributes("r\\s", nullptr)));
  // Only '\' separates here.
  EXPECT_TRUE(util::CreateFolderChain("t/u", nullptr, true));
  EXPECT_FALSE(util::PathExists("t", nullptr));

  // Wide mode walks the wide path; the narrow one may be shorter or lossy.
  const char16_t* wide = u"\u00E9\\\u4E2D\\\u00FC";
  EXPECT_TRUE(util::CreateFolderChain("?", wide, false));
  EXPECT_TRUE(util::IsFolderAttr(util::ReadAttributes("", wide)));
  EXPECT_FALSE(util::CreateFolderChain("?", wide, false));
}

TEST_F(UtilFiles, FolderTimesKeepTheReadOnlyBit) {
  std::string folder = Path("timed");
  ASSERT_EQ(util::MakeFolder(folder.c_str(), nullptr, 0), util::MakeFolderOk);
  const uint64_t writeTime = 133497864000000000 + 1234567;
  const uint64_t accessTime = 133643016000000000 + 7654321;
  util::TimeStamp modified, accessed, absent;
  modified.SetFileTime(writeTime);
  accessed.SetFileTime(accessTime);

  // Not on the older family: nothing happens.
  util::OverrideNtMajorVersionForTest(0);
  util::SetFolderTimes(folder.c_str(), &modified, nullptr, &accessed);
  util::OverrideNtMajorVersionForTest(-1);
  util::FoundEntry e;
  ASSERT_TRUE(util::FindSingle(folder.c_str(), nullptr, &e));
  EXPECT_NE(e.rawWrite, writeTime);

  ASSERT_TRUE(util::WriteAttributes(folder.c_str(), nullptr, util::AttrReadOnly | util::AttrFolder));
  util::SetFolderTimes(folder.c_str(), &modified, &absent, &accessed);
  ASSERT_TRUE(util::FindSingle(folder.c_str(), nullptr, &e));
  EXPECT_EQ(e.rawWrite, writeTime);
  EXPECT_EQ(e.rawAccess, accessTime);
  EXPECT_TRUE(e.modified == modified);
  if (FolderKeepsReadOnly()) {
    EXPECT_NE(util::ReadAttributes(folder.c_str(), nullptr) & util::AttrReadOnly, 0u);  // put back
  }

  // A name that does not open: no change, and no attribute lost on the way.
  util::SetFolderTimes(Path("absent").c_str(), &modified, nullptr, nullptr);
  EXPECT_FALSE(util::PathExists(Path("absent").c_str(), nullptr));
}

TEST_F(UtilFiles, ScansSkipDotsAndKeepWideNamesOnlyWhereNeeded) {
  MakeFile(Path("a.txt"), u"", "hello");
  ASSERT_EQ(util::MakeFolder(Path("sub").c_str(), nullptr, 0), util::MakeFolderOk);
  MakeFile(Path("unused"), WidePath(kUnicodeName), "x");

  util::DirScanner scan;
  util::FoundEntry e;
  EXPECT_FALSE(scan.Next(&e));  // no mask yet
  EXPECT_FALSE(e.error);
  std::string mask = Path("*");
  scan.SetMask(mask.c_str());
  std::map<std::string, util::FoundEntry> byName;
  int unicodeSeen = 0;
  while (scan.Next(&e)) {
    EXPECT_FALSE(e.error);
    std::string name = e.name;
    ASSERT_EQ(name.compare(0, base_.size() + 1, base_ + "\\"), 0) << name;  // the mask's folder part
    std::string leaf = name.substr(base_.size() + 1);
    EXPECT_NE(leaf, ".");
    EXPECT_NE(leaf, "..");
    if (e.wideName[0] != 0) {
      EXPECT_EQ(std::u16string(e.wideName), WidePath(kUnicodeName));
      unicodeSeen++;
    } else {
      byName[leaf] = e;
    }
  }
  EXPECT_FALSE(e.error);  // the end is no error
  EXPECT_EQ(unicodeSeen, 1);
  ASSERT_EQ(byName.size(), 2u);
  ASSERT_EQ(byName.count("a.txt"), 1u);
  const util::FoundEntry& a = byName["a.txt"];
  EXPECT_EQ(a.size, 5u);
  EXPECT_FALSE(a.isFolder);
  EXPECT_TRUE(a.modified.IsSet());
  EXPECT_EQ(a.dosTime, a.modified.ToDos());
  EXPECT_EQ(a.rawWrite, a.modified.ToFileTime());
  ASSERT_EQ(byName.count("sub"), 1u);
  EXPECT_TRUE(byName["sub"].isFolder);

  // A second mask scans its own folder, also with the wide calls.
  MakeFile(Path("sub\\inner.bin"), u"", "123");
  std::string subMask = Path("sub\\*");
  scan.SetMask(subMask.c_str());
  ASSERT_TRUE(scan.Next(&e));
  EXPECT_EQ(std::string(e.name), Path("sub\\inner.bin"));
  EXPECT_FALSE(scan.Next(&e));

  // A folder that is not there is nothing found, not an error.
  util::DirScanner missing;
  std::string missingMask = Path("nope\\*");
  missing.SetMask(missingMask.c_str());
  EXPECT_FALSE(missing.Next(&e));
  EXPECT_FALSE(e.error);
}

TEST_F(UtilFiles, ScansWithTheNarrowCallsOnTheOlderFamily) {
  MakeFile(Path("one.txt"), u"", "1");
  MakeFile(Path("two.txt"), u"", "22");
  MakeFile(Path("skip.dat"), u"", "333");
  util::OverrideNtMajorVersionForTest(0);
  util::DirScanner scan;
  std::string mask = Path("*.txt");
  scan.SetMask(mask.c_str());
  util::FoundEntry e;
  uint64_t total = 0;
  int count = 0;
  while (scan.Next(&e)) {
    EXPECT_EQ(e.wideName[0], 0);  // plain ASCII: no wide name
    total += e.size;
    count++;
  }
  EXPECT_EQ(count, 2);
  EXPECT_EQ(total, 3u);
  EXPECT_FALSE(e.error);
}

TEST_F(UtilFiles, SingleLookups) {
  MakeFile(Path("single.txt"), u"", "abc");
  util::FoundEntry e;
  ASSERT_TRUE(util::FindSingle(Path("single.txt").c_str(), nullptr, &e));
  EXPECT_EQ(std::string(e.name), Path("single.txt"));
  EXPECT_EQ(e.size, 3u);
  EXPECT_FALSE(e.isFolder);
  ASSERT_TRUE(util::FindSingle(base_.c_str(), nullptr, &e));
  EXPECT_TRUE(e.isFolder);
  EXPECT_FALSE(util::FindSingle(Path("nothing.txt").c_str(), nullptr, &e));
  EXPECT_FALSE(e.error);
  EXPECT_FALSE(util::FindSingle(Path("nothing\\deeper.txt").c_str(), nullptr, &e));
  EXPECT_FALSE(e.error);
  EXPECT_FALSE(util::FindSingle(Path("*.txt").c_str(), nullptr, &e));  // no wildcards

  std::u16string wide = WidePath(kUnicodeName);
  MakeFile(Path("unused"), wide, "wide!");
  ASSERT_TRUE(util::FindSingle(Path("unused2").c_str(), wide.c_str(), &e));
  EXPECT_EQ(std::u16string(e.wideName), wide);
  EXPECT_EQ(e.size, 5u);
}

TEST_F(UtilFiles, FullPaths) {
  ScopedCurrentFolder here(root_);
  char full[util::FileNameLimit];
  util::MakeFullPath("x\\y.txt", full);
  std::string result = full;
  EXPECT_GT(result.size(), std::strlen("x\\y.txt"));
  EXPECT_EQ(result.substr(result.size() - 5), "y.txt");
  EXPECT_NE(result.find(root_.filename().string()), std::string::npos);

  // Too long for the buffer: the source, cut to fit and terminated.
  std::string longName(3000, 'n');
  std::memset(full, 0x7F, sizeof full);
  util::MakeFullPath(longName.c_str(), full);
  EXPECT_EQ(std::strlen(full), util::FileNameLimit - 1);
}

TEST(UtilOem, ConversionsOfWholeStrings) {
  char out[32];
  ASSERT_TRUE(util::OemToAnsi("plain", out, sizeof out));
  EXPECT_STREQ(out, "plain");
  EXPECT_STREQ(util::OemToAnsiStatic("static"), "static");
  ASSERT_TRUE(util::AnsiToOem("back", out, sizeof out));
  EXPECT_STREQ(out, "back");
  EXPECT_FALSE(util::OemToAnsi("too long", out, 4));
  EXPECT_STREQ(out, "");
  std::string longName(3000, 'o');
  EXPECT_STREQ(util::OemToAnsiStatic(longName.c_str()), "");  // never past the static buffer

  if (plat::OemCodePage() == 437 && plat::AnsiCodePage() != 932) {
    // 0x82 is 'é' in code page 437, whatever bytes the ANSI page gives it.
    ASSERT_TRUE(util::OemToAnsi("\x82t\x82", out, sizeof out));
    WChar wide[8];
    ASSERT_TRUE(util::ToWide(out, wide, 8));
    EXPECT_EQ(std::u16string(wide), u"\u00E9t\u00E9");
    char oem[8];
    ASSERT_TRUE(util::AnsiToOem(out, oem, sizeof oem));
    EXPECT_STREQ(oem, "\x82t\x82");
    char same[16] = "\x82";
    ASSERT_TRUE(util::OemToAnsi(same, same, sizeof same));  // in place
    EXPECT_STREQ(same, util::OemToAnsiStatic("\x82"));
  }
}
