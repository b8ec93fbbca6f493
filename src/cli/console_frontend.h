// The console front-end of the zov tool: plain lines on stdout, error lines on
// stderr, the write-error question on the terminal.
#pragma once

#include <cstdio>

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

 private:
  std::FILE* out_;
  std::FILE* err_;
  std::FILE* in_;
  bool interactive_;
};

// Whether standard input is a terminal.
bool StdinIsTerminal();

}  // namespace cli
