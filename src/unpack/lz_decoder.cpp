#include "unpack/lz_decoder.h"

#include <cassert>
#include <cstring>

#include "app/error_reporter.h"
#include "util/memory.h"

namespace unpack {

namespace {

// The main loop keeps the bit buffer of BitReader::Window in a register with
// a count of its valid bits, and reloads it from the read position only when
// the next group of fields could need more bits than it holds. The groups and
// what they may need (a Huffman lookup peeks 16 bits, consumes at most 15):
//   main symbol                                  16
//   length bits, distance code, high distance bits   5 + 15 + 14 (the code peeks 16 after 5)
//   low-distance code                            16
//   repeat-length code and its length bits       15 + 5 (the code peeks 16)
//   short-distance bits                          6
// A reload gives at least BitReader::kWindowBits bits, enough for any group.
constexpr uint32_t kNeedMain = 16;
constexpr uint32_t kNeedLongMatch = kMaxLengthBits + kMaxCodeLength + kMaxDirectDistanceBits;
constexpr uint32_t kNeedLow = 16;
constexpr uint32_t kNeedRepeat = kMaxCodeLength + kMaxLengthBits + 1;
constexpr uint32_t kNeedShort = 6;
static_assert(kMaxLengthBits + 16 <= kNeedLongMatch, "the distance code's peek fits the long-match group");
static_assert(kNeedLongMatch <= BitReader::kWindowBits && kNeedRepeat <= BitReader::kWindowBits &&
                  kNeedMain <= BitReader::kWindowBits,
              "a reloaded window holds any group");
// How far one item can move the reader past the last bounds check: an LZ step
// takes at most 15 + 5 + 15 + 14 + 15 bits; a table block header 2 + 20 * 8
// bits after its check (plus up to 7 bits of alignment), a code length at
// most 15 + 7 bits. The reader's spare bytes cover that plus one load.
static_assert((2 * kMaxCodeLength + kMaxLengthBits + kMaxDirectDistanceBits + kMaxCodeLength + 7) / 8 <=
                  BitReader::kMaxOverrun,
              "an LZ step stays within the reader's spare bytes");
static_assert((7 + 2 + 20 * 8 + 7) / 8 <= BitReader::kMaxOverrun, "a table block header stays within the spare bytes");

// The main loop's register copy of the bit buffer: `bits` holds `avail`
// valid bits at its top, the first of them at stream bit position `pos`.
// 64 bits on i686 too: built with -Os and run under Wine it decoded within 3%
// of a 32-bit buffer that reloads before each field (117 and 119 MB/s on a
// 20 MB DLL and header sample), so one code path serves both targets.
struct BitBuffer {
  BitBuffer(const uint8_t* buffer, uint32_t position) : in(buffer), pos(position) { Reload(); }
  ZOV_ALWAYS_INLINE void Reload() {
    bits = BitReader::WindowAt(in, pos);
    avail = 64 - (pos & 7);
  }
  ZOV_ALWAYS_INLINE void Need(uint32_t n) {
    if (avail < n) Reload();
  }
  ZOV_ALWAYS_INLINE void Consume(uint32_t n) {
    bits <<= n;
    avail -= n;
    pos += n;
  }
  // The next n bits as a number, consumed (n = 0..32).
  ZOV_ALWAYS_INLINE uint32_t Take(uint32_t n) {
    const uint32_t v = n == 0 ? 0 : static_cast<uint32_t>(bits >> (64 - n));
    Consume(n);
    return v;
  }

