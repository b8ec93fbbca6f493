// Fuzz target: the LZ decoder on any packed bytes, as two files of one run
// (the second one solid or not), with the source reading whole requests,
// reading in 16-byte pieces, or failing part way.
//
// Input: byte 0 controls the run (bit 0: the second file is solid; bits 1-2:
// 0/1 whole reads, 2 pieces of 16 bytes, 3 a read failure at the byte named
// by byte 3 times 16); bytes 1-2 the output size of each file in units of 64
// bytes (little-endian); byte 3 the share of the rest that goes to the first
// file (of 255). Checks: no file writes more than its output size (unless a
// filter record was read: filter results are written whole), and the decoder
// then decodes a known stream exactly (it stays usable).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "../unit/unpack_test_support.h"
#include "unpack/lz_decoder.h"

namespace {

using fuzz_support::Check;
using fuzz_support::CountingSink;
using fuzz_support::KnownText;

const unpack_test::Bytes& KnownPacked() {
  static const unpack_test::Bytes packed = unpack_test::EncodeFiles({KnownText()})[0];
  return packed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t control = data[0];
  const int64_t outputSize = static_cast<int64_t>(data[1] | (data[2] << 8)) * 64;
  const size_t rest = size - 4;
  const size_t firstSize = rest * data[3] / 255;
  const uint8_t* first = data + 4;
  const uint8_t* second = first + firstSize;
  const size_t secondSize = rest - firstSize;

  unpack_test::MemorySource source;
  CountingSink sink;
  unpack::LzDecoder decoder(source, sink);
  decoder.PrepareWindow();
  // Random filter programs may loop to the step limit; a lower one keeps the
  // runs short without changing what is checked.
  decoder.Vm().SetStepLimit(200000);
  const uint32_t readMode = (control >> 1) & 3;
  if (readMode == 2) source.chunk = 16;
  if (readMode == 3) source.failAt = static_cast<int64_t>(data[3]) * 16;

  source.Reset(unpack_test::Bytes(first, first + firstSize));
  decoder.SetOutputSize(outputSize);
  decoder.DecodeFile(29, false);
  // The VM memory exists once a filter record has been read.
  Check(sink.written <= outputSize || decoder.Vm().Memory() != nullptr);

  sink.written = 0;
  source.Reset(unpack_test::Bytes(second, second + secondSize));
  decoder.SetOutputSize(outputSize);
  decoder.DecodeFile(36, (control & 1) != 0);
  Check(sink.written <= outputSize || decoder.Vm().Memory() != nullptr);

  source.chunk = 1 << 30;
  source.failAt = -1;
  source.Reset(KnownPacked());
  sink.keep = true;
  decoder.SetOutputSize(static_cast<int64_t>(KnownText().size()));
  decoder.DecodeFile(29, false);
  Check(sink.kept == KnownText());
  return 0;
}
