// Fuzz target: the text view's conversions on any text. The input (its first
// byte chooses the utf-8 head and how short the buffers are) is the text, in
// an exact-size heap block. Checks: HtmlToText is never longer than its
// text; MakeHtmlDocument and TextToHtml stay inside the buffers the header's
// sizes promise (ASan sees the buffer's exact end) and leave a buffer that
// is too small untouched; a document is terminated within its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/ui_text.h"
#include "fuzz_support.h"
#include "util/memory.h"

namespace {

using fuzz_support::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool utf8 = (data[0] & 1) != 0;
  const size_t shortBy = data[0] >> 1;  // 0..127 bytes less than the promise
  const size_t length = size - 1;
  char* text = static_cast<char*>(std::malloc(length + 1));
  if (text == nullptr) return 0;
  std::memcpy(text, data + 1, length);
  text[length] = '\0';
  const size_t textLength = std::strlen(text);

  (void)app::HasClosingTag(text);

  if (char* plain = app::HtmlToText(text)) {
    Check(std::strlen(plain) <= textLength);
    util::FreeBytes(plain);
  }

  // The document in a buffer of the promised size, or shorter.
  const size_t promised = app::HtmlDocumentSize(textLength);
  const size_t room = shortBy < promised ? promised - shortBy : 1;
  char* document = static_cast<char*>(std::malloc(room));
  if (document != nullptr) {
    std::memset(document, 'x', room);
    char* charset = app::MakeHtmlDocument(text, utf8, document, room);
    const bool terminated = std::memchr(document, '\0', room) != nullptr;
    bool untouched = true;
    for (size_t i = 0; i < room && untouched; i++) untouched = document[i] == 'x';
    Check(terminated || (shortBy != 0 && untouched && charset == nullptr));
    if (charset != nullptr) Check(std::memcmp(charset, "utf-8", 5) == 0);
    std::free(document);
  }

  // TextToHtml in place, in the buffer its size asks for (or a shorter one,
  // which it must leave as it was).
  const size_t need = app::HtmlBufferSize(textLength);
  const size_t given = shortBy < need ? need - shortBy : 1;
  char* buffer = static_cast<char*>(std::malloc(given));
  if (buffer != nullptr && given > textLength) {
    std::memcpy(buffer, text, textLength + 1);
    app::TextToHtml(buffer, given);
    Check(std::memchr(buffer, '\0', given) != nullptr);
    if (shortBy != 0 && given < need) Check(std::memcmp(buffer, text, textLength + 1) == 0);
  }
  std::free(buffer);
  std::free(text);
  return 0;
}
