// Fuzz target: the LZ decoder on PPMd blocks, as two files of one run (the
// second one solid or not), so that the model, its sub-allocator, the escape
// commands and a model carried into the next file all see damaged input.
//
// Input: byte 0 controls the run (bit 0: the second file is solid); byte 1
// the share of the rest that goes to the first file (of 255); the rest the
// two packed files. The first file's first byte always selects PPMd, and
// when it states a new model its memory byte is kept to 1..8 MiB. Checks: no
// file writes more than its output size (unless a filter record was read:
// filter results are written whole), and the decoder then decodes a known
// PPMd stream exactly (it stays usable).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "../unit/unpack_test_support.h"
#include "pack/ppmd_encoder.h"
#include "unpack/lz_decoder.h"

namespace {

using fuzz_support::Check;
using fuzz_support::CountingSink;
using fuzz_support::KnownText;

const unpack_test::Bytes& KnownPacked() {
  static const unpack_test::Bytes packed = [] {
    unpack_test::Bytes out;
    Check(pack::PpmdCompress(KnownText().data(), KnownText().size(), 4, 1, out));
    return out;
  }();
  return packed;
}

constexpr int64_t kOutputSize = 1 << 18;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t control = data[0];
  const size_t rest = size - 2;
  const size_t firstSize = rest * data[1] / 255;
  unpack_test::Bytes first(data + 2, data + 2 + firstSize);
  unpack_test::Bytes second(data + 2 + firstSize, data + size);
  if (!first.empty()) {
    first[0] |= 0x80;
    if ((first[0] & 0x20) != 0 && first.size() > 1) first[1] &= 7;
  }
  // A second file that starts a new model is kept small too.
  if (second.size() > 1 && (second[0] & 0xA0) == 0xA0) second[1] &= 7;

  unpack_test::MemorySource source;
  CountingSink sink;
  unpack::LzDecoder decoder(source, sink);
  decoder.PrepareWindow();
  decoder.Vm().SetStepLimit(200000);

  source.Reset(first);
  decoder.SetOutputSize(kOutputSize);
  decoder.DecodeFile(29, false);
  Check(sink.written <= kOutputSize || decoder.Vm().Memory() != nullptr);

  sink.written = 0;
  source.Reset(second);
  decoder.SetOutputSize(kOutputSize);
  decoder.DecodeFile(29, (control & 1) != 0);
  Check(sink.written <= kOutputSize || decoder.Vm().Memory() != nullptr);

  source.Reset(KnownPacked());
  sink.keep = true;
  decoder.SetOutputSize(static_cast<int64_t>(KnownText().size()));
  decoder.DecodeFile(29, false);
  Check(sink.kept == KnownText());
  return 0;
}
