// The block format: hand-built header bytes pin each decoding rule (names in
// their three encodings, extended times, sizes, checksums), writer -> decoder
// round trips cover the rest, and truncation loops check that no header cut or
// size lie reads outside the bytes it was given (run under ASan too).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/format.h"
#include "codec/crc32.h"
#include "pack/archive_writer.h"
#include "platform/platform.h"
#include "util/strings.h"

namespace {

using namespace archive;
using Bytes = std::vector<uint8_t>;

void Put2(Bytes& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put4(Bytes& v, uint32_t x) {
  Put2(v, x);
  Put2(v, x >> 16);
}

// Low 16 bits of the complemented CRC-32 of h[2 .. end).
uint16_t Crc16(const Bytes& h, size_t end) {
  return static_cast<uint16_t>(~codec::Crc32(0xFFFFFFFFu, h.data() + 2, end - 2) & 0xFFFF);
}

// Writes headSize and the checksum over h[2 .. checkedEnd) (whole by default).
Bytes Seal(Bytes h, size_t checkedEnd = 0) {
  h[5] = static_cast<uint8_t>(h.size());
  h[6] = static_cast<uint8_t>(h.size() >> 8);
  uint16_t crc = Crc16(h, checkedEnd == 0 ? h.size() : checkedEnd);
  h[0] = static_cast<uint8_t>(crc);
  h[1] = static_cast<uint8_t>(crc >> 8);
  return h;
}

// The fixed fields of a file or service header, laid out by hand.
struct Fixed {
  uint32_t packSize = 0;
  uint32_t unpSize = 0;
  uint8_t hostOs = HostWin32;
  uint32_t fileCrc = 0;
  uint32_t fileTime = 0x5A8C6B21;  // 2025-04-12 13:25:02
  uint8_t unpVer = 29;
  uint8_t method = MethodStore;
  int32_t nameSize = -1;  // -1: the name field's length
  uint32_t attributes = 0x20;
  uint32_t packSizeHigh = 0;  // written only with FileLarge
  uint32_t unpSizeHigh = 0;
};

// Common bytes, fixed fields, the name field, then `tail` (service data, salt,
// extended time, or junk) as given.
Bytes HandHeader(uint8_t type, uint16_t flags, const Bytes& name, const Bytes& tail = {}, Fixed f = {}) {
  Bytes h;
  Put2(h, 0);
  h.push_back(type);
  Put2(h, flags);
  Put2(h, 0);
  Put4(h, f.packSize);
  Put4(h, f.unpSize);
  h.push_back(f.hostOs);
  Put4(h, f.fileCrc);
  Put4(h, f.fileTime);
  h.push_back(f.unpVer);
  h.push_back(f.method);
  Put2(h, f.nameSize < 0 ? static_cast<uint32_t>(name.size()) : static_cast<uint32_t>(f.nameSize));
  Put4(h, f.attributes);
  if ((flags & FileLarge) != 0) {
    Put4(h, f.packSizeHigh);
    Put4(h, f.unpSizeHigh);
  }
  h.insert(h.end(), name.begin(), name.end());
  h.insert(h.end(), tail.begin(), tail.end());
  return h;
}

Bytes B(const char* s) { return Bytes(s, s + strlen(s)); }
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::u16string Wide(const WChar* w) { return std::u16string(w); }

// Decodes from a heap block of exactly `length` bytes, so that ASan sees any
// read past the end.
DecodeStatus DecodeExact(const Bytes& bytes, size_t length, HeaderRecords& r, BlockInfo& info) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[length > 0 ? length : 1]);
  if (length > 0) memcpy(copy.get(), bytes.data(), length);
  return DecodeBlock(copy.get(), length, r, info);
}

// ---- marker ----------------------------------------------------------------------

TEST(ArchiveMarker, IsBuiltAtRunTimeAndNeverStoredInTheProgram) {
  uint8_t m[kMarkerSize];
  MakeMarker(m);
  const uint8_t expected[kMarkerSize] = {'Z', 'o', 'v', '!', 0x1A, 0x07, 0x00};
  EXPECT_EQ(0, memcmp(m, expected, kMarkerSize));
  EXPECT_TRUE(IsMarker(m));
  for (uint32_t i = 0; i < kMarkerSize; i++) {
    uint8_t damaged[kMarkerSize];
    memcpy(damaged, m, kMarkerSize);
    damaged[i] ^= 0x01;
    EXPECT_FALSE(IsMarker(damaged)) << i;
  }

  // The module searches its own file from offset 0: its code must not hold the
  // marker as one run. This test program links the same archive code (and the
  // writer and these fixtures, which build it the same way).
  char self[1024];
  ASSERT_NE(0u, plat::GetModuleFileName(self, sizeof(self)));
  FILE* f = fopen(self, "rb");
  ASSERT_NE(nullptr, f);
  Bytes image;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) image.insert(image.end(), chunk, chunk + n);
  fclose(f);
  ASSERT_GT(image.size(), 1000u);
  for (size_t i = 0; i + kMarkerSize <= image.size(); i++) {
    ASSERT_FALSE(image[i] == m[0] && IsMarker(&image[i])) << "marker run at offset " << i;
  }
}

