// What the whole-archive fuzz targets share: one extraction run of the real
// extractor over archive files in a scratch folder, as the module does it.
//
//  - The fatal-exit path (read errors, a cancelled password question, the
//    memory error) ends in FrontEnd::Finish, which jumps back here instead
//    of letting the process exit. The frames it leaves never run their
//    destructors, so the harness tracks the core's heap blocks (the targets
//    link with --wrap for plat::HeapAlloc, HeapFree and HeapReAlloc) and
//    frees what such a run left; a run that returns normally must leave no
//    block behind (a leak per input is a finding).
//  - Output goes to scratch/a/b/dest; a name that climbs out lands in a, b or
//    scratch, which must hold nothing new afterwards, and the sentinel files
//    there must stay.
//  - Writes stop at kMaxWrittenBytes per run (a write error, which ends the
//    run as a fatal error would): a small input can ask for gigabytes.
//  - The comment's script runs its Delete phase in the destination and its
//    Shortcut phase against a host that only records.
#pragma once

#include <dirent.h>
#include <setjmp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/error_reporter.h"
#include "app/file_handle.h"
#include "app/frontend.h"
#include "app/install_settings.h"
#include "extract/comment.h"
#include "extract/extractor.h"
#include "fuzz_support.h"
#include "script/script_runner.h"
#include "util/strings.h"

// ---- heap tracking (the target links with -Wl,--wrap=...; one source file per
// target includes this header, so the wrappers are defined once) ------------

namespace extract_harness {
inline std::unordered_set<void*>& Live() {
  static auto* live = new std::unordered_set<void*>();
  return *live;
}
inline bool g_tracking = false;
}  // namespace extract_harness

extern "C" {
void* __real__ZN4plat9HeapAllocEm(size_t n);
void __real__ZN4plat8HeapFreeEPv(void* p);
void* __real__ZN4plat11HeapReAllocEPvm(void* p, size_t n);

void* __wrap__ZN4plat9HeapAllocEm(size_t n) {
  void* p = __real__ZN4plat9HeapAllocEm(n);
  if (p != nullptr && extract_harness::g_tracking) extract_harness::Live().insert(p);
  return p;
}
void __wrap__ZN4plat8HeapFreeEPv(void* p) {
  extract_harness::Live().erase(p);
  __real__ZN4plat8HeapFreeEPv(p);
}
void* __wrap__ZN4plat11HeapReAllocEPvm(void* p, size_t n) {
  void* q = __real__ZN4plat11HeapReAllocEPvm(p, n);
  if (q != nullptr && q != p) {
    const bool tracked = extract_harness::Live().erase(p) != 0;
    if (tracked) extract_harness::Live().insert(q);
  }
  return q;
}
}

namespace extract_harness {

using fuzz_support::Check;

constexpr uint64_t kMaxWrittenBytes = 64u << 20;
constexpr char kPassword[] = "fuzz";

inline jmp_buf g_fatal;
inline bool g_armed = false;
inline uint64_t g_written = 0;

// Answers every question the quiet way: replace, no password beyond the one
// given, no next volume, no retry.
class HarnessFrontEnd final : public app::FrontEnd {
 public:
  void LogLine(bool error, const char* text) override { errorLines += error && util::Length(text) != 0; }
  bool AskRetryWrite(const char*, const char*) override { return false; }
  void PumpOne() override {}
  void Finish() override {
    if (g_armed) {
      g_armed = false;
      longjmp(g_fatal, 1);
    }
  }
  app::ReplaceChoice AskReplace(const char*, uint32_t, uint32_t) override { return app::ReplaceYes; }
  size_t errorLines = 0;
};

// Records what the script asks of the shell.
class RecordingHost final : public script::ScriptHost {
 public:
  explicit RecordingHost(std::string special) : special_(std::move(special)) {}
  void SetCaption(const char*) override {}
  void SetDestination(const char*) override {}
  void AddDestinationChoice(const char*) override {}
  bool AskYesNo(const char*, const char*) override { return false; }
  void EndDialog() override {}
  bool ProgramFilesFolder(char*) override { return false; }
  bool ReadSavedPath(const char*, char*) override { return false; }
  void WriteSavedPath(const char*, const char*) override {}
  bool TempFolder(char*) override { return false; }
  void RunSetup(char*, bool) override {}
  void DeleteFolder(const char* path) override { deleted.push_back(path); }
  bool SpecialFolder(int, char* out) override {
    util::CopyString(out, special_.c_str());
    return true;
  }
  bool CreateShortcut(const char* target, const char* linkFile, const char*, const char*, const char*) override {
    shortcuts.push_back(std::string(target) + " -> " + linkFile);
    return true;
  }
  void FolderChanged(const char*) override {}
  std::vector<std::string> deleted, shortcuts;

