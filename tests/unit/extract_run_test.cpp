// The extraction run over archives made by the archive writer: trees byte for
// byte with times and attributes, compressed and solid entries, selection,
// CRC verdicts, hostile names, lying sizes, truncation at every byte, the test
// command.
#include "extract_test_support.h"

#include "util/files.h"
#include "util/timestamp.h"

namespace extract_test {
namespace {

using testing_support::FakeFrontEnd;

class ExtractRunTest : public ExtractFixture {};

util::TimeStamp Stamp(uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s, uint32_t fraction) {
  util::TimeStamp t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.fraction = fraction;
  return t;
}

TEST_F(ExtractRunTest, StoredTreeComesOutByteForByteWithTimesAndAttributes) {
  const util::TimeStamp modified = Stamp(2021, 3, 14, 15, 9, 27, 1234567);
  const util::TimeStamp accessed = Stamp(2022, 7, 1, 8, 30, 2, 5000000);
  const util::TimeStamp folderTime = Stamp(2019, 12, 31, 23, 59, 58, 0);

  ArchiveBuilder b;
  b.Folder("docs");
  // Files written into a folder later change its time: this one stays empty.
  pack::Entry folder;
  folder.name = "docs\\empty";
  folder.modification = pack::TimeFieldFromStamp(folderTime);
  b.Folder(folder);
  pack::Entry timed;
  timed.name = "docs\\timed.bin";
  timed.extendedTimes = true;
  timed.modification = pack::TimeFieldFromStamp(modified);
  timed.access = pack::TimeFieldFromStamp(accessed);
  b.Stored(timed, Payload(70000, 1));  // more than one store-copy buffer
  pack::Entry readOnly;
  readOnly.name = "docs\\deeper\\ro.txt";  // its folders come from the file
  readOnly.attributes = 0x21;
  b.Stored(readOnly, BytesOf("read only"));
  b.Stored("empty.txt", {});
  pack::Entry utf8;
  utf8.wideName = u"\u00dcber_\u4e2d.txt";
  utf8.nameForm = pack::NameForm::Utf8;
  b.Stored(utf8, BytesOf("utf-8 name"));
  pack::Entry packed;
  packed.wideName = u"docs\\\u0416\u0416\u0416_\u00e9.txt";
  packed.nameForm = pack::NameForm::Packed;
  b.Stored(packed, BytesOf("packed name"));
  pack::Entry unixEntry;
  unixEntry.name = "unix.txt";
  unixEntry.hostOs = archive::HostUnix;
  unixEntry.attributes = 0100444;  // a mode, replaced by 0x20
  b.Stored(unixEntry, BytesOf("unix"));

  EXPECT_EQ(Run(b.Finish()), 0);
  EXPECT_TRUE(Errors().empty());

  util::FoundEntry found;
  ASSERT_TRUE(util::FindSingle("docs\\timed.bin", nullptr, &found));
  EXPECT_TRUE(found.modified == modified);
  EXPECT_TRUE(found.accessed == accessed);
  ASSERT_TRUE(util::FindSingle("docs\\empty", nullptr, &found));
  EXPECT_TRUE(found.modified == folderTime);

  const Bytes big = Payload(70000, 1);
  std::map<std::string, std::string> expected = {
      {"docs", "<dir>"},
      {"docs/deeper", "<dir>"},
      {"docs/empty", "<dir>"},
      {"docs/deeper/ro.txt", "read only"},
      {"docs/timed.bin", std::string(big.begin(), big.end())},
      {"empty.txt", ""},
      {U8(u8"\u00dcber_\u4e2d.txt"), "utf-8 name"},
      {U8(u8"docs/\u0416\u0416\u0416_\u00e9.txt"), "packed name"},
      {"unix.txt", "unix"},
  };
  EXPECT_EQ(Tree(dest), expected);
  EXPECT_EQ(util::ReadAttributes("docs\\deeper\\ro.txt", nullptr) & util::AttrReadOnly, util::AttrReadOnly);
  EXPECT_EQ(util::ReadAttributes("unix.txt", nullptr) & util::AttrReadOnly, 0u);

  // Every file and folder was announced.
  int extracting = 0;
  for (const auto& l : fe.lines) extracting += l.text.rfind("Extracting ", 0) == 0;
  EXPECT_EQ(extracting, 8);
  EXPECT_GT(fe.progressCount, 0);
}

TEST_F(ExtractRunTest, CompressedEntriesSolidAndNot) {
  const std::vector<Bytes> files = {Payload(50000, 2), Payload(3000, 3), Payload(120000, 2), BytesOf("tail")};
  for (bool solid : {false, true}) {
    SCOPED_TRACE(solid ? "solid" : "not solid");
    ClearDest();
    fe.lines.clear();
    ArchiveBuilder b(solid ? archive::MainSolid : 0);
    // The second entry is not selected ("__zov_"): in a solid archive it is
    // decoded without output so that the ones after it come out right.
    b.Compressed({"a.bin", "__zov_setup.tmp", "b.bin", "c.txt"}, files, solid);
    EXPECT_EQ(Run(b.Finish()), 0);
    std::map<std::string, std::string> expected = {
        {"a.bin", std::string(files[0].begin(), files[0].end())},
        {"b.bin", std::string(files[2].begin(), files[2].end())},
        {"c.txt", "tail"},
    };
    EXPECT_EQ(Tree(dest), expected);
    bool skippedLine = false;
    for (const auto& l : fe.lines) skippedLine = skippedLine || l.text == "Skipping __zov_setup.tmp";
    EXPECT_EQ(skippedLine, solid);
  }
}

TEST_F(ExtractRunTest, CrcFailureDeletesTheOutputAndTheRunGoesOn) {
  ArchiveBuilder b;
  b.Stored("good1.txt", BytesOf("first"));
  const size_t badAt = b.Current().size();
  b.Stored("bad.txt", Payload(100000, 4));
  b.Compressed({"packed.bin"}, {Payload(40000, 5)}, false);
  b.Stored("good2.txt", BytesOf("second"));
  Bytes bytes = b.Finish();
  Bytes damaged = bytes;
  // The last data byte of bad.txt; then one byte in the middle of packed.bin's data.
  const size_t badHeader = damaged[badAt + 5] | (damaged[badAt + 6] << 8);
  damaged[badAt + badHeader + 99999] ^= 0x55;
  const size_t packedAt = badAt + badHeader + 100000;
  const size_t packedHeader = damaged[packedAt + 5] | (damaged[packedAt + 6] << 8);
  damaged[packedAt + packedHeader + 300] ^= 0x10;

  EXPECT_EQ(Run(damaged), 3);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"CRC failed in bad.txt", "CRC failed in packed.bin"}));
  std::map<std::string, std::string> expected = {{"good1.txt", "first"}, {"good2.txt", "second"}};
  EXPECT_EQ(Tree(dest), expected);
}

