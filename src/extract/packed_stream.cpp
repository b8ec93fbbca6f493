/*
 * Implements both sides of PackedStream. ReadPacked pulls packed bytes from the archive reader,
 * capped by packRemaining, and moves to the next volume when a split part runs out. It then
 * decrypts what it gathered. WriteUnpacked sends decoded bytes to memory, to the file or nowhere,
 * while counting them and updating their CRC. StoreCopy joins the two for stored entries.
 */
#include "extract/packed_stream.h"

#include "app/error_reporter.h"
#include "app/frontend.h"
#include "app/messages.h"
#include "codec/crc32.h"
#include "util/memory.h"

namespace extract {

namespace {
// The cipher's block size; ReadPacked rounds the decrypted length up to it.
constexpr uint32_t kCipherBlock = 16;
}  // namespace

void PackedStream::Reset() {
  source = nullptr;
  destination = nullptr;
  packRemaining = 0;
  nextVolumeOnEnd = false;
  aborted = false;
  crcHeader = nullptr;
  decryptMethod = 0;
  memory_ = nullptr;
  memoryLimit_ = 0;
  testMode = false;
  skipMode = false;
  showProgress = true;
  archiveLength = 0;
  packedRead = 0;
  unpackedWritten = 0;
  unpackedCrc = 0xFFFFFFFF;
  packedCrc = 0xFFFFFFFF;
}

void PackedStream::SetEnds(archive::ArchiveReader* src, app::FileHandle* dst) {
  if (src != nullptr) source = src;
  if (dst != nullptr) destination = dst;
}

void PackedStream::SetMemoryOutput(util::GrowArray<uint8_t>* buffer, uint32_t limit) {
  memory_ = buffer;
  memoryLimit_ = limit;
}

void PackedStream::SetDecryption(uint32_t version, const char* password, bool keepInput, const uint8_t* salt) {
  decryptMethod = password != nullptr && password[0] != 0 ? static_cast<int32_t>(version) : 0;
  if (decryptMethod != 0) decryptor_.SetKey(password, salt, keepInput, version < 29);
}

int32_t PackedStream::ReadPacked(uint8_t* buffer, int32_t count) {
  int32_t total = 0;
  uint8_t* pos = buffer;
  while (count > 0) {
    // With packRemaining at 0 nothing is read and r stays 0, so the loop either opens the next
    // volume or ends with what it has.
    const int64_t want = count < packRemaining ? count : packRemaining;
    if (source == nullptr || !source->IsOpen()) return -1;
    int32_t r = want > 0 ? source->Read(pos, static_cast<uint32_t>(want)) : 0;
    if (r < 0) r = 0;  // only without error reports; the data ends here
    const archive::FileHeader& h = crcHeader != nullptr ? *crcHeader : source->file;
    // The packed CRC covers the bytes as read, before the decryption below.
    if ((h.flags & archive::FileContinuesAfter) != 0) packedCrc = codec::Crc32(packedCrc, pos, static_cast<size_t>(r));
    packedRead += r;
    total += r;
    pos += r;
    count -= r;
    packRemaining -= r;
    // After a successful switch NextVolume has reloaded packRemaining, and the loop fills the rest
    // of `count` from the new volume.
    if (packRemaining == 0 && nextVolumeOnEnd) {
      if (!NextVolume(*source, this)) {
        aborted = true;
        return -1;
      }
      continue;
    }
    break;
  }
  if (source != nullptr && showProgress) {
    app::CurrentFrontEnd().ShowProgress(archiveLength, source->curBlockPos + packedRead,
                                        static_cast<int64_t>(source->file.fullUnpSize), unpackedWritten);
  }
  if (decryptMethod != 0 && total > 0) {
    // Whole blocks: the caller's buffer has room for the rounding (the
    // decoder asks for multiples of 16, encrypted sizes are multiples of 16).
    const uint32_t size = (static_cast<uint32_t>(total) + kCipherBlock - 1) & ~(kCipherBlock - 1);
    (void)decryptor_.DecryptBlocks(buffer, size);
  }
  app::UserBreakCheck();
  return total;
}

void PackedStream::WriteUnpacked(const uint8_t* data, uint32_t count) {
  if (memory_ != nullptr) {
    const size_t held = memory_->Count();
    // Example: limit 100, held 90, count 20 drops the block. unpackedWritten still grows by 20, so
    // the caller's size comparison fails.
    if (count <= memoryLimit_ - held) {
      memory_->Append(data, count);
    }
  } else if (!testMode && destination != nullptr) {
    destination->Write(data, count);
  }
  unpackedWritten += count;
  if (!skipMode) unpackedCrc = codec::Crc32(unpackedCrc, data, count);
  app::UserBreakCheck();
}

void PackedStream::StoreCopy(int64_t size) {
  util::GrowArray<uint8_t> buffer(kStoreCopyBuffer);
  int64_t left = size;
  for (;;) {
    const int32_t r = ReadPacked(buffer.Data(), static_cast<int32_t>(kStoreCopyBuffer));
    if (r <= 0) break;
    // Once `left` reaches 0, reads go on and drain the packed data without writing, so the copy
    // ends at the next block.
    const int64_t w = r < left ? r : left;
    if (w > 0) WriteUnpacked(buffer.Data(), static_cast<uint32_t>(w));
    left -= w;
  }
}

}  // namespace extract
