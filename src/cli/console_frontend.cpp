/*
 * Implements the console front-end declared in the header: lines, questions and the progress bar
 * all share the error stream, so most output first calls ClearBar, which erases a drawn bar and
 * resets the state ShowProgress keeps (barShown_, lastPercent_). Text from an archive passes
 * through Printable before it is written. Questions are asked only when interactive_ is set;
 * otherwise each returns its no-answer value after saying so on stderr. Most answers are read by
 * ReadAnswer, one line at a time, and passwords by ReadSecret, which turns the echo off only for
 * stdin and wipes its own line buffer.
 */
#include "cli/console_frontend.h"

#include <cstring>

#include "app/messages.h"
#include "codec/wipe.h"
#include "platform/platform.h"

namespace cli {

bool StdinIsTerminal() { return plat::IsTerminal(plat::StdStream::Input); }

std::string Printable(const char* text, size_t length) {
  // A null text gives an empty string, whatever length is passed.
  std::string out(text != nullptr ? text : "", text != nullptr ? length : 0);
  // In a single-byte code page 0xC2 and 0x80..0x9F are letters and signs.
  const bool utf8 = plat::AnsiCodePage() == 65001;
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    // A '\r' counts as a line end only when '\n' follows, so "a\rb" becomes "a?b" while "a\r\nb"
    // is kept as it is.
    const bool lineEnd = c == '\n' || (c == '\r' && i + 1 < out.size() && out[i + 1] == '\n');
    if ((c < 0x20 && c != '\t' && !lineEnd) || c == 0x7F) {
      out[i] = '?';
    } else if (utf8 && c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(out[i + 1]) <= 0x9F) {
      // The two bytes become one, so the loop goes on at the byte after the pair: "\xC2\x85x"
      // becomes "?x" and the next index looks at 'x'.
      out.replace(i, 2, "?");  // U+0080..U+009F, the C1 controls
    }
  }
  return out;
}

bool StderrIsTerminal() { return plat::IsTerminal(plat::StdStream::Error); }

ConsoleFrontEnd::ConsoleFrontEnd() : ConsoleFrontEnd(stdout, stderr, stdin, StdinIsTerminal()) {}

ConsoleFrontEnd::ConsoleFrontEnd(std::FILE* out, std::FILE* err, std::FILE* in, bool interactive)
    : out_(out), err_(err), in_(in), interactive_(interactive) {}

void ConsoleFrontEnd::LogLine(bool error, const char* text) {
  // Without this, the line would start after the bar on the bar's unfinished line.
  ClearBar();
  std::FILE* stream = error ? err_ : out_;
  std::fputs(Printable(text).c_str(), stream);
  std::fputc('\n', stream);
  // Error lines and progress lines interleave correctly on a terminal.
  std::fflush(stream);
}

bool ConsoleFrontEnd::AskRetryWrite(const char* text, const char* caption) {
  ClearBar();
  std::fprintf(err_, "%s: %s\n", Printable(caption).c_str(), Printable(text).c_str());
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
    // A '\n' in the buffer means fgets read the whole line; without one, the line was longer than
    // 63 bytes.
    for (const char* p = answer; *p != '\0'; ++p) lineEnded = lineEnded || *p == '\n';
    if (!lineEnded) {
      int c;
      while ((c = std::fgetc(in_)) != EOF && c != '\n') {
      }
    }
    // Leading blanks are skipped; an empty line or any other first letter asks again.
    const char* p = answer;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == 'r' || *p == 'R') return true;
    if (*p == 'c' || *p == 'C') return false;
  }
}

void ConsoleFrontEnd::ClearBar() {
  if (!barShown_) return;
  // A carriage return goes back to column 0 and the ANSI erase-to-end-of-line sequence removes the
  // bar.
  std::fputs("\r\033[K", err_);
  barShown_ = false;
  // This puts back the constructor's value, so the next ShowProgress call does not skip a redraw
  // of the cleared bar.
  lastPercent_ = 101;
}

void ConsoleFrontEnd::ShowProgress(int64_t archiveLength, int64_t archivePosition, int64_t, int64_t) {
  if (!progressBar_) return;
  // Only the archive position and length count; the per-file sizes are not used.
  const uint32_t percent =
      app::Percent(static_cast<uint32_t>(archivePosition), static_cast<uint32_t>(archiveLength));
  // The bar is redrawn only when the percentage changes.
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  constexpr int kWidth = 40;
  char bar[kWidth + 1];
  // For 37%: 37 * 40 / 100 = 14 '#' followed by 26 '.'.
  const int filled = static_cast<int>(percent) * kWidth / 100;
  for (int i = 0; i < kWidth; i++) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = 0;
  // The leading '\r' makes each drawing overwrite the previous one on the same line.
  std::fprintf(err_, "\r[%s] %3u%%", bar, percent);
  std::fflush(err_);
  barShown_ = true;
}

bool ConsoleFrontEnd::ReadAnswer(char* buffer, size_t size) {
  if (std::fgets(buffer, static_cast<int>(size), in_) == nullptr) return false;
  char* end = std::strchr(buffer, '\n');
  if (end != nullptr) {
    *end = 0;
    // fgets keeps the line end; a CRLF line such as "y\r\n" becomes "y".
    if (end > buffer && end[-1] == '\r') end[-1] = 0;
  } else {
    // Skip the rest of an overlong line so it is not read as the next answer.
    int c;
    while ((c = std::fgetc(in_)) != EOF && c != '\n') {
    }
  }
  return true;
}