TEST_F(ExtractRunTest, NamesThatTryToLeaveTheDestinationLandInside) {
  struct Row {
    const char* archived;  // narrow name as stored ('/' is turned into '\' on reading)
    const char* lands;     // where it must appear under dest
  };
  const Row rows[] = {
      {"..\\..\\evil1.txt", "evil1.txt"},
      {"C:\\evil2.txt", "evil2.txt"},
      {"\\\\server\\share\\evil3.txt", "evil3.txt"},
      {"\\evil4.txt", "evil4.txt"},
      {"/evil5.txt", "evil5.txt"},
      {"a\\..\\..\\evil6.txt", "evil6.txt"},
      {"d:evil7.txt", "evil7.txt"},
      {"..\\..\\x\\..\\evil8.txt", "evil8.txt"},
      {"./../.\\evil9.txt", "evil9.txt"},
  };
  ArchiveBuilder b;
  for (const Row& r : rows) b.Stored(r.archived, BytesOf(r.lands));
  pack::Entry wide;
  wide.wideName = u"..\\..\\C:\\evilw.txt";
  wide.nameForm = pack::NameForm::Utf8;
  b.Stored(wide, BytesOf("wide"));
  // Folders whose safe name is empty have no place to go.
  b.Folder("..\\..");
  b.Folder("..");
  // Nor have those that name the destination itself: its attributes stay.
  pack::Entry self;
  self.name = ".";
  self.attributes = 0x11;  // a read-only folder
  b.Folder(self);
  EXPECT_EQ(Run(b.Finish()), 9);
  EXPECT_EQ(Errors(), std::vector<std::string>(3, "Cannot create folder "));
  EXPECT_NE(fs::status(dest).permissions() & fs::perms::owner_write, fs::perms::none);

  std::map<std::string, std::string> expected;
  for (const Row& r : rows) expected[r.lands] = r.lands;
  expected["evilw.txt"] = "wide";
  EXPECT_EQ(Tree(dest), expected);
  EXPECT_TRUE(Outside().empty());
}

