// BitReader: the input buffer of a decoder and the read position in it. Bits
// are taken most significant first: the first bit of the stream is bit 7 of
// buffer[0].
//
// Contract (everything that reads bits relies on it, nothing else checks):
// - The reader checks no bounds. Its users compare BytePos() with the count of
//   valid bytes (the LZ decoder's inputEnd/inputLimit) before each symbol or
//   record, or once before a run of symbols whose worst case they have
//   bounded, and refill or stop there.
// - The buffer holds kBufferSize bytes of input followed by kSpareBytes bytes
//   that are zero at allocation. A read looks at up to 8 bytes from BytePos()
//   (the LZ main loop's up to 16),
//   and no user lets BytePos() run more than kMaxOverrun bytes past
//   kBufferSize (one LZ step or one table-block item past the last check), so
//   every load stays inside the allocation. Past the valid bytes a read sees
//   whatever the buffer holds there (old input, or the zero spare bytes); the
//   users' end checks decide when that ends a file.
// - Window() is the 64-bit bit buffer: one unaligned load at the read position
//   gives the next kWindowBits bits or more, most significant first. Table
//   blocks and other rare readers use Peek16/Skip, one load per field. The
//   LZ main loop keeps its own copy in a register and tops it up without a
//   branch from 8 bytes loaded ahead (see BitBuffer in the LZ decoder); its
//   loads reach up to 16 bytes past the read position, within the spare
//   bytes.
#pragma once

#include <cstdint>
#include <cstring>

// The module is built for size (-Os), which leaves the small functions of
// the decoding loops as calls (measured: 30% slower on i686); these few are
// always inlined.
#define ZOV_ALWAYS_INLINE inline __attribute__((always_inline))

namespace unpack {

class BitReader {
 public:
  static constexpr int32_t kBufferSize = 32768;
  static constexpr int32_t kMaxOverrun = 32;
  static constexpr int32_t kSpareBytes = 64;
  static_assert(kMaxOverrun + 8 <= kSpareBytes, "a window load past the overrun stays in the spare bytes");

  // Bits a window is guaranteed to hold: 64 less the up to 7 bits of the first
  // byte already consumed.
  static constexpr uint32_t kWindowBits = 64 - 7;

  // Allocates and clears the buffer; an allocation failure is the process-wide
  // memory error.
  BitReader();
  ~BitReader();
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  uint8_t* Buffer() { return buffer_; }
  const uint8_t* Buffer() const { return buffer_; }

  void ResetReader() { position_ = 0; }

  // The position is one bit count: bytePos = position >> 3, bitPos = position & 7.
  int32_t BytePos() const { return static_cast<int32_t>(position_ >> 3); }
  int32_t BitPos() const { return static_cast<int32_t>(position_ & 7); }
  // Moves to byte `bytePos`, keeping bitPos (the buffer compaction of a refill).
  void SetBytePos(int32_t bytePos) { position_ = (static_cast<uint32_t>(bytePos) << 3) | (position_ & 7); }
  uint32_t Position() const { return position_; }
  void SetPosition(uint32_t position) { position_ = position; }

  // The next kWindowBits (or more) bits, left-aligned; lower bits are the
  // following stream bits, never garbage from outside the buffer.
  uint64_t Window() const { return WindowAt(buffer_, position_); }
  ZOV_ALWAYS_INLINE static uint64_t WindowAt(const uint8_t* buffer, uint32_t position) {
    uint64_t w;
    std::memcpy(&w, buffer + (position >> 3), sizeof(w));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w << (position & 7);
  }

  // The next 16 bits without consuming them.
  uint32_t Peek16() const { return static_cast<uint32_t>(Window() >> 48); }
  // n is 0..16 in every use.
  void Skip(uint32_t n) { position_ += n; }
  // An n-bit field, n = 0..16.
  uint32_t ReadBits(uint32_t n) {
    const uint32_t v = n == 0 ? 0 : static_cast<uint32_t>(Window() >> (64 - n));
    Skip(n);
    return v;
  }
  void AlignToByte() { position_ = (position_ + 7) & ~7u; }

 private:
  uint8_t* buffer_;
  uint32_t position_ = 0;
};

}  // namespace unpack
