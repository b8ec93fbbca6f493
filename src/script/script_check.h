// The installer author's check of a script before it ships (`zov sfx`): the
// lines the module will ignore or read differently from what they seem to
// say. The module itself never runs this; it reads scripts as they are.
#pragma once

#include <cstddef>

namespace script {

// What CheckScript asks of its caller.
struct ScriptCheckCallbacks {
  // Whether the archive holds a file of this name (as written in the script:
  // '\' or '/' separated, any case). Null: entries are not checked.
  bool (*hasFile)(void* context, const char* name);
  // One finding: the 1-based line it concerns and a sentence that says what
  // the module will do instead.
  void (*report)(void* context, int line, const char* text);
  void* context;
};

// Reads the script `text` the way the module does and reports:
// - a line that names no command (blanks before '=' are part of the name, so
//   "Path = x" is such a line); lines that start with ';' count as remarks;
// - a Text or License block whose '}' never comes (it runs to the end);
// - a line inside a block that has the form of a command (the module runs it
//   as one as well as showing it);
// - a Setup or Presetup program that is not in the archive (when hasFile is
//   given and the name is a plain relative one);
// - a Path value that no folder can have (a character Windows forbids in
//   names, or 1024 characters or more).
// Returns the number of findings.
int CheckScript(const char* text, const ScriptCheckCallbacks& callbacks);

}  // namespace script
