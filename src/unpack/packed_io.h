// The decoder's two ends: where packed bytes come from and where decoded
// bytes go. The extractor's packed data stream implements both (reading the
// archive, switching volumes, decrypting; writing the output file, counting
// and checksumming); tests use memory buffers.
#pragma once

#include <cstdint>

namespace unpack {

class PackedSource {
 public:
  // Places up to `count` packed bytes at `buffer` (count >= 0; the decoder
  // asks for whole 16-byte blocks so encrypted data decrypts in place).
  // Returns the number of bytes placed, 0 when the entry's packed data is used
  // up, -1 on failure (a read error or a failed volume switch). Never more
  // than `count`, and fewer only where the packed data ends: the decoder
  // refills only when fewer than 30 bytes are left unread and then decodes
  // on the assumption that a short read means the end of the data.
  [[nodiscard]] virtual int32_t ReadPacked(uint8_t* buffer, int32_t count) = 0;

 protected:
  ~PackedSource() = default;
};

class UnpackedSink {
 public:
  // Takes all `count` decoded bytes (count > 0); failures are the sink's own
  // business (the file layer asks Retry/Cancel or ends the process).
  virtual void WriteUnpacked(const uint8_t* data, uint32_t count) = 0;

 protected:
  ~UnpackedSink() = default;
};

}  // namespace unpack
