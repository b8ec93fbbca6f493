// The writing side of the block format, for the zov tool and the tests: the
// marker, the main header, file and folder headers (stored data, names in
// every encoding, extended times with fractions, attributes, 64-bit sizes), the
// stored comment block, the end-of-archive block, each with its checksum.
//
// Not part of the module: the tool and the unit tests link it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/format.h"
#include "codec/aes_encrypt.h"
#include "util/timestamp.h"

namespace pack {

// Where the writer's bytes go.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  [[nodiscard]] virtual bool Write(const void* data, size_t size) = 0;
};

// Defined here (no out-of-line virtual function) so that a user compiled with
// RTTI, such as a sanitized test, can emit the class's type information while
// this library is compiled without it.
class MemorySink final : public ByteSink {
 public:
  [[nodiscard]] bool Write(const void* data, size_t size) override {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return true;
  }
  std::vector<uint8_t> bytes;
};

// How an entry's name is stored.
enum class NameForm {
  Narrow,  // the narrow (OEM) name only
  Utf8,    // the whole field is UTF-8, no NUL inside
  Packed,  // the narrow name, a NUL, the packed Unicode form
};

// One of the four times of an entry.
struct TimeField {
  bool present = false;
  uint32_t dosTime = 0;    // DOS date-time (even seconds)
  bool oddSecond = false;  // the real second is one more than dosTime says
  uint32_t fraction = 0;   // 100 ns units beyond the second, below 10,000,000
};

// A local time stamp as a TimeField (present when a DOS time can hold it).
TimeField TimeFieldFromStamp(const util::TimeStamp& stamp);

struct Entry {
  std::string name;          // narrow name in the OEM code page; made from wideName when empty
  std::u16string wideName;   // the Unicode name; empty for none
  NameForm nameForm = NameForm::Narrow;
  bool folder = false;       // sets the three dictionary bits
  uint8_t hostOs = archive::HostWin32;
  uint32_t attributes = 0x20;
  uint8_t unpVer = 29;
  uint8_t method = archive::MethodStore;
  // modification.dosTime is the header's fileTime. With extendedTimes the
  // extended time field carries every present time with its odd second and
  // fraction.
  bool extendedTimes = false;
  TimeField modification, creation, access, archive;
  uint64_t packSize = 0;
  uint64_t unpSize = 0;
  uint32_t fileCrc = 0;
  bool unknownSize = false;  // unpSize written as 0xFFFFFFFF without FileLarge
  bool forceLarge = false;   // FileLarge even for sizes below 4 GiB
  uint16_t extraFlags = 0;   // further flags written as given (FileSolid, ...)
  bool hasSalt = false;
  uint8_t salt[archive::kSaltSize] = {};
};

// ---- header builders (checksums filled in) -----------------------------------------

// The marker bytes.
std::vector<uint8_t> BuildMarker();
std::vector<uint8_t> BuildMainHeader(uint16_t flags, uint8_t encryptVersion = 0);
// A file header, or a service header (named by entry.name) with its service
// data. False when the header would exceed 65,535 bytes or the name cannot be
// stored in the requested form.
[[nodiscard]] bool BuildFileHeader(const Entry& entry, bool service, const std::vector<uint8_t>& serviceData,
                                   std::vector<uint8_t>& out);
std::vector<uint8_t> BuildEndHeader(uint16_t flags, uint32_t dataCrc = 0, uint16_t volumeNumber = 0);

// Writes headSize (the vector's size) and headCrc over bytes 2 .. checkedEnd
// (the whole header by default) of a header whose common 7 bytes are there.
void SealHeader(std::vector<uint8_t>& header, size_t checkedEnd = SIZE_MAX);

