// Fuzz target: the module's command-line parser on any byte string.
// Besides the sanitizers' checks, every stored value must stay terminated
// inside its buffer and the silent mode must be one of 0, 1, 2.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/install_settings.h"
#include "module/command_line.h"

namespace {

bool TerminatedWithin(const char* buffer, size_t size) {
  return std::memchr(buffer, '\0', size) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size heap copy: a read past the terminator is an ASan report.
  char* text = static_cast<char*>(std::malloc(size + 1));
  if (text == nullptr) return 0;
  std::memcpy(text, data, size);
  text[size] = '\0';

  // Heap-allocated too, so that a write past a field that runs off the end of
  // the record is caught; fields in the middle are checked below.
  auto* settings = static_cast<app::InstallSettings*>(std::calloc(1, sizeof(app::InstallSettings)));
  if (settings == nullptr) {
    std::free(text);
    return 0;
  }
  sfx::ParseCommandLine(text, *settings);

  if (!TerminatedWithin(settings->destinationPath, sizeof settings->destinationPath) ||
      !TerminatedWithin(settings->setupParameters, sizeof settings->setupParameters) ||
      !TerminatedWithin(settings->commandLinePassword, sizeof settings->commandLinePassword) ||
      settings->silentMode < 0 || settings->silentMode > 2 ||
      (settings->silentMode != 0) != settings->silentFromCommandLine) {
    __builtin_trap();
  }
  std::free(settings);
  std::free(text);
  return 0;
}
