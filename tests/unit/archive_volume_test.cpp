// Volumes: the naming of the next volume, the volume writer, and reading
// across volumes (the switch inside a split entry and between entries, the
// packed CRC of a part, the question for a missing volume, a volume of
// another set).
#include <cstring>
#include <string>

#include "extract_test_support.h"

#include "archive/volume_name.h"
#include "pack/volume_writer.h"
#include "util/strings.h"

namespace extract_test {
namespace {

// File name -> size and CRC, so that a mismatch prints in one line.
std::map<std::string, std::string> Summary(const std::map<std::string, std::string>& tree) {
  std::map<std::string, std::string> out;
  for (const auto& [name, content] : tree) {
    out[name] = std::to_string(content.size()) + ":" + std::to_string(pack::DataCrc(content.data(), content.size()));
  }
  return out;
}

TEST(VolumeNameTest, NextNameInBothNamings) {
  struct Case {
    const char* name;
    bool oldNaming;
    const char* next;
  };
  const Case cases[] = {
      // The old naming numbers the extension, carrying to the left; the
      // first character after the dot moves on by its code.
      {"x.z00", true, "x.z01"},
      {"x.z09", true, "x.z10"},
      {"x.z99", true, "x.{00"},
      {"x.999", true, "x.A00"},
      {"arc.zov", true, "arc.z00"},
      {"arc", true, "arc.z00"},
      {"setup.exe", true, "setup.z00"},
      {"setup.SFX", true, "setup.z00"},
      {"setup.", true, "setup.z00"},
      {"d\\1.2\\arc.r", true, "d\\1.2\\arc.r00"},
      // The new naming numbers the name; a number that grows gets a '1'.
      {"arc.part1.zov", false, "arc.part2.zov"},
      {"arc.part9.zov", false, "arc.part10.zov"},
      {"arc.part99.zov", false, "arc.part100.zov"},
      {"setup.1of3.zov", false, "setup.2of3.zov"},
      {"setup.part1.exe", false, "setup.part2.zov"},
      {"9.zov", false, "10.zov"},
      // No digit: the first character is increased.
      {"setup.exe", false, "tetup.zov"},
      {"arc.zov", false, "brc.zov"},
      // Digits before the name's first '.' are not an earlier number.
      {"v2setup1.zov", false, "v2setup2.zov"},
      // A folder's digits are never the volume number.
      {"c:\\dir7\\arc.zov", false, "c:\\dir7\\brc.zov"},
      {"dir7/arc.part3", false, "dir7/arc.part4"},
  };
  for (const Case& c : cases) {
    char name[util::FileNameLimit];
    util::CopyString(name, c.name);
    archive::NextVolumeName(name, c.oldNaming);
    EXPECT_STREQ(name, c.next) << c.name << (c.oldNaming ? " (old)" : " (new)");
  }
}

TEST(VolumeNameTest, NameAtTheLimitIsNotOverrun) {
  // 1023 characters: neither ".zov" nor an inserted '1' fits; the name stays
  // terminated within its buffer.
  char name[util::FileNameLimit];
  std::string s(util::FileNameLimit - 1 - 4, 'a');
  s += "9zzz";
  util::CopyString(name, s.c_str());
  archive::NextVolumeName(name, false);
  EXPECT_EQ(util::Length(name), util::FileNameLimit - 1);

  // A long name that ends with a separator has no name part and no room for
  // ".zov": there is no character to increase, and its terminator stays.
  for (const size_t length : {util::FileNameLimit - 2, util::FileNameLimit - 1}) {
    std::string folder(length - 1, 'a');
    folder += '\\';
    char held[util::FileNameLimit + 8];
    std::memset(held, 'x', sizeof held);
    util::CopyString(held, folder.c_str());
    archive::NextVolumeName(held, false);
    EXPECT_EQ(std::string(held), folder);
  }
}

TEST(VolumeNameTest, WideNameTakesTheNewTail) {
  struct Case {
    const char* name;
    const char16_t* wide;
    bool oldNaming;
    const char16_t* next;  // empty: the wide name is dropped
  };
  const Case cases[] = {
      {"d\\?.part1.zov", u"d\\\u0416.part1.zov", false, u"d\\\u0416.part2.zov"},
      // The number grows by a digit: nothing of the name before it is lost.
      {"d\\?.part9.zov", u"d\\\u0416.part9.zov", false, u"d\\\u0416.part10.zov"},
      {"d\\?.exe", u"d\\\u0416.exe", true, u"d\\\u0416.z00"},
      // A wide name no longer than the tail cannot take it.
      {"?1", u"\u04161", false, u""},
  };
  for (const Case& c : cases) {
    char next[util::FileNameLimit];
    util::CopyString(next, c.name);
    archive::NextVolumeName(next, c.oldNaming);
    util::WChar wide[util::FileNameLimit];
    util::CopyString(wide, reinterpret_cast<const util::WChar*>(c.wide));
    archive::NextVolumeWideName(c.name, next, wide);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide)), std::u16string(c.next)) << c.name;
  }
}

