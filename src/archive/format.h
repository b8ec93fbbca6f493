// The block format of a Zov archive: the marker, the common block header, the
// main, file, service and end-of-archive records with their flags, and the
// decoding of header bytes into those records (names in their three
// encodings, extended times, sizes, header checksums).
//
// Everything here is pure: it works on header bytes already in memory. Reading
// them from a file (and decrypting them) is ArchiveReader's job
// (archive/archive_reader.h), which feeds its buffer through the same
// HeaderCursor and the same Parse* functions.
//
// Every multi-byte number of the format is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/containers.h"
#include "util/timestamp.h"
#include "util/types.h"

namespace archive {

using util::WChar;

// ---- marker ------------------------------------------------------------------

// The marker block opens every archive: "Zov!" followed by 0x1A 0x07 0x00.
//
// The module searches its own file for these 7 bytes to find the archive
// appended to it, starting at offset 0. If the module's code or data held the
// 7 bytes as one contiguous run (a constant array, a merged immediate), the
// search would find the module's own copy before the appended archive. So no
// constant holds them: MakeMarker builds them at run time from stored values
// that differ from the marker, and IsMarker compares against such a run-time
// copy. Every user (the reader, the writer, the tests) goes through these two.
constexpr uint32_t kMarkerSize = 7;
void MakeMarker(uint8_t out[kMarkerSize]);
// True when the kMarkerSize bytes at p are the marker.
bool IsMarker(const uint8_t* p);

// ---- block types and flags -----------------------------------------------------

enum BlockType : uint8_t {
  BlockMain = 0x73,
  BlockFile = 0x74,
  BlockOldComment = 0x75,       // 13 header bytes are read; its comment is not used
  BlockOldAuthenticity = 0x76,  // skipped; ends the file section of a volume
  BlockSignature = 0x79,        // treated as BlockOldAuthenticity
  BlockService = 0x7A,
  BlockEnd = 0x7B,
};

// Common to every block type other than main, file, service and end: a 32-bit
// data size follows the 7 common bytes, and that many bytes follow the header.
constexpr uint16_t BlockHasDataSize = 0x8000;

enum MainFlags : uint16_t {
  MainVolume = 0x0001,
  MainOldComment = 0x0002,  // old comment embedded: only 13 header bytes are read
  MainLocked = 0x0004,
  MainSolid = 0x0008,
  MainNewNaming = 0x0010,
  MainRecovery = 0x0040,
  MainEncryptedHeaders = 0x0080,
  MainFirstVolume = 0x0100,
  MainEncryptVersion = 0x0200,  // encryptVersion present (14-byte main header)
};

enum FileFlags : uint16_t {
  FileContinuedBefore = 0x0001,
  FileContinuesAfter = 0x0002,
  FileEncrypted = 0x0004,
  FileOldComment = 0x0008,  // the checksum covers only the parsed fields
  FileSolid = 0x0010,
  FileDictionaryMask = 0x00E0,  // all three set: a folder
  FileLarge = 0x0100,           // high halves of both sizes present
  FileUnicodeName = 0x0200,
  FileSalt = 0x0400,
  FileVersion = 0x0800,
  FileExtTime = 0x1000,
};

enum EndFlags : uint16_t {
  EndNextVolume = 0x0001,
  EndDataCrc = 0x0002,
  EndReserved = 0x0004,
  EndVolumeNumber = 0x0008,
};

enum HostOs : uint8_t {
  HostMsDos = 0,
  HostOs2 = 1,
  HostWin32 = 2,
  HostUnix = 3,
  HostMacOs = 4,
  HostBeOs = 5,
};

constexpr uint8_t MethodStore = 0x30;  // '0'; '1'..'5' are compressed

// Sizes of the fixed parts.
constexpr uint32_t kBlockHeaderSize = 7;
constexpr uint32_t kMainHeaderSize = 13;     // 14 with encryptVersion
constexpr uint32_t kOldHeaderReadSize = 13;  // what is read of old comment blocks
constexpr uint32_t kFileHeaderFixedSize = 32;  // up to the name; 40 with FileLarge
constexpr uint32_t kSaltSize = 8;
// At most this many bytes of a name field are taken (a 4096-byte buffer).
constexpr uint32_t kNameFieldLimit = 4095;
// unpSizeHigh of an entry whose unpacked size is unknown.
constexpr uint32_t kUnknownSizeHigh = 0x7FFFFFFF;

// ---- records -----------------------------------------------------------------

struct BlockHeader {
  uint16_t headCrc = 0;
  uint8_t headType = 0;
  uint16_t flags = 0;
  uint16_t headSize = 0;
};

struct MainHeader : BlockHeader {
  // An empty main record: type 0x73, 13 bytes.
  MainHeader() {
    headType = BlockMain;
    headSize = kMainHeaderSize;
  }
  uint16_t mainReserved1 = 0;
  uint32_t mainReserved2 = 0;
  uint8_t encryptVersion = 0;
};

// A file header (type 0x74) or a service header (0x7A); both share one layout.
struct FileHeader : BlockHeader {
  uint32_t packSize = 0;  // low 32 bits
  uint32_t unpSize = 0;   // low 32 bits
  uint8_t hostOs = 0;
  uint32_t fileCrc = 0;
  uint32_t fileTime = 0;  // DOS date-time
  uint8_t unpVer = 0;
  uint8_t method = 0;
  uint16_t nameSize = 0;
  uint32_t attributes = 0;
  uint32_t packSizeHigh = 0;
  uint32_t unpSizeHigh = 0;

