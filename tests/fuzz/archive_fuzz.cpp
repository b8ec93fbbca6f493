// Fuzz target: whole archives through the header reader, the comment and its
// script, and the extractor into a scratch folder (extract_harness.h says
// what is checked: no leak, no file left open, nothing outside the
// destination, bounded output). The input is the archive file as it is;
// encrypted entries and headers use the password "fuzz", which the seeds
// (make_seeds.sh) were made with.
#include <cstddef>
#include <cstdint>

#include "extract_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  extract_harness::ExtractSet({"fuzz.zov"}, {std::vector<uint8_t>(data, data + size)});
  return 0;
}
