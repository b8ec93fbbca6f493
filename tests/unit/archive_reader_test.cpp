// ArchiveReader over real files: archives made by the writer, appended to
// filler (a module stand-in), and hand-damaged copies: truncated at every
// offset, corrupt checksums, headSize below 7, blocks that do not advance,
// encrypted headers through a stand-in cipher.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/error_reporter.h"
#include "app_test_support.h"
#include "archive/archive_reader.h"
#include "codec/aes.h"
#include "codec/aes_encrypt.h"
#include "codec/crc32.h"
#include "fake_frontend.h"
#include "pack/archive_writer.h"
#include "platform/platform.h"

namespace {

using namespace archive;
using Bytes = std::vector<uint8_t>;
using testing_support::AppTest;
using testing_support::FakeFrontEnd;
using testing_support::ScopedFrontEnd;
using testing_support::StderrFrontEnd;
using ::testing::ExitedWithCode;

const char kPayload[] = "hello, world";

// Marker, main header, an optional comment, a folder, two stored files, end.
Bytes SampleArchive(uint16_t mainFlags = 0, bool comment = true) {
  pack::MemorySink sink;
  pack::ArchiveWriter w(sink);
  EXPECT_TRUE(w.Begin(mainFlags));
  if (comment) {
    EXPECT_TRUE(w.AddComment("Title=Demo", 10, false));
  }
  pack::Entry folder;
  folder.name = "docs";
  EXPECT_TRUE(w.AddFolder(folder));
  pack::Entry a;
  a.name = "docs\\a.txt";
  EXPECT_TRUE(w.AddStoredFile(a, kPayload, 12));
  pack::Entry b;
  b.name = "b.bin";
  Bytes data(300);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7);
  EXPECT_TRUE(w.AddStoredFile(b, data.data(), data.size()));
  EXPECT_TRUE(w.End());
  return sink.bytes;
}

// Start offsets of the blocks after the marker (main header first) and the
// end of the last one.
std::vector<size_t> BlockStarts(const Bytes& a, size_t from = 0) {
  std::vector<size_t> starts;
  size_t pos = from + kMarkerSize;
  while (pos < a.size()) {
    starts.push_back(pos);
    HeaderRecords r;
    BlockInfo info;
    if (DecodeBlock(a.data() + pos, a.size() - pos, r, info) != DecodeStatus::Ok) break;
    pos += info.blockSize;
  }
  starts.push_back(pos);
  return starts;
}

std::vector<std::string> Texts(const FakeFrontEnd& fe) {
  std::vector<std::string> t;
  for (const auto& line : fe.lines) t.push_back((line.error ? "E:" : "L:") + line.text);
  return t;
}

class ArchiveReaderTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    scope_ = std::make_unique<ScopedFrontEnd>(fe);
  }
  void TearDown() override {
    scope_.reset();
    AppTest::TearDown();
  }
  std::string Write(const char* name, const Bytes& bytes) {
    std::string path = PathOf(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  void Clear() {
    fe.lines.clear();
    app::ResetErrorReporterForTest();
  }
  FakeFrontEnd fe;

 private:
  std::unique_ptr<ScopedFrontEnd> scope_;
};

const std::string kUnknownFormat = "E:The archive is either in unknown format or damaged";
const std::string kHeaderCorrupt = "E:The archive header is corrupt";
const std::string kUnknownHeader = "E:The file \"???\" header is corrupt";
const std::string kUnexpectedEnd = "E:Unexpected end of archive";

// ---- finding the archive ------------------------------------------------------------

TEST_F(ArchiveReaderTest, MarkerSearchWindow) {
  struct Row {
    size_t prefix;
    bool found;
  };
  // The marker is looked for at offset 0, then from offset 7 within 524,272
  // bytes: a marker starting at 1..6 or after 524,272 is not found.
  const Row rows[] = {{0, true},      {3, false},      {6, false},       {7, true},
                      {103424, true}, {524272, true}, {524273, false}, {600000, false}};
  const Bytes archive = SampleArchive();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.prefix);
    Clear();
    Bytes file(row.prefix, 0xCC);
    file.insert(file.end(), archive.begin(), archive.end());
    std::string path = Write("module.exe", file);
    ArchiveReader r;
    ASSERT_EQ(row.found, r.OpenArchive(path.c_str()));
    if (!row.found) {
      EXPECT_EQ(std::vector<std::string>{kUnknownFormat}, Texts(fe));
      EXPECT_FALSE(r.IsOpen());
      continue;
    }
    EXPECT_EQ(row.prefix, r.sfxSize);
    EXPECT_TRUE(r.hasComment);
    EXPECT_EQ(static_cast<int64_t>(row.prefix + kFirstEncryptedBlock), r.Tell());
    EXPECT_GT(r.ReadHeader(), 0);
    EXPECT_EQ(BlockService, r.currentType);
    EXPECT_TRUE(fe.lines.empty());
    EXPECT_EQ(0, app::Errors().exitCode);
  }
}

