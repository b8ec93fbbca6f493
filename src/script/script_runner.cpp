#include "script/script_runner.h"

#include "platform/platform.h"
#include "script/script_parser.h"
#include "util/files.h"
#include "util/memory.h"
#include "util/names.h"
#include "util/platform_info.h"
#include "util/strings.h"

namespace script {

namespace {

ScriptState g_state;

// The longest TempMode question shown.
constexpr size_t kQuestionLength = 2048;

// A line of the script as the commands see it.
struct ScriptLine {
  char name[kLineSize];
  char value[kLineSize];
  bool hasEquals;
  char params[kParamCount][kLineSize];
  const char* next;  // the line after this one
};

// Appends `part` to the owned text, "<br>" first when it holds text already.
void AppendText(char*& text, const char* part) {
  const bool joined = text != nullptr;
  const size_t have = joined ? util::Length(text) : 0;
  const size_t add = util::Length(part);
  char* grown = static_cast<char*>(util::ResizeBytes(text, have + add + 5));
  if (grown == nullptr) return;  // the front-end's texts degrade quietly
  if (!joined) grown[0] = '\0';
  text = grown;
  if (joined) util::AppendString(text, "<br>");
  util::AppendString(text, part);
}

void DoText(const ScriptLine& line) {
  if (line.hasEquals) {
    AppendText(g_state.scriptText, line.value);
    return;
  }
  char* block = ReadScriptBlock(line.next);
  if (block == nullptr) return;  // no memory: an empty block
  AppendText(g_state.scriptText, block);
  util::FreeBytes(block);
}

void DoPath(ScriptHost& host, const char* value) {
  if (app::Settings().destinationPath[0] != '\0') return;  // the command line's -d wins
  const char* rest = value[0] == '"' ? value + 1 : value;
  const size_t restLength = util::Length(rest);
  if (restLength >= app::kPathSize) return;
  char folder[app::kPathSize];
  if (rest[0] == '.' && rest[1] == '\\') {
    util::CopyString(folder, rest + 2);  // relative to the current folder
  } else if (rest[0] == '\\' || (rest[0] != '\0' && rest[1] == ':')) {
    util::CopyString(folder, rest);
  } else {
    // Under Program Files.
    if (!host.ProgramFilesFolder(folder)) folder[0] = '\0';
    folder[app::kPathSize - 1] = '\0';
    const size_t length = util::AddSeparator(folder, app::kPathSize);
    // No room for the rest: ignored, as the folder would be Program Files
    // itself.
    if (length + restLength >= app::kPathSize - 1) return;
    util::AppendString(folder, rest);
  }
  const size_t length = util::Length(folder);
  if (length != 0 && folder[length - 1] == '"') folder[length - 1] = '\0';

  util::CopyString(g_state.scriptDestination, folder);
  if (app::Settings().savePath) {
    char valueName[app::kPathSize];
    MakeValueName(folder, valueName);
    char saved[app::kPathSize];
    if (host.ReadSavedPath(valueName, saved)) {
      saved[app::kPathSize - 1] = '\0';
      util::CopyString(folder, saved);
    }
  }
  host.SetDestination(folder);
  host.AddDestinationChoice(g_state.scriptDestination);
  if (!util::BytesEqual(folder, g_state.scriptDestination)) host.AddDestinationChoice(folder);
}

// The entries of the destination that match the value go: files and
// folders with their contents. A file that cannot be deleted is moved to a
// free name and, on NT, deleted at the next restart.
void DoDelete(ScriptHost& host, const char* value) {
  char current[app::kPathSize];
  const uint32_t n = plat::GetCurrentDirectory(current, sizeof current);
  if (n == 0 || n >= sizeof current || !DeleteAllowed(current, value)) return;
  char mask[util::FileNameLimit];
  // The folder, a '\' and the value fit whole, or nothing goes.
  if (n + 1 + util::Length(value) >= sizeof mask) return;
  util::CopyString(mask, current);
  util::AddSeparator(mask, sizeof mask);
  util::AppendString(mask, value);

  util::FoundEntry* entry = static_cast<util::FoundEntry*>(util::AllocateBytes(sizeof(util::FoundEntry)));
  if (entry == nullptr) return;
  util::DirScanner scan;
  scan.SetMask(mask);
  while (scan.Next(entry)) {
    const util::WChar* wide = util::WideForPlatform(entry->wideName);
    (void)plat::SetFileAttributes(entry->name, wide, 0);
    if (entry->isFolder && util::NtMajorVersion() != 4) host.DeleteFolder(entry->name);
    if (!util::PathExists(entry->name, wide) || plat::DeleteFile(entry->name, wide)) continue;
    char moved[util::FileNameLimit];
    // Only where ".n.tmp" (up to ten digits) fits whole: a cut name is another
    // name, the same for every number (at worst the entry's own).
    if (util::Length(entry->name) + 15 >= sizeof moved) continue;
    for (int i = 0;; ++i) {
      util::FormatText(moved, sizeof moved, "%s.%d.tmp", entry->name, i);
      if (!util::PathExists(moved, nullptr)) break;
    }
    if (plat::MoveFile(entry->name, wide, moved, nullptr) && util::NtMajorVersion() != 0) {
      (void)plat::DeleteAtReboot(moved);
    }
  }
  util::FreeBytes(entry);
}

// A shell link in one of the user's special folders, to a program in the
// destination (the current folder).
void DoShortcut(ScriptHost& host, const ScriptLine& line) {
  const char* kind = line.params[0];
  const char* source = line.params[1];
  const char* folderParam = line.params[2];
  const char* description = line.params[3];
  const char* nameParam = line.params[4];
  const char* icon = line.params[5];
  int number = 16;  // the desktop
  switch (plat::CharUpperByte(static_cast<uint8_t>(kind[0]))) {
    case 'P': number = 2; break;   // programs
    case 'S': number = 11; break;  // start menu
    case 'T': number = 7; break;   // start-up
    default: break;
  }

  // Program and arguments.
  char program[kLineSize];
  const char* arguments = "";
  if (source[0] == '"') {
    util::CopyString(program, source + 1);
    if (program[0] != '\0') {
      if (char* quote = util::FindCharMb(program + 1, '"')) {
        *quote = '\0';
        arguments = source + 1 + (quote - program) + 1;
      }
    }
  } else {
    util::CopyString(program, source);
    if (!util::PathExists(source, nullptr)) {
      // The last cut at a blank or '/' that leaves the name of an existing
      // file wins. The arguments begin at that '/', or after the blanks.
      size_t cut = 0;
      for (size_t i = 0; source[i] != '\0'; ++i) {
        if (source[i] != ' ' && source[i] != '/') continue;
        program[i] = '\0';
        if (util::PathExists(program, nullptr)) {
          cut = i;
          arguments = source + i;
          while (*arguments == ' ') ++arguments;
        }
        program[i] = source[i];
      }
      if (cut != 0) program[cut] = '\0';
    }
  }
  char target[util::FileNameLimit];
  util::MakeFullPath(program, target);

  // The link file.
  char folder[app::kPathSize];
  // No special folder: no link (never one dropped into the destination).
  if (!host.SpecialFolder(number, folder) || folder[0] == '\0') return;
  folder[app::kPathSize - 1] = '\0';
  char link[util::FileNameLimit * 2];
  util::CopyString(link, folder);
  util::AddSeparator(link, sizeof link);
  if (util::Length(link) + util::Length(folderParam) + util::Length(source) + util::Length(nameParam) + 8 >=
      util::FileNameLimit) {
    return;  // too long a name to be a file
  }
  if (folderParam[0] != '\0') {
    util::AppendString(link, folderParam);
    util::AddSeparator(link, sizeof link);
  }
  char announce[util::FileNameLimit];
  util::CopyString(announce, link);
  util::AppendString(link, util::FindNamePart(nameParam[0] != '\0' ? nameParam : source));
  if (!util::ExtensionIs(link, "lnk")) util::AppendString(link, ".lnk");

  (void)util::CreateFolderChain(link, nullptr, true);
  host.CreateShortcut(target, link, description[0] != '\0' ? description : nullptr,
                      arguments[0] != '\0' ? arguments : nullptr, icon[0] != '\0' ? icon : nullptr);
  host.FolderChanged(announce);
}

void DoSilent(const char* value) {
  app::InstallSettings& s = app::Settings();
  if (s.silentMode == 1) return;  // silent mode 1 is never taken back
  s.silentMode = util::IsDigit(static_cast<unsigned char>(value[0])) ? value[0] - '0' : 2;
}

void DoOverwrite(const char* value) {
  app::InstallSettings& s = app::Settings();
  switch (value[0]) {
    case '\0':
    case '1':
      s.overwriteAll = 1;
      s.skipAllExisting = 0;
      break;
    case '0':
      s.overwriteAll = 0;
      s.skipAllExisting = 0;
      break;
    case '2':
      s.overwriteAll = 0;
      s.skipAllExisting = 1;
      break;
    default:
      break;  // the flags stay as they were
  }
}

// The TempMode question, and the name of the temporary folder in the
// destination field.
void DoTempModeAfterLicense(ScriptHost& host, const ScriptLine& line) {
  app::InstallSettings& s = app::Settings();
  char base[app::kPathSize];
  if (host.TempFolder(base)) {
    base[app::kPathSize - 1] = '\0';
    util::AddSeparator(base, app::kPathSize);
    // A name of 1023 characters may be a cut one, the same for every number
    // (at worst the temporary folder itself), and could hold no file: the
    // field is then left alone.
    char folder[app::kPathSize];
    int written;
    for (int n = 0;; ++n) {
      written = util::FormatText(folder, sizeof folder, "%s%s%d", base, "ZovSFX", n);
      if (written >= static_cast<int>(app::kPathSize) - 1 || !util::PathExists(folder, nullptr)) break;
    }
    if (written < static_cast<int>(app::kPathSize) - 1) host.SetDestination(folder);
  }

  if (line.value[0] == '\0' || s.silentFromCommandLine) return;
  char question[kLineSize];
  char title[kLineSize];
  title[0] = '\0';
  if (util::FindByte(line.value, ',') == nullptr) {
    util::CopyString(question, line.value);
    if (char* at = util::FindByte(question, '@')) {
      *at = '\0';
      util::CopyString(title, at + 1);
    }
  }
  if (title[0] == '\0') {
    util::CopyString(question, line.params[0]);
    util::CopyString(title, line.params[1]);
  }
  DecodeEscapes(question);
  if (util::Length(question) > kQuestionLength) question[kQuestionLength] = '\0';
  if (!host.AskYesNo(question, title)) {
    g_state.keepTempFolder = true;
    if (s.cancelState == 0) s.cancelState = 1;
    host.EndDialog();
  }
}

void DoLicense(ScriptHost& host, const ScriptLine& line) {
  if (line.value[0] != '\0') host.SetCaption(line.value);
  util::FreeBytes(g_state.licenseText);  // a later License replaces an earlier one
  g_state.licenseText = ReadScriptBlock(line.next);
}

void RunSetupCommand(ScriptHost& host, const char* value, bool preSetup) {
  char command[kLineSize];
  util::CopyString(command, value);
  host.RunSetup(command, preSetup);
}

void RunLine(ScriptHost& host, const ScriptLine& line, Phase phase) {
  app::InstallSettings& s = app::Settings();
  const char* name = line.name;
  if (util::CompareNoCase(name, "Delete") == 0) {
    if (phase == PhaseDelete) DoDelete(host, line.value);
  } else if (util::CompareNoCase(name, "Text") == 0) {
    if (phase == PhaseDialog) DoText(line);
  } else if (util::CompareNoCase(name, "Title") == 0) {
    if (phase == PhaseDialog) host.SetCaption(line.value);
  } else if (util::CompareNoCase(name, "Path") == 0) {
    if (phase == PhaseDialog) DoPath(host, line.value);
  } else if (util::CompareNoCase(name, "Silent") == 0) {
    DoSilent(line.value);
  } else if (util::CompareNoCase(name, "Overwrite") == 0) {
    DoOverwrite(line.value);
  } else if (util::CompareNoCase(name, "Setup") == 0) {
    if (phase == PhaseSetup) RunSetupCommand(host, line.value, false);
  } else if (util::CompareNoCase(name, "TempMode") == 0) {
    if (phase == PhaseStart) {
      if (s.silentMode == 0) s.silentMode = 2;
      s.tempMode = true;
    } else if (phase == PhaseAfterLicense) {
      DoTempModeAfterLicense(host, line);
    }
  } else if (util::CompareNoCase(name, "License") == 0) {
    if (phase == PhaseLicense) DoLicense(host, line);
  } else if (util::CompareNoCase(name, "Presetup") == 0) {
    if (phase == PhasePresetup) RunSetupCommand(host, line.value, true);
  } else if (util::CompareNoCase(name, "Shortcut") == 0) {
    if (phase == PhaseShortcuts) DoShortcut(host, line);
  } else if (util::CompareNoCase(name, "SavePath") == 0) {
    if (phase == PhaseStart) s.savePath = true;
  }
  // Any other name is no command and is ignored.
}

}  // namespace

bool DeleteAllowed(const char* current, const char* value) {
  if (value[0] == '\0' || value[0] == '\\' || value[0] == '/' || util::FindByte(value, ':') != nullptr) return false;
  // No ".." part: the names stay inside the destination.
  for (const char* p = value; *p != '\0';) {
    const char* end = p;
    while (*end != '\0' && *end != '\\' && *end != '/') ++end;
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
    p = *end != '\0' ? end + 1 : end;
  }
  if (!util::ContainsWildcards(value, nullptr)) return true;
  // The root of a drive or share: wildcards there are refused before any
  // file goes, not only at the first folder met.
  char root[util::FileNameLimit];
  util::ExtractRoot(current, root);
  const size_t rootLength = util::Length(root);
  const size_t currentLength = util::Length(current);
  const bool isRoot = currentLength < 4 || rootLength + (rootLength != 0 && root[rootLength - 1] != '\\') >= currentLength;
  return !isRoot;
}

ScriptState& State() { return g_state; }

void ResetScriptState() {
  util::FreeBytes(g_state.scriptText);
  util::FreeBytes(g_state.licenseText);
  g_state = ScriptState{};
}

char* TakeScriptText() {
  char* text = g_state.scriptText;
  g_state.scriptText = nullptr;
  return text;
}

char* TakeLicenseText() {
  char* text = g_state.licenseText;
  g_state.licenseText = nullptr;
  return text;
}

void RunScript(ScriptHost& host, const char* script, Phase phase) {
  if (script == nullptr) return;
  // About 28 KiB: kept off the stack of the dialog procedure that calls this.
  ScriptLine* line = static_cast<ScriptLine*>(util::AllocateBytes(sizeof(ScriptLine)));
  if (line == nullptr) return;
  bool overflow = false;
  const char* p = script;
  while ((p = ReadScriptLine(p, line->name, line->value, kLineSize, &overflow, &line->hasEquals)) != nullptr) {
    line->next = p;
    const char* param = line->value;
    for (int i = 0; i < kParamCount; ++i) param = NextParam(param, line->params[i]);
    // A block's lines are read again here: those that look like commands
    // act in their phase too.
    RunLine(host, *line, phase);
  }
  util::FreeBytes(line);
}

void WriteSavedPath(ScriptHost& host, const char* destination) {
  if (!app::Settings().savePath || g_state.scriptDestination[0] == '\0') return;
  char valueName[app::kPathSize];
  MakeValueName(g_state.scriptDestination, valueName);
  host.WriteSavedPath(valueName, destination);
}

}  // namespace script
