// The process-wide error reporter: the kept exit status and the fatal exits
// of the file layer.
#pragma once

#include <cstdint>

namespace app {

// Exit status values; also the process exit codes.
enum ExitCode : int32_t {
  ExitSuccess = 0,
  ExitWarning = 1,      // something was skipped or not applied, the run went on
  ExitFatal = 2,        // the archive could not be read on, the run was stopped
  ExitCorrupt = 3,      // a header or data CRC failed
  ExitWrite = 5,
  ExitOpen = 6,
  ExitMemory = 8,
  ExitCreate = 9,
  ExitUserBreak = 255,
};

struct ErrorReporter {
  int32_t exitCode = 0;
};
ErrorReporter& Errors();

// Makes sure the CRC-32 table exists and clears the kept status.
void ResetForOperation();
// Keeps the worse status: 1 and 255 only over 0, 2 only over 0 and 1, every
// other code always (so the later of 3, 5, 6, 8, 9 wins).
void SetErrorCode(int32_t code);

// Closes (and deletes, when being written) every open file, lets the
// front-end finish, and ends the process with `code`. Never returns.
[[noreturn]] void FatalExit(int32_t code);
// "Not enough memory" as an error line that shows even after a cancel, then
// FatalExit(8). Every allocation failure of the core ends here once
// InstallMemoryErrorHandler has run.
[[noreturn]] void MemoryError();
// Makes MemoryError the handler of util::OutOfMemory, which the lower layers
// call when an allocation fails. The programs call it first thing at start-up.
void InstallMemoryErrorHandler();
[[noreturn]] void ReadErrorExit(const char* fileName);   // 117, FatalExit(2)
[[noreturn]] void WriteErrorExit(const char* fileName);  // 116, FatalExit(5)
[[noreturn]] void CloseErrorExit(const char* fileName);  // 118, FatalExit(2)
[[noreturn]] void SeekErrorExit(const char* fileName);   // no message, FatalExit(2)
// Retry/Cancel question for a failed write; keeps the platform's last error
// across the question. True for Retry.
bool AskRetryWrite(const char* fileName);
void OpenError(const char* fileName);    // 109, status unchanged
void CreateError(const char* fileName);  // 110, status unchanged (callers set 9)

// Called while data flows: after the first 100 ms of the process's first call,
// every call ends the process with 255 when the user has cancelled, and
// otherwise pumps one window message.
void UserBreakCheck();

// Test support: forget the user-break reference time and the kept status.
void ResetErrorReporterForTest();
// Test support: the clock UserBreakCheck reads (null: the platform's tick
// count), so that the 100 ms rule is tested without waiting.
using TickSource = uint32_t (*)();
void SetTickSourceForTest(TickSource source);

}  // namespace app