TEST_F(ArchiveReaderTest, ProgramWithNothingAppendedIsNotAnArchive) {
  // This test program links the reader: its own bytes hold no marker run, so
  // it is not taken for an archive (the module relies on the same for itself).
  char self[1024];
  ASSERT_NE(0u, plat::GetModuleFileName(self, sizeof(self)));
  ArchiveReader r;
  EXPECT_FALSE(r.OpenArchive(self));
  EXPECT_EQ(std::vector<std::string>{kUnknownFormat}, Texts(fe));

  Clear();
  EXPECT_FALSE(r.OpenArchive(PathOf("missing.exe").c_str()));
  ASSERT_EQ(1u, fe.lines.size());
  EXPECT_EQ(0u, fe.lines[0].text.find("Cannot open "));
}

// ---- walking blocks -------------------------------------------------------------------

TEST_F(ArchiveReaderTest, WalksAndSearchesBlocks) {
  const Bytes a = SampleArchive();
  const std::vector<size_t> starts = BlockStarts(a);
  std::string path = Write("a.zov", a);
  ArchiveReader r;
  ASSERT_TRUE(r.OpenArchive(path.c_str()));
  EXPECT_EQ(13, r.main.headSize);

  const uint8_t types[] = {BlockService, BlockFile, BlockFile, BlockFile, BlockEnd};
  for (size_t i = 0; i < std::size(types); i++) {
    SCOPED_TRACE(i);
    int32_t size = r.ReadHeader();
    ASSERT_GT(size, 0);
    EXPECT_EQ(types[i], r.currentType);
    EXPECT_EQ(static_cast<int64_t>(starts[i + 1]), r.curBlockPos);
    EXPECT_EQ(static_cast<int64_t>(starts[i + 2]), r.nextBlockPos);
    EXPECT_EQ(r.computedHeadCrc, types[i] == BlockFile ? r.file.headCrc
                                 : types[i] == BlockEnd  ? r.end.headCrc
                                                         : r.service.headCrc);
    r.SeekToNext();
  }
  EXPECT_STREQ("b.bin", r.file.name);
  EXPECT_EQ(0, r.ReadHeader());  // at the end of the file: no message

  // Searches from the first block after the main header.
  const int64_t first = static_cast<int64_t>(starts[1]);
  r.Seek(first, plat::SeekOrigin::Begin);
  EXPECT_GT(r.SearchBlock(BlockFile), 0);
  EXPECT_STREQ("docs", r.file.name);
  r.SeekToNext();
  EXPECT_GT(r.SearchBlock(BlockFile), 0);
  EXPECT_STREQ("docs\\a.txt", r.file.name);
  r.Seek(first, plat::SeekOrigin::Begin);
  EXPECT_EQ(0, r.SearchBlock(BlockOldAuthenticity));  // stops at the end block
  EXPECT_EQ(BlockEnd, r.currentType);
  r.Seek(first, plat::SeekOrigin::Begin);
  EXPECT_GT(r.SearchBlock(BlockEnd), 0);
  r.Seek(first, plat::SeekOrigin::Begin);
  EXPECT_GT(r.SearchServiceBlock("CMT"), 0);
  EXPECT_EQ(static_cast<int64_t>(starts[1]), r.curBlockPos);
  r.Seek(first, plat::SeekOrigin::Begin);
  EXPECT_EQ(0, r.SearchServiceBlock("CM"));  // names compare whole
  EXPECT_TRUE(fe.lines.empty());
  EXPECT_EQ(0, app::Errors().exitCode);
}