TEST(VolumeNameTest, FirstVolumeGetsANumberUnderTheNewNaming) {
  char out[util::FileNameLimit];
  ASSERT_TRUE(pack::FirstVolumeName("d/arc.zov", false, out));
  EXPECT_STREQ(out, "d/arc.part1.zov");
  ASSERT_TRUE(pack::FirstVolumeName("arc", false, out));
  EXPECT_STREQ(out, "arc.part1");
  ASSERT_TRUE(pack::FirstVolumeName("arc.part3.zov", false, out));
  EXPECT_STREQ(out, "arc.part3.zov");
  ASSERT_TRUE(pack::FirstVolumeName("arc.zov", true, out));
  EXPECT_STREQ(out, "arc.zov");
}

// A set of three volumes of 4096 bytes: a stored file of 9000 bytes that
// spans all three, then a compressed one and a small stored one.
class VolumeSetTest : public ExtractFixture {
 protected:
  struct Set {
    std::vector<fs::path> volumes;
    std::map<std::string, std::string> files;
  };

  Set WriteSet(const char* first, bool oldNaming, uint32_t seed = 1) {
    Set set;
    const Bytes big = Payload(9000, seed);
    const Bytes text = Payload(3000, seed + 1);
    const Bytes tail = BytesOf("tail " + std::to_string(seed));
    const std::string firstPath = (dir / first).string();
    pack::VolumeWriter w(firstPath.c_str(), 4096, oldNaming);
    EXPECT_TRUE(w.Begin());
    set.volumes.push_back(firstPath);
    pack::Entry e;
    e.name = "big.bin";
    EXPECT_TRUE(w.AddStoredFile(e, big.data(), big.size()));
    const Bytes packed = unpack_test::EncodeFiles({text}, {})[0];
    pack::Entry c;
    c.name = "text.txt";
    c.method = 0x33;
    c.packSize = packed.size();
    c.unpSize = text.size();
    c.fileCrc = pack::DataCrc(text.data(), text.size());
    EXPECT_TRUE(w.AddFileHeader(c));
    EXPECT_TRUE(w.WriteData(packed.data(), packed.size()));
    e.name = "tail.txt";
    EXPECT_TRUE(w.AddStoredFile(e, tail.data(), tail.size()));
    EXPECT_TRUE(w.End());
    char name[util::FileNameLimit];
    util::CopyString(name, firstPath.c_str());
    for (uint32_t i = 1; i < w.VolumeCount(); i++) {
      archive::NextVolumeName(name, oldNaming);
      set.volumes.push_back(name);
    }
    EXPECT_EQ(fs::path(w.CurrentName()), set.volumes.back());
    for (const fs::path& v : set.volumes) EXPECT_LE(fs::file_size(v), 4096u) << v;
    set.files = {{"big.bin", std::string(big.begin(), big.end())},
                 {"text.txt", std::string(text.begin(), text.end())},
                 {"tail.txt", std::string(tail.begin(), tail.end())}};
    return set;
  }

  int32_t ExtractFrom(const fs::path& first) {
    extract::Extract(first.string().c_str());
    return app::Errors().exitCode;
  }

