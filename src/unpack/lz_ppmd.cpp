// The LZ decoder's PPMd mode: bytes from the context model go to the window;
// the escape byte introduces a command:
//   0        a new block header follows (LZ tables or a PPMd start)
//   2        the file ends
//   3        a filter record follows, its bytes coded by the model
//   4 a b c l  copy l + 32 bytes from a * 65536 + b * 256 + c + 2 back
//   5 m      copy m + 4 bytes from 1 back (a run)
//   other    the escape byte itself
// A failed model byte drops the model (a small fresh one stays for later
// blocks) and ends the file in LZ mode.
#include "unpack/lz_decoder.h"
#include "util/containers.h"

namespace unpack {

using codec::kWindowMask;

namespace {
// The range decoder refills the input once its position passes this.
constexpr int32_t kPpmdRefillPos = 0x7FE2;
}  // namespace

uint32_t LzDecoder::NextByte() {
  if (input_.BytePos() > kPpmdRefillPos) (void)Refill();
  const int32_t pos = input_.BytePos();
  // Past the valid bytes and the spare ones the model reads zeros; the main
  // loop ends the file at its next input check.
  if (pos >= BitReader::kBufferSize + BitReader::kMaxOverrun) return 0;
  input_.SetBytePos(pos + 1);
  return input_.Buffer()[pos];
}

int LzDecoder::PpmdByte() {
  const int x = ppm_.DecodeByte();
  if (x < 0) {
    ppm_.DropModel();
    blockMode_ = ModeLz;
  }
  return x;
}

bool LzDecoder::DecodePpmdRun() {
  for (;;) {
    const int x = PpmdByte();
    if (x < 0) return false;
    if (x != escapeSymbol_) {
      windowBytes_[decodePos_] = static_cast<uint8_t>(x);
      decodePos_ = (decodePos_ + 1) & kWindowMask;
    } else {
      if (!PpmdCommand()) return false;
      if (blockMode_ != ModePpmd || outputComplete_) return true;
    }
    if (input_.BytePos() > inputLimit_) return true;
    const uint32_t room = (flushedPos_ - decodePos_) & kWindowMask;
    if (room != 0 && room <= kFlushMargin) return true;
  }
}

bool LzDecoder::PpmdCommand() {
  const int n = PpmdByte();
  switch (n) {
    case -1:
    case 2:
      return false;
    case 0:
      return ReadTableBlock();
    case 3:
      return ReadFilterRecordPpmd();
    case 4: {
      uint32_t b[4];
      for (uint32_t& v : b) {
        const int x = PpmdByte();
        if (x < 0) return false;
        v = static_cast<uint32_t>(x);
      }
      CopyPpmd(b[3] + 32, (b[0] << 16) + (b[1] << 8) + b[2] + 2);
      return true;
    }
    case 5: {
      const int m = PpmdByte();
      if (m < 0) return false;
      CopyPpmd(static_cast<uint32_t>(m) + 4, 1);
      return true;
    }
    default:
      windowBytes_[decodePos_] = static_cast<uint8_t>(escapeSymbol_);
      decodePos_ = (decodePos_ + 1) & kWindowMask;
      return true;
  }
}

void LzDecoder::CopyPpmd(uint32_t length, uint32_t distance) {
  // The main loop left more than kFlushMargin bytes of room (or none
  // unwritten); a longer copy must not land on the oldest unwritten byte.
  const uint32_t room = (flushedPos_ - decodePos_) & kWindowMask;
  if (room != 0 && room <= length) {
    FlushWindow();
    if (bytesWritten_ > outputSize_) {
      outputComplete_ = true;
      return;
    }
  }
  // The distance may exceed the window (up to 2^24 + 1); positions wrap.
  CopyMatch(length, distance);
}

bool LzDecoder::ReadFilterRecordPpmd() {
  const int flags = PpmdByte();
  if (flags < 0) return false;
  uint32_t length = (static_cast<uint32_t>(flags) & 7) + 1;
  if (length == 7) {
    const int x = PpmdByte();
    if (x < 0) return false;
    length = static_cast<uint32_t>(x) + 7;
  } else if (length == 8) {
    const int hi = PpmdByte();
    if (hi < 0) return false;
    const int lo = PpmdByte();
    if (lo < 0) return false;
    length = static_cast<uint32_t>(hi) * 256 + static_cast<uint32_t>(lo);
  }
  util::GrowArray<uint8_t> bytes(length);
  for (uint32_t i = 0; i < length; ++i) {
    const int x = PpmdByte();
    if (x < 0) return false;
    bytes[i] = static_cast<uint8_t>(x);
  }
  return filters_.QueueFilter(vm_, static_cast<uint32_t>(flags), bytes.Data(), length, decodePos_, flushedPos_);
}

}  // namespace unpack