TEST_F(ArchiveReaderTest, CommentScanSeesOnlyServiceBlocksBeforeTheFirstOther) {
  auto build = [](std::vector<std::string> order, uint16_t mainFlags) {
    pack::MemorySink sink;
    pack::ArchiveWriter w(sink);
    EXPECT_TRUE(w.Begin(mainFlags));
    for (const std::string& what : order) {
      pack::Entry e;
      if (what == "file") {
        e.name = "f";
        EXPECT_TRUE(w.AddStoredFile(e, "x", 1));
      } else if (what == "CMT") {
        EXPECT_TRUE(w.AddComment("c", 1, false));
      } else {
        e.name = what;
        EXPECT_TRUE(w.AddServiceHeader(e, Bytes{1, 2}));
      }
    }
    EXPECT_TRUE(w.End());
    return sink.bytes;
  };
  struct Row {
    std::vector<std::string> order;
    uint16_t mainFlags;
    bool hasComment;
  };
  const Row rows[] = {
      {{"CMT", "file"}, 0, true},
      {{"ACL", "STM", "CMT", "file"}, 0, true},
      {{"file", "CMT"}, 0, false},
      {{"ACL", "file", "CMT"}, 0, false},
      {{"file"}, 0, false},
      {{"file"}, MainSolid | MainVolume, false},
  };
  for (const Row& row : rows) {
    Clear();
    std::string path = Write("c.zov", build(row.order, row.mainFlags));
    ArchiveReader r;
    ASSERT_TRUE(r.OpenArchive(path.c_str()));
    EXPECT_EQ(row.hasComment, r.hasComment);
    EXPECT_EQ((row.mainFlags & MainSolid) != 0, r.isSolid);
    EXPECT_EQ((row.mainFlags & MainVolume) != 0, r.isVolume);
    // The scan leaves the file and the positions after the main header.
    EXPECT_EQ(static_cast<int64_t>(kFirstEncryptedBlock), r.Tell());
    EXPECT_EQ(static_cast<int64_t>(kFirstEncryptedBlock), r.nextBlockPos);
  }
}

// ---- damaged main header ---------------------------------------------------------------

TEST_F(ArchiveReaderTest, DamagedMainHeader) {
  Bytes a = SampleArchive();
  a[kMarkerSize + 8] ^= 0x40;  // mainReserved1: the checksum no longer matches
  std::string path = Write("m.zov", a);

  ArchiveReader comment;  // the comment read: not accepted
  EXPECT_FALSE(comment.OpenArchive(path.c_str()));
  EXPECT_EQ((std::vector<std::string>{kHeaderCorrupt, kUnknownFormat}), Texts(fe));

  Clear();
  ArchiveReader extract;  // extraction: reported, then accepted
  ASSERT_TRUE(extract.Open(path.c_str()));
  EXPECT_TRUE(extract.IsArchive(true));
  EXPECT_EQ(std::vector<std::string>{kHeaderCorrupt}, Texts(fe));
  EXPECT_GT(extract.ReadHeader(), 0);
  EXPECT_EQ(BlockService, extract.currentType);

  // A main header whose headSize is below 7, or a file header in its place:
  // not an archive even where damage is accepted.
  Bytes small = SampleArchive();
  small[kMarkerSize + 5] = 3;
  small[kMarkerSize + 6] = 0;
  Bytes swapped = SampleArchive();
  swapped.erase(swapped.begin() + kMarkerSize, swapped.begin() + kMarkerSize + kMainHeaderSize);
  for (const Bytes* bad : {&small, &swapped}) {
    Clear();
    path = Write("m2.zov", *bad);
    ArchiveReader r;
    ASSERT_TRUE(r.Open(path.c_str()));
    EXPECT_FALSE(r.IsArchive(true));
    EXPECT_EQ(kHeaderCorrupt, Texts(fe).back());
  }
}

