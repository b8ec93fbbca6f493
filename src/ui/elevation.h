// The restart of the module with administrator rights, and the private
// channel that carries the password to the elevated copy.
#pragma once

#include <windows.h>

namespace ui {

// Starts this module again with the verb "runas" and the parameters
// -el -s2 "-d<destination>" "-sp<setupParameters>", owned by `owner`. A
// password the user gave (commandLinePassword) travels over a private pipe,
// never on the command line. False when it could not be started; otherwise
// *process is the new process's handle (null when the shell gave none).
bool RestartElevated(HWND owner, const char* destination, HANDLE* process);

// In the elevated copy (elevatedRun): when the command line names a password
// pipe, reads the password from it once into commandLinePassword. Called at
// start, before the dialog, because the first copy waits for it.
void ReceivePassword();

// The pipe channel itself, for the elevation above and its test program
// (tests/e2e/elevation_probe.cpp).
//
// Server side: CreatePasswordPipe makes the pipe and the command-line token
// naming it ("-zpipe" and 32 hex digits, 38 characters; `token` holds 40
// bytes); null when no pipe could be made. SendPassword waits until `client`
// connects (at most 30 s, less when the process ends first), checks that the
// connected client is that process, and only then writes the password and
// waits for the client's acknowledgement. True when the password was taken.
HANDLE CreatePasswordPipe(char* token);
bool SendPassword(HANDLE pipe, HANDLE client, const char* password);

// Client side: the token of the command line `commandLine` (its first
// argument after the program name), or false. ReadPassword connects to the
// pipe of a token and reads the password into out (outSize bytes, at least
// 128); false when nothing could be read.
bool FindPipeToken(const char* commandLine, char* token);
bool ReadPassword(const char* token, char* out, size_t outSize);

}  // namespace ui
