// The zov tool's commands. Each takes the arguments after the command name
// and returns the process exit status: the module's status values (0 success,
// 1 warning, 2 fatal, 3 corrupt data, 5 write error, 6 open error, 8 memory,
// 9 create error, 255 user break), or kExitUsage for a bad command line.
#pragma once

namespace cli {

constexpr int kExitUsage = 7;

// Their command lines and texts are in cli/help.cpp.
int CommandExtract(int argc, char** argv);  // zov x ARCHIVE [NAMES...] [-o DIR] ...
int CommandTest(int argc, char** argv);     // zov t ARCHIVE [NAMES...] ...
int CommandList(int argc, char** argv);     // zov l ARCHIVE [NAMES...] [-v|--json] ...
int CommandAdd(int argc, char** argv);      // zov a [OPTIONS] ARCHIVE PATHS...
int CommandSfx(int argc, char** argv);      // zov sfx [--module M] -o OUT ARCHIVE

// Checks the installer script in the comment of ARCHIVE (with the archive's
// entry names) and reports, on standard error, each line the module would
// ignore or read differently from what it seems to say. Returns how many.
int LintInstallerScript(const char* archiveName);

// Ctrl-C asks the run to stop (cancelState 1); the next user-break check
// then ends it with 255 and removes the file being written.
void InstallBreakHandler();

}  // namespace cli
