// Fuzz target: the installer script on any bytes. The input is the archive
// comment, in an exact-size heap block (a read past its terminator is an
// ASan report); it runs through every phase but Delete (which removes files
// in the current folder) with a host that starts, creates and asks nothing.
// The readers (lines, parameters, blocks, escapes), Path, Text, License,
// TempMode's question and the Setup file decision all see it.
//
// An input that starts with 0xFF sets up the host first: byte 1 bit 0 loads
// the Shift-JIS lead-byte table, bit 1 gives a temporary folder, bit 2 the
// special folders, bit 3 ends the folders in the double-byte character
// 0x95 0x5C (its trail byte is '\'); bytes 2-3 (little-endian, & 1023) are
// the folders' length. The comment follows. So the names built near the
// 1023-character limit (TempMode's numbered folder, Path under Program
// Files, shortcut folders) are fuzzed too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "app/install_settings.h"
#include "script/script_runner.h"
#include "script/setup_command.h"
#include "util/memory.h"
#include "util/platform_info.h"
#include "util/strings.h"

namespace {

class QuietHost final : public script::ScriptHost {
 public:
  // The folder the host gives: empty (the default) or "C:\\" and 'f's to
  // `length` characters, the last two 0x95 0x5C when `trailByte`.
  void SetFolder(size_t length, bool trailByte) {
    if (length > app::kPathSize - 1) length = app::kPathSize - 1;
    if (length < 5) length = 5;
    std::memset(folder_, 'f', length);
    std::memcpy(folder_, "C:\\", 3);
    if (trailByte) std::memcpy(folder_ + length - 2, "\x95\x5C", 2);
    folder_[length] = '\0';
  }
  bool giveTemp = false;
  bool giveSpecial = false;

  void SetCaption(const char* text) override { sink_ += util::Length(text); }
  void SetDestination(const char* folder) override { sink_ += util::Length(folder); }
  void AddDestinationChoice(const char* folder) override { sink_ += util::Length(folder); }
  bool AskYesNo(const char* question, const char* title) override {
    sink_ += util::Length(question) + util::Length(title);
    return (sink_ & 1) != 0;
  }
  void EndDialog() override {}
  bool ProgramFilesFolder(char* out) override {
    util::CopyString(out, folder_[0] != '\0' ? folder_ : "C:\\Program Files");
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
  bool TempFolder(char* out) override {
    if (!giveTemp) return false;
    util::CopyString(out, folder_);
    return true;
  }
  void RunSetup(char* command, bool preSetup) override {
    script::SetupLaunch launch;
    (void)script::PrepareSetup(command, preSetup, "", nullptr, &launch);
  }
  void DeleteFolder(const char*) override {}
  bool SpecialFolder(int, char* out) override {
    if (!giveSpecial) return false;
    util::CopyString(out, folder_);
    return true;
  }
  bool CreateShortcut(const char*, const char*, const char*, const char*, const char*) override { return false; }
  void FolderChanged(const char*) override {}

 private:
  size_t sink_ = 0;
  char folder_[app::kPathSize] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietHost host;
  util::ClearLeadByteTableForTest();
  if (size >= 4 && data[0] == 0xFF) {
    if ((data[1] & 1) != 0) util::LoadShiftJisLeadBytesForTest();
    host.giveTemp = (data[1] & 2) != 0;
    host.giveSpecial = (data[1] & 4) != 0;
    host.SetFolder((data[2] | (data[3] << 8)) & 1023, (data[1] & 8) != 0);
    data += 4;
    size -= 4;
  }
  char* text = static_cast<char*>(std::malloc(size + 1));
  if (text == nullptr) return 0;
  std::memcpy(text, data, size);
  text[size] = '\0';
  app::ResetInstallSettingsForTest();
  script::ResetScriptState();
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
