// ArchiveReader: finds the archive inside a file (after a self-extracting
// module or at its start), then reads its blocks one at a time into the header
// records of archive/format.h, decrypting them when the headers are encrypted,
// checking their checksums and keeping the position of the next block.
//
// Failures that the user must see go through app::ReportMessage with the
// string-table texts and app::SetErrorCode; see ReadHeader for each one.
#pragma once

#include <cstdint>

#include "app/file_handle.h"
#include "archive/format.h"
#include "codec/aes.h"
#include "util/containers.h"

namespace archive {

constexpr uint32_t kPasswordSize = 128;  // password buffers, terminator included

// The marker is looked for within this many bytes after the first 7 (a
// 524,288-byte buffer less 16).
constexpr uint32_t kMarkerSearchSize = 524288 - 16;

// The first block after the marker and a 13-byte main header; blocks from
// here on are encrypted in an archive with MainEncryptedHeaders.
constexpr uint32_t kFirstEncryptedBlock = kMarkerSize + kMainHeaderSize;

// What the reader needs of the extraction options.
struct ReaderOptions {
  char password[kPasswordSize] = {};  // empty: none given
  // The password prompt for encrypted headers: fills `password` (`size`
  // bytes) and returns true, or false when cancelled. Null: the process-wide
  // prompt, app::AskPassword (kind Archive).
  bool (*askPassword)(const char* archiveName, char* password, uint32_t size) = nullptr;
};

// The header bytes of one ReadHeader call, as read (and decrypted).
class HeaderBuffer {
 public:
  HeaderBuffer(app::FileHandle& file, codec::AesDecryptor* decryptor) : file_(file), decryptor_(decryptor) {}

  // Reads n more header bytes. Plain: `available` grows by what the file
  // gave. Encrypted: whole 16-byte blocks are read and decrypted as needed,
  // and `available` grows by n unless the read gave nothing.
  void Fill(uint32_t n);

  // The fields so far; the cursor's position survives later fills.
  HeaderCursor& Cursor() { return cursor_; }
  uint32_t Available() const { return available_; }
  // Bytes taken from the file (encrypted: whole blocks).
  uint32_t Held() const { return held_; }

 private:
  app::FileHandle& file_;
  codec::AesDecryptor* decryptor_;
  util::GrowArray<uint8_t> bytes_;
  uint32_t available_ = 0;
  uint32_t held_ = 0;
  HeaderCursor cursor_;
};

class ArchiveReader : public app::FileHandle {
 public:
  // With no options the reader uses a default set of its own (no password).
  explicit ArchiveReader(ReaderOptions* options = nullptr);

  // OpenOrReport, then IsArchive(false); an unrecognised file gives
  // "The archive is either in unknown format or damaged" (120) and is closed.
  [[nodiscard]] bool OpenArchive(const char* name, const util::WChar* wideName = nullptr);
  // On a freshly opened file: finds the marker, reads the main header, and
  // scans the service blocks after it for a comment. Leaves the file after the
  // main header.
  [[nodiscard]] bool IsArchive(bool acceptBrokenMain);
  // IsArchive, or message 120 and FatalExit(2).
  void CheckArchive(bool acceptBrokenMain);

  // Reads the block at the file position into its record. Returns the header
  // bytes read, 0 when there is no further block or it is unusable.
  int32_t ReadHeader();
  void SeekToNext();
  // The next block of `type` (ReadHeader's result), 0 at the end, or at an
  // end-of-archive block unless that is the type searched.
  int32_t SearchBlock(uint8_t type);
  // The next service header named `name` exactly; 0 at an end-of-archive
  // block or at the end.
  int32_t SearchServiceBlock(const char* name);

  ReaderOptions& options;
  codec::AesDecryptor headerKey;  // keyed for each encrypted header
  uint8_t headerSalt[kSaltSize] = {};

  uint32_t sfxSize = 0;        // offset of the marker
  int64_t curBlockPos = 0;     // the block read last
  int64_t nextBlockPos = 0;    // the block after it
  int32_t currentType = 0;     // headType of the block read last
  MainHeader main;
  FileHeader file;
  FileHeader service;
  EndHeader end;
  uint16_t computedHeadCrc = 0;
  bool isVolume = false;
  bool isSolid = false;
  bool hasComment = false;
  bool encryptedHeaders = false;
  bool brokenHeader = false;  // a header of this archive failed a check

 private:
  // Message 104 with "???", brokenHeader, status 3: an unusable block.
  int32_t CorruptBlock();

  ReaderOptions ownOptions_;
};

}  // namespace archive
