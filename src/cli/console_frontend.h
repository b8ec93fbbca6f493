// The console front-end of the zov tool: plain lines on stdout, error lines on
// stderr, a progress bar on stderr when it is a terminal, and the write-error,
// replace and rename questions on the terminal. Without a terminal nothing is
// asked: a write error is not retried and an existing file is kept (zov x -y
// or -n decide beforehand).
#pragma once

#include <cstdio>
#include <string>

#include "app/frontend.h"

namespace cli {

class ConsoleFrontEnd final : public app::FrontEnd {
 public:
  ConsoleFrontEnd();
  // For tests: other streams, and whether `in` counts as a terminal.
  ConsoleFrontEnd(std::FILE* out, std::FILE* err, std::FILE* in, bool interactive);

  void LogLine(bool error, const char* text) override;
  // Asks on the terminal; without one (input redirected, no console) the
  // answer is Cancel, so an unattended run never hangs on a full disk.
  bool AskRetryWrite(const char* text, const char* caption) override;
  void PumpOne() override {}
  void Finish() override;
  void ShowProgress(int64_t archiveLength, int64_t archivePosition, int64_t fileSize, int64_t fileWritten) override;
  app::ReplaceChoice AskReplace(const char* name, uint32_t archivedSize, uint32_t archivedDosTime) override;
  bool AskRename(char* name, uint32_t size) override;
  // Asks on the terminal with the echo off; without a terminal nothing is
  // asked (a clear line says to use -p) and the answer is Cancel.
  bool AskPassword(app::PasswordKind kind, const char* shownName, char* password, uint32_t size) override;
  // A new password for an archive being made: asked twice with the echo
  // off. False without a terminal, at the end of input, or when the two
  // answers differ or are empty (said on stderr).
  bool AskNewPassword(char* password, uint32_t size);
  // Names the volume looked for; on a terminal takes another path (an empty
  // line tries the same name again, "q" stops). Without one: Cancel.
  bool AskNextVolume(char* name, uint32_t size) override;

  // Plain lines go to the error stream too (zov l --json keeps stdout for
  // its document).
  void LinesToErrorStream() { out_ = err_; }

  // Draw the progress bar (stderr is a terminal).
  void SetProgressBar(bool on) { progressBar_ = on; }

 private:
  // Clears a progress bar before a line is written over it.
  void ClearBar();
  // Reads one answer line from in_ (without its line end); false at the end.
  bool ReadAnswer(char* buffer, size_t size);
  // Prompt, then one line read with the echo off (when in_ is a console).
  bool ReadSecret(const char* prompt, char* buffer, uint32_t size);

  std::FILE* out_;
  std::FILE* err_;
  std::FILE* in_;
  bool interactive_;
  bool progressBar_ = false;
  bool barShown_ = false;
  uint32_t lastPercent_ = 101;
};

// Text from an archive (names, comments, messages that hold them) as it may
// be shown: control characters (C0 but tab and line ends, DEL, and C1 when
// the text is UTF-8) become '?', so a hostile name or comment cannot send
// escape sequences to the terminal (retitle it, recolour it, move the cursor
// over earlier lines). A '\r' stays only before '\n' (comments made on
// Windows).
std::string Printable(const char* text, size_t length);
inline std::string Printable(const char* text) {
  return Printable(text, text != nullptr ? std::char_traits<char>::length(text) : 0);
}

// Whether standard error is a terminal.
bool StderrIsTerminal();

// Whether standard input is a terminal.
bool StdinIsTerminal();

}  // namespace cli
