#include "app/error_reporter.h"

#include "app/file_handle.h"
#include "app/frontend.h"
#include "app/install_settings.h"
#include "app/messages.h"
#include "codec/crc32.h"
#include "platform/platform.h"
#include "util/memory.h"
#include "util/strings.h"

namespace app {

namespace {

ErrorReporter g_errors;

// UserBreakCheck's clock: the reference tick of the first call, and whether
// the first 100 ms have passed. Once they have, they stay passed, so a tick
// count that wraps after 49.7 days does not bring the quiet time back.
bool g_breakClockStarted = false;
bool g_breakDelayPassed = false;
uint32_t g_breakStartTick = 0;
TickSource g_tickSource = nullptr;

constexpr uint32_t kUserBreakDelayMs = 100;

uint32_t Now() { return g_tickSource != nullptr ? g_tickSource() : plat::GetTickCount(); }

}  // namespace

ErrorReporter& Errors() { return g_errors; }

void ResetForOperation() {
  codec::InitCrc32Table();
  g_errors.exitCode = ExitSuccess;
}

void SetErrorCode(int32_t code) {
  switch (code) {
    case ExitWarning:
    case ExitUserBreak:
      // Never hides an earlier status.
      if (g_errors.exitCode == ExitSuccess) g_errors.exitCode = code;
      break;
    case ExitFatal:
      // Replaces only a warning.
      if (g_errors.exitCode == ExitSuccess || g_errors.exitCode == ExitWarning) g_errors.exitCode = code;
      break;
    default:
      // 3, 5, 6, 8, 9: the later one wins.
      g_errors.exitCode = code;
      break;
  }
}

void FatalExit(int32_t code) {
  SetErrorCode(code);
  // Files being written are deleted: no half-written file is left behind.
  (void)FileHandle::CloseAll();
  CurrentFrontEnd().Finish();
  plat::ExitProcess(static_cast<uint32_t>(code));
}

void MemoryError() {
  // Through LogError: shown even after a cancel.
  LogError("%s", GetText(MNotEnoughMemory));
  FatalExit(ExitMemory);
}

void InstallMemoryErrorHandler() { util::SetOutOfMemoryHandler(&MemoryError); }

void ReadErrorExit(const char* fileName) {
  ReportMessage(nullptr, GetText(MReadError), fileName != nullptr ? fileName : "");
  FatalExit(ExitFatal);
}

void WriteErrorExit(const char* fileName) {
  ReportMessage(nullptr, GetText(MWriteError), fileName != nullptr ? fileName : "");
  FatalExit(ExitWrite);
}

void CloseErrorExit(const char* /*fileName*/) {
  ReportMessage(nullptr, "%s", GetText(MCloseError));
  FatalExit(ExitFatal);
}

void SeekErrorExit(const char* /*fileName*/) { FatalExit(ExitFatal); }

bool AskRetryWrite(const char* fileName) {
  const uint32_t lastError = plat::GetLastError();
  // Room for a whole file name and the message around it.
  char text[util::FileNameLimit + kTextSize];
  (void)util::FormatText(text, sizeof text, GetText(MWriteError), fileName != nullptr ? fileName : "");
  const bool retry = CurrentFrontEnd().AskRetryWrite(text, GetText(MError));
  plat::SetLastError(lastError);
  return retry;
}

void OpenError(const char* fileName) {
  ReportMessage(nullptr, GetText(MCannotOpen), fileName != nullptr ? fileName : "");
}

void CreateError(const char* fileName) {
  ReportMessage(nullptr, GetText(MCannotCreate), fileName != nullptr ? fileName : "");
}

void UserBreakCheck() {
  if (!g_breakDelayPassed) {
    const uint32_t now = Now();
    if (!g_breakClockStarted) {
      g_breakClockStarted = true;
      g_breakStartTick = now;
    }
    if (now - g_breakStartTick <= kUserBreakDelayMs) return;
    g_breakDelayPassed = true;
  }
  if (Settings().cancelState != 0) {
    SetErrorCode(ExitUserBreak);
    FatalExit(ExitUserBreak);
  }
  CurrentFrontEnd().PumpOne();
}

void ResetErrorReporterForTest() {
  g_errors.exitCode = ExitSuccess;
  g_breakClockStarted = false;
  g_breakDelayPassed = false;
  g_breakStartTick = 0;
}

void SetTickSourceForTest(TickSource source) { g_tickSource = source; }

}  // namespace app