app::ReplaceChoice ConsoleFrontEnd::AskReplace(const char* name, uint32_t archivedSize, uint32_t) {
  ClearBar();
  if (!interactive_) {
    std::fprintf(err_, "%s exists; kept (no terminal to ask; use -y or -n)\n", Printable(name).c_str());
    std::fflush(err_);
    return app::ReplaceNotShown;
  }
  for (;;) {
    std::fprintf(err_, "%s exists. Replace it with the archived file (%u bytes)?\n", Printable(name).c_str(),
                 archivedSize);
    std::fputs("[y]es, [n]o, [A]ll, [N]one, [r]ename, [c]ancel: ", err_);
    std::fflush(err_);
    char answer[64];
    if (!ReadAnswer(answer, sizeof answer)) return app::ReplaceCancel;  // end of input
    const char* p = answer;
    while (*p == ' ' || *p == '\t') ++p;
    // Case matters: 'y' and 'n' are for this file, 'A' and 'N' for all; 'Y' or 'a' asks again.
    // Rename and cancel take both cases.
    switch (*p) {
      case 'y': return app::ReplaceYes;
      case 'n': return app::ReplaceNo;
      case 'A': return app::ReplaceYesToAll;
      case 'N': return app::ReplaceNoToAll;
      case 'r':
      case 'R': return app::ReplaceRename;
      case 'c':
      case 'C': return app::ReplaceCancel;
      default: break;
    }
  }
}

bool ConsoleFrontEnd::AskRename(char* name, uint32_t size) {
  // A size of 0 could not even hold the terminator.
  if (!interactive_ || size == 0) return false;
  std::fprintf(err_, "New name for %s (empty to go back): ", Printable(name).c_str());
  std::fflush(err_);
  char answer[1024];
  // An empty answer means go back; an answer that would not fit with its terminator is refused,
  // not cut: size 8 takes up to 7 characters.
  if (!ReadAnswer(answer, sizeof answer) || answer[0] == 0 || std::strlen(answer) >= size) return false;
  std::memcpy(name, answer, std::strlen(answer) + 1);
  return true;
}

bool ConsoleFrontEnd::ReadSecret(const char* prompt, char* buffer, uint32_t size) {
  std::fputs(prompt, err_);
  std::fflush(err_);
  // echoOff records whether the echo was really turned off, so that only then is it turned back
  // on.
  const bool echoOff = in_ == stdin && plat::SetInputEcho(false);
  char line[1024];
  const bool got = ReadAnswer(line, sizeof line);
  if (echoOff) {
    (void)plat::SetInputEcho(true);
    std::fputc('\n', err_);  // the Enter the terminal did not show
  }
  const size_t length = got ? std::strlen(line) : 0;
  // length < size leaves room for the terminator.
  const bool fits = got && length < size;
  if (fits) std::memcpy(buffer, line, length + 1);
  if (got && !fits) std::fputs("The password is too long.\n", err_);
  // The local copy is wiped on every path, read or not.
  codec::WipeSecret(line, sizeof line);
  return fits;
}

bool ConsoleFrontEnd::AskPassword(app::PasswordKind kind, const char* shownName, char* password, uint32_t size) {
  ClearBar();
  const char* what = kind == app::PasswordKind::Archive ? "archive" : "file";
  const std::string name = Printable(shownName);
  if (!interactive_) {
    std::fprintf(err_, "The %s %s is encrypted: give its password with -p (no terminal to ask)\n", what,
                 name.c_str());
    std::fflush(err_);
    return false;
  }
  char prompt[1200];
  // snprintf cuts the prompt at 1200 bytes for a very long name.
  std::snprintf(prompt, sizeof prompt, "Enter password for the encrypted %s %s: ", what, name.c_str());
  return ReadSecret(prompt, password, size);
}

bool ConsoleFrontEnd::AskNewPassword(char* password, uint32_t size) {
  if (!interactive_) {
    std::fputs("No terminal to ask for the password: give it as -pPASSWORD\n", err_);
    return false;
  }
  char again[128];
  // The second answer goes into a 128-byte buffer, so a repeat of 128 or more characters fails as
  // too long; it is asked only after the first succeeded.
  bool ok = ReadSecret("Enter password: ", password, size) && ReadSecret("Enter it again: ", again, sizeof again);
  if (ok && (password[0] == 0 || std::strcmp(password, again) != 0)) {
    std::fputs(password[0] == 0 ? "The password is empty.\n" : "The passwords differ.\n", err_);
    ok = false;
  }
  codec::WipeSecret(again, sizeof again);
  // On any failure the caller's buffer is wiped as well, so no half-checked password stays in it.
  if (!ok) codec::WipeSecret(password, size);
  return ok;
}

bool ConsoleFrontEnd::AskNextVolume(char* name, uint32_t size) {
  ClearBar();
  std::fprintf(err_, "Next volume not found: %s\n", Printable(name).c_str());
  if (!interactive_ || size == 0) {
    std::fflush(err_);
    return false;
  }
  std::fputs("Path of the volume (Enter: try again, q: stop): ", err_);
  std::fflush(err_);
  char answer[1024];
  // "q" stops, and a path too long for `size` is refused rather than cut.
  if (!ReadAnswer(answer, sizeof answer) || std::strcmp(answer, "q") == 0 || std::strlen(answer) >= size) {
    return false;
  }
  // An empty line leaves `name` as it is and still returns true, so the caller looks for the same
  // name again.
  if (answer[0] != 0) std::memcpy(name, answer, std::strlen(answer) + 1);
  return true;
}

void ConsoleFrontEnd::Finish() {
  ClearBar();
  std::fflush(out_);
  std::fflush(err_);
}

}  // namespace cli