  std::vector<std::string> Lines() const {
    std::vector<std::string> all;
    for (const auto& l : fe.lines) all.push_back((l.error ? "E:" : "") + l.text);
    return all;
  }
};

TEST_F(VolumeSetTest, SetExtractsWholeInBothNamings) {
  for (const bool oldNaming : {false, true}) {
    SCOPED_TRACE(oldNaming ? "old naming" : "new naming");
    ClearDest();
    fe.lines.clear();
    app::ResetErrorReporterForTest();
    const Set set = WriteSet(oldNaming ? "o.zov" : "n.part1.zov", oldNaming);
    ASSERT_EQ(set.volumes.size(), 3u);
    EXPECT_EQ(set.volumes[1].filename(), oldNaming ? "o.z00" : "n.part2.zov");
    EXPECT_EQ(ExtractFrom(set.volumes[0]), 0);
    EXPECT_EQ(Summary(Tree(dest)), Summary(set.files));
    const std::vector<std::string> lines = Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Extracting from " + set.volumes[2].filename().string()),
              lines.end());
    EXPECT_TRUE(fe.volumeQuestions.empty());
  }
}

TEST_F(VolumeSetTest, OneReadTakesTheRestOfAPartAndTheStartOfTheNext) {
  const Set set = WriteSet("r.part1.zov", false);
  archive::ArchiveReader reader;
  ASSERT_TRUE(reader.OpenArchive(set.volumes[0].string().c_str()));
  ASSERT_NE(reader.ReadHeader(), 0);
  ASSERT_EQ(reader.currentType, archive::BlockFile);
  const archive::FileHeader& h = reader.file;
  ASSERT_NE(h.flags & archive::FileContinuesAfter, 0);
  const int32_t firstPart = static_cast<int32_t>(h.fullPackSize);
  reader.Seek(reader.nextBlockPos - firstPart, plat::SeekOrigin::Begin);

  extract::PackedStream s;
  s.SetEnds(&reader, nullptr);
  s.packRemaining = firstPart;
  s.nextVolumeOnEnd = true;
  s.showProgress = false;
  // Read up to 10 bytes short of the part's end, then ask for 100.
  Bytes got(9000 + 16);
  ASSERT_EQ(s.ReadPacked(got.data(), firstPart - 10), firstPart - 10);
  ASSERT_EQ(s.ReadPacked(got.data() + firstPart - 10, 100), 100);
  got.resize(static_cast<size_t>(firstPart) + 90);
  const Bytes big = Payload(9000, 1);
  EXPECT_EQ(got, Bytes(big.begin(), big.begin() + firstPart + 90));
  // The stream now counts in the second volume's part.
  EXPECT_EQ(s.packedRead, 90);
  EXPECT_EQ(s.packRemaining, static_cast<int64_t>(reader.file.fullPackSize) - 90);
  EXPECT_EQ(fs::path(reader.Name()), set.volumes[1]);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(VolumeSetTest, DamagedPartFailsItsPackedCrc) {
  const Set set = WriteSet("c.part1.zov", false);
  // A byte in the middle of the stored data of the first part.
  Bytes v = ReadAll(set.volumes[0]);
  v[v.size() - 200] ^= 0x55;
  WriteAll(set.volumes[0], v);
  EXPECT_EQ(ExtractFrom(set.volumes[0]), app::ExitCorrupt);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Packed data CRC failed in big.bin", "CRC failed in big.bin"}));
  EXPECT_FALSE(fs::exists(dest / "big.bin"));  // the corrupt output is removed
  EXPECT_TRUE(fs::exists(dest / "tail.txt"));
}

TEST_F(VolumeSetTest, MissingMiddleVolumeIsAskedFor) {
  const Set set = WriteSet("m.part1.zov", false);
  // The rest of the set is elsewhere ("on another disk").
  fs::create_directories(dir / "sub");
  const fs::path moved = dir / "sub" / "m.part2.zov";
  fs::rename(set.volumes[1], moved);
  fs::rename(set.volumes[2], dir / "sub" / "m.part3.zov");

  // Cancel: the entry whose data needed it fails, the archive ends.
  fe.volumeAnswers = {""};
  EXPECT_EQ(ExtractFrom(set.volumes[0]), app::ExitCorrupt);
  EXPECT_EQ(fe.volumeQuestions, (std::vector<std::string>{set.volumes[1].string()}));
  EXPECT_EQ(Errors(), (std::vector<std::string>{"The required volume is absent", "CRC failed in big.bin"}));
  EXPECT_TRUE(Tree(dest).empty());

  // A wrong answer is asked again; then the file's new place.
  ClearDest();
  fe.lines.clear();
  fe.volumeQuestions.clear();
  app::ResetErrorReporterForTest();
  fe.volumeAnswers = {(dir / "nothing.zov").string(), moved.string()};
  EXPECT_EQ(ExtractFrom(set.volumes[0]), 0);
  EXPECT_EQ(fe.volumeQuestions,
            (std::vector<std::string>{set.volumes[1].string(), (dir / "nothing.zov").string()}));
  EXPECT_EQ(Summary(Tree(dest)), Summary(set.files));
}

TEST_F(VolumeSetTest, MissingVolumeBetweenEntriesEndsWithAWarning) {
  // Volumes of the set cut between entries: the first holds whole files only.
  const std::string first = (dir / "b.part1.zov").string();
  pack::VolumeWriter w(first.c_str(), 4096, false);
  ASSERT_TRUE(w.Begin());
  pack::Entry e;
  e.name = "one.bin";
  // Exactly what the first volume holds after the marker, the main header,
  // this 39-byte header and the 9-byte end block.
  const Bytes one = Payload(4096 - 20 - 39 - 9, 7);
  ASSERT_TRUE(w.AddStoredFile(e, one.data(), one.size()));
  e.name = "two.bin";
  const Bytes two = Payload(3000, 8);
  ASSERT_TRUE(w.AddStoredFile(e, two.data(), two.size()));
  ASSERT_TRUE(w.End());
  ASSERT_EQ(w.VolumeCount(), 2u);
  fs::remove(dir / "b.part2.zov");
  EXPECT_EQ(ExtractFrom(first), app::ExitWarning);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"The required volume is absent"}));
  EXPECT_EQ(Summary(Tree(dest)), Summary({{"one.bin", std::string(one.begin(), one.end())}}));
}

