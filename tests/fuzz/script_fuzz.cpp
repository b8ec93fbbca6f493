// Fuzz target: the installer script on any bytes. The input is the archive
// comment, in an exact-size heap block (a read past its terminator is an
// ASan report); it runs through every phase but Delete (which removes files
// in the current folder) with a host that starts, creates and asks nothing.
// The readers (lines, parameters, blocks, escapes), Path, Text, License,
// TempMode's question and the Setup file decision all see it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "app/install_settings.h"
#include "script/script_runner.h"
#include "script/setup_command.h"
#include "util/memory.h"
#include "util/strings.h"

namespace {

class QuietHost final : public script::ScriptHost {
 public:
  void SetCaption(const char* text) override { sink_ += util::Length(text); }
  void SetDestination(const char* folder) override { sink_ += util::Length(folder); }
  void AddDestinationChoice(const char* folder) override { sink_ += util::Length(folder); }
  bool AskYesNo(const char* question, const char* title) override {
    sink_ += util::Length(question) + util::Length(title);
    return (sink_ & 1) != 0;
  }
  void EndDialog() override {}
  bool ProgramFilesFolder(char* out) override {
    util::CopyString(out, "C:\\Program Files");
    return true;
  }
  bool ReadSavedPath(const char* valueName, char* out) override {
    // A remembered folder as long as the buffer allows.
    std::memset(out, 'r', app::kPathSize - 1);
    out[app::kPathSize - 1] = '\0';
    return util::Length(valueName) % 2 == 0;
  }
  void WriteSavedPath(const char* valueName, const char* destination) override {
    sink_ += util::Length(valueName) + util::Length(destination);
  }
  bool TempFolder(char*) override { return false; }
  void RunSetup(char* command, bool preSetup) override {
    script::SetupLaunch launch;
    (void)script::PrepareSetup(command, preSetup, "", nullptr, &launch);
  }
  void DeleteFolder(const char*) override {}
  bool SpecialFolder(int, char*) override { return false; }
  bool CreateShortcut(const char*, const char*, const char*, const char*, const char*) override { return false; }
  void FolderChanged(const char*) override {}

 private:
  size_t sink_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char* text = static_cast<char*>(std::malloc(size + 1));
  if (text == nullptr) return 0;
  std::memcpy(text, data, size);
  text[size] = '\0';
  app::ResetInstallSettingsForTest();
  script::ResetScriptState();
  QuietHost host;
  for (script::Phase phase : {script::PhaseStart, script::PhaseDialog, script::PhaseLicense,
                              script::PhaseAfterLicense, script::PhasePresetup, script::PhaseShortcuts,
                              script::PhaseSetup}) {
    script::RunScript(host, text, phase);
  }
  script::WriteSavedPath(host, "C:\\Dest");
  script::ResetScriptState();
  std::free(text);
  return 0;
}