TEST_F(ArchiveReaderTest, EncryptVersionAbove36IsNotRecognised) {
  for (uint8_t version : {uint8_t{36}, uint8_t{37}}) {
    SCOPED_TRACE(version);
    Clear();
    Bytes a = SampleArchive();
    Bytes main = pack::BuildMainHeader(MainEncryptVersion, version);
    a.erase(a.begin() + kMarkerSize, a.begin() + kMarkerSize + kMainHeaderSize);
    a.insert(a.begin() + kMarkerSize, main.begin(), main.end());
    std::string path = Write("v.zov", a);
    ArchiveReader r;
    ASSERT_TRUE(r.Open(path.c_str()));
    EXPECT_EQ(version == 36, r.IsArchive(false));
    EXPECT_TRUE(fe.lines.empty());
    EXPECT_EQ(version == 36 ? 0 : 1, app::Errors().exitCode);
  }
}

// ---- damaged blocks ------------------------------------------------------------------------

TEST_F(ArchiveReaderTest, BadFileOrServiceChecksumIsReportedAndTheHeaderUsed) {
  Bytes a = SampleArchive();
  const std::vector<size_t> starts = BlockStarts(a);
  a[starts[3] + 20] ^= 0x01;  // a fileTime byte of "docs\a.txt"
  a[starts[1] + 20] ^= 0x01;  // of the comment's service header
  std::string path = Write("b.zov", a);
  ArchiveReader r;
  ASSERT_TRUE(r.OpenArchive(path.c_str()));
  fe.lines.clear();  // the comment scan already met the service header

  ASSERT_GT(r.ReadHeader(), 0);
  EXPECT_STREQ("CMT- ???", r.service.name);
  r.SeekToNext();
  ASSERT_GT(r.ReadHeader(), 0);
  r.SeekToNext();
  ASSERT_GT(r.ReadHeader(), 0);
  EXPECT_STREQ("docs\\a.txt", r.file.name);
  EXPECT_EQ(12u, r.file.fullPackSize);
  r.SeekToNext();
  ASSERT_GT(r.ReadHeader(), 0);  // reading goes on
  EXPECT_STREQ("b.bin", r.file.name);
  EXPECT_EQ((std::vector<std::string>{"E:The file \"CMT- ???\" header is corrupt",
                                      "E:The file \"docs\\a.txt\" header is corrupt"}),
            Texts(fe));
  EXPECT_TRUE(r.brokenHeader);
  EXPECT_EQ(1, app::Errors().exitCode);
}

// A block passed by its size must match its checksum too: a file header
// whose type byte was hit would otherwise vanish with no word and status 0.
TEST_F(ArchiveReaderTest, SkippedBlockWithBadChecksumIsReported) {
  const Bytes good = SampleArchive();
  const std::vector<size_t> starts = BlockStarts(good);
  struct Row {
    const char* what;
    size_t block;
    size_t offset;
    uint8_t value;
  };
  const Row rows[] = {
      {"file header typed 0x7C", starts[3], 2, 0x7C},
      {"file header typed 0x75", starts[3], 2, 0x75},
      {"end block flags", starts[5], 3, 0x40},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Clear();
    Bytes a = good;
    a[row.block + row.offset] = row.value;
    std::string path = Write("k.zov", a);
    ArchiveReader r;
    ASSERT_TRUE(r.OpenArchive(path.c_str()));
    r.Seek(static_cast<int64_t>(row.block), plat::SeekOrigin::Begin);
    ASSERT_GT(r.ReadHeader(), 0);  // passed by its size, as before
    EXPECT_EQ(std::vector<std::string>{kUnknownHeader}, Texts(fe));
    EXPECT_TRUE(r.brokenHeader);
    EXPECT_EQ(3, app::Errors().exitCode);
  }
  // The same blocks undamaged pass without a word.
  Clear();
  std::string path = Write("k.zov", good);
  ArchiveReader r;
  ASSERT_TRUE(r.OpenArchive(path.c_str()));
  EXPECT_GT(r.SearchBlock(BlockEnd), 0);
  EXPECT_TRUE(fe.lines.empty());
  EXPECT_EQ(0, app::Errors().exitCode);
}

