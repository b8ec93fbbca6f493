#include "script/setup_command.h"

#include "util/names.h"
#include "util/strings.h"

namespace script {

namespace {

// The longest command started.
constexpr size_t kCommandLimit = 1014;

bool IsBareName(const char* name) { return name[0] != '\0' && util::FindAnyOf(name, "\\/:") == nullptr; }

// The full path of `name` when it exists.
bool ExistingFile(const char* name, char* out) {
  if (name[0] == '\0' || !util::PathExists(name, nullptr)) return false;
  util::MakeFullPath(name, out);
  return true;
}

}  // namespace

bool PrepareSetup(const char* command, bool preSetup, const char* setupParameters, SystemProgramLookup lookup,
                  SetupLaunch* out) {
  *out = SetupLaunch{};
  const size_t length = util::Length(command);
  if (length >= kCommandLimit || length == 0) return false;

  // The file: a quoted part, or up to the first blank or a '/' that follows
  // a character. Parameters follow a blank, or begin at that '/'.
  char file[kLineSize];
  size_t n = 0;
  const char* p = command;
  const char* parameters = "";
  if (*p == '"') {
    ++p;
    while (*p != '\0' && *p != '"') file[n++] = *p++;
    // The closing quote ends the name; the parameters follow it directly.
    if (*p == '"') parameters = p + 1;
  } else {
    for (; *p != '\0'; file[n++] = *p++) {
      if (*p == ' ') {
        parameters = p + 1;
        break;
      }
      if (p[0] == '/' && n != 0) {
        parameters = p;
        break;
      }
    }
  }
  file[n] = '\0';
  util::CopyString(out->parameters, setupParameters != nullptr && setupParameters[0] != '\0' ? setupParameters
                                                                                               : parameters);
  out->install = util::ExtensionIs(file, "inf");

  bool found = ExistingFile(file, out->file);
  if (!found && preSetup && util::FindExtension(file) == nullptr) {
    // "tool" may name "tool.exe".
    char withExe[kLineSize + 4];
    util::CopyString(withExe, file);
    util::AppendString(withExe, ".exe");
    found = ExistingFile(withExe, out->file);
  }
  if (!found && (preSetup || !IsBareName(file) || lookup == nullptr || !lookup(file, out->file))) {
    // A whole command that names a file with blanks in it, unquoted.
    if (!ExistingFile(command, out->file)) return false;
    out->parameters[0] = '\0';
    if (setupParameters != nullptr) util::CopyString(out->parameters, setupParameters);
    out->install = util::ExtensionIs(out->file, "inf");
  }
  out->openedDocument = !util::ExtensionIs(out->file, "exe");
  return true;
}

}  // namespace script