// The packed Unicode form of `wide` against the narrow name `narrow`.
std::vector<uint8_t> EncodePackedName(const std::string& narrow, const std::u16string& wide);
// UTF-16 to UTF-8 (unpaired surrogates are written as three-byte forms).
std::string EncodeUtf8(const std::u16string& wide);
// CRC-32 of a whole message (initial 0xFFFFFFFF, complemented).
uint32_t DataCrc(const void* data, size_t size);

// ---- the writer ----------------------------------------------------------------------

// Encryption of an archive being written: the data of its files, and
// optionally every header after the main header.
struct WriterEncryption {
  std::string password;  // narrow (ANSI code page), 1..127 bytes
  bool headers = false;  // encrypt the headers too
  // The main header's encryptVersion with encrypted headers: 36 keys them
  // with the plain SHA-1, 29 with the one that rewrites long raw inputs.
  uint8_t headerVersion = 36;
};

// The block-level operations are virtual: the volume writer
// (pack/volume_writer.h) places the same blocks into a series of files.
class ArchiveWriter {
 public:
  explicit ArchiveWriter(ByteSink& sink) : sink_(sink) {}
  virtual ~ArchiveWriter();

  // Turns encryption on for everything written after it; call before Begin.
  // Salts come from the system's random source: one for all headers of the
  // archive (each header begins with its own CRC, so no two first blocks
  // agree), and a new one for the data of each file. False when no random
  // bytes could be had. The volume writer does not encrypt.
  [[nodiscard]] bool SetEncryption(const WriterEncryption& encryption);

  // The marker and the main header.
  [[nodiscard]] virtual bool Begin(uint16_t mainFlags = 0);
  // The archive comment as a "CMT" service block; `unicode` marks UTF-16LE
  // text (attribute bit 0x1). `level` 1..5 packs it with the LZ compressor
  // (non-solid, as the reader expects of service data) when that is
  // shorter; 0 stores it.
  [[nodiscard]] bool AddComment(const void* text, size_t size, bool unicode, int level = 0);
  // A stored file from memory; sizes and CRC are filled in.
  [[nodiscard]] bool AddStoredFile(Entry entry, const void* data, size_t size);
  // A folder entry (no data).
  [[nodiscard]] bool AddFolder(Entry entry);
  // A header as described; the caller then writes its packSize data bytes
  // with WriteData. With data encryption a file (not a folder) is marked
  // encrypted with a salt of its own and its packed size rounded up to
  // whole cipher blocks; WriteData encrypts its packSize bytes and pads the
  // last block.
  [[nodiscard]] virtual bool AddFileHeader(const Entry& entry);
  [[nodiscard]] virtual bool AddServiceHeader(const Entry& entry, const std::vector<uint8_t>& serviceData);
  [[nodiscard]] virtual bool WriteData(const void* data, size_t size);
  // A block (header and data) copied as it stands from another archive;
  // never encrypted, so not for a writer with encrypted headers.
  [[nodiscard]] bool AddCopiedBlock(const void* data, size_t size) { return Emit(data, size); }
  // The end-of-archive block.
  [[nodiscard]] virtual bool End(uint16_t endFlags = 0);

  uint64_t Written() const { return written_; }

 protected:
  ByteSink& sink_;
  uint64_t written_ = 0;

 private:
  // Writes bytes as they are.
  [[nodiscard]] bool Emit(const void* data, size_t size);
  // Writes a header: as it is, or with encrypted headers salt, then the
  // header padded to whole cipher blocks and encrypted.
  [[nodiscard]] bool EmitHeader(std::vector<uint8_t> header);

  bool encryptHeaders_ = false;
  bool encryptData_ = false;
  uint8_t headerVersion_ = 0;
  std::string password_;
  uint8_t headerSalt_[archive::kSaltSize] = {};
  uint8_t dataSalt_[archive::kSaltSize] = {};
  codec::AesEncryptor dataCipher_;
  uint64_t plainLeft_ = 0;  // bytes of the current encrypted entry still to come
  uint8_t pending_[16] = {};
  size_t pendingCount_ = 0;
};

}  // namespace pack
