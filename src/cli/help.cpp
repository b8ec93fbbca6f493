/*
 * Holds the help of every command and prints it three ways: the overview of all commands, one
 * command's help, and a troff man page. Each help text is split at "\n\n" by EachParagraph; a
 * paragraph with a tab is an option (the option before the tab, its description after), any other
 * is prose. PrintCommandHelp lays paragraphs out with Wrap, while PrintManPage passes every piece
 * through Troff and leaves the wrapping to troff. The exit code table and the overview note serve
 * both the overview and the man page. ZOV_VERSION must come from the build as a string literal,
 * since it is joined to adjacent literals.
 */
#include "cli/help.h"

#include <cstring>
#include <string>

#include "cli/commands.h"

#ifndef ZOV_VERSION
#error "ZOV_VERSION is set by the build"
#endif

namespace cli {

namespace {

// One less than the 80 terminal columns the help is written for.
constexpr int kWidth = 79;         // columns a line may fill
// Option descriptions begin at column 16; an option too long to leave a two-space gap before it
// gets a line of its own.
constexpr int kOptionIndent = 16;  // where option descriptions start

// The order of these entries is the order of the overview lines and the man page sections;
// FindHelp looks entries up by `name`.
const CommandHelp kCommands[] = {
    {"x", "x ARCHIVE [NAMES...] [-x MASK] [-o DIR] [-y|-n] [-p PASSWORD]", "extract entries with their folders",
     "Extracts the entries of ARCHIVE with their folders into the current folder. With NAMES only the matching "
     "entries are extracted; in a solid archive the entries before them in their solid group are decoded but not "
     "written, and the run ends after the last one chosen. An existing file is asked about on a terminal, and kept "
     "when there is no terminal to ask.\n\n"
     "NAMES\tnames or masks of entries, with '*' and '?' in their last part; a folder's name selects everything "
     "below it, a mask such as doc/*.txt also selects in the folders below doc; @LISTFILE reads names from a file, "
     "one per line\n\n"
     "-x MASK\tleaves out the entries that MASK (or each name of @LISTFILE) selects\n\n"
     "-o DIR\textracts into DIR, made when missing\n\n"
     "-y, --yes\treplaces existing files\n\n"
     "-n, --no\tkeeps existing files\n\n"
     "-p PASSWORD\tthe password of an encrypted archive; without it the password is asked on the terminal "
     "(echo off)"},
    {"t", "t ARCHIVE [NAMES...] [-x MASK] [-p PASSWORD]", "test: decode and check entries, write nothing",
     "Decodes every entry of ARCHIVE, or the ones NAMES select, and checks its CRC; writes nothing. Prints "
     "\"All OK\" when every entry is whole.\n\n"
     "NAMES\tnames, masks and @LISTFILEs, as for x\n\n"
     "-x MASK\tleaves out the entries that MASK selects\n\n"
     "-p PASSWORD\tthe password of an encrypted archive"},
    {"l", "l ARCHIVE [NAMES...] [-x MASK] [-v|--json] [-p PASSWORD]", "list the entries and show the comment",
     "Lists the entries of ARCHIVE (or the ones NAMES select): size, packed size, modification time, attributes "
     "and name, '*' after an encrypted one; the comment first, the totals last.\n\n"
     "NAMES\tnames, masks and @LISTFILEs, as for x\n\n"
     "-x MASK\tleaves out the entries that MASK selects\n\n"
     "-v\tthe technical view of each entry: type, sizes, method and level, the blocks (LZ, PPMd) and filters its "
     "data uses, solid flag, CRC-32, encryption, host system, attributes, and every time to 100 ns; the data is "
     "decoded for it, as by t\n\n"
     "--json\tone JSON document for scripts: \"entries\", an array with one object per entry (name, type, size, "
     "packed, method, version, solid, split, crc32, encrypted, host, attributes, modified, created, accessed), and "
     "\"archive\", an object for the archive (name, solid, volume, encryptedHeaders, locked, volumes, comment, "
     "files, folders, size, packed); strings are UTF-8, times local as \"YYYY-MM-DD hh:mm:ss.fffffff\" or null\n\n"
     "-p PASSWORD\tthe password of an archive with encrypted headers"},
    {"a",
     "a [-m0..-m5|-mc[:oN][:mM]] [-mt N] [-s] [-u] [-x MASK] [-z FILE] [-v SIZE [--old-naming]] [--packed-names] "
     "[--no-filters] [--acl] [--streams] [-p[PASSWORD]|-hp[PASSWORD]] ARCHIVE PATHS...",
     "make an archive, or update one, from files and folders",
     "Makes ARCHIVE of the files and folders PATHS (@LISTFILE: the paths in a file, one per line) with their "
     "times, attributes and Unicode names. A file that shrinks by less than about 1% is stored (in a solid archive, outside the solid stream). x86 code, 24-bit BMP images, "
     "PCM audio and tables of records are filtered when that pays.\n\n"
     "When ARCHIVE exists it is updated: new files are added, and an entry whose file differs (size or "
     "modification time) is replaced; the other entries are copied as they are. The new archive is written beside "
     "the old one and renamed into its place, so a failure leaves the old archive as it was. Archives with "
     "encrypted headers, volume sets and installers are not updated; a changed entry of a solid group is kept as it "
     "was, with a warning, since the entries after it need it.\n\n"
     "With the environment variable SOURCE_DATE_EPOCH (seconds since 1970) set, every stored time later than it "
     "is set to it and the entries go in the order of their names, so the same files give the same archive byte "
     "for byte. Encryption salts stay random: an encrypted archive differs every time.\n\n"
     "-m0..-m5\tstored (-m0) or LZ-packed at level 1 (fast) to 5 (small), 3 by default; text files go "
     "to PPMd (order 8, 32 MiB) at -m4, and at -m5 when that is smaller than LZ\n\n"
     "-mc[:oN][:mM]\tthe PPMd context model instead (best on text), of order N (2..64, 6 by default) in M MiB of "
     "memory (1..256, 16 by default), e.g. -mc:o8:m64\n\n"
     "-mt N\tthreads for -m5 (1..64; by default one per processor, at most three): from two on, a file of "
     "more than 16 MiB packs its segments side by side, in a smaller one matches are found ahead of the parse "
     "(in two threads from three on), and PPMd is tried on text beside LZ; the archive is the same byte for "
     "byte whatever N\n\n"
     "-s\tone solid group: each file continues the data of the one before\n\n"
     "-u\twhen updating, replaces an entry only with a file newer than it\n\n"
     "-x MASK\tleaves out the files and folders that MASK selects (by their names in the archive)\n\n"
     "-z FILE\tthe comment, the installer script, from FILE (UTF-16 when it starts with FF FE)\n\n"
     "-v SIZE\tsplits the archive into volumes of at most SIZE bytes (k, m, g: KiB, MiB, GiB) named "
     "ARCHIVE.part1.zov, .part2.zov, ...\n\n"
     "--old-naming\twith -v: volumes named ARCHIVE.zov, .z00, .z01, ...\n\n"
     "--packed-names\tUnicode names in the packed form rather than as UTF-8\n\n"
     "--no-filters\tno x86, image, audio or table filters\n\n"
     "--acl, --streams\t(Windows) each entry's NTFS security and alternate data streams; x restores them where "
     "it can and elsewhere says once per archive that it skipped them\n\n"
     "-pPASSWORD\tencrypts the files' data (AES-128); -p alone asks for the password twice on the terminal\n\n"
     "-hpPASSWORD\tencrypts the headers too"},
    {"sfx", "sfx [--module MODULE] [--strict] [--lang FILE] -o INSTALLER ARCHIVE",
     "make an installer of the module and an archive",
     "Makes INSTALLER: the module (zovsfx.exe next to this program by default) followed by ARCHIVE. Given the "
     "first volume of a set, the installer is that volume and the others are copied beside it under the names it "
     "looks for. The same inputs give the same installer byte for byte.\n\n"
     "The installer script in the comment is checked first: a line that is no command (lines starting with ';' "
     "are remarks), a Text or License block never closed with '}', a command line inside a block, a Setup or "
     "Presetup program not in the archive and an impossible Path are reported with their line numbers.\n\n"
     "--module MODULE\tthe module to use\n\n"
     "--strict\tmakes script findings errors (status 2): no installer is written\n\n"
     "--lang FILE\tputs the translated texts of FILE (lines KEY=\"text\") between module and archive"},
};

// Rows of {status, meaning}; the "7" row is kExitUsage from cli/commands.h.
constexpr const char* kExitCodes[][2] = {
    {"0", "success"},
    {"1", "warning: something was skipped, or nothing was extracted"},
    {"2", "fatal error: the archive could not be read on"},
    {"3", "corrupt data: a header or data CRC failed (the file is not kept)"},
    {"5", "write error"},
    {"6", "the archive could not be opened"},
    {"7", "command line error (unknown command or missing arguments)"},
    {"8", "not enough memory"},
    {"9", "a file or folder could not be created"},
    {"255", "stopped by the user"},
};

// Shown wrapped at the end of the overview and as the man page's NOTES section.
constexpr char kOverviewNote[] =
    "ARCHIVE may also be an installer made with 'zov sfx', or the first volume of a set: x, t and l go on "
    "through the set (a missing volume is asked for on a terminal). Ctrl-C stops a run; the file being written "
    "is removed.";

// Writes `text` from column `column` (where the cursor is) wrapped at kWidth,
// continuing lines at `indent`; words longer than a line stand alone. With
// `groups`, a bracketed group ("[-v SIZE [--old-naming]]") counts as one
// word, so a usage line never breaks inside an option's brackets.
void Wrap(std::FILE* out, const std::string& text, int column, int indent, bool groups = false) {
  size_t i = 0;
  bool first = true;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') i++;
    size_t end = i;
    int depth = 0;
    // A word ends at a space outside brackets; depth counts nested '[' and an unmatched ']' never
    // makes it negative, so "[-v SIZE [--old-naming]]" is one word.
    while (end < text.size() && (text[end] != ' ' || depth > 0)) {
      if (groups && text[end] == '[') depth++;
      if (groups && text[end] == ']' && depth > 0) depth--;
      end++;
    }
    // Only spaces were left, so there is no more word.
    if (end == i) break;
    const int length = static_cast<int>(end - i);
    // The first word is always written where the cursor is; a later one moves to a new line when
    // space plus word would pass kWidth: at column 70 a 9-character word needs 80 > 79, so it
    // starts at `indent`.
    if (!first && column + 1 + length > kWidth) {
      // "%*s" with an empty string prints `indent` spaces.
      std::fprintf(out, "\n%*s", indent, "");
      column = indent;
    } else if (!first) {
      std::fputc(' ', out);
      column++;
    }
    std::fwrite(text.data() + i, 1, end - i, out);
    column += length;
    first = false;
    i = end;
  }
  // The output always ends with a newline, even for an empty text.
  std::fputc('\n', out);
}

// Calls visit(paragraph) for each paragraph of a help text.
template <class Visit>
void EachParagraph(const char* text, Visit visit) {
  const std::string all = text;
  size_t start = 0;
  // Using <= means an empty text, or one ending in "\n\n", still gives one more, empty paragraph;
  // "a\n\nb" visits "a" (start becomes 3), then "b" (start becomes 6, past the end).
  while (start <= all.size()) {
    size_t end = all.find("\n\n", start);
    if (end == std::string::npos) end = all.size();
    visit(all.substr(start, end - start));
    start = end + 2;
  }
}

// troff text: backslashes and hyphens escaped, a leading dot or quote kept
// from being read as a request.
std::string Troff(const std::string& text) {
  std::string out;
  // "\&" is a zero-width character, so the line no longer starts with a request character.
  if (!text.empty() && (text[0] == '.' || text[0] == '\'')) out += "\\&";
  for (const char c : text) {
    if (c == '\\') {
      // "\e" prints a backslash in troff.
      out += "\\e";
    } else if (c == '-') {
      // "\-" prints a real minus, so options copied from the page keep their hyphens.
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

const CommandHelp* FindHelp(const char* name) {
  for (const CommandHelp& c : kCommands) {
    // An exact, case-sensitive match of the command name.
    if (std::strcmp(c.name, name) == 0) return &c;
  }
  return nullptr;
}

bool IsHelpOption(const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

void PrintOverview(std::FILE* out) {
  std::fputs("zov " ZOV_VERSION " - tool for Zov archives and self-extracting installers\n\n"
             "usage: zov COMMAND [ARGUMENTS...]\n       zov COMMAND --help\n\nCommands:\n",
             out);
  // Each command name is padded to 11 columns, so the summaries line up.
  for (const CommandHelp& c : kCommands) std::fprintf(out, "  %-11s%s\n", c.name, c.summary);
  std::fputs("  --help     this text; zov COMMAND --help for the command's switches\n"
             "  --version  the version and the archive formats read and written\n\n",
             out);
  Wrap(out, kOverviewNote, 0, 0);
  std::fputs("\nExit status (the installer's own):\n", out);
  for (const auto& e : kExitCodes) std::fprintf(out, "  %-5s%s\n", e[0], e[1]);
}

void PrintCommandHelp(const CommandHelp& help, std::FILE* out) {
  std::fputs("usage: zov ", out);
  // "usage: zov " is 11 characters, so the synopsis starts and continues at column 11, and groups
  // keeps bracketed options whole.
  Wrap(out, help.synopsis, 11, 11, true);
  // The "Options:" heading is printed once, before the first option paragraph.
  bool options = false;
  EachParagraph(help.text, [&](const std::string& p) {
    const size_t tab = p.find('\t');
    if (tab == std::string::npos) {
      // A blank line before each prose paragraph, which then fills whole lines from column 0.
      std::fputc('\n', out);
      Wrap(out, p, 0, 0);
      return;
    }
    if (!options) std::fputs("\nOptions:\n", out);
    options = true;
    const std::string option = p.substr(0, tab);
    std::fprintf(out, "  %s", option.c_str());
    int column = 2 + static_cast<int>(option.size());
    // "-o DIR" ends at column 8 and is padded to 16; "--packed-names" ends at 16, leaving no
    // two-space gap, so the description starts at column 16 on the next line.
    if (column + 2 > kOptionIndent) {
      std::fputc('\n', out);
      column = 0;
    }
    std::fprintf(out, "%*s", kOptionIndent - column, "");
    // The description starts and continues at kOptionIndent.
    Wrap(out, p.substr(tab + 1), kOptionIndent, kOptionIndent);
  });
}

void PrintVersion(std::FILE* out) {
  std::fputs("zov " ZOV_VERSION "\n"
             "reads:  Zov archives of the 2.9 compression format, unpack versions 29 and 36\n"
             "        (stored, LZ, PPMd, filters, solid, volumes, AES-128 data and headers),\n"
             "        and installers made with zov sfx\n"
             "writes: the 2.9 compression format, unpack version 29 (stored, LZ, PPMd,\n"
             "        filters, solid, volumes, AES-128 data), headers encrypted with the\n"
             "        key of version 36\n",
             out);
}

void PrintManPage(std::FILE* out) {
  // The version goes into the .TH footer field; the date field is left empty.
  std::fputs(".TH ZOV 1 \"\" \"zov " ZOV_VERSION "\" \"User Commands\"\n"
             ".SH NAME\nzov \\- tool for Zov archives and self\\-extracting installers\n"
             ".SH SYNOPSIS\n",
             out);
  // Each synopsis follows a bold "zov", and .br ends its line.
  for (const CommandHelp& c : kCommands) std::fprintf(out, ".B zov\n%s\n.br\n", Troff(c.synopsis).c_str());
  std::fputs(".SH COMMANDS\n", out);
  for (const CommandHelp& c : kCommands) {
    // One .SS subsection per command, its summary made a sentence with a period.
    std::fprintf(out, ".SS \"zov %s\"\n%s.\n", c.name, Troff(c.summary).c_str());
    EachParagraph(c.text, [&](const std::string& p) {
      const size_t tab = p.find('\t');
      if (tab == std::string::npos) {
        // Prose becomes a .PP paragraph; an option becomes a .TP item whose bold tag is the
        // option.
        std::fprintf(out, ".PP\n%s\n", Troff(p).c_str());
      } else {
        std::fprintf(out, ".TP\n.B %s\n%s\n", Troff(p.substr(0, tab)).c_str(), Troff(p.substr(tab + 1)).c_str());
      }
    });
  }
  std::fprintf(out, ".SH NOTES\n%s\n.SH EXIT STATUS\n", Troff(kOverviewNote).c_str());
  for (const auto& e : kExitCodes) std::fprintf(out, ".TP\n.B %s\n%s\n", e[0], Troff(e[1]).c_str());
}

int UsageError(const char* command) {
  const CommandHelp* help = FindHelp(command);
  // For a name that is no command there is no synopsis, only the pointer to --help.
  if (help == nullptr) {
    std::fputs("Try 'zov --help' for more information.\n", stderr);
  } else {
    // The synopsis is printed as it is, not wrapped.
    std::fprintf(stderr, "usage: zov %s\nTry 'zov %s --help' for more information.\n", help->synopsis, command);
  }
  return kExitUsage;
}

}  // namespace cli