  // The narrow name in the OEM code page (at most 1023 bytes), and the wide
  // name (empty when the entry has no Unicode name; always for services).
  char name[util::FileNameLimit] = {};
  WChar wideName[util::FileNameLimit] = {};
  // Service headers: the bytes after the name (see ParseFileHeader).
  util::GrowArray<uint8_t> serviceData;
  uint8_t salt[kSaltSize] = {};
  // Year 0 means absent; the modification time always comes from fileTime.
  util::TimeStamp modificationTime, creationTime, accessTime, archiveTime;

  uint64_t fullPackSize = 0;  // packSizeHigh:packSize
  uint64_t fullUnpSize = 0;   // unpSizeHigh:unpSize

  bool IsDirectory() const { return (flags & FileDictionaryMask) == FileDictionaryMask; }
  bool HasUnknownSize() const { return (flags & FileLarge) == 0 && unpSizeHigh == kUnknownSizeHigh; }
};

struct EndHeader : BlockHeader {
  uint32_t archiveDataCrc = 0;  // with EndDataCrc
  uint16_t volumeNumber = 0;    // with EndVolumeNumber
};

// The last header of each kind, as the reader keeps them.
struct HeaderRecords {
  MainHeader main;
  FileHeader file;
  FileHeader service;
  EndHeader end;
};

// ---- reading fields from header bytes -----------------------------------------

// Takes fields from the first `available` bytes of a header buffer. A field
// that does not lie wholly inside them reads as 0 (GetBytes: as zeros) and the
// position does not move, so a header cut short by the end of the file reads
// its missing fields as 0, and no declared size can make a read leave the
// buffer.
class HeaderCursor {
 public:
  HeaderCursor() = default;
  HeaderCursor(const uint8_t* data, uint32_t available) : data_(data), available_(available) {}

  // Points the cursor at a (re)filled buffer; the read position stays.
  void Bind(const uint8_t* data, uint32_t available) {
    data_ = data;
    available_ = available;
  }

  uint8_t Get1();
  uint16_t Get2();
  uint32_t Get4();
  void GetBytes(void* dst, uint32_t n);

  uint32_t ReadPos() const { return readPos_; }
  uint32_t Available() const { return available_; }
  const uint8_t* Data() const { return data_; }

