#include "module/entry.h"

#include "module/command_line.h"
#include "app/error_reporter.h"
#include "app/install_settings.h"
#include "app/messages.h"
#include "app/password.h"
#include "platform/platform.h"
#include "util/platform_info.h"
#include "util/strings.h"

namespace sfx {

void ProcessStart() {
  app::InstallMemoryErrorHandler();
  util::InitLeadByteTable();
  app::InstallSettings& s = app::Settings();

  const char* commandLine = plat::GetCommandLine();
  if (commandLine != nullptr) {
    ParseCommandLine(commandLine, s);
    (void)plat::SetEnvironmentVariable("sfxcmd", commandLine);
  }

  const uint32_t n = plat::GetModuleFileName(s.moduleFileName, sizeof s.moduleFileName);
  // A path cut to the buffer is not a usable name; it is left empty instead.
  if (n == 0 || n >= sizeof s.moduleFileName) s.moduleFileName[0] = '\0';
  (void)plat::SetEnvironmentVariable("sfxname", s.moduleFileName);
}

void ProcessEnd(app::ModuleShell* shell) {
  app::InstallSettings& s = app::Settings();
  // Close also removes the temporary folder of TempMode.
  if (shell != nullptr) shell->Close();
  // The typed password, the one from the command line and the derived keys.
  app::WipePasswords();
  app::FreeArchiveComment();
  // Closing the dialog with Cancel, or stopping during the run, ends with 255
  // unless an error status was already kept.
  if (app::Errors().exitCode == app::ExitSuccess && s.cancelState != 0) app::SetErrorCode(app::ExitUserBreak);
  s.cancelState = 2;
  if (shell != nullptr && s.elevatedProcess != nullptr) {
    // The elevated copy did the installation; its outcome is this process's
    // outcome too, so that a caller waiting for the installer (a deployment
    // script) is not told "success" when the elevated copy failed. The copy's
    // status goes through the usual precedence.
    const int32_t code = shell->WaitForProcess(s.elevatedProcess);
    if (code > 0) app::SetErrorCode(code);
  }
  plat::ExitProcess(static_cast<uint32_t>(app::Errors().exitCode));
}

int ModuleMain(app::ModuleShell* shell) {
  ProcessStart();
  if (shell != nullptr) {
    shell->Open();
    if (!shell->RunDialog()) {
      // Nothing was installed: that is no success. The reason goes where a
      // caller can read it; a GUI process may have no standard error.
      const uint32_t error = plat::GetLastError();
      char text[app::kTextSize + 32];
      const int n = util::FormatText(text, sizeof text, "%s (%u)\r\n", app::GetText(app::MWindowNotCreated),
                                     static_cast<unsigned>(error));
      uint32_t written = 0;
      (void)plat::WriteFile(plat::StdHandle(2), text, static_cast<uint32_t>(n), &written);
      app::SetErrorCode(app::ExitFatal);
    }
  }
  ProcessEnd(shell);
}

}  // namespace sfx
