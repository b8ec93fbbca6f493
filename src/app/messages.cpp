#include "app/messages.h"

#include <cstdarg>

#include "app/frontend.h"
#include "app/install_settings.h"
#include "platform/platform.h"
#include "util/strings.h"

namespace app {

namespace {

struct TableEntry {
  uint32_t id;
  const char* text;
};

// The built-in English string table. Ids 150..155 are pieces of the default
// HTML text of the start dialog, joined with a blank before each piece.
constexpr TableEntry kTable[] = {
    {100, "Select destination folder"},
    {101, "Extracting %s"},
    {102, "Skipping %s"},
    {103, "Unexpected end of archive"},
    {104, "The file \"%s\" header is corrupt"},
    {105, "The archive comment header is corrupt"},
    {106, "The archive comment is corrupt"},
    {107, "Not enough memory"},
    {108, "Unknown method in %s"},
    {109, "Cannot open %s"},
    {110, "Cannot create %s"},
    {111, "Cannot create folder %s"},
    {112, "CRC failed in the encrypted file %s (wrong password ?)"},
    {113, "CRC failed in %s"},
    {114, "Packed data CRC failed in %s"},
    {115, "Wrong password for %s"},
    {116, "Write error in the file %s. Probably the disk is full"},
    {117, "Read error in the file %s"},
    {118, "File close error"},
    {119, "The required volume is absent"},
    {120, "The archive is either in unknown format or damaged"},
    {121, "Extracting from %s"},
    {123, "Next volume"},
    {124, "The archive header is corrupt"},
    {125, "Close"},
    {126, "Error"},
    {127, "Errors encountered while performing the operation\nLook at the information window for more details"},
    {128, "bytes"},
    {129, "modified on"},
    {130, "folder is not accessible"},
    {131, "Some files could not be created.\nPlease close all applications, reboot Windows and restart this installation"},
    {132, "Some installation files are corrupt.\nPlease download a fresh copy and retry the installation"},
    {133, "All files"},
    {150, "<ul><li>Press <b>Install</b> button to start extraction.</li><br><br>"},
    {151, "<li>Use <b>Browse</b> button to select the destination"},
    {152, "folder from the folders tree. It can be also entered"},
    {153, "manually.</lI><br><br>"},
    {154, "<lI>If the destination folder does not exist, it will be"},
    {155, "created automatically before extraction.</lI></ul>"},
};

// Every text fits a GetText buffer; a longer one would be cut silently.
constexpr bool TableFitsTextBuffer() {
  for (const TableEntry& e : kTable) {
    uint32_t n = 0;
    while (e.text[n] != '\0') ++n;
    if (n >= kTextSize) return false;
  }
  return true;
}
static_assert(TableFitsTextBuffer(), "a built-in text is longer than 255 characters");

char g_textRing[kTextRingSize][kTextSize];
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
    for (; n + 1 < size && text[n] != '\0'; ++n) buffer[n] = text[n];
  }
  buffer[n] = '\0';
}

const char* GetText(uint32_t id) {
  g_textIndex = (g_textIndex + 1) % kTextRingSize;
  char* buffer = g_textRing[g_textIndex];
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
  LogError("%s", text);
  if (lastError != 0) plat::SetLastError(lastError);
}

uint32_t Percent(uint32_t done, uint32_t total) {
  if (done > 1000000) {  // keeps done * 100 within 32 bits
    done >>= 8;
    total >>= 8;
  }
  if (total == 0) return 0;
  if (done > total) return 100;
  return done * 100 / total;
}

}  // namespace app
