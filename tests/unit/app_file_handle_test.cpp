/*
 * Tests FileHandle against a fake front end, using scratch files whose bytes are known at every
 * offset. Some tests replace the raw read, write and type calls through SetFileIoHooksForTest,
 * with globals shared between those hooks and the tests that reset them. The fixture requires the
 * open-file registry to be empty before and after each test, and TearDown clears the hooks so
 * scripted failures cannot leak into later tests. Death tests install a StderrFrontEnd, whose
 * output in the child process is matched as a `;`-separated trace.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/error_reporter.h"
#include "app/file_handle.h"
#include "app_test_support.h"
#include "fake_frontend.h"
#include "platform/platform.h"
#include "util/platform_info.h"
#include "util/timestamp.h"

namespace {

using app::FileHandle;
using plat::SeekOrigin;
using testing_support::AppTest;
using testing_support::FakeFrontEnd;
using testing_support::ScopedFrontEnd;
using testing_support::StderrFrontEnd;
using ::testing::ExitedWithCode;

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  // Byte i is 'a' + i % 26, so any offset's content can be predicted. For example, offset 90 gives
  // 90 % 26 = 12, which is 'm'.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

std::string ReadAll(const std::string& path) {
  // Binary mode keeps Windows line-end translation from changing what is compared.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FileHandleTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // An ASSERT here stops the test if an earlier test left handles registered.
    ASSERT_EQ(app::RegisteredFileCountForTest(), 0);
  }
  void TearDown() override {
    // Hooks are cleared first, so the registry check and later tests use the real calls.
    app::SetFileIoHooksForTest({});
    EXPECT_EQ(app::RegisteredFileCountForTest(), 0);
    AppTest::TearDown();
  }
  // A file of n known bytes.
  std::string MakeFile(const char* name, size_t n) {
    const std::string path = PathOf(name);
    // The temporary stream is flushed and closed at the end of this statement, so the file holds
    // its n bytes before any Open.
    std::ofstream(path, std::ios::binary) << Bytes(n);
    return path;
  }
  FakeFrontEnd fe;
  // Declared after fe, so scope is built after it and destroyed before it.
  ScopedFrontEnd scope{fe};
};

TEST_F(FileHandleTest, SeekTellAndLength) {
  const std::string path = MakeFile("hundred.bin", 100);
  FileHandle f;
  ASSERT_TRUE(f.Open(path.c_str()));
  EXPECT_TRUE(f.Seek(100, SeekOrigin::Begin));
  // Starting from 100, -7 gives 100 - 7 = 93.
  EXPECT_TRUE(f.Seek(-7, SeekOrigin::Current));  // made absolute: 93 from the start
  EXPECT_EQ(f.Tell(), 93);
  // From the end of a 100-byte file, -10 gives 90.
  EXPECT_TRUE(f.Seek(-10, SeekOrigin::End));
  EXPECT_EQ(f.Tell(), 90);
  EXPECT_EQ(f.FileLength(), 100);
  EXPECT_EQ(f.Tell(), 90);  // FileLength puts the position back
  char c = 0;
  EXPECT_EQ(f.Read(&c, 1), 1);
  EXPECT_EQ(c, Bytes(100)[90]);
  // Reading one byte at 90 left the position at 91, and 91 + 5 = 96.
  EXPECT_TRUE(f.Seek(5, SeekOrigin::Current));
  EXPECT_EQ(f.Tell(), 96);

  // Before the start: without reports a plain false.
  f.reportErrors = false;
  // 96 - 200 would be -104, before the start of the file.
  EXPECT_FALSE(f.Seek(-200, SeekOrigin::Current));
  EXPECT_FALSE(f.Seek(-1, SeekOrigin::Begin));
  f.reportErrors = true;
  EXPECT_TRUE(f.Close());

  // A closed file seeks successfully without doing anything.
  EXPECT_TRUE(f.Seek(10, SeekOrigin::Begin));
  f.reportErrors = false;
  EXPECT_EQ(f.Tell(), -1);
  // None of the steps above, the failed seeks included, logged a line.
  EXPECT_TRUE(fe.lines.empty());
}

TEST_F(FileHandleTest, SeekFailureEndsTheProcessWithoutAMessage) {
  const std::string path = MakeFile("ten.bin", 10);
  StderrFrontEnd err;
  ScopedFrontEnd inner(err);
  FileHandle f;
  ASSERT_TRUE(f.Open(path.c_str()));
  // The child must print only FINISH with no E= line: -20 from the end of 10 bytes is -10, and
  // that ends the process with status 2 and no text.
  EXPECT_EXIT((void)f.Seek(-20, SeekOrigin::End), ExitedWithCode(2), "^FINISH;$");
  // The exit happened in the child, so the parent's handle is still open and must be closed here.
  f.Close();
}

TEST_F(FileHandleTest, ReadWholeAndAtTheEnd) {
  const std::string path = MakeFile("five.bin", 5);
  FileHandle f;
  ASSERT_TRUE(f.Open(path.c_str()));
  char buffer[16];
  // The 16-byte buffer is larger than the file, so the count returned is the 5 bytes that exist.
  EXPECT_EQ(f.Read(buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "abcde");
  EXPECT_EQ(f.Read(buffer, sizeof buffer), 0);
  // At the end of the file, ReadByte gives 0 rather than failing.
  EXPECT_EQ(f.ReadByte(), 0);
  ASSERT_TRUE(f.Seek(1, SeekOrigin::Begin));
  EXPECT_EQ(f.ReadByte(), 'b');
}

// Scripted raw calls: a device that refuses requests above 20000 bytes.
plat::FileType g_fileType = plat::FileType::Disk;
std::vector<uint32_t> g_readRequests;
// Records every requested count. It fails with error 8 for anything above 20000 bytes and passes
// smaller requests to the real ReadFile.
bool RefuseLargeReads(plat::FileId f, void* buffer, uint32_t count, uint32_t* done) {
  g_readRequests.push_back(count);
  if (count > 20000) {
    *done = 0;
    plat::SetLastError(8);
    return false;
  }
  return plat::ReadFile(f, buffer, count, done);
}
plat::FileType ScriptedType(plat::FileId) { return g_fileType; }

// Each row lists the requests the hook must see. Pipe and Char devices that refuse 65536 or 20001
// bytes get one more request of 20000, which succeeds. A disk file stops after the first refusal.
// A request of exactly 20000 passes the first time.
TEST_F(FileHandleTest, DeviceReadIsRetriedOnceWith20000Bytes) {
  const std::string path = MakeFile("big.bin", 70000);
  app::FileIoHooks hooks;
  hooks.readFile = &RefuseLargeReads;
  hooks.getFileType = &ScriptedType;
  app::SetFileIoHooksForTest(hooks);
  std::vector<char> buffer(65536);

  struct Row {
    plat::FileType type;
    uint32_t count;
    int32_t expected;
    std::vector<uint32_t> requests;
  } rows[] = {
      {plat::FileType::Pipe, 65536, 20000, {65536, 20000}},
      {plat::FileType::Char, 65536, 20000, {65536, 20000}},
      {plat::FileType::Disk, 65536, -1, {65536}},  // a disk file gets no second try
      {plat::FileType::Pipe, 20000, 20000, {20000}},
      {plat::FileType::Pipe, 20001, 20000, {20001, 20000}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.type));
    SCOPED_TRACE(r.count);
    g_fileType = r.type;
    g_readRequests.clear();
    FileHandle f;
    // With reports off, the disk row returns -1 instead of ending the process.
    f.reportErrors = false;
    ASSERT_TRUE(f.Open(path.c_str()));
    EXPECT_EQ(f.Read(buffer.data(), r.count), r.expected);
    EXPECT_EQ(g_readRequests, r.requests);
    if (r.expected > 0) {
      // The first 26 bytes match, so the retried read started again at offset 0.
      EXPECT_EQ(std::string(buffer.data(), 26), Bytes(26));
    }
  }

  // With reports on, the failure ends the process with status 2.
  StderrFrontEnd err;
  ScopedFrontEnd inner(err);
  // Disk type means no second try, so the read fails and is reported.
  g_fileType = plat::FileType::Disk;
  FileHandle f;
  ASSERT_TRUE(f.Open(path.c_str()));
  // The path may hold regex characters on Windows ('\'): match its name only.
  EXPECT_EXIT((void)f.Read(buffer.data(), 65536), ExitedWithCode(2), "^E=Read error in the file .*big.bin;FINISH;$");
}

TEST_F(FileHandleTest, DeviceTypeOfRealFiles) {
  const std::string path = MakeFile("disk.bin", 1);
  FileHandle disk;
  ASSERT_TRUE(disk.Open(path.c_str()));
  // A regular file is not a device, while the null device opened below is one.
  EXPECT_FALSE(disk.IsDevice());
  FileHandle device;
#ifdef _WIN32
  ASSERT_TRUE(device.Open("NUL"));
#else
  ASSERT_TRUE(device.Open("/dev/null"));
#endif
  EXPECT_TRUE(device.IsDevice());
}

// Writes the first 3 bytes of the first request, then fails.
int g_writeCalls = 0;
// The first call that asks for more than 3 bytes writes only 3 bytes, reports them as done and
// fails with error 112. Every later call writes in full.
bool PartialThenFail(plat::FileId f, const void* buffer, uint32_t count, uint32_t* done) {
  if (g_writeCalls++ == 0 && count > 3) {
    uint32_t part = 0;
    (void)plat::WriteFile(f, buffer, 3, &part);
    *done = part;
    plat::SetLastError(112);
    return false;
  }
  return plat::WriteFile(f, buffer, count, done);
}
bool AlwaysFail(plat::FileId, const void*, uint32_t, uint32_t* done) {
  *done = 0;
  plat::SetLastError(112);
  return false;
}

TEST_F(FileHandleTest, WriteRetryStepsBackOverAPartialWrite) {
  const std::string path = PathOf("retry.bin");
  app::FileIoHooks hooks;
  hooks.writeFile = &PartialThenFail;
  app::SetFileIoHooksForTest(hooks);
  g_writeCalls = 0;
  // The single answer says yes to one retry question.
  fe.retryAnswers = {true};
  {
    FileHandle f;
    ASSERT_TRUE(f.Create(path.c_str()));
    f.Write("head", 4);
    f.Write("0123456789", 10);
    f.Write("x", 0);  // nothing happens
    // The position is 4 + 10 = 14. The empty write must not move it.
    EXPECT_EQ(f.Tell(), 14);
    EXPECT_TRUE(f.Close());
  }
  EXPECT_EQ(ReadAll(path), "head0123456789");  // not "head0120123456789"
  ASSERT_EQ(fe.questions.size(), 1u);
  EXPECT_NE(fe.questions[0].text.find("retry.bin. Probably the disk is full"), std::string::npos);
  // The count of three allows one failed call, one retry and one other write, so the empty write
  // made no call.
  EXPECT_EQ(g_writeCalls, 3);
}

TEST_F(FileHandleTest, WriteFailureWithoutReportsIsIgnored) {
  app::FileIoHooks hooks;
  hooks.writeFile = &AlwaysFail;
  app::SetFileIoHooksForTest(hooks);
  FileHandle f;
  ASSERT_TRUE(f.Create(PathOf("quiet.bin").c_str()));
  f.reportErrors = false;
  // With reports off, a failed write neither asks a question nor sets an exit code.
  f.Write("abc", 3);
  EXPECT_TRUE(fe.questions.empty());
  EXPECT_EQ(app::Errors().exitCode, 0);
}

TEST_F(FileHandleTest, WriteFailureRetryThenCancelEndsWithStatus5) {
  const std::string path = PathOf("cancel.bin");
  StderrFrontEnd err;
  // One retry: the first question is answered with retry and the second with cancel. That gives
  // two Q entries before the error line and status 5.
  err.retries = 1;
  ScopedFrontEnd inner(err);
  app::FileIoHooks hooks;
  hooks.writeFile = &AlwaysFail;
  app::SetFileIoHooksForTest(hooks);
  EXPECT_EXIT(
      {
        FileHandle f;
        if (!f.Create(path.c_str())) plat::ExitProcess(99);
        f.Write("abc", 3);
      },
      ExitedWithCode(5), "^Q;Q;E=Write error in the file .*cancel.bin. Probably the disk is full;FINISH;$");
  // The created file went with the fatal exit.
  EXPECT_FALSE(std::filesystem::exists(path));
}

#ifdef __linux__
TEST_F(FileHandleTest, RealDiskFullOnDevFull) {
  // /dev/full refuses every write with "no space left": a real failure.
  StderrFrontEnd err;
  // Two retries lead to three questions before the error.
  err.retries = 2;
  ScopedFrontEnd inner(err);
  FileHandle f;
  // The third argument opens the file for writing, as d.Open does further down.
  ASSERT_TRUE(f.Open("/dev/full", nullptr, true));
  EXPECT_EXIT(f.Write("abc", 3), ExitedWithCode(5),
              "^Q;Q;Q;E=Write error in the file /dev/full. Probably the disk is full;FINISH;$");
}
#endif

TEST_F(FileHandleTest, PositionSaver) {
  const std::string path = MakeFile("saver.bin", 100);
  FileHandle f;
  ASSERT_TRUE(f.Open(path.c_str()));
  ASSERT_TRUE(f.Seek(50, SeekOrigin::Begin));
  {
    app::PositionSaver saver(f);
    ASSERT_TRUE(f.Seek(80, SeekOrigin::Begin));
  }
  // Leaving the scope put back the position that was saved at 50.
  EXPECT_EQ(f.Tell(), 50);
  {
    app::PositionSaver saver(f);
    EXPECT_TRUE(f.Close());
    ASSERT_TRUE(f.Open(path.c_str()));
    ASSERT_TRUE(f.Seek(7, SeekOrigin::Begin));
  }
  // The file was closed in between: the old position means nothing.
  EXPECT_EQ(f.Tell(), 7);
  // A Tell of 7 and one counted close show that the saver leaves the position alone when the file
  // was closed while the saver existed.
  EXPECT_EQ(f.CloseCount(), 1);
}

TEST_F(FileHandleTest, DestructionDeletesOnlyWhatWasCreated) {
  const std::string created = PathOf("created.bin");
  const std::string createdClosed = PathOf("created_closed.bin");
  const std::string createdKept = PathOf("created_kept.bin");
  const std::string opened = MakeFile("opened.bin", 3);
  {
    FileHandle a, b, c, d;
    ASSERT_TRUE(a.Create(created.c_str()));
    a.Write("data", 4);
    ASSERT_TRUE(b.Create(createdClosed.c_str()));
    EXPECT_TRUE(b.Close());
    ASSERT_TRUE(c.Create(createdKept.c_str()));
    c.deleteOnAbort = false;
    ASSERT_TRUE(d.Open(opened.c_str(), nullptr, true));
    d.Write("xyz", 3);
    // a, c and d are registered. b was closed, which took it out of the registry.
    EXPECT_EQ(app::RegisteredFileCountForTest(), 3);
  }
  // Only a is removed: it was created and was still open at destruction. b was closed first, c had
  // deleteOnAbort turned off, and d opened an existing file, whose first 3 bytes were overwritten
  // with "xyz".
  EXPECT_FALSE(std::filesystem::exists(created));
  EXPECT_TRUE(std::filesystem::exists(createdClosed));
  EXPECT_TRUE(std::filesystem::exists(createdKept));
  EXPECT_EQ(ReadAll(opened), "xyz");
}

TEST_F(FileHandleTest, DeleteClosesAndRemoves) {
  const std::string path = PathOf("delete.bin");
  FileHandle f;
  EXPECT_FALSE(f.Delete());  // never opened: nothing to remove
  ASSERT_TRUE(f.Create(path.c_str()));
  EXPECT_TRUE(f.Delete());
  EXPECT_FALSE(f.IsOpen());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(f.Delete());  // already gone
}

TEST_F(FileHandleTest, RegistryHolds256AndCloseAllReachesThose) {
  const std::string path = MakeFile("shared.bin", 10);
  const std::string out = PathOf("out.bin");
  std::vector<std::unique_ptr<FileHandle>> files;
  files.push_back(std::make_unique<FileHandle>());
  ASSERT_TRUE(files[0]->Create(out.c_str()));
  // Slot 0 holds a created file, and the kOpenFileSlots handles after it open the shared file, one
  // more handle than the registry holds.
  for (int i = 1; i < app::kOpenFileSlots + 1; ++i) {
    files.push_back(std::make_unique<FileHandle>());
    ASSERT_TRUE(files.back()->Open(path.c_str())) << i;
  }
  EXPECT_EQ(app::RegisteredFileCountForTest(), app::kOpenFileSlots);
  FileHandle& extra = *files.back();  // the 257th: works, but is not registered
  char c = 0;
  EXPECT_EQ(extra.Read(&c, 1), 1);

  // CloseAll closes only registered handles, deletes the created out file and keeps the opened
  // one.
  EXPECT_TRUE(FileHandle::CloseAll());
  EXPECT_EQ(app::RegisteredFileCountForTest(), 0);
  for (int i = 0; i < app::kOpenFileSlots; ++i) EXPECT_FALSE(files[i]->IsOpen()) << i;
  EXPECT_FALSE(files[1]->reportErrors);  // no report may follow a fatal exit
  EXPECT_TRUE(extra.IsOpen());
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_TRUE(std::filesystem::exists(path));

  // A freed slot is used again.
  FileHandle again;
  ASSERT_TRUE(again.Open(path.c_str()));
  EXPECT_EQ(app::RegisteredFileCountForTest(), 1);
  EXPECT_TRUE(again.Close());
  // Destroying the handles closes the unregistered extra one too, before TearDown checks the
  // registry.
  files.clear();
}

TEST_F(FileHandleTest, ReportingVariants) {
  const std::string missing = PathOf("missing.bin");
  const std::string badFolder = PathOf("no_such_folder/new.bin");
  FileHandle f;
  EXPECT_FALSE(f.Open(missing.c_str()));
  EXPECT_FALSE(f.Create(badFolder.c_str()));
  // Plain Open and Create fail silently and leave the exit code at 0.
  EXPECT_TRUE(fe.lines.empty());
  EXPECT_EQ(app::Errors().exitCode, 0);

  EXPECT_FALSE(f.OpenOrReport(missing.c_str()));
  EXPECT_EQ(app::Errors().exitCode, 0);
  EXPECT_FALSE(f.CreateOrReport(badFolder.c_str()));
  // A failed CreateOrReport sets exit code 9, while a failed OpenOrReport logs its line but leaves
  // the code at 0.
  EXPECT_EQ(app::Errors().exitCode, 9);
  ASSERT_EQ(fe.lines.size(), 2u);
  EXPECT_EQ(fe.lines[0].text, "Cannot open " + missing);
  EXPECT_EQ(fe.lines[1].text, "Cannot create " + badFolder);
}

TEST_F(FileHandleTest, TruncateAtAndSetEnd) {
  const std::string path = PathOf("sized.bin");
  FileHandle f;
  ASSERT_TRUE(f.Create(path.c_str()));
  f.TruncateAt(4096);  // an output file gets its final size before writing
  EXPECT_EQ(f.Tell(), 0);
  EXPECT_EQ(f.FileLength(), 4096);
  f.Write("abc", 3);
  // SetEnd cuts the file at the current position, 3, dropping the rest of the 4096 bytes.
  EXPECT_TRUE(f.SetEnd());
  EXPECT_EQ(f.FileLength(), 3);
  EXPECT_TRUE(f.Close());
  EXPECT_EQ(ReadAll(path), "abc");
}

TEST_F(FileHandleTest, WideNameOnNtOnly) {
  // The narrow form cannot name the file; the wide form can.
  const std::u16string wideLeaf = u"wide_\u00e9\u4e2d.bin";
  const std::filesystem::path real = dir / std::filesystem::path(wideLeaf);
  std::ofstream(real, std::ios::binary) << "w";
  const std::u16string wide = real.u16string();
  const std::string narrow = PathOf("not_this_one.bin");

  util::OverrideNtMajorVersionForTest(6);
  FileHandle f;
  // With the version set to 6, the wide name is used, and the narrow name points to a file that
  // does not exist.
  ASSERT_TRUE(f.Open(narrow.c_str(), reinterpret_cast<const plat::WChar*>(wide.c_str())));
  EXPECT_EQ(f.ReadByte(), 'w');
  // Name still reports the narrow name that was passed in, not the file actually opened.
  EXPECT_STREQ(f.Name(), narrow.c_str());
  EXPECT_TRUE(f.Close());

  // Only a wide name: the narrow one is its conversion.
  FileHandle g;
  ASSERT_TRUE(g.Open(nullptr, reinterpret_cast<const plat::WChar*>(wide.c_str())));
  const std::string name = g.Name();
  // Only the ASCII suffix is compared, not the converted non-ASCII characters.
  EXPECT_EQ(name.substr(name.size() - 4), ".bin");
  EXPECT_TRUE(g.Close());

  // The older family never gets the wide name.
  util::OverrideNtMajorVersionForTest(0);
  FileHandle h;
  // With the version set to 0, only the narrow name is tried, and that file does not exist.
  EXPECT_FALSE(h.Open(narrow.c_str(), reinterpret_cast<const plat::WChar*>(wide.c_str())));
  util::OverrideNtMajorVersionForTest(-1);
}

TEST_F(FileHandleTest, SetTimeAndAttributes) {
  const std::string path = PathOf("timed.bin");
  util::TimeStamp modified;
  modified.SetFileTime(132000000000000000ull);  // 2019, a whole second
  {
    FileHandle f;
    ASSERT_TRUE(f.Create(path.c_str()));
    f.Write("t", 1);
    util::TimeStamp unset;
    f.SetTime(&modified, &unset, nullptr);
    EXPECT_TRUE(f.Close());
  }
  plat::FindDataA data{};
  const plat::FindId find = plat::FindFirstFileA(path.c_str(), &data);
  ASSERT_NE(find, plat::kInvalidFind);
  plat::FindClose(find);
  // FindFirstFileA reads back the write time, which must equal the stamp set through the handle.
  EXPECT_EQ(data.writeTime, 132000000000000000ull);

  FileHandle f;
  ASSERT_TRUE(f.Open(path.c_str()));
  EXPECT_TRUE(f.SetAttributesByName(0x1));
  EXPECT_TRUE(f.Close());
  // The attribute was set by name while the handle was open, and after Close it shows in the
  // file's attributes.
  EXPECT_NE(plat::GetFileAttributes(path.c_str(), nullptr) & 0x1, 0u);
  // Sets the attributes again and checks that this call succeeds.
  EXPECT_TRUE(plat::SetFileAttributes(path.c_str(), nullptr, 0x80));
}

}  // namespace