TEST_F(ArchiveReaderTest, UnusableBlocksEndReading) {
  const Bytes good = SampleArchive();
  const std::vector<size_t> starts = BlockStarts(good);
  const size_t fileBlock = starts[3];  // "docs\a.txt"
  const size_t headSize = good[fileBlock + 5] | (good[fileBlock + 6] << 8);

  struct Row {
    const char* what;
    Bytes archive;
  };
  std::vector<Row> rows;
  for (uint16_t size : {uint16_t{0}, uint16_t{6}}) {
    Bytes a = good;
    a[fileBlock + 5] = static_cast<uint8_t>(size);
    a[fileBlock + 6] = 0;
    rows.push_back({"headSize below 7", a});
  }
  // FileLarge packed sizes that bring the next block back to this one, or
  // (as a signed position) before it.
  for (uint64_t pack : {0 - static_cast<uint64_t>(headSize + 8), uint64_t{1} << 63}) {
    pack::Entry e;
    e.name = "docs\\a.txt";
    e.forceLarge = true;
    e.packSize = pack;
    Bytes h;
    ASSERT_TRUE(pack::BuildFileHeader(e, false, {}, h));
    ASSERT_EQ(headSize + 8, h.size());
    Bytes a(good.begin(), good.begin() + fileBlock);
    a.insert(a.end(), h.begin(), h.end());
    a.insert(a.end(), good.begin() + fileBlock + headSize, good.end());
    rows.push_back({"packed size that does not advance", a});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Clear();
    std::string path = Write("u.zov", row.archive);
    ArchiveReader r;
    ASSERT_TRUE(r.OpenArchive(path.c_str()));
    r.Seek(fileBlock, plat::SeekOrigin::Begin);
    EXPECT_EQ(0, r.ReadHeader());
    EXPECT_EQ(std::vector<std::string>{kUnknownHeader}, Texts(fe));
    EXPECT_TRUE(r.brokenHeader);
    EXPECT_EQ(3, app::Errors().exitCode);
    // A search over such a block ends too.
    r.Seek(starts[1], plat::SeekOrigin::Begin);
    EXPECT_EQ(0, r.SearchBlock(BlockEnd));
  }
}

