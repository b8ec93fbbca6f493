// Security ("ACL") and stream ("STM") blocks after an extracted entry: the
// stream name rules, and a run over an archive that carries both where the
// system or the volume cannot keep them (natively, and under Wine, whose
// volumes keep no named streams): no error, one note per archive, and never a
// file named "name:stream".
#include <string>
#include <vector>

#include "extract/ntfs.h"
#include "extract_test_support.h"

namespace extract_test {
namespace {

using testing_support::FakeFrontEnd;

std::u16string Wide(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

// A stream name as the header's service data: UTF-16LE, no terminator.
Bytes StreamData(const std::u16string& name) {
  Bytes b;
  for (char16_t c : name) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  return b;
}

TEST(StreamNameTest, Table) {
  struct Row {
    const char* what;
    std::u16string base;
    Bytes data;
    const char* expected;  // null: refused
  };
  const std::u16string longBase(1000, u'x');
  Bytes oddByte = StreamData(u":s");
  oddByte.push_back('t');
  const Row rows[] = {
      {"plain", u"f.txt", StreamData(u":s"), "f.txt:s"},
      {"one-character host reads as a drive without .\\", u"a", StreamData(u":s"), ".\\a:s"},
      {"climbing out of the file", u"d\\f", StreamData(u":..\\..\\x"), "d\\f:x"},
      {"absolute path with a drive", u"fx", StreamData(u":C:\\Windows\\x"), "fx:Windows\\x"},
      {"stream type kept", u"fx", StreamData(u":ab:$DATA"), "fx:ab:$DATA"},
      {"odd byte count: the last byte is not a unit", u"fx", oddByte, "fx:s"},
      {"no leading colon", u"f", StreamData(u"s"), nullptr},
      {"empty service data", u"f", {}, nullptr},
      {"colon alone would name the file itself", u"f", StreamData(u":"), nullptr},
      {"unnamed data stream would replace the file", u"f", StreamData(u"::$DATA"), nullptr},
      {"reduced to nothing", u"f", StreamData(u":.."), nullptr},
      // The full name is a path like any other: one cut to the 1023 units of
      // a name buffer would name another stream, or the host file itself.
      {"with .\\ 1023 units fit", u"a", StreamData(u":" + std::u16string(1019, u's')), "fits"},
      {"1023 units fit", longBase, StreamData(u":" + std::u16string(22, u's')), "fits"},
      {"1024 units do not", longBase, StreamData(u":" + std::u16string(23, u's')), nullptr},
      {"a host of 1023 units has no room", std::u16string(1023, u'x'), StreamData(u":s"), nullptr},
      {"the .\\ prefix counts", u"a", StreamData(u":" + std::u16string(1020, u's')), nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::u16string base = r.base;
    util::WChar out[extract::kStreamNameLimit];
    const bool ok = extract::BuildStreamName(reinterpret_cast<const util::WChar*>(base.c_str()), r.data.data(),
                                             r.data.size(), out);
    if (r.expected == nullptr) {
      EXPECT_FALSE(ok);
      continue;
    }
    ASSERT_TRUE(ok);
    const std::u16string got(reinterpret_cast<const char16_t*>(out));
    if (std::string(r.expected) == "fits") {
      EXPECT_EQ(got.size(), 1023u);
    } else {
      EXPECT_EQ(got, Wide(r.expected));
    }
  }
}

// A service header with data would lose 8 bytes of it to the high sizes.
TEST(StreamNameTest, WriterRefusesServiceDataBehindHighSizes) {
  pack::Entry e;
  e.name = "STM";
  e.forceLarge = true;
  std::vector<uint8_t> header;
  EXPECT_FALSE(pack::BuildFileHeader(e, true, StreamData(u":s"), header));
  EXPECT_TRUE(pack::BuildFileHeader(e, true, {}, header));
}

class NtfsBlocksTest : public ExtractFixture {
 protected:
  void AddService(ArchiveBuilder& b, const char* name, const Bytes& serviceData, const Bytes& data) {
    pack::Entry& e = b.NewEntry(name);
    e.packSize = e.unpSize = data.size();
    e.fileCrc = pack::DataCrc(data.data(), data.size());
    b.Service(e, serviceData, data);
  }
  std::vector<std::string> Notes() const {
    std::vector<std::string> n;
    for (const auto& l : fe.lines)
      if (!l.error && std::string(l.text).find("NTFS") != std::string::npos) n.push_back(l.text);
    return n;
  }
};

// A self-relative descriptor: owner and group Administrators
// (S-1-5-32-544), a present but null DACL (everyone may do anything).
const Bytes kDescriptor = {1,    0, 0x04, 0x80, 20, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,     // header
                           1,    2, 0,    0,    0,  0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0,              // owner
                           1,    2, 0,    0,    0,  0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};             // group

TEST_F(NtfsBlocksTest, BlocksTheSystemCannotKeepAreSkippedWithOneNote) {
  ArchiveBuilder b;
  b.Stored("f.txt", BytesOf("file"));
  AddService(b, "ACL", {}, kDescriptor);
  AddService(b, "STM", StreamData(u":s"), BytesOf("stream one"));
  AddService(b, "STM", StreamData(u":..\\t"), BytesOf("stream two"));
  b.Folder("d");
  AddService(b, "STM", StreamData(u":s"), BytesOf("folder stream"));
  b.Stored("a", BytesOf("one"));
  AddService(b, "STM", StreamData(u":s"), BytesOf("short host"));
  const int32_t status = Run(b.Finish());
  EXPECT_TRUE(Errors().empty());
  const std::map<std::string, std::string> expected = {{"f.txt", "file"}, {"d", "<dir>"}, {"a", "one"}};
#ifdef _WIN32
  // Wine takes the descriptor and its volumes keep no named streams (they are
  // skipped with the note; on NTFS they are written, unseen by the scan).
  // Beyond that only the absence of errors and stray files can be seen.
  EXPECT_EQ(status, 0);
  EXPECT_LE(Notes().size(), 1u);
#else
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Notes().size(), 1u);
#endif
  EXPECT_EQ(Tree(dest), expected);
  EXPECT_TRUE(Outside().empty());
}

// Blocks after an entry that was not extracted, and blocks of other names,
// say nothing; each archive of a run gets its own note.
TEST_F(NtfsBlocksTest, NoteOnlyForBlocksThatFollowAnExtractedEntry) {
  ArchiveBuilder b;
  AddService(b, "STM", StreamData(u":s"), BytesOf("orphan"));
  b.Stored("f.txt", BytesOf("file"));
  AddService(b, "RR", {}, BytesOf("xx"));
  const Bytes orphan = b.Finish();
  EXPECT_EQ(Run(orphan), 0);
  EXPECT_TRUE(Notes().empty());

  ArchiveBuilder c;
  c.Stored("g.txt", BytesOf("g"));
  AddService(c, "STM", StreamData(u":s"), BytesOf("s"));
  const Bytes withStream = c.Finish();
  for (int i = 1; i <= 2; i++) {
    ClearDest();
    EXPECT_EQ(Run(withStream), 0);
#ifndef _WIN32
    EXPECT_EQ(Notes().size(), static_cast<size_t>(i));
#endif
    EXPECT_EQ(Tree(dest), (std::map<std::string, std::string>{{"g.txt", "g"}}));
  }
}

}  // namespace
}  // namespace extract_test