TEST_F(ExtractRunTest, SelectionLabelsVersionsAndUnknownMethods) {
  ArchiveBuilder b;
  b.Stored("__zov_hidden.txt", BytesOf("hidden"));
  b.Stored("sub\\__zov_also.txt", BytesOf("hidden"));
  pack::Entry label;
  label.name = "LABEL";
  label.attributes = 0x08;
  b.Stored(label, {});
  pack::Entry versioned;
  versioned.name = "v.txt;2";
  versioned.extraFlags = archive::FileVersion;
  b.Stored(versioned, BytesOf("old"));
  pack::Entry oldFormat;
  oldFormat.name = "old.bin";
  oldFormat.unpVer = 20;
  oldFormat.method = 0x33;
  oldFormat.packSize = oldFormat.unpSize = 4;
  b.Raw(oldFormat, BytesOf("xxxx"));
  pack::Entry continued;
  continued.name = "split.bin";
  continued.extraFlags = archive::FileContinuedBefore;
  b.Stored(continued, BytesOf("second half"));
  b.Stored("kept.txt", BytesOf("kept"));

  EXPECT_EQ(Run(b.Finish()), 1);  // the unknown method
  EXPECT_EQ(Errors(), std::vector<std::string>{"Unknown method in old.bin"});
  std::map<std::string, std::string> expected = {{"kept.txt", "kept"}};
  EXPECT_EQ(Tree(dest), expected);
  for (const auto& l : fe.lines) {
    EXPECT_EQ(l.text.find("__zov_"), std::string::npos) << l.text;
    EXPECT_EQ(l.text.find("v.txt"), std::string::npos) << l.text;
    EXPECT_EQ(l.text.find("LABEL"), std::string::npos) << l.text;
  }
}

