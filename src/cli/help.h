// The tool's help, in one place: `zov --help` (one line per command),
// `zov COMMAND --help` (the command's text, wrapped to the terminal's 80
// columns), the usage line of a bad command line, and the man page.
#pragma once

#include <cstdio>

namespace cli {

// One command's help. The texts are plain paragraphs (a blank line, "\n\n",
// between them); the printers wrap them. An option paragraph starts with the
// option and a tab: "-o DIR\tthe destination...".
struct CommandHelp {
  const char* name;      // "x"
  const char* synopsis;  // "x ARCHIVE [NAMES...] [-o DIR] ..."
  const char* summary;   // one line for zov --help
  const char* text;      // the whole description, options included
};

// The command's help, or null.
const CommandHelp* FindHelp(const char* name);

// `zov --help`: the commands, one line each, and the exit codes.
void PrintOverview(std::FILE* out);
// `zov COMMAND --help`.
void PrintCommandHelp(const CommandHelp& help, std::FILE* out);
// The man page (troff) of the whole tool.
void PrintManPage(std::FILE* out);
// `zov --version`: the program and the archive formats it reads and writes.
void PrintVersion(std::FILE* out);

// "usage: zov SYNOPSIS" and where to read more, on standard error; returns
// the command line error status.
int UsageError(const char* command);

// Whether an argument asks for help: --help or -h.
bool IsHelpOption(const char* arg);

}  // namespace cli
