// The string table and the message side of the core: texts by number, log
// lines, error lines and error reports. Lines go to the current front-end
// (app/frontend.h).
#pragma once

#include <cstdint>

namespace app {

// String-table ids.
enum MessageId : uint32_t {
  MSelectDestination = 100,   // "Select destination folder"
  MExtracting = 101,          // "Extracting %s"
  MSkipping = 102,            // "Skipping %s"
  MUnexpectedEnd = 103,       // "Unexpected end of archive"
  MFileHeaderCorrupt = 104,   // "The file \"%s\" header is corrupt"
  MCommentHeaderCorrupt = 105,
  MCommentCorrupt = 106,
  MNotEnoughMemory = 107,     // "Not enough memory"
  MUnknownMethod = 108,       // "Unknown method in %s"
  MCannotOpen = 109,          // "Cannot open %s"
  MCannotCreate = 110,        // "Cannot create %s"
  MCannotCreateFolder = 111,  // "Cannot create folder %s"
  MEncryptedCrcFailed = 112,
  MCrcFailed = 113,
  MPackedCrcFailed = 114,
  MWrongPassword = 115,
  MWriteError = 116,          // "Write error in the file %s. Probably the disk is full"
  MReadError = 117,           // "Read error in the file %s"
  MCloseError = 118,          // "File close error"
  MVolumeAbsent = 119,
  MUnknownFormat = 120,
  MExtractingFrom = 121,      // "Extracting from %s"
  MNextVolume = 123,
  MArchiveHeaderCorrupt = 124,
  MClose = 125,               // "Close"
  MError = 126,               // "Error"
  MErrorsEncountered = 127,
  MBytes = 128,
  MModifiedOn = 129,
  MFolderNotAccessible = 130,
  MFilesNotCreated = 131,
  MFilesCorrupt = 132,
  MAllFiles = 133,
  MHtmlIntro1 = 150,          // 150..155: pieces of the default start text
  MHtmlIntro6 = 155,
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
