/*
 * Helpers shared by the reading commands: command-line names and @LISTFILE lines are turned into
 * archived-name form for the include and exclude masks, entry names are read from headers,
 * archives are opened with the exit code set on failure, and file entries are walked across
 * volumes. WalkNext is called in a loop with one WalkState, which carries the first part's flags,
 * the packed sum of a split entry and the volume count from one call to the next.
 */
#include "cli/selection.h"

#include <cstdio>

#include "app/error_reporter.h"
#include "app/file_handle.h"
#include "app/messages.h"
#include "extract/packed_stream.h"
#include "util/files.h"
#include "util/names.h"
#include "util/strings.h"
#include "util/unicode.h"
#include "util/wildcard.h"

namespace cli {

// Fails on an open error, on a length outside 0 to 2^31-1, or on a read that ends before every
// byte has arrived.
bool ReadWholeFile(const char* name, util::GrowArray<uint8_t>& out) {
  app::FileHandle in;
  if (!in.OpenOrReport(name)) return false;
  const int64_t length = in.FileLength();
  if (length < 0 || length > 0x7FFFFFFF) return false;
  out.Reset();
  out.Grow(static_cast<size_t>(length));
  size_t got = 0;
  while (got < out.Count()) {
    const int32_t r = in.Read(out.Data() + got, static_cast<uint32_t>(out.Count() - got));
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// Only an over-long path fails; the result is what MakeSafeRelative gives, in backslash form.
bool ArchivedName(const char* path, char (&out)[util::FileNameLimit]) {
  char slashed[util::FileNameLimit];
  if (util::Length(path) >= sizeof slashed) return false;
  util::CopyString(slashed, path);
  (void)util::SlashesToBackslashes(slashed, nullptr, 0);
  (void)util::MakeSafeRelative(slashed, out);
  // Trailing backslashes are cut, so "docs\" becomes "docs"; a name that is left empty becomes
  // ".".
  size_t n = util::Length(out);
  while (n > 0 && out[n - 1] == '\\') out[--n] = 0;
  if (n == 0) util::CopyString(out, ".");
  return true;
}

// The wide name is used only when the header flags it and it converts; otherwise the stored narrow
// name is copied.
void EntryName(const archive::FileHeader& h, char (&out)[util::FileNameLimit]) {
  if ((h.flags & archive::FileUnicodeName) == 0 || !util::ToNarrow(h.wideName, out, sizeof out)) {
    util::CopyString(out, h.name);
  }
}

// A plain argument adds one name; "@file" adds one name for each line of that file.
bool Selection::Add(const char* arg, std::vector<std::string>& to) {
  char name[util::FileNameLimit];
  if (arg[0] != '@') {
    if (!ArchivedName(arg, name)) {
      std::fprintf(stderr, "zov: name too long: %s\n", arg);
      return false;
    }
    to.emplace_back(name);
    return true;
  }
  util::GrowArray<uint8_t> text;
  if (!ReadWholeFile(arg + 1, text)) return false;
  // One name a line; line ends LF or CR LF; blank lines are left out.
  std::string line;
  // The loop runs one step past the end with a made-up '\n', so a last line without a line end is
  // still added; in a CR LF pair, the LF meets an empty line and is skipped.
  for (size_t i = 0; i <= text.Count(); i++) {
    const char c = i < text.Count() ? static_cast<char>(text[i]) : '\n';
    if (c != '\n' && c != '\r') {
      line += c;
      continue;
    }
    if (line.empty()) continue;
    if (!ArchivedName(line.c_str(), name)) {
      std::fprintf(stderr, "zov: name too long in %s: %s\n", arg + 1, line.c_str());
      return false;
    }
    to.emplace_back(name);
    line.clear();
  }
  return true;
}

bool Selection::Excluded(const char* archivedName) const {
  for (const std::string& mask : excludes_) {
    if (util::MatchMask(mask.c_str(), archivedName)) return true;
  }
  return false;
}

bool Selection::Matches(const char* archivedName) const {
  // With no includes, any name that "*" matches is in; otherwise the first include that matches
  // lets it in. An exclude that matches always wins.
  bool in = includes_.empty() && util::MatchMask("*", archivedName);
  for (size_t i = 0; !in && i < includes_.size(); i++) in = util::MatchMask(includes_[i].c_str(), archivedName);
  return in && !Excluded(archivedName);
}

bool OpenArchive(archive::ArchiveReader& reader, const char* name) {
  if (!reader.OpenOrReport(name)) {
    app::SetErrorCode(app::ExitOpen);
    return false;
  }
  if (!reader.IsArchive(true)) {
    app::ReportMessage(nullptr, "%s", app::GetText(app::MUnknownFormat));
    app::SetErrorCode(app::ExitWarning);
    return false;
  }
  // A wrong password for encrypted headers closes the archive in the scan.
  return reader.IsOpen();
}

// Returns true once for each service block and once for each file entry, at its last part; returns
// false at the archive's end or at a volume that cannot be opened.
bool WalkNext(archive::ArchiveReader& reader, WalkState& state, bool& service, uint64_t& packed) {
  for (;;) {
    if (reader.ReadHeader() == 0) return false;
    if (reader.currentType == archive::BlockEnd) {
      // The set goes on: the next volume's blocks are read from its first.
      if ((reader.end.flags & archive::EndNextVolume) == 0) return false;
      if (!extract::NextVolume(reader, nullptr)) {
        app::SetErrorCode(app::ExitWarning);
        state.missingVolume = true;
        return false;
      }
      state.volumes++;
      reader.Seek(reader.curBlockPos, plat::SeekOrigin::Begin);
      continue;
    }
    if (reader.currentType == archive::BlockService) {
      service = true;
      packed = reader.service.fullPackSize;
      return true;
    }
    if (reader.currentType != archive::BlockFile) {
      reader.SeekToNext();
      continue;
    }
    archive::FileHeader& h = reader.file;
    if ((h.flags & (archive::FileContinuedBefore | archive::FileContinuesAfter)) != 0) state.splitSeen = true;
    if ((h.flags & archive::FileContinuedBefore) == 0) {
      state.firstFlags = h.flags;
      state.splitPacked = 0;
    }
    // A split entry is met once, at its last part, with the packed sizes of
    // all its parts.
    state.splitPacked += h.fullPackSize;
    // For parts of 100, 200 and 50 packed bytes, the first part sets the sum to 100, and the third
    // part returns packed = 350 with the first part's flags.
    if ((h.flags & archive::FileContinuesAfter) != 0) {
      reader.SeekToNext();
      continue;
    }
    (void)util::OemToAnsi(h.name, h.name, sizeof h.name);
    service = false;
    packed = state.splitPacked;
    return true;
  }
}

}  // namespace cli