// Service blocks after an entry apply to it (security and streams are not
// restored yet: each says so through its status); an authenticity block or an
// "AV" block ends the files of the volume.
TEST_F(ExtractRunTest, BlocksAfterAnEntry) {
#ifdef _WIN32
  // An empty descriptor is refused (1); an empty stream name is unusable (3)
  // on a volume with streams, skipped on one without them (Wine's).
  const int32_t kEmptyAclStatus = 1;
  const int32_t kEmptyStmStatus = 0;
#else
  const int32_t kEmptyAclStatus = 0;
  const int32_t kEmptyStmStatus = 0;
#endif
  struct Row {
    const char* what;
    const char* service;      // a service block after f.txt, or null
    bool authenticity;        // an old authenticity block (0x76) after f.txt
    int32_t status;
    std::vector<std::string> errors;
  };
  const Row rows[] = {
      // Empty security and stream blocks: refused or skipped, never an error
      // line, never a stray file.
      {"security", "ACL", false, kEmptyAclStatus, {}},
      {"stream", "STM", false, kEmptyStmStatus, {}},
      {"authenticity block", nullptr, true, 0, {}},
      {"AV block", "AV", false, 0, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ClearDest();
    fe = FakeFrontEnd();
    app::ResetErrorReporterForTest();
    ArchiveBuilder b;
    b.Stored("f.txt", BytesOf("f"));
    Bytes bytes = b.Current();
    if (r.service != nullptr) {
      pack::Entry e;
      e.name = r.service;
      std::vector<uint8_t> header;
      ASSERT_TRUE(pack::BuildFileHeader(e, true, {}, header));
      bytes.insert(bytes.end(), header.begin(), header.end());
    }
    if (r.authenticity) {
      std::vector<uint8_t> block = {0, 0, 0x76, 0, 0, 0, 0};
      pack::SealHeader(block);
      bytes.insert(bytes.end(), block.begin(), block.end());
    }
    ArchiveBuilder rest;
    rest.Stored("after.txt", BytesOf("after"));
    const Bytes tail = rest.Finish();
    // The second archive's blocks after its marker and main header.
    bytes.insert(bytes.end(), tail.begin() + archive::kMarkerSize + archive::kMainHeaderSize, tail.end());
    EXPECT_EQ(Run(bytes), r.status);
    EXPECT_EQ(Errors(), r.errors);
    std::map<std::string, std::string> expected = {{"f.txt", "f"}};
    if (!r.authenticity && (r.service == nullptr || std::string(r.service) != "AV")) expected["after.txt"] = "after";
    EXPECT_EQ(Tree(dest), expected);
  }
}

TEST_F(ExtractRunTest, NothingExtractedIsAWarning) {
  ArchiveBuilder b;
  b.Stored("__zov_only.txt", BytesOf("x"));
  EXPECT_EQ(Run(b.Finish()), 1);
  EXPECT_TRUE(Errors().empty());
  EXPECT_TRUE(Tree(dest).empty());
}

TEST_F(ExtractRunTest, ArchiveThatCannotBeOpenedOrIsNotOne) {
  extract::Extract((dir / "missing.zov").string().c_str());
  EXPECT_EQ(app::Errors().exitCode, 6);
  EXPECT_EQ(Errors().size(), 1u);

  fe.lines.clear();
  app::ResetErrorReporterForTest();
  WriteAll(dir / "plain.exe", BytesOf("MZ not an archive at all"));
  extract::Extract((dir / "plain.exe").string().c_str());
  EXPECT_EQ(app::Errors().exitCode, 1);  // nothing extracted; no message of its own
  EXPECT_TRUE(Errors().empty());
}

// Headers whose sizes lie: the right status, no crash, no file bigger than
// its data, nothing half-written.
TEST_F(ExtractRunTest, SizesThatLie) {
  struct Row {
    const char* what;
    uint64_t packSize;
    uint64_t unpSize;
    size_t dataBytes;  // really present
    bool crcOfData;    // the CRC matches the bytes present
    int32_t status;
    const char* file;  // expected content of x.bin, or null for none
  };
  const Row rows[] = {
      // Unpacked size far above the packed size: no sizing in advance, the
      // data is all there and matches its CRC.
      {"huge unpacked size", 10, 1ull << 40, 10, true, 0, "0123456789"},
      // Plausible ratio: sized in advance, then cut back to what was written;
      // the next block lies beyond the end of the file (103, status 1).
      {"sized in advance, data short", 30000, 50000000, 10, true, 1, "0123456789"},
      // Packed size beyond the file: the data ends early, the CRC fails.
      {"packed size beyond the file", 0xFFFFFFFFull, 10, 10, false, 3, nullptr},
      {"64-bit packed size beyond the file", (1ull << 32) + 10, 10, 10, false, 3, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ClearDest();
    fe.lines.clear();
    app::ResetErrorReporterForTest();
    const Bytes data = BytesOf(std::string("0123456789").substr(0, r.dataBytes));
    ArchiveBuilder b;
    pack::Entry e;
    e.name = "x.bin";
    e.packSize = r.packSize;
    e.unpSize = r.unpSize;
    e.fileCrc = pack::DataCrc(data.data(), data.size()) ^ (r.crcOfData ? 0 : 1);
    b.Raw(e, data);
    // Where the packed size holds, the archive closes with its end block;
    // the others end with the bytes present.
    EXPECT_EQ(Run(r.packSize == r.dataBytes ? b.Finish() : b.Current()), r.status);
    std::map<std::string, std::string> expected;
    if (r.file != nullptr) expected["x.bin"] = r.file;
    EXPECT_EQ(Tree(dest), expected);
  }
}

TEST_F(ExtractRunTest, BlockShorterThanItsHeaderStopsWithStatus3) {
  ArchiveBuilder b;
  b.Stored("first.txt", BytesOf("1"));
  Bytes bytes = b.Current();
  const uint8_t shortBlock[7] = {0, 0, 0x74, 0, 0, 5, 0};  // headSize 5
  bytes.insert(bytes.end(), shortBlock, shortBlock + 7);
  EXPECT_EQ(Run(bytes), 3);
  EXPECT_EQ(Errors(), std::vector<std::string>{"The file \"???\" header is corrupt"});
  std::map<std::string, std::string> expected = {{"first.txt", "1"}};
  EXPECT_EQ(Tree(dest), expected);
}

// Cut the archive at every byte: no crash, no hang, nothing outside the
// destination, every file that exists is whole, and status 0 only when all
// of them up to the cut are there.
TEST_F(ExtractRunTest, TruncatedAtEveryByte) {
  const Bytes stored = Payload(100, 6);
  const Bytes packed = Payload(600, 7);
  ArchiveBuilder b;
  b.Comment("comment");
  b.Folder("dir");
  b.Stored("dir\\s.bin", stored);
  b.Compressed({"p.bin"}, {packed}, false);
  b.Stored("t.txt", BytesOf("tail"));
  const Bytes whole = b.Finish();
  const std::map<std::string, std::string> complete = {
      {"dir", "<dir>"},
      {"dir/s.bin", std::string(stored.begin(), stored.end())},
      {"p.bin", std::string(packed.begin(), packed.end())},
      {"t.txt", "tail"},
  };
  for (size_t cut = 0; cut < whole.size(); cut++) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ClearDest();
    app::ResetErrorReporterForTest();
    const int32_t status = Run(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    // 9: a header cut inside its name leaves a name that cannot be created.
    EXPECT_TRUE(status == 0 || status == 1 || status == 3 || status == 9) << status;
    // A cut between two blocks reads as an archive without an end block:
    // status 0 then means the entries up to the cut are all there, whole.
    if (status == 0) {
      const auto got = Tree(dest);
      std::map<std::string, std::string> leading;
      for (const char* name : {"dir", "dir/s.bin", "p.bin", "t.txt"}) {
        if (!got.count(name)) break;
        leading[name] = complete.at(name);
      }
      EXPECT_EQ(got, leading);
    }
    for (const auto& [name, content] : Tree(dest)) {
      // A folder header cut short is reported and still used (folders have
      // no data to check), so a folder may come out under a shortened name.
      if (content == "<dir>") continue;
      ASSERT_TRUE(complete.count(name)) << name;
      EXPECT_EQ(content, complete.at(name)) << name;
    }
    ASSERT_TRUE(Outside().empty());
  }
  ClearDest();
  app::ResetErrorReporterForTest();
  EXPECT_EQ(Run(whole), 0);
  EXPECT_EQ(Tree(dest), complete);
}

TEST_F(ExtractRunTest, TestCommandChecksWithoutWriting) {
  ArchiveBuilder b;
  b.Folder("f");
  b.Stored("f\\a.txt", BytesOf("aaa"));
  b.Compressed({"c.bin"}, {Payload(5000, 8)}, false);
  Bytes bytes = b.Finish();
  const std::string name = WriteArchive(bytes);
  extract::ExtractOptions options;
  options.command = extract::Command::Test;
  (void)options.masks.AppendName("*");
  (void)options.archiveNames.AppendName(name.c_str());
  extract::RunExtraction(options);
  EXPECT_EQ(app::Errors().exitCode, 0);
  EXPECT_TRUE(Tree(dest).empty());

  // A damaged byte in the compressed data is found.
  bytes[bytes.size() - 7 - 100] ^= 0x01;
  WriteAll(name, bytes);
  extract::RunExtraction(options);
  EXPECT_EQ(app::Errors().exitCode, 3);
  EXPECT_EQ(Errors(), std::vector<std::string>{"CRC failed in c.bin"});
  EXPECT_TRUE(Tree(dest).empty());
}

}  // namespace
}  // namespace extract_test
