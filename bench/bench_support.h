// What the stand-alone bench programs share: the core's memory-error exit
// (each program is one translation unit linked with a few core files, not
// with the error reporter), whole-file reading and CPU seconds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

namespace app {
// The core's only tie to the error reporter in these programs.
[[noreturn]] void MemoryError() {
  std::fputs("not enough memory\n", stderr);
  std::exit(8);
}
}  // namespace app

namespace bench {

using Bytes = std::vector<uint8_t>;

// The whole file; empty when it cannot be read.
inline Bytes ReadFile(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// CPU seconds of this process.
inline double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace bench
