// The string table and the message side of the core: texts by number, log
// lines, error lines and error reports. Lines go to the current front-end
// (app/frontend.h).
#pragma once

#include <cstdint>

namespace app {

// String-table ids, named with their texts in app/message_texts.inc.
enum MessageId : uint32_t {
#define ZOV_TEXT(name, id, text) name = id,
#include "app/message_texts.inc"
#undef ZOV_TEXT
};

constexpr uint32_t kTextSize = 256;       // one GetText buffer, terminator included
constexpr uint32_t kTextRingSize = 8;     // GetText buffers in the ring
constexpr uint32_t kLogLineSize = 1024;   // LogMessage / LogError formatting buffer
constexpr uint32_t kReportSize = 4096;    // ReportMessage formatting buffer

// The built-in English text of `id`, or null when the table has no such id.
const char* BuiltInText(uint32_t id);

// The text of `id` (at most 255 characters, empty for an unknown id) through
// the front-end's LoadText. Each call uses the next of eight 256-byte buffers,
// so a text stays valid until eight further calls; copy it to keep it longer.
const char* GetText(uint32_t id);

// Formats into a 1024-byte buffer (longer results are cut) and writes a plain
// log line. A null format writes nothing.
void LogMessage(const char* format, ...);

// Writes an error line and counts it in errorMessageCount. A null format only
// counts; an empty format does nothing. Shown whatever cancelState holds.
void LogError(const char* format, ...);

// The error report of the archive and extraction code: formats into a
// 4096-byte buffer and writes it through LogError. Does nothing while
// cancelState is not 0 or when the format is null or empty. The platform's
// last error survives the call. archiveName is not shown.
void ReportMessage(const char* archiveName, const char* format, ...);

// The volume code's line when it moves on: "Extracting from %s" (121) with the
// name part of the volume's name.
void VolumeLine(const char* volumeName);

// done * 100 / total in 32-bit arithmetic: both shifted right by 8 when done
// is above 1,000,000; 0 for a total of 0; 100 when done exceeds total.
uint32_t Percent(uint32_t done, uint32_t total);

// Test support: the ring starts again at its first buffer.
void ResetTextRingForTest();

}  // namespace app
