/*
 * Checks an installer script before it ships. CheckScript reads the text line by line with
 * ReadScriptLine and splits each line at its first '=' itself. It tracks whether a Text or License
 * block is open and hands Setup, Presetup and Path values to a Checker. The Checker formats each
 * finding, passes it to the caller's report callback, and counts it even when no callback is
 * given. CheckScript returns that count.
 */
#include "script/script_check.h"

#include "app/install_settings.h"
#include "script/script_parser.h"
#include "util/strings.h"

namespace script {

namespace {

// Compared case-insensitively; these are the same twelve names RunLine acts on, so any other name
// is reported as no command.
constexpr const char* kCommands[] = {"Delete", "Text",     "Title",   "Path",     "Silent",   "Overwrite",
                                     "Setup",  "TempMode", "License", "Presetup", "Shortcut", "SavePath"};

bool IsCommand(const char* name) {
  for (const char* command : kCommands) {
    if (util::CompareNoCase(name, command) == 0) return true;
  }
  return false;
}

// `name` without its leading and trailing blanks and tabs, into `out`.
void Trimmed(const char* name, char* out) {
  while (*name == ' ' || *name == '\t') ++name;
  // `out` must hold as many bytes as `name`; callers pass a kLineSize buffer.
  util::CopyString(out, name);
  size_t n = util::Length(out);
  while (n != 0 && (out[n - 1] == ' ' || out[n - 1] == '\t')) out[--n] = '\0';
}

class Checker {
 public:
  explicit Checker(const ScriptCheckCallbacks& callbacks) : callbacks_(callbacks) {}

  void Report(int line, const char* format, const char* a = "", const char* b = "") {
    // Leaves 256 bytes for the fixed sentence on top of a name as long as a whole line.
    char text[kLineSize + 256];
    util::FormatText(text, sizeof text, format, a, b);
    if (callbacks_.report != nullptr) callbacks_.report(callbacks_.context, line, text);
    ++findings;
  }

  // The program a Setup or Presetup value starts: quoted, or up to the first
  // blank, and in either case up to a '/' that starts its switches.
  void CheckProgram(int line, const char* command, const char* value) {
    if (callbacks_.hasFile == nullptr) return;
    char program[kLineSize];
    const char* p = value;
    size_t n = 0;
    if (*p == '"') {
      // A quoted value such as "\"bin\\setup.exe\" /q" gives "bin\\setup.exe"; an unquoted
      // "install/s" stops at '/' and gives "install".
      for (++p; *p != '\0' && *p != '"' && n + 1 < sizeof program; ++p) program[n++] = *p;
    } else {
      for (; *p != '\0' && *p != ' ' && *p != '\t' && *p != '/' && n + 1 < sizeof program; ++p) program[n++] = *p;
    }
    program[n] = '\0';
    // A '/' inside a quoted name also cuts it, so a quoted "setup/q" is judged as "setup".
    if (char* slash = util::FindByte(program, '/')) *slash = '\0';
    // Absolute names, and names that the environment fills in when the
    // installer runs, cannot be judged here.
    if (program[0] == '\0' || program[0] == '\\' || util::FindAnyOf(program, ":%") != nullptr) return;
    if (callbacks_.hasFile(callbacks_.context, program)) return;
    const char* base = program;
    // The extension test looks only at the last part of the name, so "dir.v1\\setup" still has
    // ".exe" tried.
    for (const char* q = program; *q != '\0'; ++q) {
      if (*q == '\\' || *q == '/') base = q + 1;
    }
    // "setup" is looked up again as "setup.exe", but only if the extension fits in the buffer.
    if (util::FindByte(base, '.') == nullptr && n + 4 < sizeof program) {
      util::AppendString(program, ".exe");
      if (callbacks_.hasFile(callbacks_.context, program)) return;
      program[n] = '\0';
    }
    Report(line,
           "%s program \"%s\" is not in the archive: the installer looks for it only in the Windows and System "
           "folders",
           command, program);
  }

