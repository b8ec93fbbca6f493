/*
 * Holds the built-in text table, hands out texts through a ring of fixed buffers, and formats log
 * and error lines that go to the current front-end. GetText advances one shared ring index, so
 * each text it returns is overwritten eight calls later. LoadBuiltInText copies a table text into
 * a caller's buffer. ReportMessage writes through LogError, so every report also raises the
 * install settings' errorMessageCount.
 */
#include "app/messages.h"

#include <cstdarg>

#include "app/frontend.h"
#include "app/install_settings.h"
#include "platform/platform.h"
#include "util/names.h"
#include "util/strings.h"

namespace app {

namespace {

struct TableEntry {
  uint32_t id;
  const char* text;
};

// The built-in English string table; the module's resource script builds its
// STRINGTABLE from the same list.
constexpr TableEntry kTable[] = {
#define ZOV_TEXT(name, id, text) {name, text},
#include "app/message_texts.inc"
#undef ZOV_TEXT
};

// Every text fits a GetText buffer; a longer one would be cut silently.
constexpr bool TableFitsTextBuffer() {
  for (const TableEntry& e : kTable) {
    uint32_t n = 0;
    while (e.text[n] != '\0') ++n;
    // A text of exactly 256 characters fails here, because it would need 257 bytes with its
    // terminator.
    if (n >= kTextSize) return false;
  }
  return true;
}
static_assert(TableFitsTextBuffer(), "a built-in text is longer than 255 characters");

char g_textRing[kTextRingSize][kTextSize];
// The first call's increment wraps the index: (7 + 1) % 8 = 0.
uint32_t g_textIndex = kTextRingSize - 1;  // the first call uses buffer 0

}  // namespace

const char* BuiltInText(uint32_t id) {
  for (const TableEntry& e : kTable) {
    if (e.id == id) return e.text;
  }
  return nullptr;
}

void FrontEnd::LoadBuiltInText(uint32_t id, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return;
  const char* text = BuiltInText(id);
  uint32_t n = 0;
  if (text != nullptr) {
    // n + 1 < size keeps a byte for the terminator: with size 4 at most 3 characters are copied.
    // An unknown id leaves n at 0, so the buffer ends up empty.
    for (; n + 1 < size && text[n] != '\0'; ++n) buffer[n] = text[n];
  }
  buffer[n] = '\0';
}

const char* GetText(uint32_t id) {
  g_textIndex = (g_textIndex + 1) % kTextRingSize;
  char* buffer = g_textRing[g_textIndex];
  // A front-end that writes nothing still leaves an empty text.
  buffer[0] = '\0';
  CurrentFrontEnd().LoadText(id, buffer, kTextSize);
  buffer[kTextSize - 1] = '\0';  // whatever a front-end wrote, the text ends here
  return buffer;
}

void ResetTextRingForTest() { g_textIndex = kTextRingSize - 1; }

void LogMessage(const char* format, ...) {
  if (format == nullptr) return;
  char line[kLogLineSize];
  va_list args;
  va_start(args, format);
  util::FormatTextV(line, sizeof line, format, args);
  va_end(args);
  CurrentFrontEnd().LogLine(false, line);
}

void LogError(const char* format, ...) {
  InstallSettings& s = Settings();
  if (format == nullptr) {
    // A null format counts an error without writing a line.
    ++s.errorMessageCount;
    return;
  }
  if (format[0] == '\0') return;
  char line[kLogLineSize];
  va_list args;
  va_start(args, format);
  util::FormatTextV(line, sizeof line, format, args);
  va_end(args);
  CurrentFrontEnd().LogLine(true, line);
  ++s.errorMessageCount;
}

void ReportMessage(const char* /*archiveName*/, const char* format, ...) {
  if (Settings().cancelState != 0 || format == nullptr || format[0] == '\0') return;
  // Callers read the last error after reporting.
  const uint32_t lastError = plat::GetLastError();
  char text[kReportSize];
  va_list args;
  va_start(args, format);
  util::FormatTextV(text, sizeof text, format, args);
  va_end(args);
  // Passing the text as an argument to "%s" keeps any '%' in it from being read as a format again.
  LogError("%s", text);
  // A saved value of 0 is not written back, so whatever the logging left stays.
  if (lastError != 0) plat::SetLastError(lastError);
}

void VolumeLine(const char* volumeName) {
  // LogMessage formats into 1024 bytes, so a longer line is cut there.
  char line[1536];
  util::FormatText(line, sizeof line, GetText(MExtractingFrom), util::FindNamePart(volumeName));
  LogMessage("%s", line);
}

uint32_t Percent(uint32_t done, uint32_t total) {
  // For done 5,000,000 and total 10,000,000, the shift gives 19,531 and 39,062, and 1,953,100 /
  // 39,062 = 50.
  if (done > 1000000) {  // keeps done * 100 within 32 bits
    done >>= 8;
    total >>= 8;
  }
  if (total == 0) return 0;
  // Values above total are capped at 100.
  if (done > total) return 100;
  return done * 100 / total;
}

}  // namespace app