  // The header checksum: the low 16 bits of the complemented CRC-32 of the
  // bytes from offset 2 up to the read position (partial) or up to `available`
  // (whole); 0 when at most 2 bytes are available.
  uint16_t Checksum(bool partial) const;

 private:
  bool Has(uint32_t n) const { return readPos_ <= available_ && n <= available_ - readPos_; }

  const uint8_t* data_ = nullptr;
  uint32_t available_ = 0;
  uint32_t readPos_ = 0;
};

// The 7 common bytes.
void ParseBlockHeader(HeaderCursor& in, BlockHeader& out);

// Header bytes to read after the common 7: 6 for an old comment block and for
// a main header with MainOldComment (13 bytes are read of those), headSize - 7
// otherwise. Only for headSize >= 7.
uint32_t RemainingHeaderSize(const BlockHeader& common);

// Main header fields after the common 7.
void ParseMainHeader(HeaderCursor& in, const BlockHeader& common, MainHeader& out);

// File or service header fields after the common 7: sizes with the FileLarge
// and unknown-size rules, the name in its encoding, the service data (service
// headers), the salt and the extended times. Returns the header checksum that
// the header's headCrc is checked against: over the parsed bytes only when
// FileOldComment is set, over every byte read otherwise.
uint16_t ParseFileHeader(HeaderCursor& in, const BlockHeader& common, bool service, FileHeader& out);

// End-of-archive fields after the common 7.
void ParseEndHeader(HeaderCursor& in, const BlockHeader& common, EndHeader& out);

// Other block types: the data size that follows the header (with
// BlockHasDataSize), 0 otherwise.
uint32_t ParseDataSize(HeaderCursor& in, const BlockHeader& common);

// ---- whole blocks --------------------------------------------------------------

// What parsing a block's fields after the common 7 gives besides the record.
struct BlockBody {
  uint64_t extent = 0;  // headSize plus the packed or data size that follows (wraps)
  bool fileLike = false;  // a file or service header
  uint16_t checkedCrc = 0;  // file and service headers: what headCrc must equal
};

// Parses the fields after the common 7 into the record of the block's type
// (main, file, service or end; other types only give their data size).
BlockBody ParseBlockBody(HeaderCursor& in, const BlockHeader& common, MainHeader& main, FileHeader& file,
                         FileHeader& service, EndHeader& end);

enum class DecodeStatus {
  Ok,
  NoData,       // not a single byte of the block
  BadHeadSize,  // headSize below 7
};

struct BlockInfo {
  BlockHeader common;
  uint32_t headerBytes = 0;      // header bytes that count as read
  uint64_t blockSize = 0;        // from the block start to the next block (wraps)
  uint16_t computedHeadCrc = 0;  // over every header byte read
  // File and service headers: whether headCrc matched the checksum that
  // ParseFileHeader returned. Other types: whether it matched computedHeadCrc.
  bool headCrcOk = false;
};

// Decodes the block at the start of `bytes` (`length` of them available, which
// may end anywhere inside the block) into the record of its type, as the
// reader does for a plain (unencrypted) block. The main, file, service or end
// record of `records` receives the fields; others stay as they were.
[[nodiscard]] DecodeStatus DecodeBlock(const uint8_t* bytes, size_t length, HeaderRecords& records,
                                       BlockInfo& info);

// ---- pieces of the name and time decoding ------------------------------------------

// The packed Unicode name form: `encoded` (`length` bytes, which read as 0 past
// their end) expanded with the narrow name `reference` (`referenceSize` bytes,
// which read as 0 past their end) into `out` (`capacity` units, terminated).
void DecodePackedName(const uint8_t* reference, size_t referenceSize, const uint8_t* encoded,
                      size_t length, WChar* out, size_t capacity);

// The extended time field (the 16-bit flags and what they announce) into the
// four stamps; modification must already hold the time from fileTime.
void ParseExtendedTime(HeaderCursor& in, util::TimeStamp& modification, util::TimeStamp& creation,
                       util::TimeStamp& access, util::TimeStamp& archive);

}  // namespace archive