// Truncated at every byte: opening and walking every block ends with a
// defined outcome. At a block boundary the archive simply ends; anywhere
// else the reader reports and sets a status, and never reads a block twice.
TEST_F(ArchiveReaderTest, TruncatedAtEveryOffset) {
  const Bytes a = SampleArchive();
  const std::vector<size_t> starts = BlockStarts(a);
  const std::vector<std::string> known = {kUnknownFormat, kHeaderCorrupt, kUnknownHeader, kUnexpectedEnd};
  for (size_t length = 0; length <= a.size(); length++) {
    SCOPED_TRACE(length);
    Clear();
    std::string path = Write("t.zov", Bytes(a.begin(), a.begin() + length));
    ArchiveReader r;
    if (!r.OpenArchive(path.c_str())) {
      // Without a whole marker and main header there is no archive.
      EXPECT_LT(length, kFirstEncryptedBlock);
      EXPECT_EQ(kUnknownFormat, Texts(fe).back());
      continue;
    }
    EXPECT_GE(length, kFirstEncryptedBlock);
    int blocks = 0;
    int64_t lastPos = -1;
    while (r.ReadHeader() != 0) {
      ASSERT_GT(r.curBlockPos, lastPos);
      lastPos = r.curBlockPos;
      ASSERT_LT(++blocks, 10);
      r.SeekToNext();
    }
    bool boundary = false;
    for (size_t s : starts) boundary = boundary || s == length;
    if (boundary) {
      EXPECT_TRUE(fe.lines.empty());
      EXPECT_EQ(0, app::Errors().exitCode);
    } else {
      ASSERT_FALSE(fe.lines.empty());
      for (const std::string& t : Texts(fe)) {
        bool ok = false;
        for (const std::string& k : known) ok = ok || t == k;
        ok = ok || (t.find("E:The file \"") == 0 && t.find("\" header is corrupt") != std::string::npos);
        EXPECT_TRUE(ok) << t;
      }
      const int32_t status = app::Errors().exitCode;
      EXPECT_TRUE(status == 1 || status == 3) << status;
    }
  }
}

TEST_F(ArchiveReaderTest, DataCutShortIsAnUnexpectedEnd) {
  // The last file's data ends early: a reader that has consumed the data up
  // to the end of the file finds no next block where one was due.
  const Bytes a = SampleArchive();
  const std::vector<size_t> starts = BlockStarts(a);
  const size_t cut = starts[5] - 100;  // inside b.bin's 300 bytes
  std::string path = Write("d.zov", Bytes(a.begin(), a.begin() + cut));
  ArchiveReader r;
  ASSERT_TRUE(r.OpenArchive(path.c_str()));
  r.Seek(starts[4], plat::SeekOrigin::Begin);
  ASSERT_GT(r.ReadHeader(), 0);
  EXPECT_STREQ("b.bin", r.file.name);
  r.Seek(0, plat::SeekOrigin::End);
  EXPECT_EQ(0, r.ReadHeader());
  EXPECT_EQ(std::vector<std::string>{kUnexpectedEnd}, Texts(fe));
  EXPECT_EQ(1, app::Errors().exitCode);
}

TEST_F(ArchiveReaderTest, PackedSizeFarPastTheEndIsAnUnexpectedEnd) {
  // A stored file whose header claims 2^62 more packed bytes than it has:
  // the walk stops at the end of the file with the unexpected end (status
  // 1). Seeking to where the header points fails on Linux, and a failed
  // seek would end the process without a message.
  for (const uint64_t extra : {uint64_t{1} << 32, uint64_t{1} << 62, (uint64_t{1} << 63) - 4096}) {
    SCOPED_TRACE(extra);
    Bytes a = pack::BuildMarker();
    const Bytes main = pack::BuildMainHeader(0);
    a.insert(a.end(), main.begin(), main.end());
    pack::Entry e;
    e.name = "a.txt";
    e.unpSize = 12;
    e.packSize = 12 + extra;
    e.fileCrc = codec::Crc32(0, kPayload, 12);
    Bytes header;
    ASSERT_TRUE(pack::BuildFileHeader(e, false, {}, header));
    a.insert(a.end(), header.begin(), header.end());
    a.insert(a.end(), kPayload, kPayload + 12);
    std::string path = Write("far.zov", a);
    Clear();
    ArchiveReader r;
    ASSERT_TRUE(r.OpenArchive(path.c_str()));
    r.Seek(static_cast<int64_t>(kMarkerSize + main.size()), plat::SeekOrigin::Begin);
    ASSERT_GT(r.ReadHeader(), 0);
    EXPECT_STREQ("a.txt", r.file.name);
    r.SeekToNext();
    EXPECT_EQ(0, r.ReadHeader());
    EXPECT_EQ(std::vector<std::string>{kUnexpectedEnd}, Texts(fe));
    EXPECT_EQ(1, app::Errors().exitCode);
  }
}

// ---- encrypted headers ---------------------------------------------------------------------