  const uint8_t* in;
  uint32_t pos;
  uint64_t bits;
  uint32_t avail;
};

// Input the main loop wants unread before a symbol, and the table block's
// checks (before the header, before each code length).
constexpr int32_t kInputMargin = 30;
constexpr int32_t kTableHeaderMargin = 25;
constexpr int32_t kTableLengthMargin = 5;

ZOV_ALWAYS_INLINE void Copy8(uint8_t* out, const uint8_t* from) {
  uint64_t chunk;
  std::memcpy(&chunk, from, 8);
  std::memcpy(out, &chunk, 8);
}
ZOV_ALWAYS_INLINE void Copy4(uint8_t* out, const uint8_t* from) {
  uint32_t chunk;
  std::memcpy(&chunk, from, 4);
  std::memcpy(out, &chunk, 4);
}

// Copies `length` bytes from `distance` back to dp, byte by byte in
// increasing order as the format defines it (so a distance below the length
// repeats the last `distance` bytes, and distance 0 leaves the bytes as they
// are); returns the new decoding position.
//
// Fast path when neither run crosses the window end and the source lies at
// least 8 bytes behind the destination: every chunk then reads bytes that
// are already final, and a last chunk may overlap the one before it (it
// writes the same values again). Nothing is written past the copy: the bytes
// ahead may still be read by a later match reaching back almost a whole
// window, or not be written out yet. Other copies go byte by byte.
ZOV_ALWAYS_INLINE uint32_t CopyInWindow(uint8_t* window, uint32_t dp, uint32_t length, uint32_t distance) {
  uint32_t src = (dp - distance) & kWindowMask;
  if (dp + length <= kWindowSize && src + length <= kWindowSize) {
    uint8_t* out = window + dp;
    const uint8_t* from = window + src;
    const uint32_t behind = dp - src;  // wraps to a large value when the source is ahead
    if (src < dp && behind >= 8) {
      if (length >= 8) {
        uint32_t i = 0;
        do {
          Copy8(out + i, from + i);
          i += 8;
        } while (i + 8 <= length);
        if (i < length) Copy8(out + length - 8, from + length - 8);
      } else if (length >= 4) {
        Copy4(out, from);
        Copy4(out + length - 4, from + length - 4);
      } else {
        // 0 (symbol 258 before any match), 2 or 3 bytes; spelled out so that
        // the compiler does not turn it into a library call.
        if (length & 2) {
          out[0] = from[0];
          out[1] = from[1];
        }
        if (length & 1) out[length - 1] = from[length - 1];
      }
    } else if (behind == 1) {
      std::memset(out, from[0], length);
    } else if (behind != 0) {
      for (uint32_t i = 0; i < length; ++i) out[i] = from[i];
    }
    return (dp + length) & kWindowMask;
  }
  for (uint32_t i = 0; i < length; ++i) {
    window[dp] = window[src];
    dp = (dp + 1) & kWindowMask;
    src = (src + 1) & kWindowMask;
  }
  return dp;
}

}  // namespace

LzDecoder::LzDecoder(PackedSource& source, UnpackedSink& sink) : source_(source), sink_(sink) {
  InitState(false);
}

LzDecoder::~LzDecoder() { util::FreeBytes(windowBytes_); }

void LzDecoder::PrepareWindow() {
  if (windowBytes_ == nullptr) {
    windowBytes_ = static_cast<uint8_t*>(util::AllocateBytes(kWindowSize));
    if (windowBytes_ == nullptr) app::MemoryError();
    // Cleared: a match reaching before the first byte of a non-solid file
    // then reads zeros (or an earlier file's bytes), never heap garbage.
    util::FillBytes(windowBytes_, 0, kWindowSize);
  }
  InitState(false);
}

void LzDecoder::InitState(bool solid) {
  if (!solid) {
    haveTables_ = false;
    for (uint32_t& d : recentDistances_) d = 0;
    prevMatchLength_ = 0;
    prevMatchDistance_ = 0;
    std::memset(previousLengths_, 0, sizeof(previousLengths_));
    std::memset(&mainTable_, 0, sizeof(mainTable_));
    std::memset(&distanceTable_, 0, sizeof(distanceTable_));
    std::memset(&lowDistanceTable_, 0, sizeof(lowDistanceTable_));
    std::memset(&repeatLengthTable_, 0, sizeof(repeatLengthTable_));
    std::memset(&lengthCodeTable_, 0, sizeof(lengthCodeTable_));
    decodePos_ = 0;
    flushedPos_ = 0;
    escapeSymbol_ = 2;
    blockMode_ = ModeLz;
    filters_.DropAll();
  }
  input_.ResetReader();
  bytesWritten_ = 0;
  inputEnd_ = 0;
  inputLimit_ = 0;
}

bool LzDecoder::Refill() {
  const int32_t bytePos = input_.BytePos();
  const int32_t unread = inputEnd_ - bytePos;
  if (unread < 0) return false;
  uint8_t* buffer = input_.Buffer();
  if (bytePos > BitReader::kBufferSize / 2) {
    if (unread > 0) std::memmove(buffer, buffer + bytePos, static_cast<size_t>(unread));
    input_.SetBytePos(0);
    inputEnd_ = unread;
  }
  // Whole 16-byte blocks, so encrypted data is always decrypted in place.
  const int32_t request = (BitReader::kBufferSize - inputEnd_) & ~15;
  const int32_t got = source_.ReadPacked(buffer + inputEnd_, request);
  assert(got <= request);
  if (got > 0) inputEnd_ += got;
  inputLimit_ = inputEnd_ - kInputMargin;
  return got >= 0;
}

void LzDecoder::DecodeFile(uint32_t version, bool solid) {
  if (version != 29 && version != 36) return;
  assert(windowBytes_ != nullptr && "PrepareWindow first");
  if (windowBytes_ == nullptr) return;

  InitState(solid);
  if (!Refill()) return;
  if ((!solid || !haveTables_) && !ReadTableBlock()) return;

  for (;;) {
    if (input_.BytePos() > inputLimit_ && !Refill()) break;
    const uint32_t room = (flushedPos_ - decodePos_) & kWindowMask;
    if (room != 0 && room <= kFlushMargin) {
      FlushWindow();
      if (bytesWritten_ > outputSize_) return;  // the file is complete; no final flush
    }
    if (blockMode_ == ModePpmd) {
      // No PPMd model yet: behave as a model whose first byte fails, which
      // drops back to LZ mode and ends the file.
      blockMode_ = ModeLz;
      break;
    }
    if (!DecodeLzRun()) break;
  }
  FlushWindow();
}

bool LzDecoder::DecodeLzRun() {
  uint8_t* const window = windowBytes_;
  uint32_t dp = decodePos_;
  // The loop goes on while bytePos <= inputLimit, i.e. pos < (inputLimit + 1) * 8,
  // and while the room (flushedPos - decodePos, 0 when nothing is unwritten)
  // is not 1..kFlushMargin: the same checks as the main loop's.
  const uint32_t posLimit = inputLimit_ < 0 ? 0 : static_cast<uint32_t>(inputLimit_ + 1) * 8;
  const uint32_t flushedPos = flushedPos_;
  BitBuffer in(input_.Buffer(), input_.Position());

  for (;;) {
    in.Need(kNeedMain);
    uint32_t n;
    const uint32_t s = mainTable_.DecodeWindow(in.bits, n);
    in.Consume(n);

    if (s < 256) {
      window[dp] = static_cast<uint8_t>(s);
      dp = (dp + 1) & kWindowMask;
    } else {
      uint32_t length;
      uint32_t distance;
      if (s >= kSymMatch) {
        in.Need(kNeedLongMatch);
        const uint32_t slot = s - kSymMatch;
        length = kLengthBase[slot] + 3u + in.Take(kLengthBits[slot]);
        const uint32_t d = distanceTable_.DecodeWindow(in.bits, n);
        in.Consume(n);
        distance = kDistanceSlots.base[d] + 1;
        const uint32_t distanceBits = kDistanceSlots.bits[d];
        if (d <= kLastDirectSlot) {
          distance += in.Take(distanceBits);
        } else {
          if (distanceBits > 4) distance += in.Take(distanceBits - 4) << 4;
          if (savedLowRepeats_ > 0) {
            --savedLowRepeats_;
            distance += savedLowBits_;
          } else {
            in.Need(kNeedLow);
            const uint32_t low = lowDistanceTable_.DecodeWindow(in.bits, n);
            in.Consume(n);
            if (low == 16) {
              savedLowRepeats_ = 15;
              distance += savedLowBits_;
            } else {
              distance += low;
              savedLowBits_ = low;
            }
          }
        }
        if (distance >= 0x2000) {
          ++length;
          if (distance >= 0x40000) ++length;
        }
        PushDistance(distance);
      } else if (s >= kSymShortDistance) {
        in.Need(kNeedShort);
        const uint32_t j = s - kSymShortDistance;
        distance = kShortDistanceBase[j] + 1u + in.Take(kShortDistanceBits[j]);
        length = 2;
        PushDistance(distance);
      } else if (s >= kSymOldDistance) {
        in.Need(kNeedRepeat);
        const uint32_t k = s - kSymOldDistance;
        distance = recentDistances_[k];
        for (uint32_t i = k; i > 0; --i) recentDistances_[i] = recentDistances_[i - 1];
        recentDistances_[0] = distance;
        const uint32_t r = repeatLengthTable_.DecodeWindow(in.bits, n);
        in.Consume(n);
        length = kLengthBase[r] + 2u + in.Take(kLengthBits[r]);
      } else if (s == kSymRepeatLast) {
        // Before any match the length is 0 and nothing is copied.
        length = prevMatchLength_;
        distance = prevMatchDistance_;
      } else {
        // 256 and 257 may refill and rebuild tables: hand the state back and
        // let the main loop run its checks before the next symbol.
        input_.SetPosition(in.pos);
        decodePos_ = dp;
        return s == kSymEndOfBlock ? ReadBlockEnd() : ReadFilterRecord();
      }
      prevMatchLength_ = length;
      prevMatchDistance_ = distance;
      dp = CopyInWindow(window, dp, length, distance);
    }

    if (in.pos >= posLimit || ((flushedPos - dp) & kWindowMask) - 1 < kFlushMargin) {
      input_.SetPosition(in.pos);
      decodePos_ = dp;
      return true;
    }
  }
}

bool LzDecoder::ReadBlockEnd() {
  const uint32_t v = input_.Peek16();
  if (v & 0x8000) {
    input_.Skip(1);
    haveTables_ = false;
    return ReadTableBlock();
  }
  input_.Skip(2);
  // Bit 14 set: the next file of the solid group starts with a table block.
  haveTables_ = (v & 0x4000) == 0;
  return false;
}

bool LzDecoder::ReadTableBlock() {
  if (input_.BytePos() > inputEnd_ - kTableHeaderMargin && !Refill()) return false;
  input_.AlignToByte();
  const uint32_t v = input_.Peek16();
  if (v & 0x8000) {
    // The PPMd block header starts at this byte; its top bit is the flag.
    blockMode_ = ModePpmd;
    return StartPpmdBlock();
  }
  blockMode_ = ModeLz;
  savedLowBits_ = 0;
  savedLowRepeats_ = 0;
  // Bit 14 clear: the lengths are absolute, not deltas of the kept ones.
  if ((v & 0x4000) == 0) std::memset(previousLengths_, 0, sizeof(previousLengths_));
  input_.Skip(2);

  uint8_t lengthCodeLengths[kLengthCodeSymbols];
  for (uint32_t i = 0; i < kLengthCodeSymbols;) {
    const uint32_t length = input_.ReadBits(4);
    if (length != 15) {
      lengthCodeLengths[i++] = static_cast<uint8_t>(length);
      continue;
    }
    const uint32_t zeros = input_.ReadBits(4);
    if (zeros == 0) {
      lengthCodeLengths[i++] = 15;
    } else {
      for (uint32_t k = zeros + 2; k > 0 && i < kLengthCodeSymbols; --k) lengthCodeLengths[i++] = 0;
    }
  }
  lengthCodeTable_.Build(lengthCodeLengths, kLengthCodeSymbols);

  uint8_t lengths[kTableLengths];
  for (uint32_t i = 0; i < kTableLengths;) {
    if (input_.BytePos() > inputEnd_ - kTableLengthMargin && !Refill()) return false;
    const uint32_t s = lengthCodeTable_.DecodeSymbol(input_);
    if (s < 16) {
      lengths[i] = static_cast<uint8_t>((s + previousLengths_[i]) & 15);
      ++i;
    } else if (s < 18) {
      uint32_t count = s == 16 ? 3 + input_.ReadBits(3) : 11 + input_.ReadBits(7);
      // A repeat before any length of this block has nothing to repeat; no
      // encoder writes one, so the block is damaged and the file ends here.
      if (i == 0) return false;
      for (; count > 0 && i < kTableLengths; --count, ++i) lengths[i] = lengths[i - 1];
    } else {
      uint32_t count = s == 18 ? 3 + input_.ReadBits(3) : 11 + input_.ReadBits(7);
      for (; count > 0 && i < kTableLengths; --count) lengths[i++] = 0;
    }
  }
  haveTables_ = true;
  if (input_.BytePos() > inputEnd_) return false;

  const uint8_t* p = lengths;
  mainTable_.Build(p, kMainSymbols);
  p += kMainSymbols;
  distanceTable_.Build(p, kDistanceSymbols);
  p += kDistanceSymbols;
  lowDistanceTable_.Build(p, kLowDistanceSymbols);
  p += kLowDistanceSymbols;
  repeatLengthTable_.Build(p, kRepeatLengthSymbols);
  std::memcpy(previousLengths_, lengths, sizeof(previousLengths_));
  return true;
}

void LzDecoder::FlushWindow() {
  if (filters_.HasPending()) {
    FlushWindowFiltered();
    return;
  }
  // Without filters every decoded byte is written as it is.
  WriteWindowRange(flushedPos_, decodePos_);
  flushedPos_ = decodePos_;
}

void LzDecoder::WriteWindowRange(uint32_t start, uint32_t end) {
  if (end < start) {
    WriteBytes(windowBytes_ + start, kWindowSize - start);
    WriteBytes(windowBytes_, end);
  } else {
    WriteBytes(windowBytes_ + start, end - start);
  }
}

void LzDecoder::WriteBytes(const uint8_t* bytes, uint32_t size) {
  if (bytesWritten_ >= outputSize_) return;
  const int64_t left = outputSize_ - bytesWritten_;
  const uint32_t n = left < size ? static_cast<uint32_t>(left) : size;
  if (n > 0) sink_.WriteUnpacked(bytes, n);
  bytesWritten_ += size;  // the whole piece counts, also when clipped
}

void LzDecoder::CopyMatch(uint32_t length, uint32_t distance) {
  decodePos_ = CopyInWindow(windowBytes_, decodePos_, length, distance);
}

}  // namespace unpack
