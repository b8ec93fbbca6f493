// Fuzz target: the translated-text block read from a module file of any
// bytes: the marker search (overlapping reads, the archive marker that ends
// it), the escapes and line ends, the entry lookup with both out sizes, the
// dialog sizes and the direction.
//
// Input: the file's bytes. The lookups use texts whose keys a seed block
// holds (tests/fuzz/corpus/message_block), and the block's own first bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz_support.h"
#include "app/message_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static char path[64] = {};
  if (path[0] == '\0') {
    std::snprintf(path, sizeof path, "%s/zov_message_block_fuzz.%d", fuzz_support::ScratchFolder().c_str(),
                  static_cast<int>(getpid()));
  }
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return 0;
  if (size != 0) std::fwrite(data, 1, size, f);
  std::fclose(f);

  app::MessageBlock block;
  block.LoadBlock(path);
  if (block.HasBlock() && block.Size() > 0x10000) __builtin_trap();
  char out[app::kDialogOutSize];
  static const char* const kTexts[] = {"Close", "Install", "", "Cannot open %s", "LTR"};
  for (const char* text : kTexts) {
    block.Localize(text, out, app::TextKind::MessageText, nullptr);
    if (std::strlen(out) >= app::kMessageOutSize) __builtin_trap();
    block.Localize(text, out, app::TextKind::DialogText, "STARTDLG");
    if (std::strlen(out) >= app::kDialogOutSize) __builtin_trap();
  }
  std::memcpy(out, "Close", 6);
  block.Localize(out, out, app::TextKind::MessageText, nullptr);
  const app::DialogScale s = block.GetScale("STARTDLG");
  if (s.width < 0 || s.width > 1000 || s.height < 0 || s.height > 1000) __builtin_trap();
  block.DetectRtl(false);
  return 0;
}