// Marker and plain main header, then every block of `plain` (an archive made
// by the writer) as salt + encrypted header padded to 16 bytes + its data.
Bytes EncryptHeaders(const Bytes& plain, const std::string& password, uint8_t encryptVersion = 0) {
  std::vector<size_t> starts = BlockStarts(plain);
  Bytes out(plain.begin(), plain.begin() + kMarkerSize);
  uint16_t flags = MainEncryptedHeaders | (encryptVersion != 0 ? MainEncryptVersion : 0);
  Bytes main = pack::BuildMainHeader(flags, encryptVersion);
  out.insert(out.end(), main.begin(), main.end());
  for (size_t i = 1; i + 1 < starts.size(); i++) {
    HeaderRecords r;
    BlockInfo info;
    EXPECT_EQ(DecodeStatus::Ok, DecodeBlock(plain.data() + starts[i], plain.size() - starts[i], r, info));
    Bytes header(plain.begin() + starts[i], plain.begin() + starts[i] + info.headerBytes);
    header.resize((header.size() + 15) & ~size_t{15}, 0);
    uint8_t salt[kSaltSize];
    for (uint32_t j = 0; j < kSaltSize; j++) salt[j] = static_cast<uint8_t>(i * 16 + j);
    codec::AesEncryptor cipher;
    cipher.SetKey(password.c_str(), salt, encryptVersion >= 36);
    cipher.EncryptBlocks(header.data(), header.size());
    out.insert(out.end(), salt, salt + kSaltSize);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), plain.begin() + starts[i] + info.headerBytes, plain.begin() + starts[i + 1]);
  }
  return out;
}

TEST_F(ArchiveReaderTest, EncryptedHeadersWithTheRightPassword) {
  const Bytes enc = EncryptHeaders(SampleArchive(), "secret", 36);
  std::string path = Write("e.zov", enc);
  ReaderOptions options;
  options.askPassword = [](const char*, char* password, uint32_t size) {
    snprintf(password, size, "%s", "secret");
    return true;
  };
  ArchiveReader r(&options);
  ASSERT_TRUE(r.OpenArchive(path.c_str()));
  EXPECT_TRUE(r.encryptedHeaders);
  EXPECT_TRUE(r.hasComment);  // found by the scan, which asked for the password
  EXPECT_STREQ("secret", options.password);

  const uint8_t types[] = {BlockService, BlockFile, BlockFile, BlockFile, BlockEnd};
  for (uint8_t type : types) {
    ASSERT_GT(r.ReadHeader(), 0);
    EXPECT_EQ(type, r.currentType);
    r.SeekToNext();
  }
  EXPECT_STREQ("b.bin", r.file.name);
  EXPECT_EQ(static_cast<int64_t>(enc.size()), r.nextBlockPos);  // padding and salts skipped
  EXPECT_EQ(0, r.ReadHeader());
  EXPECT_TRUE(fe.lines.empty());
  EXPECT_EQ(0, app::Errors().exitCode);
}

TEST_F(ArchiveReaderTest, EncryptedHeadersWithAWrongPasswordStopAtTheFirstBlock) {
  std::string path = Write("e.zov", EncryptHeaders(SampleArchive(), "secret"));
  ReaderOptions options;
  snprintf(options.password, sizeof(options.password), "%s", "wrong!");
  ArchiveReader r(&options);
  EXPECT_TRUE(r.OpenArchive(path.c_str()));  // the scan's read fails and closes it
  EXPECT_FALSE(r.IsOpen());
  EXPECT_EQ(std::vector<std::string>{"E:CRC failed in the encrypted file " + path + " (wrong password ?)"},
            Texts(fe));
  EXPECT_EQ(3, app::Errors().exitCode);
  EXPECT_TRUE(r.brokenHeader);
  EXPECT_EQ(0, r.ReadHeader());  // closed: no further block, no further message
  EXPECT_EQ(1u, fe.lines.size());
}