 private:
  std::string special_;
};

inline bool CountingWrite(plat::FileId f, const void* buffer, uint32_t count, uint32_t* done) {
  g_written += count;
  if (g_written > kMaxWrittenBytes) return false;
  return plat::WriteFile(f, buffer, count, done);
}

inline std::vector<std::string> List(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

inline void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);
    for (const std::string& n : List(path)) RemoveTree(path + "/" + n);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// The scratch layout, made once per process: scratch/{in, a/b/dest} with a
// sentinel in scratch, a and b.
struct Scratch {
  std::string root, in, a, b, dest;
  Scratch() {
    std::string pattern = fuzz_support::ScratchFolder() + "/zov_extract_fuzz_XXXXXX";
    root = mkdtemp(pattern.data());
    in = root + "/in";
    a = root + "/a";
    b = a + "/b";
    dest = b + "/dest";
    for (const std::string* d : {&in, &a, &b}) mkdir(d->c_str(), 0700);
    for (const std::string* d : {&root, &a, &b}) {
      if (FILE* f = std::fopen((*d + "/sentinel").c_str(), "wb")) std::fclose(f);
    }
  }
};

inline Scratch& TheScratch() {
  static Scratch s;
  return s;
}

// Writes the volumes under `names` into scratch/in (and removes any other
// file there), extracts from the first, checks and cleans up.
inline void ExtractSet(const std::vector<std::string>& names, const std::vector<std::vector<uint8_t>>& parts) {
  Scratch& s = TheScratch();
  RemoveTree(s.in);
  mkdir(s.in.c_str(), 0700);
  for (size_t i = 0; i < names.size(); i++) {
    FILE* f = std::fopen((s.in + "/" + names[i]).c_str(), "wb");
    if (f == nullptr) return;
    if (!parts[i].empty()) std::fwrite(parts[i].data(), 1, parts[i].size(), f);
    std::fclose(f);
  }
  RemoveTree(s.dest);
  mkdir(s.dest.c_str(), 0700);
  char home[4096];
  if (getcwd(home, sizeof home) == nullptr) return;
  if (chdir(s.dest.c_str()) != 0) return;

  static HarnessFrontEnd frontEnd;
  static bool installed = false;
  if (!installed) {
    installed = true;
    app::SetFrontEnd(&frontEnd);
    app::InstallMemoryErrorHandler();
    app::FileIoHooks hooks;
    hooks.writeFile = &CountingWrite;
    app::SetFileIoHooksForTest(hooks);
  }
  app::ResetInstallSettingsForTest();
  app::ResetErrorReporterForTest();
  script::ResetScriptState();
  g_written = 0;
  frontEnd.errorLines = 0;
  Live().clear();
  g_tracking = true;
  const std::string first = s.in + "/" + names[0];
  RecordingHost host(s.root + "/special");

  bool fatal = false;
  g_armed = true;
  if (setjmp(g_fatal) == 0) {
    extract::ReadComment(first.c_str());
    if (app::Settings().archiveComment != nullptr) script::RunScript(host, app::Settings().archiveComment, script::PhaseDelete);
    extract::ExtractOptions options;
    (void)options.masks.AppendName("*");
    (void)options.archiveNames.AppendName(first.c_str());
    options.reportUnknownFormat = true;
    util::CopyString(options.reader.password, kPassword);
    extract::RunExtraction(options);
    if (app::Settings().archiveComment != nullptr) {
      script::RunScript(host, app::Settings().archiveComment, script::PhaseShortcuts);
    }
  } else {
    fatal = true;
  }
  g_armed = false;
  // The comment is process-wide and lives on; the reset frees it.
  app::ResetInstallSettingsForTest();
  script::ResetScriptState();
  g_tracking = false;
  if (fatal) {
    // What the abandoned frames held: free it, and forget the files they had
    // open (FatalExit has closed them all).
    for (void* p : std::vector<void*>(Live().begin(), Live().end())) __real__ZN4plat8HeapFreeEPv(p);
    Check(app::RegisteredFileCountForTest() == 0);
    // Whatever ended the run said why: no archive, however damaged, ends
    // it without a message. A cancelled password question (this front-end
    // cancels each one) needs none.
    Check(frontEnd.errorLines != 0 || app::Errors().exitCode == app::ExitUserBreak);
  } else {
    Check(Live().empty());
  }
  Live().clear();

  Check(chdir(home) == 0);
  // Nothing climbed out of the destination.
  const std::vector<std::string> expect[] = {{"a", "in", "sentinel"}, {"b", "sentinel"}, {"dest", "sentinel"}};
  const std::string* levels[] = {&s.root, &s.a, &s.b};
  for (int i = 0; i < 3; i++) {
    std::vector<std::string> got = List(*levels[i]);
    for (const std::string& n : got) {
      bool known = n == "special";
      for (const std::string& e : expect[i]) known = known || n == e;
      Check(known);
    }
    Check(got.size() >= expect[i].size());
  }
  RemoveTree(s.dest);
}

}  // namespace extract_harness
