#include "pack/archive_writer.h"

#include "codec/aes.h"
#include "codec/crc32.h"
#include "codec/wipe.h"
#include "pack/lz_encoder.h"
#include "platform/platform.h"
#include "util/unicode.h"

namespace pack {

using namespace archive;

TimeField TimeFieldFromStamp(const util::TimeStamp& stamp) {
  TimeField t;
  t.dosTime = stamp.ToDos();
  t.present = t.dosTime != 0;
  t.oddSecond = t.present && (stamp.second & 1) != 0;
  t.fraction = t.present ? stamp.fraction : 0;
  return t;
}

uint32_t DataCrc(const void* data, size_t size) { return ~codec::Crc32(0xFFFFFFFFu, data, size); }

namespace {

void Put1(std::vector<uint8_t>& v, uint32_t x) { v.push_back(static_cast<uint8_t>(x)); }
void Put2(std::vector<uint8_t>& v, uint32_t x) {
  Put1(v, x);
  Put1(v, x >> 8);
}
void Put4(std::vector<uint8_t>& v, uint32_t x) {
  Put2(v, x);
  Put2(v, x >> 16);
}

// The common 7 bytes with headCrc and headSize left for SealHeader.
std::vector<uint8_t> StartHeader(uint8_t type, uint16_t flags) {
  std::vector<uint8_t> h;
  Put2(h, 0);
  Put1(h, type);
  Put2(h, flags);
  Put2(h, 0);
  return h;
}

// Fewest most-significant bytes of a 24-bit fraction that hold it exactly.
uint32_t FractionBytes(uint32_t fraction) {
  if (fraction == 0) return 0;
  if ((fraction & 0xFFFF) == 0) return 1;
  if ((fraction & 0xFF) == 0) return 2;
  return 3;
}

void PutExtendedTime(std::vector<uint8_t>& h, const Entry& e) {
  const TimeField* times[4] = {&e.modification, &e.creation, &e.access, &e.archive};
  uint32_t timeFlags = 0;
  for (int i = 0; i < 4; i++) {
    const TimeField& t = *times[i];
    if (!t.present) continue;
    uint32_t mode = 8 | (t.oddSecond ? 4 : 0) | FractionBytes(t.fraction);
    timeFlags |= mode << ((3 - i) * 4);
  }
  Put2(h, timeFlags);
  for (int i = 0; i < 4; i++) {
    const TimeField& t = *times[i];
    if (!t.present) continue;
    // The modification time's DOS part is the header's fileTime.
    if (i > 0) Put4(h, t.dosTime);
    uint32_t count = FractionBytes(t.fraction);
    for (uint32_t j = 0; j < count; j++) Put1(h, t.fraction >> (8 * (j + 3 - count)));
  }
}

// The narrow OEM name of an entry: as given, or converted from the wide name.
std::string NarrowName(const Entry& e) {
  if (!e.name.empty() || e.wideName.empty()) return e.name;
  char ansi[util::FileNameLimit];
  char oem[util::FileNameLimit];
  if (!util::ToNarrow(e.wideName.c_str(), ansi, sizeof(ansi))) return std::string();
  if (!plat::AnsiToOem(ansi, oem, sizeof(oem))) return std::string(ansi);
  return std::string(oem);
}

}  // namespace

std::vector<uint8_t> BuildMarker() {
  uint8_t m[kMarkerSize];
  MakeMarker(m);
  return std::vector<uint8_t>(m, m + kMarkerSize);
}

void SealHeader(std::vector<uint8_t>& header, size_t checkedEnd) {
  if (header.size() < kBlockHeaderSize) return;
  header[5] = static_cast<uint8_t>(header.size());
  header[6] = static_cast<uint8_t>(header.size() >> 8);
  if (checkedEnd > header.size()) checkedEnd = header.size();
  uint32_t crc = DataCrc(header.data() + 2, checkedEnd - 2) & 0xFFFF;
  header[0] = static_cast<uint8_t>(crc);
  header[1] = static_cast<uint8_t>(crc >> 8);
}

std::vector<uint8_t> BuildMainHeader(uint16_t flags, uint8_t encryptVersion) {
  std::vector<uint8_t> h = StartHeader(BlockMain, flags);
  Put2(h, 0);  // mainReserved1
  Put4(h, 0);  // mainReserved2
  if ((flags & MainEncryptVersion) != 0) Put1(h, encryptVersion);
  SealHeader(h);
  return h;
}

std::vector<uint8_t> BuildEndHeader(uint16_t flags, uint32_t dataCrc, uint16_t volumeNumber) {
  std::vector<uint8_t> h = StartHeader(BlockEnd, flags);
  if ((flags & EndDataCrc) != 0) Put4(h, dataCrc);
  if ((flags & EndVolumeNumber) != 0) Put2(h, volumeNumber);
  SealHeader(h);
  return h;
}

std::string EncodeUtf8(const std::u16string& wide) {
  std::string out;
  for (size_t i = 0; i < wide.size(); i++) {
    uint32_t c = wide[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      i++;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The packed form: a high byte, then groups of four operations, each group
// led by a flag byte whose bit pairs (top pair first) select per operation:
//   0: one unit 0x00XX from one byte;
//   1: one unit high:XX from one byte;
//   2: one unit from two bytes, low first;
//   3: a run of 2..129 units taken from the narrow name at the same
//      positions, either as they are (n < 0x80: n + 2 units), or, with
//      n >= 0x80 and a correction byte, as high:((narrow + correction) & 0xFF).
std::vector<uint8_t> EncodePackedName(const std::string& narrow, const std::u16string& wide) {
  const size_t m = wide.size();
  auto N = [&](size_t i) -> uint32_t { return static_cast<uint8_t>(narrow[i]); };

  // The high byte most units share (other than 0).
  uint32_t counts[256] = {};
  for (char16_t u : wide) counts[u >> 8]++;
  uint32_t high = 0;
  uint32_t highCount = 0;
  for (uint32_t h = 1; h < 256; h++) {
    if (counts[h] > highCount) {
      high = h;
      highCount = counts[h];
    }
  }

  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(high));
  size_t flagPos = 0;
  int opsInGroup = 4;
  auto op = [&](uint32_t mode) {
    if (opsInGroup == 4) {
      flagPos = out.size();
      out.push_back(0);
      opsInGroup = 0;
    }
    out[flagPos] = static_cast<uint8_t>(out[flagPos] | (mode << (6 - 2 * opsInGroup)));
    opsInGroup++;
  };

  const size_t narrowLength = narrow.size();
  size_t w = 0;
  while (w < m) {
    // Units equal to the narrow byte at the same position.
    size_t same = 0;
    while (w + same < m && w + same < narrowLength && same < 129 && wide[w + same] == N(w + same)) same++;
    if (same >= 2) {
      op(3);
      out.push_back(static_cast<uint8_t>(same - 2));
      w += same;
      continue;
    }
    // Units equal to high:(narrow + correction).
    if (w < narrowLength && (wide[w] >> 8) == high) {
      uint32_t correction = ((wide[w] & 0xFF) - N(w)) & 0xFF;
      size_t run = 0;
      while (w + run < m && w + run < narrowLength && run < 129 && (wide[w + run] >> 8) == high &&
             ((N(w + run) + correction) & 0xFF) == (wide[w + run] & 0xFFu)) {
        run++;
      }
      if (run >= 3) {
        op(3);
        out.push_back(static_cast<uint8_t>(0x80 | (run - 2)));
        out.push_back(static_cast<uint8_t>(correction));
        w += run;
        continue;
      }
    }
    uint32_t u = wide[w];
    if (u < 0x100) {
      op(0);
      out.push_back(static_cast<uint8_t>(u));
    } else if ((u >> 8) == high) {
      op(1);
      out.push_back(static_cast<uint8_t>(u));
    } else {
      op(2);
      out.push_back(static_cast<uint8_t>(u));
      out.push_back(static_cast<uint8_t>(u >> 8));
    }
    w++;
  }
  return out;
}

bool BuildFileHeader(const Entry& e, bool service, const std::vector<uint8_t>& serviceData,
                     std::vector<uint8_t>& out) {
  out.clear();
  const std::string narrow = NarrowName(e);
  const bool unicode = !service && !e.wideName.empty() && e.nameForm != NameForm::Narrow;
  std::vector<uint8_t> nameField;
  if (!unicode) {
    nameField.assign(narrow.begin(), narrow.end());
  } else if (e.nameForm == NameForm::Utf8) {
    std::string utf8 = EncodeUtf8(e.wideName);
    nameField.assign(utf8.begin(), utf8.end());
  } else {
    nameField.assign(narrow.begin(), narrow.end());
    nameField.push_back(0);
    std::vector<uint8_t> packed = EncodePackedName(narrow, e.wideName);
    nameField.insert(nameField.end(), packed.begin(), packed.end());
  }
  // A NUL inside a narrow or UTF-8 field would change how it reads back.
  if (!unicode || e.nameForm == NameForm::Utf8) {
    for (uint8_t b : nameField) {
      if (b == 0) return false;
    }
  }
  if (nameField.size() > kNameFieldLimit) return false;

  uint16_t flags = e.extraFlags;
  if (e.folder) flags |= FileDictionaryMask;
  const bool large = e.forceLarge || (e.packSize >> 32) != 0 || (!e.unknownSize && (e.unpSize >> 32) != 0);
  // Readers measure service data from the 32-byte fixed part whatever the
  // flags, so with the high sizes in the way they would take 8 bytes of it
  // from the wrong place: such a header is not written.
  if (large && service && !serviceData.empty()) return false;
  if (large) flags |= FileLarge;
  if (unicode) flags |= FileUnicodeName;
  if (e.hasSalt) flags |= FileSalt;
  if (e.extendedTimes) flags |= FileExtTime;

  out = StartHeader(service ? BlockService : BlockFile, flags);
  Put4(out, static_cast<uint32_t>(e.packSize));
  Put4(out, e.unknownSize && !large ? 0xFFFFFFFFu : static_cast<uint32_t>(e.unpSize));
  Put1(out, e.hostOs);
  Put4(out, e.fileCrc);
  Put4(out, e.modification.dosTime);
  Put1(out, e.unpVer);
  Put1(out, e.method);
  Put2(out, static_cast<uint32_t>(nameField.size()));
  Put4(out, e.attributes);
  if (large) {
    Put4(out, static_cast<uint32_t>(e.packSize >> 32));
    Put4(out, static_cast<uint32_t>(e.unpSize >> 32));
  }
  out.insert(out.end(), nameField.begin(), nameField.end());
  if (service) out.insert(out.end(), serviceData.begin(), serviceData.end());
  if (e.hasSalt) out.insert(out.end(), e.salt, e.salt + kSaltSize);
  if (e.extendedTimes) PutExtendedTime(out, e);
  if (out.size() > 0xFFFF) {
    out.clear();
    return false;
  }
  SealHeader(out);
  return true;
}

// ---- ArchiveWriter ---------------------------------------------------------------------

ArchiveWriter::~ArchiveWriter() {
  codec::WipeSecret(password_.data(), password_.size());
  codec::WipeSecret(pending_, sizeof pending_);
}

bool ArchiveWriter::SetEncryption(const WriterEncryption& e) {
  if (e.password.empty() || e.password.size() >= codec::kKeyPasswordSize) return false;
  if (!plat::RandomBytes(headerSalt_, sizeof headerSalt_) || !plat::RandomBytes(dataSalt_, sizeof dataSalt_)) {
    return false;
  }
  password_ = e.password;
  encryptData_ = true;
  encryptHeaders_ = e.headers;
  headerVersion_ = e.headerVersion;
  return true;
}

bool ArchiveWriter::Emit(const void* data, size_t size) {
  if (size == 0) return true;
  if (!sink_.Write(data, size)) return false;
  written_ += size;
  return true;
}

bool ArchiveWriter::EmitHeader(std::vector<uint8_t> header) {
  if (!encryptHeaders_) return Emit(header.data(), header.size());
  // The reader reads the salt, then decrypts whole blocks; it skips the
  // padding through the block's position arithmetic.
  header.resize((header.size() + codec::kAesBlock - 1) & ~(codec::kAesBlock - 1), 0);
  codec::AesEncryptor cipher;
  cipher.SetKey(password_.c_str(), headerSalt_, headerVersion_ >= 36);
  cipher.EncryptBlocks(header.data(), header.size());
  return Emit(headerSalt_, sizeof headerSalt_) && Emit(header.data(), header.size());
}

bool ArchiveWriter::WriteData(const void* data, size_t size) {
  if (plainLeft_ == 0) return Emit(data, size);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (size > plainLeft_) return false;  // more than the header announced
  plainLeft_ -= size;
  std::vector<uint8_t> out;
  out.reserve(size + 32);
  out.insert(out.end(), pending_, pending_ + pendingCount_);
  out.insert(out.end(), p, p + size);
  size_t whole = out.size() & ~(codec::kAesBlock - 1);
  if (plainLeft_ == 0 && whole < out.size()) {
    // The last block is padded with zeros; the entry's sizes say where the
    // data ends.
    out.resize(whole + codec::kAesBlock, 0);
    whole = out.size();
  }
  pendingCount_ = out.size() - whole;
  std::copy(out.begin() + static_cast<std::ptrdiff_t>(whole), out.end(), pending_);
  dataCipher_.EncryptBlocks(out.data(), whole);
  const bool ok = Emit(out.data(), whole);
  codec::WipeSecret(out.data(), out.size());
  return ok;
}

bool ArchiveWriter::Begin(uint16_t mainFlags) {
  std::vector<uint8_t> marker = BuildMarker();
  uint8_t version = 0;
  if (encryptHeaders_) {
    mainFlags |= MainEncryptedHeaders | MainEncryptVersion;
    version = headerVersion_;
  }
  std::vector<uint8_t> main = BuildMainHeader(mainFlags, version);
  return Emit(marker.data(), marker.size()) && Emit(main.data(), main.size());
}

bool ArchiveWriter::AddFileHeader(const Entry& entry) {
  Entry e = entry;
  if (encryptData_ && !e.folder) {
    e.extraFlags |= FileEncrypted;
    e.hasSalt = true;
    // A fresh salt for each file: the key and the CBC vector both come from
    // it, and one vector for every file would show which files begin with
    // the same 16 bytes. The price is one key derivation per file.
    if (!plat::RandomBytes(dataSalt_, sizeof dataSalt_)) return false;
    std::copy(dataSalt_, dataSalt_ + kSaltSize, e.salt);
    const uint64_t plain = e.packSize;
    e.packSize = (plain + codec::kAesBlock - 1) & ~uint64_t{codec::kAesBlock - 1};
    // The key derivation follows the entry's version, as the reader's does.
    dataCipher_.SetKey(password_.c_str(), dataSalt_, e.unpVer >= 36);
    plainLeft_ = plain;
    pendingCount_ = 0;
  }
  std::vector<uint8_t> h;
  return BuildFileHeader(e, false, {}, h) && EmitHeader(std::move(h));
}

bool ArchiveWriter::AddServiceHeader(const Entry& entry, const std::vector<uint8_t>& serviceData) {
  std::vector<uint8_t> h;
  return BuildFileHeader(entry, true, serviceData, h) && EmitHeader(std::move(h));
}

bool ArchiveWriter::AddComment(const void* text, size_t size, bool unicode, int level) {
  Entry e;
  e.name = "CMT";
  e.attributes = unicode ? 0x1 : 0;
  e.packSize = e.unpSize = size;
  e.fileCrc = DataCrc(text, size);
  if (level > 0 && size > 0) {
    std::vector<uint8_t> packed;
    LzCompress(static_cast<const uint8_t*>(text), size, level, packed);
    if (packed.size() < size) {
      e.method = static_cast<uint8_t>(archive::MethodStore + (level > kMaxLzLevel ? kMaxLzLevel : level));
      e.packSize = packed.size();
      return AddServiceHeader(e, {}) && WriteData(packed.data(), packed.size());
    }
  }
  return AddServiceHeader(e, {}) && WriteData(text, size);
}

bool ArchiveWriter::AddStoredFile(Entry entry, const void* data, size_t size) {
  entry.method = MethodStore;
  entry.packSize = entry.unpSize = size;
  entry.unknownSize = false;
  entry.fileCrc = DataCrc(data, size);
  return AddFileHeader(entry) && WriteData(data, size);
}

bool ArchiveWriter::AddFolder(Entry entry) {
  entry.folder = true;
  entry.packSize = entry.unpSize = 0;
  entry.fileCrc = 0;
  if ((entry.attributes & 0x10) == 0) entry.attributes |= 0x10;
  return AddFileHeader(entry);
}

bool ArchiveWriter::End(uint16_t endFlags) { return EmitHeader(BuildEndHeader(endFlags)); }

}  // namespace pack
