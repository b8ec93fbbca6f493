#include "archive/format.h"

#include "codec/byte_order.h"
#include "codec/crc32.h"
#include "platform/platform.h"
#include "util/memory.h"
#include "util/platform_info.h"
#include "util/strings.h"
#include "util/unicode.h"

namespace archive {

// ---- marker ------------------------------------------------------------------

namespace {

// The marker bytes, each complemented, so that this table is not the marker.
// The mask is volatile so that the compiler cannot fold the complement back
// into a constant run of the real bytes (see format.h).
constexpr uint8_t kMarkerComplement[kMarkerSize] = {0xA5, 0x90, 0x89, 0xDE, 0xE5, 0xF8, 0xFF};
volatile uint8_t markerMask = 0xFF;

}  // namespace

void MakeMarker(uint8_t out[kMarkerSize]) {
  for (uint32_t i = 0; i < kMarkerSize; i++) out[i] = static_cast<uint8_t>(kMarkerComplement[i] ^ markerMask);
}

bool IsMarker(const uint8_t* p) {
  uint8_t marker[kMarkerSize];
  MakeMarker(marker);
  for (uint32_t i = 0; i < kMarkerSize; i++) {
    if (p[i] != marker[i]) return false;
  }
  return true;
}

// ---- HeaderCursor ----------------------------------------------------------------

uint8_t HeaderCursor::Get1() {
  if (!Has(1)) return 0;
  return data_[readPos_++];
}

uint16_t HeaderCursor::Get2() {
  if (!Has(2)) return 0;
  const uint16_t v = codec::LoadLe16(data_ + readPos_);
  readPos_ += 2;
  return v;
}

uint32_t HeaderCursor::Get4() {
  if (!Has(4)) return 0;
  const uint32_t v = codec::LoadLe32(data_ + readPos_);
  readPos_ += 4;
  return v;
}

void HeaderCursor::GetBytes(void* dst, uint32_t n) {
  if (!Has(n)) {
    util::FillBytes(dst, 0, n);
    return;
  }
  util::CopyBytes(dst, data_ + readPos_, n);
  readPos_ += n;
}

uint16_t HeaderCursor::Checksum(bool partial) const {
  if (available_ <= 2) return 0;
  uint32_t end = partial ? readPos_ : available_;
  if (end > available_) end = available_;
  if (end < 2) end = 2;
  uint32_t crc = codec::Crc32(0xFFFFFFFFu, data_ + 2, end - 2);
  return static_cast<uint16_t>(~crc & 0xFFFF);
}

// ---- common and simple blocks -----------------------------------------------------------

void ParseBlockHeader(HeaderCursor& in, BlockHeader& out) {
  out.headCrc = in.Get2();
  out.headType = in.Get1();
  out.flags = in.Get2();
  out.headSize = in.Get2();
}

uint32_t RemainingHeaderSize(const BlockHeader& common) {
  if (common.headType == BlockOldComment ||
      (common.headType == BlockMain && (common.flags & MainOldComment) != 0)) {
    return kOldHeaderReadSize - kBlockHeaderSize;
  }
  return common.headSize >= kBlockHeaderSize ? common.headSize - kBlockHeaderSize : 0;
}

static void CopyCommon(const BlockHeader& common, BlockHeader& out) {
  out.headCrc = common.headCrc;
  out.headType = common.headType;
  out.flags = common.flags;
  out.headSize = common.headSize;
}

void ParseMainHeader(HeaderCursor& in, const BlockHeader& common, MainHeader& out) {
  CopyCommon(common, out);
  out.mainReserved1 = in.Get2();
  out.mainReserved2 = in.Get4();
  out.encryptVersion = (common.flags & MainEncryptVersion) != 0 ? in.Get1() : 0;
}

void ParseEndHeader(HeaderCursor& in, const BlockHeader& common, EndHeader& out) {
  CopyCommon(common, out);
  out.archiveDataCrc = (common.flags & EndDataCrc) != 0 ? in.Get4() : 0;
  out.volumeNumber = (common.flags & EndVolumeNumber) != 0 ? in.Get2() : 0;
}

uint32_t ParseDataSize(HeaderCursor& in, const BlockHeader& common) {
  return (common.flags & BlockHasDataSize) != 0 ? in.Get4() : 0;
}

// ---- names ----------------------------------------------------------------------------

void DecodePackedName(const uint8_t* reference, size_t referenceSize, const uint8_t* encoded,
                      size_t length, WChar* out, size_t capacity) {
  if (capacity == 0) return;
  // The loop's last step may look one or two bytes past the encoded length
  // (a mode-2 unit, a mode-3 correction); those bytes read as 0.
  auto E = [&](size_t i) -> uint32_t { return i < length ? encoded[i] : 0; };
  auto N = [&](size_t i) -> uint32_t { return i < referenceSize ? reference[i] : 0; };

  uint32_t high = E(0);
  size_t p = 1;
  size_t w = 0;
  uint32_t flags = 0;
  int flagBits = 0;
  while (p < length && w < capacity) {
    if (flagBits == 0) {
      flags = E(p++);
      flagBits = 8;
    }
    switch (flags >> 6) {
      case 0:
        out[w++] = static_cast<WChar>(E(p++));
        break;
      case 1:
        out[w++] = static_cast<WChar>(E(p++) + (high << 8));
        break;
      case 2:
        out[w++] = static_cast<WChar>(E(p) + (E(p + 1) << 8));
        p += 2;
        break;
      default: {
        uint32_t n = E(p++);
        if ((n & 0x80) != 0) {
          uint32_t correction = E(p++);
          for (n = (n & 0x7F) + 2; n > 0 && w < capacity; n--, w++) {
            out[w] = static_cast<WChar>(((N(w) + correction) & 0xFF) + (high << 8));
          }
        } else {
          for (n += 2; n > 0 && w < capacity; n--, w++) out[w] = static_cast<WChar>(N(w));
        }
        break;
      }
    }
    flags = (flags << 2) & 0xFF;
    flagBits -= 2;
  }
  if (w >= capacity) w = capacity - 1;
  out[w] = 0;
}

namespace {

// Wide name -> ANSI -> OEM into `out` (FileNameLimit bytes). A wide name whose
// ANSI form needs more than 1023 bytes (a long name in a multi-byte code page)
// keeps the longest prefix that fits, rather than losing its narrow name.
void WideToOemName(const WChar* wide, char* out) {
  char ansi[util::FileNameLimit];
  if (!util::ToNarrow(wide, ansi, sizeof(ansi))) {
    WChar prefix[util::FileNameLimit];
    // The first n units, never ending inside a surrogate pair.
    auto takePrefix = [&](size_t n) {
      if (n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] < 0xDC00) n--;
      util::CopyBytes(prefix, wide, n * sizeof(WChar));
      prefix[n] = 0;
    };
    // Binary search for the longest prefix that converts: `lo` converts,
    // `hi` does not (the whole name just failed).
    size_t lo = 0;
    size_t hi = util::Length(wide);
    while (hi - lo > 1) {
      size_t mid = lo + (hi - lo) / 2;
      takePrefix(mid);
      if (util::ToNarrow(prefix, ansi, sizeof(ansi))) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    takePrefix(lo);
    if (!util::ToNarrow(prefix, ansi, sizeof(ansi))) ansi[0] = 0;
  }
  // Whole-string conversion: on POSIX an ANSI (UTF-8) character may take
  // more bytes than its OEM form, which a byte-for-byte conversion cannot do.
  if (!plat::AnsiToOem(ansi, out, util::FileNameLimit)) {
    // Cannot happen for single-byte OEM pages; keep the ANSI bytes rather than
    // lose the name.
    util::CopyBounded(out, ansi, util::FileNameLimit);
  }
}

// Turns every '/' into '\' in both names; the narrow walk goes by characters.
void SlashesToBackslashesInNames(char* name, WChar* wide) {
  for (char* p = name; *p != 0; p = util::NextChar(p)) {
    if (*p == '/') *p = '\\';
  }
  for (WChar* p = wide; *p != 0; p++) {
    if (*p == '/') *p = '\\';
  }
}

// Reads the name field of a file or service header (nameSize already parsed).
void ReadNameField(HeaderCursor& in, bool service, FileHeader& out) {
  // The field as a NUL-terminated byte string; the bytes after the taken
  // ones stay 0, so every reference below stays inside this buffer.
  uint8_t field[kNameFieldLimit + 1];
  util::FillBytes(field, 0, sizeof(field));
  uint32_t taken = out.nameSize < kNameFieldLimit ? out.nameSize : kNameFieldLimit;
  in.GetBytes(field, taken);

  const char* text = reinterpret_cast<const char*>(field);
  util::CopyBounded(out.name, text, util::FileNameLimit - 1);
  out.name[util::FileNameLimit - 1] = 0;
  out.wideName[0] = 0;

  if (!service && (out.flags & FileUnicodeName) != 0) {
    size_t narrowLength = util::Length(text);
    if (narrowLength == out.nameSize) {
      // No NUL inside the field: it is UTF-8 as a whole.
      util::DecodeUtf8(text, out.wideName, util::FileNameLimit);
      WideToOemName(out.wideName, out.name);
    } else {
      // The narrow name, a NUL, then the packed form. Its length comes from
      // nameSize; a field longer than the bytes taken reads as 0 past them
      // (the buffer's zeros), never past the buffer.
      size_t start = narrowLength + 1;
      size_t length = out.nameSize > start ? out.nameSize - start : 0;
      size_t present = sizeof(field) - start;
      if (length > present) length = present;
      DecodePackedName(field, sizeof(field), field + start, length, out.wideName, util::FileNameLimit);
    }
    if (out.wideName[0] == 0) out.flags = static_cast<uint16_t>(out.flags & ~FileUnicodeName);
  }
}

}  // namespace

void ParseExtendedTime(HeaderCursor& in, util::TimeStamp& modification, util::TimeStamp& creation,
                       util::TimeStamp& access, util::TimeStamp& archive) {
  util::TimeStamp* stamps[4] = {&modification, &creation, &access, &archive};
  uint32_t timeFlags = in.Get2();
  for (int i = 0; i < 4; i++) {
    uint32_t mode = (timeFlags >> ((3 - i) * 4)) & 0xF;
    util::TimeStamp& t = *stamps[i];
    if ((mode & 8) == 0) {
      // Absent; the modification time keeps what fileTime gave it.
      if (i > 0) t = util::TimeStamp{};
      continue;
    }
    if (i > 0) t.SetDos(in.Get4());
    // Bit 4: the second is odd, one more than the DOS time can say.
    if ((mode & 4) != 0) t.second++;
    // The `count` most significant bytes of a 24-bit fraction, lowest first.
    uint32_t count = mode & 3;
    t.fraction = 0;
    for (uint32_t j = 0; j < count; j++) t.fraction |= static_cast<uint32_t>(in.Get1()) << (8 * (j + 3 - count));
  }
}

uint16_t ParseFileHeader(HeaderCursor& in, const BlockHeader& common, bool service, FileHeader& out) {
  CopyCommon(common, out);
  out.packSize = in.Get4();
  out.unpSize = in.Get4();
  out.hostOs = in.Get1();
  out.fileCrc = in.Get4();
  out.fileTime = in.Get4();
  out.unpVer = in.Get1();
  out.method = in.Get1();
  out.nameSize = in.Get2();
  out.attributes = in.Get4();
  if ((out.flags & FileLarge) != 0) {
    out.packSizeHigh = in.Get4();
    out.unpSizeHigh = in.Get4();
  } else {
    out.packSizeHigh = 0;
    out.unpSizeHigh = 0;
    // All bits set in a 32-bit size without the high halves: size unknown.
    if (out.unpSize == 0xFFFFFFFFu) {
      out.unpSize = 0;
      out.unpSizeHigh = kUnknownSizeHigh;
    }
  }
  out.fullPackSize = (static_cast<uint64_t>(out.packSizeHigh) << 32) | out.packSize;
  out.fullUnpSize = (static_cast<uint64_t>(out.unpSizeHigh) << 32) | out.unpSize;

  ReadNameField(in, service, out);

  out.serviceData.Reset();
  if (service) {
    // Everything after the name (8 bytes fewer with a salt) counts as service
    // data, measured from the fixed 32-byte part whatever the flags; when the
    // header holds fewer bytes, the data reads as zeros.
    int32_t size = static_cast<int32_t>(common.headSize) - out.nameSize - static_cast<int32_t>(kFileHeaderFixedSize);
    if ((out.flags & FileSalt) != 0) size -= static_cast<int32_t>(kSaltSize);
    if (size > 0) {
      out.serviceData.Grow(static_cast<size_t>(size));
      in.GetBytes(out.serviceData.Data(), static_cast<uint32_t>(size));
    }
  }

  if ((out.flags & FileSalt) != 0) {
    in.GetBytes(out.salt, kSaltSize);
  } else {
    util::FillBytes(out.salt, 0, kSaltSize);
  }

  out.modificationTime = util::TimeStamp{};
  out.modificationTime.SetDos(out.fileTime);
  out.creationTime = util::TimeStamp{};
  out.accessTime = util::TimeStamp{};
  out.archiveTime = util::TimeStamp{};
  if ((out.flags & FileExtTime) != 0) {
    if (service) {
      // Read past, not used.
      util::TimeStamp m = out.modificationTime, c{}, a{}, r{};
      ParseExtendedTime(in, m, c, a, r);
    } else {
      ParseExtendedTime(in, out.modificationTime, out.creationTime, out.accessTime, out.archiveTime);
    }
  }

  if (!service) {
    // Old DOS archivers marked folders by the attribute alone.
    if (out.unpVer < 20 && (out.attributes & 0x10) != 0) {
      out.flags = static_cast<uint16_t>(out.flags | FileDictionaryMask);
    }
    // Hosts beyond the known ones: only folder or file is meaningful.
    if (out.hostOs >= 6) out.attributes = out.IsDirectory() ? 0x10 : 0x20;
    SlashesToBackslashesInNames(out.name, out.wideName);
  }

  // Bytes the parser did not reach (an old comment, say) lie outside a
  // FileOldComment header's checksum.
  return in.Checksum((out.flags & FileOldComment) != 0);
}

// ---- whole blocks ------------------------------------------------------------------------

BlockBody ParseBlockBody(HeaderCursor& in, const BlockHeader& common, MainHeader& main, FileHeader& file,
                         FileHeader& service, EndHeader& end) {
  BlockBody body;
  body.extent = common.headSize;
  switch (common.headType) {
    case BlockMain:
      ParseMainHeader(in, common, main);
      break;
    case BlockFile:
    case BlockService: {
      const bool isService = common.headType == BlockService;
      FileHeader& h = isService ? service : file;
      body.checkedCrc = ParseFileHeader(in, common, isService, h);
      body.extent += h.fullPackSize;
      body.fileLike = true;
      break;
    }
    case BlockEnd:
      ParseEndHeader(in, common, end);
      break;
    default:
      body.extent += ParseDataSize(in, common);
      break;
  }
  return body;
}

DecodeStatus DecodeBlock(const uint8_t* bytes, size_t length, HeaderRecords& records, BlockInfo& info) {
  info = BlockInfo{};
  auto fill = [&](size_t wanted) -> uint32_t { return static_cast<uint32_t>(length < wanted ? length : wanted); };
  HeaderCursor in(bytes, fill(kBlockHeaderSize));
  if (in.Available() == 0) return DecodeStatus::NoData;
  ParseBlockHeader(in, info.common);
  const BlockHeader& common = info.common;
  if (common.headSize < kBlockHeaderSize) return DecodeStatus::BadHeadSize;
  in.Bind(bytes, fill(kBlockHeaderSize + RemainingHeaderSize(common)));

  BlockBody body = ParseBlockBody(in, common, records.main, records.file, records.service, records.end);
  info.blockSize = body.extent;
  info.headerBytes = in.Available();
  info.computedHeadCrc = in.Checksum(false);
  info.headCrcOk = common.headCrc == (body.fileLike ? body.checkedCrc : info.computedHeadCrc);
  return DecodeStatus::Ok;
}

}  // namespace archive
