// PackedStream: the channel between the archive and the decoders. Its input
// side hands out the packed bytes of the current entry (never more than the
// entry's packed size), goes on in the next volume when a split entry's part
// is used up, decrypts what it hands out, and keeps a CRC of the packed bytes
// of split entries. Its output side takes the decoded bytes, writes them to
// the output file (or into a growing memory buffer, or nowhere), counts them
// and keeps their CRC, so that the caller can judge the entry. Both sides run
// the user-break check.
//
// It is the LZ decoder's source and sink (unpack/packed_io.h); the store copy
// here is its other user.
#pragma once

#include <cstdint>

#include "app/file_handle.h"
#include "archive/archive_reader.h"
#include "codec/aes.h"
#include "unpack/packed_io.h"
#include "util/containers.h"

namespace extract {

// Bytes the store copy moves per read.
constexpr uint32_t kStoreCopyBuffer = 65536;

class PackedStream : public unpack::PackedSource, public unpack::UnpackedSink {
 public:
  PackedStream() { Reset(); }
  PackedStream(const PackedStream&) = delete;
  PackedStream& operator=(const PackedStream&) = delete;

  // Every field to its start value (the decryptor keeps its last key but is
  // not used until SetDecryption turns it on).
  void Reset();
  // Sets the ends that are given; a null argument leaves that end as it is.
  void SetEnds(archive::ArchiveReader* source, app::FileHandle* destination);
  // Unpacked bytes go into `buffer`, which grows as they arrive up to `limit`
  // bytes; a block that would go past the limit is dropped whole (the CRC
  // still covers it: the caller compares unpackedWritten with what the
  // buffer holds). Growing on arrival
  // rather than sizing from the header: a header that lies about its size
  // cannot make the program allocate what no data fills.
  void SetMemoryOutput(util::GrowArray<uint8_t>* buffer, uint32_t limit);
  // decryptMethod = version when the password is not empty, else 0, and keys
  // the decryptor from the password and the entry's salt (8 bytes or null).
  // keepInput: the derivation of version 36 on; versions below 29 set no key.
  void SetDecryption(uint32_t version, const char* password, bool keepInput, const uint8_t* salt);

  // Up to `count` packed bytes of the entry; 0 when they are used up (or the
  // archive file ends early), -1 when the source is closed or a volume switch
  // failed. A read failure ends the process in the file layer.
  [[nodiscard]] int32_t ReadPacked(uint8_t* buffer, int32_t count) override;
  // Takes all `count` bytes: memory, file or nowhere; counts and checksums.
  void WriteUnpacked(const uint8_t* data, uint32_t count) override;
  // Copies a stored entry: reads until the packed data is used up and writes
  // at most `size` bytes of it.
  void StoreCopy(int64_t size);

  archive::ArchiveReader* source = nullptr;
  app::FileHandle* destination = nullptr;
  int64_t packRemaining = 0;     // packed bytes left in the current volume
  bool nextVolumeOnEnd = false;  // the entry goes on in the next volume
  bool aborted = false;          // a volume switch failed
  // Header whose FileContinuesAfter turns the packed CRC on; null: the
  // source's file header.
  const archive::FileHeader* crcHeader = nullptr;
  int32_t decryptMethod = 0;
  bool testMode = false;      // unpacked bytes are not written
  bool skipMode = false;      // unpacked bytes are not checksummed
  bool showProgress = true;
  int64_t archiveLength = 0;  // length of the current volume, for progress
  int64_t packedRead = 0;
  int64_t unpackedWritten = 0;
  uint32_t unpackedCrc = 0xFFFFFFFF;  // not complemented
  uint32_t packedCrc = 0xFFFFFFFF;

 private:
  codec::AesDecryptor decryptor_;
  util::GrowArray<uint8_t>* memory_ = nullptr;  // memory output, or null
  uint32_t memoryLimit_ = 0;
};

// Switches `archive` to its next volume (extract/volume.cpp): closes the
// current one, opens the next by name (the old naming once as a fallback, then
// the user's answer to the next-volume question), checks that it is an archive
// (fatal status 2 when not) and positions it at the continuation of a split
// entry or at its first block. With a stream, checks the packed CRC of the
// part just read (message 114) and reloads the per-volume fields. False when
// the volume is missing and the user cancelled, or the file found does not go
// on with the split entry or carries another volume number than the next:
// "The required volume is absent" (119), and the previous volume is open again
// at its old position.
[[nodiscard]] bool NextVolume(archive::ArchiveReader& archive, PackedStream* stream);

}  // namespace extract
