// The archive comment and service data: stored and compressed, narrow and
// UTF-16, damaged, misplaced and encrypted comments; and the packed data
// stream's limits.
#include "extract_test_support.h"

#include "extract/comment.h"
#include "extract/packed_stream.h"
#include "util/limits.h"

namespace extract_test {
namespace {

class ExtractCommentTest : public ExtractFixture {
 protected:
  // ReadComment over `bytes`; returns the comment ("" for none).
  std::string ReadCommentOf(const Bytes& bytes) {
    const std::string name = WriteArchive(bytes);
    extract::ReadComment(name.c_str());
    const app::InstallSettings& s = app::Settings();
    if (s.archiveCommentLength == 0) return "";
    return std::string(s.archiveComment, static_cast<size_t>(s.archiveCommentLength));
  }
};

// A "CMT" service block with the data as given (method '0' stored, '3' packed).
void AddCommentBlock(pack::ArchiveWriter& w, const Bytes& data, const Bytes& unpacked, uint8_t method,
                     uint32_t attributes, uint16_t extraFlags = 0) {
  pack::Entry e;
  e.name = "CMT";
  e.method = method;
  e.attributes = attributes;
  e.packSize = data.size();
  e.unpSize = unpacked.size();
  e.fileCrc = pack::DataCrc(unpacked.data(), unpacked.size());
  e.extraFlags = extraFlags;
  ASSERT_TRUE(w.AddServiceHeader(e, {}));
  ASSERT_TRUE(w.WriteData(data.data(), data.size()));
}

TEST_F(ExtractCommentTest, StoredPackedAndUtf16Comments) {
  const std::string script = ";The comment below contains SFX script commands\r\nPath=Demo\r\nSilent=1\r\n";
  const Bytes utf16 = {'H', 0, 'e', 0, 'l', 0, 'l', 0, 'o', 0};  // 10 bytes: 5 characters
  const Bytes longText = Payload(4000, 9);  // holds NUL bytes: the length counts, not the first NUL
  const Bytes packed = unpack_test::EncodeFiles({longText})[0];
  struct Row {
    const char* what;
    Bytes data, unpacked;
    uint8_t method;
    uint32_t attributes;
    std::string expected;
  };
  const Row rows[] = {
      {"stored", BytesOf(script), BytesOf(script), 0x30, 0, script},
      {"utf-16", utf16, utf16, 0x30, 1, "Hello"},
      {"compressed", packed, longText, 0x33, 0, std::string(longText.begin(), longText.end())},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    pack::MemorySink sink;
    pack::ArchiveWriter w(sink);
    ASSERT_TRUE(w.Begin(archive::MainSolid));  // compressed comments are never solid
    AddCommentBlock(w, r.data, r.unpacked, r.method, r.attributes);
    ASSERT_TRUE(w.End());
    const std::string comment = ReadCommentOf(sink.bytes);
    EXPECT_EQ(comment.size(), r.expected.size());
    EXPECT_TRUE(comment == r.expected);
    EXPECT_EQ(app::Errors().exitCode, 0);
  }
}

TEST_F(ExtractCommentTest, WriterPacksCommentsWhenThatIsShorter) {
  std::string script = ";The comment below contains SFX script commands\r\nPath=Demo\r\n";
  for (int i = 0; i < 40; i++) script += "Shortcut=D, \"bin\\tool" + std::to_string(i) + ".exe\", \"\", \"Tool\", \"Tool\"\r\n";
  struct Row {
    std::string text;
    bool shrinks;
  } const rows[] = {{script, true}, {"Path=X", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text.substr(0, 20));
    size_t sizes[2] = {};
    for (int level : {0, 3}) {
      pack::MemorySink sink;
      pack::ArchiveWriter w(sink);
      ASSERT_TRUE(w.Begin());
      ASSERT_TRUE(w.AddComment(r.text.data(), r.text.size(), false, level));
      ASSERT_TRUE(w.End());
      sizes[level == 0 ? 0 : 1] = sink.bytes.size();
      EXPECT_TRUE(ReadCommentOf(sink.bytes) == r.text);
      EXPECT_EQ(app::Errors().exitCode, 0);
    }
    if (r.shrinks) {
      EXPECT_LT(sizes[1], sizes[0] / 2);
    } else {
      EXPECT_EQ(sizes[1], sizes[0]);  // stored when packing does not pay
    }
  }
}

TEST_F(ExtractCommentTest, CommentsThatAreNotShown) {
  const Bytes text = BytesOf("text");
  for (int row = 0; row < 5; row++) {
    pack::MemorySink sink;
    pack::ArchiveWriter w(sink);
    ASSERT_TRUE(w.Begin());
    int32_t status = 0;
    if (row == 0) {
      // After the first file header: not the archive's comment.
      pack::Entry e;
      e.name = "f.txt";
      ASSERT_TRUE(w.AddStoredFile(e, "f", 1));
      AddCommentBlock(w, text, text, 0x30, 0);
    } else if (row == 1) {
      // A data CRC failure: empty, status 3, no message.
      AddCommentBlock(w, text, BytesOf("other"), 0x30, 0);
      status = 3;
    } else if (row == 2) {
      // Encrypted without a password: empty, silently.
      AddCommentBlock(w, text, text, 0x30, 0, archive::FileEncrypted);
    } else if (row == 3) {
      // An unknown method: empty, silently.
      AddCommentBlock(w, text, text, 0x39, 0);
    } else {
      // Longer than service data held in memory may be: what passes the
      // bound is dropped, so the data check fails (status 3, no message).
      const Bytes big(util::kMaxServiceData + 1, 'x');
      AddCommentBlock(w, big, big, 0x30, 0);
      status = 3;
    }
    ASSERT_TRUE(w.End());
    SCOPED_TRACE(row);
    fe.lines.clear();
    EXPECT_EQ(ReadCommentOf(sink.bytes), "");
    EXPECT_EQ(app::Errors().exitCode, status);
    EXPECT_TRUE(fe.lines.empty());
  }
}

TEST_F(ExtractCommentTest, ServiceDataThatLiesAboutItsSize) {
  // Stored data shorter than its unpacked size: the buffer holds what was
  // really there (no uninitialised tail), and the CRC covers exactly that.
  pack::MemorySink sink;
  pack::ArchiveWriter w(sink);
  ASSERT_TRUE(w.Begin());
  pack::Entry e;
  e.name = "CMT";
  e.packSize = 4;
  e.unpSize = 0xFFFFFFF0u;
  e.fileCrc = pack::DataCrc("abcd", 4);
  ASSERT_TRUE(w.AddServiceHeader(e, {}));
  ASSERT_TRUE(w.WriteData("abcd", 4));
  ASSERT_TRUE(w.End());
  EXPECT_EQ(ReadCommentOf(sink.bytes), "abcd");
}

TEST_F(ExtractCommentTest, PackedStreamLimits) {
  // A file holding 100 bytes; the stream is told of 40 packed bytes at offset 10.
  Bytes file(100);
  for (size_t i = 0; i < file.size(); i++) file[i] = static_cast<uint8_t>(i);
  const std::string name = WriteArchive(file, "raw.bin");
  archive::ArchiveReader reader;
  ASSERT_TRUE(reader.Open(name.c_str()));
  ASSERT_TRUE(reader.Seek(10, plat::SeekOrigin::Begin));

  extract::PackedStream stream;
  stream.SetEnds(&reader, nullptr);
  stream.packRemaining = 40;
  uint8_t buffer[64] = {};
  EXPECT_EQ(stream.ReadPacked(buffer, 30), 30);
  EXPECT_EQ(buffer[0], 10);
  EXPECT_EQ(stream.ReadPacked(buffer, 64), 10);  // only what is left
  EXPECT_EQ(buffer[9], 49);
  EXPECT_EQ(stream.ReadPacked(buffer, 64), 0);

  // Store copy: packed longer than unpacked writes exactly the unpacked size
  // and reads the packed data to its end.
  ASSERT_TRUE(reader.Seek(0, plat::SeekOrigin::Begin));
  util::GrowArray<uint8_t> memory;
  stream.Reset();
  stream.SetEnds(&reader, nullptr);
  stream.SetMemoryOutput(&memory, 1000);
  stream.packRemaining = 60;
  stream.StoreCopy(25);
  EXPECT_EQ(memory.Count(), 25u);
  EXPECT_EQ(stream.unpackedWritten, 25);
  EXPECT_EQ(stream.packRemaining, 0);
  EXPECT_EQ(~stream.unpackedCrc, pack::DataCrc(file.data(), 25));

  // A block past the memory limit is dropped whole, but counted and
  // checksummed; skip mode only counts.
  stream.Reset();
  stream.SetMemoryOutput(&memory, 30);
  memory.Reset();
  stream.WriteUnpacked(file.data(), 20);
  stream.WriteUnpacked(file.data(), 20);
  EXPECT_EQ(memory.Count(), 20u);
  EXPECT_EQ(stream.unpackedWritten, 40);
  EXPECT_NE(stream.unpackedCrc, 0xFFFFFFFFu);
  stream.Reset();
  stream.skipMode = true;
  stream.testMode = true;
  stream.WriteUnpacked(file.data(), 20);
  EXPECT_EQ(stream.unpackedWritten, 20);
  EXPECT_EQ(stream.unpackedCrc, 0xFFFFFFFFu);

  // A closed source fails.
  reader.Close();
  stream.Reset();
  stream.SetEnds(&reader, nullptr);
  stream.packRemaining = 5;
  EXPECT_EQ(stream.ReadPacked(buffer, 5), -1);
}

}  // namespace
}  // namespace extract_test