// ---- field reads -------------------------------------------------------------------

TEST(ArchiveHeaderCursor, FieldsPastTheAvailableBytesReadAsZeroWithoutMoving) {
  const uint8_t data[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  HeaderCursor c(data, 5);  // the sixth byte is not available
  EXPECT_EQ(0x44332211u, c.Get4());
  EXPECT_EQ(0u, c.Get2());  // needs two, one is left
  EXPECT_EQ(4u, c.ReadPos());
  uint8_t out[3] = {9, 9, 9};
  c.GetBytes(out, 3);
  EXPECT_EQ(0, out[0] | out[1] | out[2]);
  EXPECT_EQ(0x55, c.Get1());
  EXPECT_EQ(0u, c.Get1());
  EXPECT_EQ(0u, c.Get4());
  EXPECT_EQ(5u, c.ReadPos());

  HeaderCursor two(data, 2);
  EXPECT_EQ(0, two.Checksum(false));  // at most 2 bytes: 0
  HeaderCursor whole(data, 6);
  whole.Get2();
  EXPECT_EQ(static_cast<uint16_t>(~codec::Crc32(0xFFFFFFFFu, data + 2, 4)), whole.Checksum(false));
  EXPECT_EQ(0, whole.Checksum(true));  // no byte after offset 2 parsed yet
}

// ---- names ---------------------------------------------------------------------------

TEST(ArchiveNames, EachEncodingDecodes) {
  struct Row {
    const char* what;
    uint16_t flags;
    Bytes field;
    int32_t nameSize;
    const char* narrow;        // expected narrow name (null: not checked)
    std::u16string wide;       // expected wide name
    bool unicodeFlagKept;
  };
  const Row rows[] = {
      {"narrow only, slashes turned", 0, B("dir/sub/a.txt"), -1, "dir\\sub\\a.txt", u"", false},
      {"packed: high 0x04, flags 0x40, byte 0x10", FileUnicodeName, Bytes{'X', 0, 0x04, 0x40, 0x10}, -1, "X",
       u"\u0410", true},
      {"packed: n 0x81, correction 0x20 over 'AB'", FileUnicodeName, Bytes{'A', 'B', 0, 0x04, 0xC0, 0x81, 0x20},
       -1, "AB", u"\u0461\u0462\u0420", true},
      {"packed: copy run of the narrow name, then a two-byte unit", FileUnicodeName,
       Bytes{'a', 'b', 'c', 0, 0x00, 0xE0, 0x01, 0x01, 0x4E}, -1, "abc", u"abc\u4E01", true},
      {"packed form that decodes to nothing clears the flag", FileUnicodeName, Bytes{'a', 'b', 'c', 0, 0, 0}, -1,
       "abc", u"", false},
      {"UTF-8 field (no NUL inside)", FileUnicodeName, Bytes{'d', '/', 0xC3, 0xA9, 0xE4, 0xB8, 0x81}, -1, nullptr,
       u"d\\\u00E9\u4E01", true},
      {"UTF-8 decoding stops at a bad sequence", FileUnicodeName, Bytes{'a', 0xE2, 0x28, 0xA1}, -1, nullptr, u"a",
       true},
      {"UTF-8 field with a 4-byte character", FileUnicodeName, Bytes{0xF0, 0x9F, 0x98, 0x80, 'z'}, -1, nullptr,
       u"\U0001F600z", true},
      {"service header: narrow only whatever the flag", FileUnicodeName, B("CMT"), -1, "CMT", u"", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    bool service = strncmp(row.what, "service", 7) == 0;
    Fixed f;
    f.nameSize = row.nameSize;
    Bytes h = Seal(HandHeader(service ? BlockService : BlockFile, row.flags, row.field, {}, f));
    HeaderRecords r;
    BlockInfo info;
    ASSERT_EQ(DecodeStatus::Ok, DecodeBlock(h.data(), h.size(), r, info));
    EXPECT_TRUE(info.headCrcOk);
    const FileHeader& fh = service ? r.service : r.file;
    if (row.narrow != nullptr) {
      EXPECT_STREQ(row.narrow, fh.name);
    }
    EXPECT_EQ(row.wide, Wide(fh.wideName));
    EXPECT_EQ(row.unicodeFlagKept, (fh.flags & FileUnicodeName) != 0);
  }
}

TEST(ArchiveNames, Utf8NameGetsAnOemNarrowName) {
  // 'a', U+00E9, 'b': the narrow name is the OEM form, which in code page 437
  // (the POSIX OEM page and Wine's default) is 0x82 for U+00E9.
  Bytes h = Seal(HandHeader(BlockFile, FileUnicodeName, Bytes{'a', 0xC3, 0xA9, 'b'}));
  HeaderRecords r;
  BlockInfo info;
  ASSERT_EQ(DecodeStatus::Ok, DecodeBlock(h.data(), h.size(), r, info));
  EXPECT_EQ(u"a\u00E9b", Wide(r.file.wideName));
  ASSERT_EQ(3u, strlen(r.file.name));
  EXPECT_EQ('a', r.file.name[0]);
  EXPECT_EQ('b', r.file.name[2]);
  if (plat::OemCodePage() == 437) {
    EXPECT_EQ(0x82, static_cast<uint8_t>(r.file.name[1]));
  }
}

TEST(ArchiveNames, OverlongNameFieldsAreCut) {
  // nameSize 5000: 4095 bytes are taken, the narrow name keeps 1023; with the
  // Unicode flag the field is neither UTF-8 (no NUL in the taken bytes, but
  // 4095 != 5000) nor a packed form that can reach past the taken bytes.
  for (uint16_t flags : {uint16_t{0}, uint16_t{FileUnicodeName}}) {
    SCOPED_TRACE(flags);
    Bytes name(5000, 'n');
    Bytes h = Seal(HandHeader(BlockFile, flags, name));
    HeaderRecords r;
    BlockInfo info;
    ASSERT_EQ(DecodeStatus::Ok, DecodeExact(h, h.size(), r, info));
    EXPECT_EQ(1023u, strlen(r.file.name));
    EXPECT_EQ(u"", Wide(r.file.wideName));
    EXPECT_EQ(0, r.file.flags & FileUnicodeName);
    EXPECT_TRUE(info.headCrcOk);
  }
  // A UTF-8 name whose ANSI form exceeds 1023 bytes (three bytes a character
  // where ANSI is UTF-8) keeps the longest narrow prefix that fits instead of
  // losing its narrow name.
  {
    Bytes field;
    for (int i = 0; i < 1000; i++) field.insert(field.end(), {0xE4, 0xB8, 0x81});
    Bytes h = Seal(HandHeader(BlockFile, FileUnicodeName, field));
    HeaderRecords r;
    BlockInfo info;
    ASSERT_EQ(DecodeStatus::Ok, DecodeExact(h, h.size(), r, info));
    EXPECT_EQ(1000u, Wide(r.file.wideName).size());
    EXPECT_GE(strlen(r.file.name), 300u);
  }
  // A packed form whose nameSize claims more bytes than the header has: the
  // missing bytes read as 0 and the decoding stays in the buffer.
  Fixed f;
  f.nameSize = 4000;
  Bytes h = Seal(HandHeader(BlockFile, FileUnicodeName, Bytes{'x', 0, 0x04, 0x40, 0x10}, {}, f));
  HeaderRecords r;
  BlockInfo info;
  ASSERT_EQ(DecodeStatus::Ok, DecodeExact(h, h.size(), r, info));
  EXPECT_STREQ("", r.file.name);  // the field itself was not available: all zeros
}

TEST(ArchiveNames, PackedDecoderEdges) {
  WChar out[8];
  // A mode-2 unit whose second byte lies past the encoded length reads it as 0.
  const uint8_t e1[] = {0x00, 0x80, 0x41};
  DecodePackedName(nullptr, 0, e1, sizeof(e1), out, 8);
  EXPECT_EQ(u"A", Wide(out));
  // Output capacity bounds every mode: a 129-unit copy run into 4 units.
  const uint8_t ref[] = {'a', 'b', 'c', 'd', 'e', 'f'};
  const uint8_t e2[] = {0x00, 0xC0, 0x7F};
  DecodePackedName(ref, sizeof(ref), e2, sizeof(e2), out, 4);
  EXPECT_EQ(u"abc", Wide(out));
}

// ---- sizes, attributes -----------------------------------------------------------------

TEST(ArchiveFileHeader, SizesAndAttributes) {
  struct Row {
    const char* what;
    uint16_t flags;
    Fixed f;
    uint64_t pack, unp;
    uint32_t unpSizeHigh;
    uint32_t attributes;
    bool folder;
  };
  Fixed unknown;
  unknown.packSize = 10;
  unknown.unpSize = 0xFFFFFFFF;
  Fixed large;
  large.packSize = 0x10;
  large.packSizeHigh = 1;
  large.unpSize = 0xFFFFFFFF;
  large.unpSizeHigh = 2;
  Fixed oldDir;
  oldDir.unpVer = 15;
  oldDir.attributes = 0x10;
  Fixed beos;
  beos.hostOs = 6;
  beos.attributes = 0x81A4;
  Fixed beosDir = beos;
  beosDir.unpVer = 10;
  beosDir.attributes = 0x10;
  Fixed unix;
  unix.hostOs = HostUnix;
  unix.attributes = 0x81A4;
  const Row rows[] = {
      {"unknown size without FileLarge", 0, unknown, 10, 0x7FFFFFFF00000000ull, 0x7FFFFFFF, 0x20, false},
      {"FileLarge joins the halves", FileLarge, large, 0x100000010ull, 0x2FFFFFFFFull, 2, 0x20, false},
      {"old version with the folder attribute is a folder", 0, oldDir, 0, 0, 0, 0x10, true},
      {"unknown host: attributes become 0x20", 0, beos, 0, 0, 0, 0x20, false},
      {"unknown host folder: attributes become 0x10", 0, beosDir, 0, 0, 0, 0x10, true},
      {"Unix attributes kept at this stage", 0, unix, 0, 0, 0, 0x81A4, false},
      {"dictionary bits all set: folder", FileDictionaryMask, Fixed{}, 0, 0, 0, 0x20, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Bytes h = Seal(HandHeader(BlockFile, row.flags, B("n"), {}, row.f));
    HeaderRecords r;
    BlockInfo info;
    ASSERT_EQ(DecodeStatus::Ok, DecodeBlock(h.data(), h.size(), r, info));
    EXPECT_EQ(row.pack, r.file.fullPackSize);
    EXPECT_EQ(row.unp, r.file.fullUnpSize);
    EXPECT_EQ(row.unpSizeHigh, r.file.unpSizeHigh);
    EXPECT_EQ(row.attributes, r.file.attributes);
    EXPECT_EQ(row.folder, r.file.IsDirectory());
    EXPECT_EQ(h.size() + row.pack, info.blockSize);
  }
}

// ---- extended times -------------------------------------------------------------------

TEST(ArchiveExtendedTime, ModesSecondsAndFractions) {
  const uint32_t fileTime = Fixed{}.fileTime;
  util::TimeStamp base;
  base.SetDos(fileTime);
  const uint32_t ctime = 0x4A215C9E;  // another DOS time
  util::TimeStamp cbase;
  cbase.SetDos(ctime);

  struct Row {
    const char* what;
    Bytes field;
    uint32_t mSecond, mFraction;
    bool creation;
    uint32_t cSecond, cFraction;
  };
  Bytes withCreation{0x00, 0x8B};  // modification absent, creation mode 0xB
  Put4(withCreation, ctime);
  withCreation.insert(withCreation.end(), {0x07, 0x08, 0x09});
  Bytes c4{0x00, 0x8D};  // creation mode 0xD: odd second, one fraction byte
  Put4(c4, ctime);
  c4.push_back(0x98);
  const Row rows[] = {
      {"0x8000 keeps fileTime exactly", Bytes{0x00, 0x80}, base.second, 0, false, 0, 0},
      {"0xC000 adds one second", Bytes{0x00, 0xC0}, base.second + 1, 0, false, 0, 0},
      {"0xB000 reads three fraction bytes", Bytes{0x00, 0xB0, 0x01, 0x02, 0x03}, base.second, 0x030201, false, 0, 0},
      {"0x9000 one byte is the most significant", Bytes{0x00, 0x90, 0x98}, base.second, 0x980000, false, 0, 0},
      {"0xA000 two bytes", Bytes{0x00, 0xA0, 0x34, 0x12}, base.second, 0x123400, false, 0, 0},
      {"creation with its own DOS time", withCreation, base.second, 0, true, cbase.second, 0x090807},
      {"creation with odd second and a byte", c4, base.second, 0, true, cbase.second + 1, 0x980000},
      {"flags only, fields missing: read as 0", Bytes{0x00, 0xF8}, base.second + 1, 0, true, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Bytes h = Seal(HandHeader(BlockFile, FileExtTime, B("t"), row.field));
    HeaderRecords r;
    BlockInfo info;
    ASSERT_EQ(DecodeStatus::Ok, DecodeBlock(h.data(), h.size(), r, info));
    const FileHeader& fh = r.file;
    EXPECT_EQ(base.year, fh.modificationTime.year);
    EXPECT_EQ(base.minute, fh.modificationTime.minute);
    EXPECT_EQ(row.mSecond, fh.modificationTime.second);
    EXPECT_EQ(row.mFraction, fh.modificationTime.fraction);
    EXPECT_EQ(row.creation, fh.creationTime.IsSet());
    if (row.creation && row.cSecond != 0) {
      EXPECT_EQ(cbase.day, fh.creationTime.day);
      EXPECT_EQ(row.cSecond, fh.creationTime.second);
      EXPECT_EQ(row.cFraction, fh.creationTime.fraction);
    }
    EXPECT_FALSE(fh.accessTime.IsSet());
    EXPECT_FALSE(fh.archiveTime.IsSet());
  }
}

// ---- checksums --------------------------------------------------------------------------

TEST(ArchiveChecksum, OldCommentFlagChecksOnlyTheParsedBytes) {
  // Salt and extended time are parsed; the 5 junk bytes after them are not.
  Bytes parsed = Cat(Bytes(kSaltSize, 0x5A), Bytes{0x00, 0x90, 0x42});
  Bytes junk{1, 2, 3, 4, 5};
  const uint16_t flags = FileOldComment | FileSalt | FileExtTime;
  Bytes raw = HandHeader(BlockFile, flags, B("f"), Cat(parsed, junk));
  const size_t parsedEnd = raw.size() - junk.size();

  struct Row {
    const char* what;
    Bytes header;
    bool ok;
  };
  Bytes partial = Seal(raw, parsedEnd);
  Bytes junkChanged = partial;
  junkChanged.back() ^= 0xFF;
  Bytes parsedChanged = partial;
  parsedChanged[parsedEnd - 1] ^= 0xFF;
  Bytes wholeSealed = Seal(raw);  // checksum over everything: wrong for this flag
  Bytes noFlag = HandHeader(BlockFile, FileSalt | FileExtTime, B("f"), Cat(parsed, junk));
  Bytes noFlagPartial = Seal(noFlag, parsedEnd);  // without the flag the whole header counts
  const Row rows[] = {
      {"partial checksum matches", partial, true},
      {"junk outside the check may change", junkChanged, true},
      {"a parsed byte may not", parsedChanged, false},
      {"whole checksum does not match the partial rule", wholeSealed, false},
      {"without the flag the partial checksum fails", noFlagPartial, false},
      {"without the flag the whole checksum matches", Seal(noFlag), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    HeaderRecords r;
    BlockInfo info;
    ASSERT_EQ(DecodeStatus::Ok, DecodeBlock(row.header.data(), row.header.size(), r, info));
    EXPECT_EQ(row.ok, info.headCrcOk);
    EXPECT_EQ(Crc16(row.header, row.header.size()), info.computedHeadCrc);
  }
}

TEST(ArchiveChecksum, MainHeaderWithOldCommentReadsThirteenBytes) {
  // headSize says 40, but only 13 bytes are read and checked; the block still
  // spans all 40.
  Bytes h{0, 0, BlockMain};
  Put2(h, MainOldComment | MainSolid);
  Put2(h, 40);
  Put2(h, 0x1234);
  Put4(h, 0x89ABCDEF);
  Bytes block = h;
  block.resize(40, 0xEE);
  uint16_t crc = Crc16(block, 13);
  block[0] = static_cast<uint8_t>(crc);
  block[1] = static_cast<uint8_t>(crc >> 8);
  HeaderRecords r;
  BlockInfo info;
  ASSERT_EQ(DecodeStatus::Ok, DecodeBlock(block.data(), block.size(), r, info));
  EXPECT_EQ(13u, info.headerBytes);
  EXPECT_EQ(40u, info.blockSize);
  EXPECT_TRUE(info.headCrcOk);
  EXPECT_EQ(0x1234, r.main.mainReserved1);
  EXPECT_EQ(0x89ABCDEFu, r.main.mainReserved2);
  EXPECT_EQ(MainOldComment | MainSolid, r.main.flags);
}

// ---- other blocks ------------------------------------------------------------------------

TEST(ArchiveBlocks, ServiceEndAndOtherTypes) {
  // Service data: headSize - nameSize - 32 bytes after the name, 8 fewer with a salt.
  Bytes data{1, 2, 3, 4};
  Bytes salt(kSaltSize, 0x77);
  Bytes svc = Seal(HandHeader(BlockService, FileSalt, B("STM"), Cat(data, salt)));
  HeaderRecords r;
  BlockInfo info;
  ASSERT_EQ(DecodeStatus::Ok, DecodeBlock(svc.data(), svc.size(), r, info));
  ASSERT_EQ(4u, r.service.serviceData.Count());
  EXPECT_EQ(0, memcmp(r.service.serviceData.Data(), data.data(), 4));
  EXPECT_EQ(0x77, r.service.salt[7]);
  EXPECT_TRUE(info.headCrcOk);

  // A service header cut inside its data: the data reads as zeros.
  ASSERT_EQ(DecodeStatus::Ok, DecodeExact(svc, svc.size() - 10, r, info));
  ASSERT_EQ(4u, r.service.serviceData.Count());
  EXPECT_EQ(0, r.service.serviceData[0] | r.service.serviceData[3]);

  Bytes end{0, 0, BlockEnd};
  Put2(end, EndDataCrc | EndVolumeNumber | EndNextVolume);
  Put2(end, 0);
  Put4(end, 0xCAFEBABE);
  Put2(end, 3);
  end = Seal(end);
  ASSERT_EQ(DecodeStatus::Ok, DecodeBlock(end.data(), end.size(), r, info));
  EXPECT_EQ(0xCAFEBABEu, r.end.archiveDataCrc);
  EXPECT_EQ(3, r.end.volumeNumber);
  EXPECT_TRUE(info.headCrcOk);

  // Other types: skipped by headSize, plus the data size with 0x8000.
  Bytes other{0, 0, BlockOldAuthenticity};
  Put2(other, BlockHasDataSize);
  Put2(other, 0);
  Put4(other, 1000);
  other.push_back(0);
  other = Seal(other);
  ASSERT_EQ(DecodeStatus::Ok, DecodeBlock(other.data(), other.size(), r, info));
  EXPECT_EQ(other.size() + 1000, info.blockSize);
  other[3] = 0;
  other[4] = 0;  // without the bit the size field is not read
  ASSERT_EQ(DecodeStatus::Ok, DecodeBlock(other.data(), other.size(), r, info));
  EXPECT_EQ(other.size(), info.blockSize);
}

TEST(ArchiveBlocks, HeadSizeBelowSevenAndNoData) {
  HeaderRecords r;
  BlockInfo info;
  EXPECT_EQ(DecodeStatus::NoData, DecodeBlock(nullptr, 0, r, info));
  for (uint16_t headSize = 0; headSize < kBlockHeaderSize; headSize++) {
    Bytes h{0, 0, BlockFile, 0, 0};
    Put2(h, headSize);
    h.resize(40, 0);
    EXPECT_EQ(DecodeStatus::BadHeadSize, DecodeBlock(h.data(), h.size(), r, info)) << headSize;
  }
}

// ---- truncation and lying sizes -----------------------------------------------------------------

// Every prefix of a header decodes to a defined result, reading only what it
// was given: missing fields read as 0, header bytes count what was there.
TEST(ArchiveTruncation, EveryPrefixOfEveryHeaderKind) {
  pack::Entry e;
  e.wideName = u"папка/файл-\u4E01.txt";
  e.name = "papka/fail-x.txt";
  e.nameForm = pack::NameForm::Packed;
  e.extendedTimes = true;
  e.modification = {true, 0x5A8C6B21, true, 1234567};
  e.creation = {true, 0x5A8C6B00, false, 0x120000};
  e.hasSalt = true;
  e.forceLarge = true;
  e.packSize = 5;
  Bytes file;
  ASSERT_TRUE(pack::BuildFileHeader(e, false, {}, file));
  pack::Entry s;
  s.name = "ACL";
  Bytes service;
  ASSERT_TRUE(pack::BuildFileHeader(s, true, Bytes(30, 0xAB), service));
  const Bytes headers[] = {file, service, pack::BuildMainHeader(MainSolid | MainEncryptVersion, 29),
                           pack::BuildEndHeader(EndDataCrc | EndVolumeNumber, 5, 6)};
  for (const Bytes& h : headers) {
    for (size_t length = 0; length <= h.size(); length++) {
      HeaderRecords r;
      BlockInfo info;
      DecodeStatus status = DecodeExact(h, length, r, info);
      if (length == 0) {
        EXPECT_EQ(DecodeStatus::NoData, status);
        continue;
      }
      // With fewer than 7 bytes headSize reads as 0 (or cut): below 7.
      if (length < 7) {
        EXPECT_EQ(DecodeStatus::BadHeadSize, status) << length;
        continue;
      }
      ASSERT_EQ(DecodeStatus::Ok, status) << length;
      EXPECT_EQ(length, info.headerBytes);
      EXPECT_EQ(length == h.size(), info.headCrcOk) << length;
    }
  }
}

// Headers whose size fields lie: nameSize, headSize and the data sizes claim
// more than the bytes hold. Decoding stays inside the buffer.
TEST(ArchiveTruncation, LyingSizesStayInsideTheBuffer) {
  const uint16_t flagSets[] = {0, FileUnicodeName, FileUnicodeName | FileSalt | FileExtTime | FileLarge};
  const int32_t nameSizes[] = {0, 1, 4094, 4095, 4096, 0xFFFF};
  const uint8_t types[] = {BlockFile, BlockService};
  for (uint8_t type : types) {
    for (uint16_t flags : flagSets) {
      for (int32_t nameSize : nameSizes) {
        Fixed f;
        f.nameSize = nameSize;
        Bytes h = HandHeader(type, flags, Bytes{'a', 0, 0x01, 0xFF, 0xFF}, Bytes{0x00, 0xFF});
        h = Seal(h);
        h[5] = 0xFF;  // headSize 65535
        h[6] = 0xFF;
        HeaderRecords r;
        BlockInfo info;
        ASSERT_EQ(DecodeStatus::Ok, DecodeExact(h, h.size(), r, info));
        EXPECT_EQ(h.size(), info.headerBytes);
        EXPECT_EQ(65535u, info.blockSize);
      }
    }
  }
}

// ---- writer -> decoder round trips ------------------------------------------------------------

struct Walked {
  std::vector<BlockInfo> blocks;
  std::vector<std::string> names;
  std::vector<std::u16string> wide;
  std::vector<uint16_t> flags;
};

// Decodes an archive block by block after the marker, copying the file
// records' key fields; every header must pass its checksum.
void WalkArchive(const Bytes& a, HeaderRecords& r, Walked& w) {
  ASSERT_GE(a.size(), kMarkerSize);
  ASSERT_TRUE(IsMarker(a.data()));
  size_t pos = kMarkerSize;
  while (pos < a.size()) {
    BlockInfo info;
    ASSERT_EQ(DecodeStatus::Ok, DecodeExact(Bytes(a.begin() + pos, a.end()), a.size() - pos, r, info));
    EXPECT_TRUE(info.headCrcOk) << "block at " << pos;
    w.blocks.push_back(info);
    if (info.common.headType == BlockFile) {
      w.names.push_back(r.file.name);
      w.wide.push_back(Wide(r.file.wideName));
      w.flags.push_back(r.file.flags);
    }
    pos += info.blockSize;
  }
  EXPECT_EQ(a.size(), pos);
}

TEST(ArchiveRoundTrip, NamesInEveryFormRoundTrip) {
  struct Row {
    std::string narrow;
    std::u16string wide;
    pack::NameForm form;
  };
  const Row rows[] = {
      {"readme.txt", u"", pack::NameForm::Narrow},
      {"dir\\sub\\plain.txt", u"dir\\sub\\plain.txt", pack::NameForm::Packed},
      {"\x8f\xa2\xe0\xa8\xa2\xa5\xe2.txt", u"Привет.txt", pack::NameForm::Packed},
      {"????.doc", u"文件名称.doc", pack::NameForm::Packed},
      {"mixed_\x84_?_x", u"mixed_ä_\u4E01_x\U0001F600", pack::NameForm::Packed},
      {"", u"Ünïcödé/名前/😀.bin", pack::NameForm::Utf8},
      {std::string(300, 'q'), std::u16string(1000, u'Ж'), pack::NameForm::Packed},
      {"", std::u16string(1023, u'w'), pack::NameForm::Utf8},
  };
  pack::MemorySink sink;
  pack::ArchiveWriter w(sink);
  ASSERT_TRUE(w.Begin());
  for (const Row& row : rows) {
    pack::Entry e;
    e.name = row.narrow;
    e.wideName = row.wide;
    e.nameForm = row.form;
    const char data[] = "x";
    ASSERT_TRUE(w.AddStoredFile(e, data, 1));
  }
  ASSERT_TRUE(w.End());

  HeaderRecords r;
  Walked walked;
  WalkArchive(sink.bytes, r, walked);
  ASSERT_EQ(std::size(rows), walked.wide.size());
  for (size_t i = 0; i < std::size(rows); i++) {
    SCOPED_TRACE(i);
    std::u16string expected = rows[i].wide;
    for (char16_t& c : expected) {
      if (c == u'/') c = u'\\';
    }
    EXPECT_EQ(expected, walked.wide[i]);
    if (!rows[i].narrow.empty()) {
      EXPECT_EQ(rows[i].narrow, walked.names[i]);
    }
    EXPECT_EQ(!rows[i].wide.empty(), (walked.flags[i] & FileUnicodeName) != 0);
  }
}

TEST(ArchiveRoundTrip, EntriesCommentAndEnd) {
  pack::MemorySink sink;
  pack::ArchiveWriter w(sink);
  ASSERT_TRUE(w.Begin(MainSolid));
  const char16_t commentText[] = u"Title=Demo";
  ASSERT_TRUE(w.AddComment(commentText, sizeof(commentText) - 2, true));

  pack::Entry folder;
  folder.name = "docs";
  folder.attributes = 0x10 | 0x2;
  folder.extendedTimes = true;
  folder.modification = {true, 0x5A8C6B21, false, 0};
  ASSERT_TRUE(w.AddFolder(folder));

  pack::Entry file;
  file.name = "docs\\a.txt";
  file.attributes = 0x21;
  file.hostOs = HostMsDos;
  file.extendedTimes = true;
  file.modification = {true, 0x5A8C6B21, true, 9999999};
  file.creation = {true, 0x4A215C9E, false, 0x010000};
  file.access = {true, 0x5A8C6B22, true, 0x000100};
  file.archive = {false, 0, false, 0};
  const char payload[] = "hello, world";
  ASSERT_TRUE(w.AddStoredFile(file, payload, 12));

  // A huge entry: declared sizes only (FileLarge), the data is not written.
  pack::Entry big;
  big.name = "big.bin";
  big.packSize = 0;
  big.unpSize = 5ull << 30;
  ASSERT_TRUE(w.AddFileHeader(big));

  pack::Entry unknown;
  unknown.name = "stream";
  unknown.unknownSize = true;
  ASSERT_TRUE(w.AddFileHeader(unknown));
  ASSERT_TRUE(w.End(EndReserved));

  // Walk block by block, checking each record as it comes.
  const Bytes& a = sink.bytes;
  size_t pos = kMarkerSize;
  HeaderRecords r;
  BlockInfo info;
  auto next = [&]() {
    DecodeStatus s = DecodeExact(Bytes(a.begin() + pos, a.end()), a.size() - pos, r, info);
    EXPECT_EQ(DecodeStatus::Ok, s);
    EXPECT_TRUE(info.headCrcOk);
    size_t at = pos;
    pos += info.blockSize;
    return at;
  };
  next();
  EXPECT_EQ(BlockMain, info.common.headType);
  EXPECT_EQ(MainSolid, r.main.flags);
  EXPECT_EQ(kMainHeaderSize, r.main.headSize);

  size_t at = next();
  ASSERT_EQ(BlockService, info.common.headType);
  EXPECT_STREQ("CMT", r.service.name);
  EXPECT_EQ(1u, r.service.attributes & 1);
  EXPECT_EQ(MethodStore, r.service.method);
  ASSERT_EQ(20u, r.service.fullPackSize);
  EXPECT_EQ(0, memcmp(a.data() + at + info.headerBytes, commentText, 20));
  EXPECT_EQ(pack::DataCrc(commentText, 20), r.service.fileCrc);

  next();
  ASSERT_EQ(BlockFile, info.common.headType);
  EXPECT_STREQ("docs", r.file.name);
  EXPECT_TRUE(r.file.IsDirectory());
  EXPECT_EQ(0x12u, r.file.attributes);
  EXPECT_EQ(0u, r.file.fullPackSize);

  at = next();
  EXPECT_STREQ("docs\\a.txt", r.file.name);
  EXPECT_FALSE(r.file.IsDirectory());
  EXPECT_EQ(0x21u, r.file.attributes);
  EXPECT_EQ(HostMsDos, r.file.hostOs);
  EXPECT_EQ(12u, r.file.fullUnpSize);
  EXPECT_EQ(pack::DataCrc(payload, 12), r.file.fileCrc);
  EXPECT_EQ(0, memcmp(a.data() + at + info.headerBytes, payload, 12));
  util::TimeStamp m, c, acc;
  m.SetDos(0x5A8C6B21);
  c.SetDos(0x4A215C9E);
  acc.SetDos(0x5A8C6B22);
  EXPECT_EQ(m.second + 1, r.file.modificationTime.second);
  EXPECT_EQ(9999999u, r.file.modificationTime.fraction);
  EXPECT_EQ(c.day, r.file.creationTime.day);
  EXPECT_EQ(c.second, r.file.creationTime.second);
  EXPECT_EQ(0x010000u, r.file.creationTime.fraction);
  EXPECT_EQ(acc.second + 1, r.file.accessTime.second);
  EXPECT_EQ(0x100u, r.file.accessTime.fraction);
  EXPECT_FALSE(r.file.archiveTime.IsSet());

  next();
  EXPECT_STREQ("big.bin", r.file.name);
  EXPECT_TRUE((r.file.flags & FileLarge) != 0);
  EXPECT_EQ(5ull << 30, r.file.fullUnpSize);
  EXPECT_FALSE(r.file.HasUnknownSize());

  next();
  EXPECT_STREQ("stream", r.file.name);
  EXPECT_TRUE(r.file.HasUnknownSize());
  EXPECT_EQ(0x7FFFFFFF00000000ull, r.file.fullUnpSize);

  next();
  EXPECT_EQ(BlockEnd, info.common.headType);
  EXPECT_EQ(EndReserved, r.end.flags);
  EXPECT_EQ(a.size(), pos);
}

TEST(ArchiveRoundTrip, TimeFieldFromStamp) {
  util::TimeStamp t;
  t.year = 2024;
  t.month = 2;
  t.day = 29;
  t.hour = 23;
  t.minute = 59;
  t.second = 59;
  t.fraction = 1234567;
  pack::TimeField f = pack::TimeFieldFromStamp(t);
  EXPECT_TRUE(f.present);
  EXPECT_TRUE(f.oddSecond);
  EXPECT_EQ(1234567u, f.fraction);
  util::TimeStamp back;
  back.SetDos(f.dosTime);
  EXPECT_EQ(58u, back.second);
  util::TimeStamp early;
  early.year = 1970;
  early.month = early.day = 1;
  EXPECT_FALSE(pack::TimeFieldFromStamp(early).present);
}

}  // namespace