// The next volume cut inside the header that continues an entry: the entry
// is cut short and fails. The failed switch leaves the cut header's fields
// behind (a CRC read as 0), and the bytes of the read that reached the
// volume end are dropped (the CRC of nothing is 0 as well): a check against
// that header would keep an empty file.
TEST_F(VolumeSetTest, NextVolumeCutInsideTheContinuingHeader) {
  const std::string first = (dir / "c.part1.zov").string();
  pack::VolumeWriter w(first.c_str(), 4096, false);
  ASSERT_TRUE(w.Begin());
  pack::Entry e;
  e.name = "one.bin";
  // Leaves 100 bytes of two.bin in the first volume (after the marker, the
  // main header, two 39-byte headers and the 9-byte end block).
  const Bytes one = Payload(4096 - 20 - 39 - 39 - 9 - 100, 7);
  ASSERT_TRUE(w.AddStoredFile(e, one.data(), one.size()));
  e.name = "two.bin";
  const Bytes two = Payload(3000, 8);
  ASSERT_TRUE(w.AddStoredFile(e, two.data(), two.size()));
  ASSERT_TRUE(w.End());
  ASSERT_EQ(w.VolumeCount(), 2u);
  const Bytes second = ReadAll(dir / "c.part2.zov");
  // Cuts before the header's CRC field (offsets 36..39 of the volume).
  for (size_t cut : {size_t{21}, size_t{27}, size_t{36}}) {
    SCOPED_TRACE(cut);
    ClearDest();
    fe.lines.clear();
    app::ResetErrorReporterForTest();
    WriteAll(dir / "c.part2.zov", Bytes(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(cut)));
    EXPECT_EQ(ExtractFrom(first), app::ExitCorrupt);
    const std::vector<std::string> errors = Errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "CRC failed in two.bin");
    EXPECT_EQ(Summary(Tree(dest)), Summary({{"one.bin", std::string(one.begin(), one.end())}}));
  }
}

