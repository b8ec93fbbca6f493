#include "module/entry.h"

#include "module/command_line.h"
#include "app/error_reporter.h"
#include "app/install_settings.h"
#include "app/password.h"
#include "platform/platform.h"
#include "util/platform_info.h"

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
  if (shell != nullptr) shell->Close();
  // The temporary folder of TempMode is removed here once the setup launch
  // exists.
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
    shell->RunDialog();
  }
  ProcessEnd(shell);
}

}  // namespace sfx
