// `zov sfx`'s look at the installer script it is about to ship: the comment
// and the entry names of the archive, checked by script::CheckScript.
#include <cstdio>
#include <string>
#include <vector>

#include "app/error_reporter.h"
#include "app/install_settings.h"
#include "archive/archive_reader.h"
#include "cli/commands.h"
#include "cli/console_frontend.h"
#include "extract/comment.h"
#include "extract/packed_stream.h"
#include "platform/platform.h"
#include "script/script_check.h"
#include "util/files.h"
#include "util/strings.h"
#include "util/unicode.h"

namespace cli {

namespace {

// Names compare as the module's file system would: any case, either slash.
std::string Folded(const char* name) {
  std::string s(name);
  for (char& c : s) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

struct LintContext {
  const char* archiveName;
  std::vector<std::string> names;
  int shown = 0;
};

// A comment that is plain text rather than a script would give a finding
// for every line: the first ones say enough.
constexpr int kShownFindings = 10;

bool HasFile(void* context, const char* name) {
  const auto& names = static_cast<LintContext*>(context)->names;
  const std::string wanted = Folded(name[0] == '.' && (name[1] == '\\' || name[1] == '/') ? name + 2 : name);
  for (const std::string& n : names) {
    if (n == wanted) return true;
  }
  return false;
}

void Report(void* context, int line, const char* text) {
  auto* c = static_cast<LintContext*>(context);
  if (++c->shown > kShownFindings) return;
  std::fprintf(stderr, "zov sfx: %s: script line %d: %s\n", c->archiveName, line, Printable(text).c_str());
}

// The entry names of the archive (its following volumes too); false when
// they cannot all be read.
bool ReadNames(archive::ArchiveReader& reader, std::vector<std::string>& names) {
  for (;;) {
    if (reader.ReadHeader() == 0) return reader.currentType == archive::BlockEnd;
    if (reader.currentType == archive::BlockEnd) {
      if ((reader.end.flags & archive::EndNextVolume) == 0) return true;
      if (!extract::NextVolume(reader, nullptr)) return false;
      reader.Seek(reader.curBlockPos, plat::SeekOrigin::Begin);
      continue;
    }
    if (reader.currentType == archive::BlockFile && !reader.file.IsDirectory()) {
      const archive::FileHeader& h = reader.file;
      char name[util::FileNameLimit];
      if ((h.flags & archive::FileUnicodeName) == 0 || !util::ToNarrow(h.wideName, name, sizeof name)) {
        if (!util::OemToAnsi(h.name, name, sizeof name)) util::CopyString(name, h.name);
      }
      names.push_back(Folded(name));
    }
    reader.SeekToNext();
  }
}

}  // namespace

int LintInstallerScript(const char* archiveName) {
  archive::ArchiveReader reader;
  char full[util::FileNameLimit];
  util::MakeFullPath(archiveName, full);
  if (!reader.Open(full)) return 0;  // the copy itself reports what is wrong
  {
    // Encrypted headers hide the comment: reading on would ask for the
    // password (and end the run when there is no terminal). The archive
    // starts with the marker (CommandSfx checks it), the main header's flags
    // follow its CRC and type.
    uint8_t head[archive::kMarkerSize + 5];
    const bool read = reader.Read(head, sizeof head) == static_cast<int32_t>(sizeof head);
    if (read && ((head[archive::kMarkerSize + 3] | (head[archive::kMarkerSize + 4] << 8)) &
                 archive::MainEncryptedHeaders) != 0) {
      std::fprintf(stderr, "zov sfx: %s: the headers are encrypted; the script is not checked\n", archiveName);
      return 0;
    }
    reader.Seek(0, plat::SeekOrigin::Begin);
  }
  if (!reader.IsArchive(false)) return 0;
  util::GrowArray<char> comment;
  if (!extract::GetComment(reader, comment, nullptr, nullptr)) return 0;  // no script
  LintContext context{archiveName, {}};
  script::ScriptCheckCallbacks callbacks{HasFile, Report, &context};
  if (!ReadNames(reader, context.names)) {
    std::fprintf(stderr, "zov sfx: %s: the entries could not all be read; Setup programs are not checked\n",
                 archiveName);
    callbacks.hasFile = nullptr;
  }
  const int findings = script::CheckScript(comment.Data(), callbacks);
  if (findings > kShownFindings) {
    std::fprintf(stderr, "zov sfx: %s: %d more script findings not shown\n", archiveName, findings - kShownFindings);
  }
  app::ResetForOperation();  // what reading the archive reported stays out of the sfx run's status
  return findings;
}

}  // namespace cli
