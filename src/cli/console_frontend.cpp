#include "cli/console_frontend.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace cli {

bool StdinIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdin)) != 0;
#else
  return isatty(STDIN_FILENO) != 0;
#endif
}

ConsoleFrontEnd::ConsoleFrontEnd() : ConsoleFrontEnd(stdout, stderr, stdin, StdinIsTerminal()) {}

ConsoleFrontEnd::ConsoleFrontEnd(std::FILE* out, std::FILE* err, std::FILE* in, bool interactive)
    : out_(out), err_(err), in_(in), interactive_(interactive) {}

void ConsoleFrontEnd::LogLine(bool error, const char* text) {
  std::FILE* stream = error ? err_ : out_;
  std::fputs(text != nullptr ? text : "", stream);
  std::fputc('\n', stream);
  // Error lines and progress lines interleave correctly on a terminal.
  std::fflush(stream);
}

bool ConsoleFrontEnd::AskRetryWrite(const char* text, const char* caption) {
  std::fprintf(err_, "%s: %s\n", caption != nullptr ? caption : "", text != nullptr ? text : "");
  if (!interactive_) {
    std::fputs("Not retrying: no terminal to ask.\n", err_);
    std::fflush(err_);
    return false;
  }
  for (;;) {
    std::fputs("[R]etry or [C]ancel? ", err_);
    std::fflush(err_);
    char answer[64];
    if (std::fgets(answer, sizeof answer, in_) == nullptr) return false;  // end of input: Cancel
    // Skip the rest of an overlong line so it is not read as the next answer.
    bool lineEnded = false;
    for (const char* p = answer; *p != '\0'; ++p) lineEnded = lineEnded || *p == '\n';
    if (!lineEnded) {
      int c;
      while ((c = std::fgetc(in_)) != EOF && c != '\n') {
      }
    }
    const char* p = answer;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == 'r' || *p == 'R') return true;
    if (*p == 'c' || *p == 'C') return false;
  }
}

void ConsoleFrontEnd::Finish() {
  std::fflush(out_);
  std::fflush(err_);
}

}  // namespace cli