TEST_F(ArchiveReaderTest, EncryptedEndBlockWithZeroTailIsAccepted) {
  // An end block with EndReserved whose checksum fails: accepted only when
  // its last 7 bytes on disk are zero. The zero-tailed cipher block is
  // searched for: 9 free bytes whose decryption gives the end type with
  // EndReserved (a wrong checksum is then all but certain).
  for (bool zeroTail : {true, false}) {
    SCOPED_TRACE(zeroTail);
    Clear();
    pack::MemorySink sink;
    pack::ArchiveWriter w(sink);
    ASSERT_TRUE(w.Begin());
    ASSERT_TRUE(w.End(EndReserved));
    Bytes plain = sink.bytes;
    plain[plain.size() - 7] ^= 0xFF;  // break the end block's checksum
    Bytes enc = EncryptHeaders(plain, "pw");
    ASSERT_EQ(enc.size(), kMarkerSize + kMainHeaderSize + kSaltSize + 16);
    if (zeroTail) {
      uint8_t* block = enc.data() + enc.size() - 16;
      const uint8_t* salt = block - kSaltSize;
      bool found = false;
      for (uint32_t seed = 1; seed < 100000 && !found; seed++) {
        uint8_t trial[16] = {};
        for (int j = 0; j < 9; j++) trial[j] = static_cast<uint8_t>((seed * 2654435761u) >> (j * 3));
        uint8_t copy[16];
        memcpy(copy, trial, 16);
        codec::AesDecryptor d;
        d.SetKey("pw", salt, false, false);
        d.DecryptBlocks(copy, 16);
        if (copy[2] == BlockEnd && (copy[3] & EndReserved) != 0 && (copy[5] >= 7 || copy[6] != 0)) {
          memcpy(block, trial, 16);
          found = true;
        }
      }
      ASSERT_TRUE(found);
    }
    std::string path = Write("z.zov", enc);
    ReaderOptions options;
    snprintf(options.password, sizeof(options.password), "%s", "pw");
    ArchiveReader r(&options);
    ASSERT_TRUE(r.OpenArchive(path.c_str()));
    const int32_t size = r.ReadHeader();
    EXPECT_EQ(zeroTail, size > 0);
    if (zeroTail) {
      EXPECT_EQ(BlockEnd, r.currentType);
    }
    EXPECT_EQ(zeroTail, fe.lines.empty());
    EXPECT_EQ(zeroTail ? 0 : 3, app::Errors().exitCode);
  }
}

TEST_F(ArchiveReaderTest, EncryptedHeadersKeyedByTheirVersionsDerivation) {
  // A password of 29 UTF-16 units makes 66 raw bytes with the salt: the two
  // derivations differ, so a reader that picks the wrong one for the main
  // header's encryptVersion fails every header.
  const std::string password(29, 'k');
  for (uint8_t version : {uint8_t{0}, uint8_t{29}, uint8_t{36}}) {
    SCOPED_TRACE(static_cast<int>(version));
    Clear();
    std::string path = Write("v.zov", EncryptHeaders(SampleArchive(), password, version));
    ReaderOptions options;
    snprintf(options.password, sizeof(options.password), "%s", password.c_str());
    ArchiveReader r(&options);
    ASSERT_TRUE(r.OpenArchive(path.c_str()));
    EXPECT_TRUE(r.hasComment);
    EXPECT_GT(r.SearchBlock(BlockEnd), 0);
    EXPECT_TRUE(fe.lines.empty());
  }
}

TEST_F(ArchiveReaderTest, CancelledPasswordPromptEndsTheProcess) {
  std::string path = Write("e.zov", EncryptHeaders(SampleArchive(), "secret"));
  StderrFrontEnd err;
  ScopedFrontEnd inner(err);
  ArchiveReader r;  // no password, no prompt: cancelled
  ASSERT_TRUE(r.Open(path.c_str()));
  EXPECT_EXIT((void)r.IsArchive(false), ExitedWithCode(255), "^FINISH;$");
}

}  // namespace
