// Fuzz target: a volume set. The input's first four bytes choose where it is
// split: two 16-bit little-endian lengths, the first and the second volume's
// (each cut to what is left); the rest is the third volume, and when it is
// empty the set has two. The volumes are named set.part1.zov .. part3.zov and
// extracted from the first as one set, with the checks of extract_harness.h.
// The seeds are real three-volume sets joined behind their volume lengths.
#include <cstddef>
#include <cstdint>

#include "extract_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const size_t n = size - 4;
  const uint8_t* body = data + 4;
  size_t first = static_cast<size_t>(data[0] | data[1] << 8);
  if (first > n) first = n;
  size_t second = first + static_cast<size_t>(data[2] | data[3] << 8);
  if (second > n) second = n;
  std::vector<std::vector<uint8_t>> parts = {
      std::vector<uint8_t>(body, body + first),
      std::vector<uint8_t>(body + first, body + second),
      std::vector<uint8_t>(body + second, body + n),
  };
  std::vector<std::string> names = {"set.part1.zov", "set.part2.zov", "set.part3.zov"};
  if (parts[2].empty()) {
    parts.pop_back();
    names.pop_back();
  }
  extract_harness::ExtractSet(names, parts);
  return 0;
}