  void CheckPath(int line, const char* value) {
    // Only the opening quote is skipped before the length test, so a value of exactly 1024
    // characters is reported even when it ends in a quote.
    const char* rest = value[0] == '"' ? value + 1 : value;
    size_t length = util::Length(rest);
    if (length >= app::kPathSize) {
      Report(line, "Path is 1024 characters or longer: the installer ignores it");
      return;
    }
    if (length != 0 && rest[length - 1] == '"') --length;
    for (size_t i = 0; i < length; ++i) {
      const unsigned char c = static_cast<unsigned char>(rest[i]);
      // A colon is allowed only as a drive letter's: "C:\\x" passes, while "a\\b:c" is reported.
      const bool driveColon = c == ':' && i == 1;
      if (c < 32 || (!driveColon && util::FindByte("<>|*?\":", static_cast<char>(c)) != nullptr)) {
        char shown[8];
        // Control characters are shown in hex, e.g. a tab as "\x09". Only the first bad character
        // is reported.
        util::FormatText(shown, sizeof shown, c < 32 ? "\\x%02x" : "%c", c);
        Report(line, "Path holds '%s', which no folder name may have: the installer cannot create that folder",
               shown);
        return;
      }
    }
  }

  int findings = 0;

 private:
  // Held by reference: the caller's struct must outlive the Checker, which CheckScript ensures by
  // keeping both within one call.
  const ScriptCheckCallbacks& callbacks_;
};

}  // namespace

int CheckScript(const char* text, const ScriptCheckCallbacks& callbacks) {
  Checker checker(callbacks);
  char line[kLineSize];
  int number = 0;
  bool continued = false;  // the previous piece was cut from a longer line
  int blockLine = 0;       // the line of the command whose block is open; 0: none
  bool blockStarted = false;
  const char* blockCommand = "";
  for (const char* p = text; p != nullptr;) {
    bool overflow = false;
    // No value buffer is given, so '=' stays in the line and no %VARIABLE% is expanded.
    p = ReadScriptLine(p, line, nullptr, sizeof line, &overflow, nullptr);
    if (p == nullptr) break;
    // Numbers count lines of the text: continuation pieces of a cut line do not advance the
    // number.
    if (!continued) ++number;
    const bool piece = continued;
    continued = overflow;
    if (piece) continue;  // the rest of a long line reads as a line of its own; judged once

    char* equals = util::FindByte(line, '=');
    const char* value = equals != nullptr ? equals + 1 : "";
    // The name ends at the first '=' with its blanks kept, as the module reads it.
    if (equals != nullptr) *equals = '\0';
    const char* name = line;

    if (blockLine != 0) {
      // Like ReadScriptBlock, '{' lines are skipped only before the block's first text line.
      if (!blockStarted && name[0] == '{' && equals == nullptr) continue;
      if (name[0] == '}') {
        blockLine = 0;
        continue;
      }
      blockStarted = true;
      // Inside a block, command-shaped lines are reported, because RunScript reads block lines
      // again and runs them in their phase.
      if (equals != nullptr && IsCommand(name)) {
        checker.Report(number, "this line of a %s block has the form of a command: the installer shows it and runs it",
                       blockCommand);
      }
      continue;
    }

    // A line holding only "=" is not empty: its name is empty, and it is reported as no command.
    if (name[0] == '\0' && equals == nullptr) continue;  // an empty line
    if (name[0] == ';') continue;                        // a remark
    if (!IsCommand(name)) {
      char trimmed[kLineSize];
      Trimmed(name, trimmed);
      // "Path = x" gives the name "Path ", which matches a command only once trimmed.
      if (IsCommand(trimmed)) {
        checker.Report(number,
                       "\"%s\" is not a command: blanks before '=' belong to the name; the installer ignores this "
                       "line",
                       name);
      } else {
        checker.Report(number, "\"%s\" is not a command: the installer ignores this line", name);
      }
      continue;
    }
    // Text with '=' is a one-line value; only a bare Text or any License opens a block.
    if (util::CompareNoCase(name, "License") == 0 || (util::CompareNoCase(name, "Text") == 0 && equals == nullptr)) {
      blockLine = number;
      blockStarted = false;
      blockCommand = util::CompareNoCase(name, "License") == 0 ? "License" : "Text";
    } else if (util::CompareNoCase(name, "Setup") == 0 || util::CompareNoCase(name, "Presetup") == 0) {
      checker.CheckProgram(number, util::CompareNoCase(name, "Setup") == 0 ? "Setup" : "Presetup", value);
    } else if (util::CompareNoCase(name, "Path") == 0) {
      checker.CheckPath(number, value);
    }
  }
  // An unclosed block is reported at its opening line, not at the end of the script.
  if (blockLine != 0) {
    checker.Report(blockLine, "the %s block that starts here is never closed with '}': it runs to the end of the script",
                   blockCommand);
  }
  return checker.findings;
}

}  // namespace script
