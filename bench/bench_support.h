// What the bench programs share: whole-file reading and CPU seconds. (An
// allocation failure in the layers they link ends the process with status 8:
// util::OutOfMemory without the runtime's handler.)
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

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
