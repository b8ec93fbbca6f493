#include "unpack/lz_decoder.h"

#include <cassert>
#include <cstring>

#include "app/error_reporter.h"
#include "util/memory.h"

namespace unpack {

namespace {

// What the LZ step takes from one window load before it reloads (the
// contract of BitReader::Window): a main code and its length bits, then the
// distance code peeked and its directly read high bits; or a main code and a
// repeat-length code with its length bits. The low-distance code is read from
// a fresh window.
static_assert(kMaxCodeLength + kMaxLengthBits + 16 <= BitReader::kWindowBits,
              "a distance code is peeked within the first window");
static_assert(kMaxCodeLength + kMaxLengthBits + kMaxCodeLength + kMaxDirectDistanceBits <= BitReader::kWindowBits,
              "a long distance's high bits are read within the first window");
static_assert(kMaxCodeLength + 16 <= BitReader::kWindowBits && 2 * kMaxCodeLength + kMaxLengthBits <= BitReader::kWindowBits,
              "a repeat length is read within the first window");
// How far one item can move the reader past the last bounds check: an LZ step
// takes at most 15 + 5 + 15 + 14 + 15 bits; a table block header 2 + 20 * 8
// bits after its check (plus up to 7 bits of alignment), a code length at
// most 15 + 7 bits. The reader's spare bytes cover that plus one load.
static_assert((2 * kMaxCodeLength + kMaxLengthBits + kMaxDirectDistanceBits + kMaxCodeLength + 7) / 8 <=
                  BitReader::kMaxOverrun,
              "an LZ step stays within the reader's spare bytes");
static_assert((7 + 2 + 20 * 8 + 7) / 8 <= BitReader::kMaxOverrun, "a table block header stays within the spare bytes");

// Input the main loop wants unread before a symbol, and the table block's
// checks (before the header, before each code length).
constexpr int32_t kInputMargin = 30;
constexpr int32_t kTableHeaderMargin = 25;
constexpr int32_t kTableLengthMargin = 5;

// Copies `length` bytes from `distance` back to dp, byte by byte in
// increasing order as the format defines it (so a distance below the length
// repeats the last `distance` bytes, and distance 0 leaves the bytes as they
// are); returns the new decoding position.
//
// Fast path when neither run crosses the window end: no masking, 8 bytes at a
// time whenever the source is at least 8 bytes behind (each chunk then reads
// only bytes that are already final) or ahead of the destination (each chunk
// reads before it writes, and earlier chunks wrote below it). Nothing is
// written past the copy: the bytes ahead may still be read by a later match
// reaching back almost a whole window, or not be written out yet.
inline uint32_t CopyInWindow(uint8_t* window, uint32_t dp, uint32_t length, uint32_t distance) {
  uint32_t src = (dp - distance) & kWindowMask;
  if (src + length <= kWindowSize && dp + length <= kWindowSize) {
    uint8_t* out = window + dp;
    const uint8_t* from = window + src;
    const uint32_t behind = dp - src;  // wraps to a large value when the source is ahead
    uint32_t i = 0;
    if (behind >= 8) {
      for (; i + 8 <= length; i += 8) {
        uint64_t chunk;
        std::memcpy(&chunk, from + i, 8);
        std::memcpy(out + i, &chunk, 8);
      }
    } else if (behind == 0) {
      return (dp + length) & kWindowMask;
    }
    for (; i < length; ++i) out[i] = from[i];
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
  const uint8_t* const in = input_.Buffer();
  uint32_t pos = input_.Position();
  uint32_t dp = decodePos_;
  // The loop goes on while bytePos <= inputLimit, i.e. pos < (inputLimit + 1) * 8.
  const uint32_t posLimit = inputLimit_ < 0 ? 0 : static_cast<uint32_t>(inputLimit_ + 1) * 8;

  for (;;) {
    uint64_t w = BitReader::WindowAt(in, pos);
    uint32_t n;
    const uint32_t s = mainTable_.DecodeWindow(w, n);
    pos += n;
    w <<= n;

    if (s < 256) {
      window[dp] = static_cast<uint8_t>(s);
      dp = (dp + 1) & kWindowMask;
    } else if (s >= kSymMatch) {
      const uint32_t slot = s - kSymMatch;
      uint32_t length = kLengthBase[slot] + 3u;
      if (const uint32_t bits = kLengthBits[slot]) {
        length += static_cast<uint32_t>(w >> (64 - bits));
        pos += bits;
        w <<= bits;
      }
      const uint32_t d = distanceTable_.DecodeWindow(w, n);
      pos += n;
      w <<= n;
      uint32_t distance = kDistanceSlots.base[d] + 1;
      const uint32_t bits = kDistanceSlots.bits[d];
      if (d > kLastDirectSlot) {
        if (bits > 4) {
          distance += static_cast<uint32_t>(w >> (64 - (bits - 4))) << 4;
          pos += bits - 4;
        }
        if (savedLowRepeats_ > 0) {
          --savedLowRepeats_;
          distance += savedLowBits_;
        } else {
          const uint32_t low = lowDistanceTable_.DecodeWindow(BitReader::WindowAt(in, pos), n);
          pos += n;
          if (low == 16) {
            savedLowRepeats_ = 15;
            distance += savedLowBits_;
          } else {
            distance += low;
            savedLowBits_ = low;
          }
        }
      } else if (bits > 0) {
        distance += static_cast<uint32_t>(w >> (64 - bits));
        pos += bits;
      }
      if (distance >= 0x2000) {
        ++length;
        if (distance >= 0x40000) ++length;
      }
      recentDistances_[3] = recentDistances_[2];
      recentDistances_[2] = recentDistances_[1];
      recentDistances_[1] = recentDistances_[0];
      recentDistances_[0] = distance;
      prevMatchDistance_ = distance;
      prevMatchLength_ = length;
      dp = CopyInWindow(window, dp, length, distance);
    } else if (s >= kSymShortDistance) {
      const uint32_t j = s - kSymShortDistance;
      const uint32_t bits = kShortDistanceBits[j];
      const uint32_t distance = kShortDistanceBase[j] + 1u + static_cast<uint32_t>(w >> (64 - bits));
      pos += bits;
      recentDistances_[3] = recentDistances_[2];
      recentDistances_[2] = recentDistances_[1];
      recentDistances_[1] = recentDistances_[0];
      recentDistances_[0] = distance;
      prevMatchDistance_ = distance;
      prevMatchLength_ = 2;
      dp = CopyInWindow(window, dp, 2, distance);
    } else if (s >= kSymOldDistance) {
      const uint32_t k = s - kSymOldDistance;
      const uint32_t distance = recentDistances_[k];
      for (uint32_t i = k; i > 0; --i) recentDistances_[i] = recentDistances_[i - 1];
      recentDistances_[0] = distance;
      const uint32_t r = repeatLengthTable_.DecodeWindow(w, n);
      pos += n;
      w <<= n;
      uint32_t length = kLengthBase[r] + 2u;
      if (const uint32_t bits = kLengthBits[r]) {
        length += static_cast<uint32_t>(w >> (64 - bits));
        pos += bits;
      }
      prevMatchDistance_ = distance;
      prevMatchLength_ = length;
      dp = CopyInWindow(window, dp, length, distance);
    } else if (s == kSymRepeatLast) {
      if (prevMatchLength_ != 0) dp = CopyInWindow(window, dp, prevMatchLength_, prevMatchDistance_);
    } else {
      // 256 and 257 may refill and rebuild tables: hand the state back and
      // let the main loop run its checks before the next symbol.
      input_.SetPosition(pos);
      decodePos_ = dp;
      return s == kSymEndOfBlock ? ReadBlockEnd() : ReadFilterRecord();
    }

    if (pos >= posLimit || (((flushedPos_ - dp) & kWindowMask) - 1) < kFlushMargin) {
      input_.SetPosition(pos);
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