TEST_F(VolumeSetTest, VolumeOutOfPlaceBetweenEntriesIsRefused) {
  // Three volumes cut between entries; the third put in the second's place
  // is refused by its number.
  const std::string first = (dir / "q.part1.zov").string();
  pack::VolumeWriter w(first.c_str(), 4096, false);
  ASSERT_TRUE(w.Begin());
  pack::Entry e;
  const Bytes data = Payload(4096 - 20 - 39 - 9, 3);
  for (const char* name : {"one.bin", "two.bin", "six.bin"}) {
    e.name = name;
    ASSERT_TRUE(w.AddStoredFile(e, data.data(), data.size()));
  }
  ASSERT_TRUE(w.End());
  ASSERT_EQ(w.VolumeCount(), 3u);
  fs::rename(dir / "q.part3.zov", dir / "q.part2.zov");
  EXPECT_EQ(ExtractFrom(first), app::ExitWarning);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"The required volume is absent"}));
  EXPECT_EQ(Summary(Tree(dest)), Summary({{"one.bin", std::string(data.begin(), data.end())}}));
}

TEST_F(VolumeSetTest, OldNamingIsTriedOnceBeforeAsking) {
  // A new-naming set whose first volume has no number: 'f.zov' continues as
  // 'g.zov'; found as 'f.z00' instead, no question is asked.
  const Set set = WriteSet("f.zov", false);
  ASSERT_EQ(set.volumes[1].filename(), "g.zov");
  fs::rename(set.volumes[1], dir / "f.z00");
  // 'f.z00' continues as 'g.z00' (new naming from its own name); missing, it
  // is answered from the queue.
  fs::rename(set.volumes[2], dir / "third.zov");
  fe.volumeAnswers = {(dir / "third.zov").string()};
  EXPECT_EQ(ExtractFrom(set.volumes[0]), 0);
  EXPECT_EQ(fe.volumeQuestions.size(), 1u);
  EXPECT_EQ(Summary(Tree(dest)), Summary(set.files));
}

TEST_F(VolumeSetTest, VolumeOfAnotherSetIsNotMixedIn) {
  const Set a = WriteSet("s.part1.zov", false, 1);
  fs::create_directories(dir / "other");
  const std::string otherFirst = (dir / "other" / "s.part1.zov").string();
  {
    // Another set whose second volume starts with a different entry.
    pack::VolumeWriter w(otherFirst.c_str(), 4096, false);
    ASSERT_TRUE(w.Begin());
    pack::Entry e;
    e.name = "other.bin";
    const Bytes data = Payload(5000, 9);
    ASSERT_TRUE(w.AddStoredFile(e, data.data(), data.size()));
    ASSERT_TRUE(w.End());
  }
  WriteAll(a.volumes[1], ReadAll(dir / "other" / "s.part2.zov"));
  EXPECT_EQ(ExtractFrom(a.volumes[0]), app::ExitCorrupt);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"The required volume is absent", "CRC failed in big.bin"}));
  EXPECT_TRUE(Tree(dest).empty());
}

TEST_F(VolumeSetTest, BrokenMainHeaderOfANextVolumeIsReportedAndReadOn) {
  const Set set = WriteSet("h.part1.zov", false);
  Bytes v = ReadAll(set.volumes[1]);
  v[archive::kMarkerSize] ^= 0x01;  // the main header's check value
  WriteAll(set.volumes[1], v);
  (void)ExtractFrom(set.volumes[0]);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"The archive header is corrupt"}));
  EXPECT_EQ(Summary(Tree(dest)), Summary(set.files));
}

TEST_F(VolumeSetTest, NextVolumeThatIsNotAnArchiveEndsTheProcess) {
  const Set set = WriteSet("x.part1.zov", false);
  WriteAll(set.volumes[1], BytesOf(std::string(5000, 'x')));
  EXPECT_EXIT((void)ExtractFrom(set.volumes[0]), ::testing::ExitedWithCode(app::ExitFatal), "");
}

}  // namespace
}  // namespace extract_test
