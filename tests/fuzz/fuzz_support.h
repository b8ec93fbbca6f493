// What the fuzz targets share: the check that stops a run, a sink that counts
// (and can keep) what a decoder writes, and a known text that a target packs
// once and decodes after each input to see that its decoder stays usable.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "unpack/packed_io.h"

namespace fuzz_support {

// A failed check ends the run as a crash, which libFuzzer reports with the
// input.
inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Where targets keep their scratch files: memory (/dev/shm) where it can be
// written, else /tmp. A file rewritten on disk for every input makes the
// run wait on the disk rather than compute.
inline const std::string& ScratchFolder() {
  static const std::string folder = access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
  return folder;
}

// Counts what arrives and keeps the bytes while `keep` is set.
class CountingSink : public unpack::UnpackedSink {
 public:
  void WriteUnpacked(const uint8_t* data, uint32_t count) override {
    written += count;
    if (keep) kept.insert(kept.end(), data, data + count);
  }
  int64_t written = 0;
  bool keep = false;
  std::vector<uint8_t> kept;
};

// About 6,000 bytes of words, the same on every run.
inline const std::vector<uint8_t>& KnownText() {
  static const std::vector<uint8_t> text = [] {
    std::vector<uint8_t> b;
    const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon\n"};
    for (uint32_t i = 0; b.size() < 6000; ++i) {
      const char* w = words[(i * 7 + i / 3) % 5];
      b.insert(b.end(), w, w + std::strlen(w));
    }
    return b;
  }();
  return text;
}

}  // namespace fuzz_support
