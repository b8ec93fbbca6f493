// The script interpreter over a host that records what it is asked to do:
// which commands act in which phase, and what they leave in the settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/file_handle.h"
#include "app/install_settings.h"
#include "platform/platform.h"
#include "script/script_runner.h"
#include "script_test_support.h"
#include "util_test_support.h"
#include "util/files.h"
#include "util/memory.h"
#include "util/names.h"
#include "util/platform_info.h"
#include "util/strings.h"

namespace {

class FakeHost : public script::ScriptHost {
 public:
  std::vector<std::string> calls;
  std::string programFiles = "C:\\Program Files";
  bool programFilesKnown = true;
  std::map<std::string, std::string> registry;  // value name -> remembered folder
  std::string tempFolder;                       // empty: none
  bool answerYes = true;

  void SetCaption(const char* text) override { calls.push_back(std::string("caption:") + text); }
  void SetDestination(const char* folder) override { calls.push_back(std::string("destination:") + folder); }
  void AddDestinationChoice(const char* folder) override { calls.push_back(std::string("choice:") + folder); }
  bool AskYesNo(const char* question, const char* title) override {
    calls.push_back(std::string("ask:") + question + "|" + title);
    return answerYes;
  }
  void EndDialog() override { calls.push_back("end"); }
  bool ProgramFilesFolder(char* out) override {
    util::CopyString(out, programFiles.c_str());
    return programFilesKnown;
  }
  bool ReadSavedPath(const char* valueName, char* out) override {
    auto it = registry.find(valueName);
    if (it == registry.end()) return false;
    util::CopyString(out, it->second.c_str());
    return true;
  }
  void WriteSavedPath(const char* valueName, const char* destination) override {
    calls.push_back(std::string("save:") + valueName + "=" + destination);
  }
  bool TempFolder(char* out) override {
    util::CopyString(out, tempFolder.c_str());
    return !tempFolder.empty();
  }
  void RunSetup(char* command, bool preSetup) override {
    calls.push_back(std::string(preSetup ? "presetup:" : "setup:") + command);
  }
  void DeleteFolder(const char* path) override {
    calls.push_back(std::string("rmdir:") + util::FindNamePart(path));
    std::string native = path;
#ifndef _WIN32
    for (char& c : native) c = c == '\\' ? '/' : c;  // the platform layer's names
#endif
    std::filesystem::remove_all(native);
  }
  std::string specialBase;  // empty: no special folders
  bool SpecialFolder(int number, char* out) override {
    if (specialBase.empty()) return false;
    util::CopyString(out, (specialBase + "\\sf" + std::to_string(number)).c_str());
    return true;
  }
  bool CreateShortcut(const char* target, const char* linkFile, const char* description, const char* arguments,
                      const char* icon) override {
    std::string link = linkFile;
    if (link.rfind(specialBase, 0) == 0) link = link.substr(specialBase.size());
    calls.push_back("link:" + link + "|" + target + "|" + (description ? description : "<none>") + "|" +
                    (arguments ? arguments : "<none>") + "|" + (icon ? icon : "<none>"));
    return true;
  }
  void FolderChanged(const char* folder) override {
    std::string f = folder;
    if (f.rfind(specialBase, 0) == 0) f = f.substr(specialBase.size());
    calls.push_back("changed:" + f);
  }
};

#ifndef _WIN32
// Paths near the 1023-character limit: the test program keeps to MAX_PATH
// where it runs under Windows, so these tests run natively only.

// A folder under `base` whose path has exactly `length` characters (more
// than base's plus two), made of components any file system takes.
std::filesystem::path FolderOfLength(const std::filesystem::path& base, size_t length) {
  std::filesystem::path p = base;
  while (p.string().size() < length) {
    const size_t left = length - p.string().size() - 1;  // after the separator
    p /= std::string(left <= 200 ? left : left - 200 >= 2 ? 200 : 100, 'd');
  }
  std::filesystem::create_directories(p);
  return p;
}
#endif

class ScriptRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    app::ResetInstallSettingsForTest();
    script::ResetScriptState();
  }
  void TearDown() override {
    app::ResetInstallSettingsForTest();
    script::ResetScriptState();
    util::OverrideNtMajorVersionForTest(-1);
  }
  void Run(const char* text, script::Phase phase) { script::RunScript(host, text, phase); }
  void RunAll(const char* text) {
    for (script::Phase phase : kAllPhases) Run(text, phase);
  }
  std::string ScriptText() const {
    const char* t = script::State().scriptText;
    return t != nullptr ? t : "<none>";
  }
  static constexpr script::Phase kAllPhases[] = {
      script::PhaseStart,    script::PhaseDialog, script::PhaseLicense,   script::PhaseAfterLicense,
      script::PhasePresetup, script::PhaseDelete, script::PhaseShortcuts, script::PhaseSetup};
  FakeHost host;
};

TEST_F(ScriptRunner, EachCommandActsOnlyInItsPhase) {
  const char* text =
      "Title=T\nText=x\nPath=C:\\P\nSetup=s.exe\nPresetup=p.exe\nLicense=L\n"
      "SavePath\nTempMode\nUnknown=1\n";
  struct Case {
    script::Phase phase;
    std::vector<std::string> calls;
  } cases[] = {
      {script::PhaseStart, {}},
      {script::PhaseDialog, {"caption:T", "destination:C:\\P", "choice:C:\\P"}},
      {script::PhaseLicense, {"caption:L"}},
      {script::PhasePresetup, {"presetup:p.exe"}},
      {script::PhaseDelete, {}},
      {script::PhaseShortcuts, {}},
      {script::PhaseSetup, {"setup:s.exe"}},
  };
  for (const Case& c : cases) {
    SetUp();
    host.calls.clear();
    Run(text, c.phase);
    EXPECT_EQ(host.calls, c.calls) << "phase " << c.phase;
    // SavePath and TempMode's flag belong to the first phase only.
    EXPECT_EQ(app::Settings().savePath, c.phase == script::PhaseStart) << "phase " << c.phase;
    EXPECT_EQ(app::Settings().tempMode, c.phase == script::PhaseStart) << "phase " << c.phase;
    EXPECT_EQ(ScriptText(), c.phase == script::PhaseDialog ? "x" : "<none>") << "phase " << c.phase;
  }
}

TEST_F(ScriptRunner, NamesMatchWithoutCaseButNotWithBlanks) {
  Run("TITLE=a\ntitle=b\nTitle =c\n Title=d\n", script::PhaseDialog);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"caption:a", "caption:b"}));
  script::RunScript(host, nullptr, script::PhaseDialog);  // no script: nothing
  EXPECT_EQ(host.calls.size(), 2u);
}

TEST_F(ScriptRunner, TextsJoinWithBreaks) {
  Run("Text=Hello\nText=World\n", script::PhaseDialog);
  EXPECT_EQ(ScriptText(), "Hello<br>World");
  script::ResetScriptState();
  // A block; a command inside it acts as a command too.
  Run("Text\n{\nline one   \nTitle=X\n}\nText=end\n", script::PhaseDialog);
  EXPECT_EQ(ScriptText(), "line one\r\nTitle=X\r\n<br>end");
  EXPECT_EQ(host.calls, (std::vector<std::string>{"caption:X"}));
  // The text is handed over once.
  char* taken = script::TakeScriptText();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(script::State().scriptText, nullptr);
  util::FreeBytes(taken);
}

TEST_F(ScriptRunner, PathForms) {
  struct Case {
    const char* line;
    bool programFilesKnown;
    std::string destination;
  } cases[] = {
      {"Path=Tools", true, "C:\\Program Files\\Tools"},
      {"Path=Tools", false, "Tools"},
      {"Path=.\\Tools", true, "Tools"},
      {"Path=\\Tools", true, "\\Tools"},
      {"Path=D:\\Tools", true, "D:\\Tools"},
      {"Path=\"D:\\My Tools\"", true, "D:\\My Tools"},
      {"Path=\"Tools\"", true, "C:\\Program Files\\Tools"},
      {"Path=%ZOV_SCRIPT_NOT_SET%", true, "C:\\Program Files\\%ZOV_SCRIPT_NOT_SET%"},
  };
  for (const Case& c : cases) {
    SetUp();
    host.calls.clear();
    host.programFilesKnown = c.programFilesKnown;
    host.programFiles = c.programFilesKnown ? "C:\\Program Files\\" : "";
    Run(c.line, script::PhaseDialog);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"destination:" + c.destination, "choice:" + c.destination}))
        << c.line;
    EXPECT_EQ(script::State().scriptDestination, c.destination);
  }
  // Too long a folder is ignored, also one that would fit only without the
  // Program Files folder before it; so is any Path when -d gave a destination.
  SetUp();
  host.calls.clear();
  host.programFiles = "C:\\Program Files";
  Run(("Path=C:\\" + std::string(app::kPathSize, 'a')).c_str(), script::PhaseDialog);
  Run(("Path=" + std::string(app::kPathSize - 10, 'a')).c_str(), script::PhaseDialog);
  EXPECT_STREQ(script::State().scriptDestination, "");
  util::CopyString(app::Settings().destinationPath, "E:\\given");
  Run("Path=C:\\x", script::PhaseDialog);
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(ScriptRunner, SavePathRemembersAndOffersBothFolders) {
  host.registry["C%%Tools"] = "E:\\Elsewhere";
  // SavePath after Path still counts: it is read in the first phase.
  const char* text = "Path=C:\\Tools\nSavePath\n";
  Run(text, script::PhaseStart);
  Run(text, script::PhaseDialog);
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{"destination:E:\\Elsewhere", "choice:C:\\Tools", "choice:E:\\Elsewhere"}));
  host.calls.clear();
  script::WriteSavedPath(host, "F:\\Chosen");
  EXPECT_EQ(host.calls, (std::vector<std::string>{"save:C%%Tools=F:\\Chosen"}));

  // Without SavePath the registry is neither read nor written.
  SetUp();
  host.calls.clear();
  Run("Path=C:\\Tools\n", script::PhaseDialog);
  script::WriteSavedPath(host, "F:\\Chosen");
  EXPECT_EQ(host.calls, (std::vector<std::string>{"destination:C:\\Tools", "choice:C:\\Tools"}));
  // SavePath without a Path has no folder to remember under.
  SetUp();
  host.calls.clear();
  Run("SavePath\n", script::PhaseStart);
  script::WriteSavedPath(host, "F:\\Chosen");
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(ScriptRunner, SilentModes) {
  struct Case {
    int before;
    const char* text;
    script::Phase phase;
    int after;
  } cases[] = {
      {0, "Silent", script::PhaseDialog, 2},
      {0, "Silent=2", script::PhaseSetup, 2},  // Silent acts in every phase
      {0, "Silent=1", script::PhaseLicense, 1},
      {2, "Silent=0", script::PhaseStart, 0},  // over a -s2
      {1, "Silent=0", script::PhaseStart, 1},  // -s1 is never taken back
      {1, "Silent", script::PhaseStart, 1},
      {0, "Silent=x", script::PhaseStart, 2},
      {0, "Silent=1\nSilent=0", script::PhaseStart, 1},  // nor a Silent=1 of an earlier line
      {0, "Silent=2\nSilent=0", script::PhaseStart, 0},  // the last line decides
      {0, "TempMode", script::PhaseStart, 2},           // TempMode starts silently
      {0, "TempMode", script::PhaseDialog, 0},          // but only in the first phase
      {1, "TempMode", script::PhaseStart, 1},
      {0, "Silent=0\nTempMode", script::PhaseStart, 2},
  };
  for (const Case& c : cases) {
    SetUp();
    app::Settings().silentMode = c.before;
    Run(c.text, c.phase);
    EXPECT_EQ(app::Settings().silentMode, c.after) << c.text << " in phase " << c.phase;
  }
}

TEST_F(ScriptRunner, OverwriteFlags) {
  struct Case {
    const char* text;
    int overwriteAll, skipAllExisting;
  } cases[] = {
      {"Overwrite", 1, 0}, {"Overwrite=1", 1, 0}, {"Overwrite=0", 0, 0},
      {"Overwrite=2", 0, 1}, {"Overwrite=3", 7, 7},  // no change
      {"Overwrite=2\nOverwrite", 1, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    app::Settings().overwriteAll = 7;
    app::Settings().skipAllExisting = 7;
    Run(c.text, script::PhaseDelete);
    EXPECT_EQ(app::Settings().overwriteAll, c.overwriteAll) << c.text;
    EXPECT_EQ(app::Settings().skipAllExisting, c.skipAllExisting) << c.text;
  }
}

TEST_F(ScriptRunner, TempModeQuestionAndFolder) {
  namespace fs = std::filesystem;
  const fs::path temp = testsupport::ScratchPath("zov_script_tempmode");
  fs::remove_all(temp);
  fs::create_directories(temp / "ZovSFX0");
  fs::create_directories(temp / "ZovSFX1");
  host.tempFolder = temp.string();
  // The portable paths use the system's separator; the script appends '\'.
  const std::string base = temp.string() + "\\";
  // On POSIX "dir\" is not the folder, so the first free number is 0 there;
  // the name's form is what is checked.
  struct Case {
    const char* text;
    const char* question;  // empty: none asked
  } cases[] = {
      {"TempMode", ""},
      {"TempMode=Install now?,Setup", "Install now?|Setup"},
      {"TempMode=Install now?@Setup", "Install now?|Setup"},
      {"TempMode=Two\\nlines@T", "Two\nlines|T"},
      {"TempMode=\"a,b\",c", "a,b|c"},
      {"TempMode=Q@", "Q@|"},
  };
  for (const Case& c : cases) {
    SetUp();
    host.calls.clear();
    host.answerYes = true;
    Run(c.text, script::PhaseAfterLicense);
    ASSERT_GE(host.calls.size(), 1u) << c.text;
    EXPECT_EQ(host.calls[0].rfind("destination:" + base + "ZovSFX", 0), 0u) << host.calls[0];
    if (c.question[0] == '\0') {
      EXPECT_EQ(host.calls.size(), 1u) << c.text;
    } else {
      ASSERT_EQ(host.calls.size(), 2u) << c.text;
      EXPECT_EQ(host.calls[1], std::string("ask:") + c.question);
    }
    EXPECT_EQ(app::Settings().cancelState, 0);
    EXPECT_FALSE(script::State().keepTempFolder);
  }
  // No: the dialog ends, the run is cancelled, the folder is kept.
  host.calls.clear();
  host.answerYes = false;
  Run("TempMode=Go?", script::PhaseAfterLicense);
  EXPECT_EQ(host.calls.back(), "end");
  EXPECT_EQ(app::Settings().cancelState, 1);
  EXPECT_TRUE(script::State().keepTempFolder);
  // A silent mode from the command line asks nothing.
  SetUp();
  host.calls.clear();
  app::Settings().silentFromCommandLine = true;
  Run("TempMode=Go?", script::PhaseAfterLicense);
  EXPECT_EQ(host.calls.size(), 1u);
  // Without a temporary folder the field is left alone.
  SetUp();
  host.calls.clear();
  host.tempFolder.clear();
  Run("TempMode", script::PhaseAfterLicense);
  EXPECT_TRUE(host.calls.empty());
  fs::remove_all(temp);
}

#ifndef _WIN32
// The numbered name is never cut at the name limit: a cut name is the same
// for every number (at worst the temporary folder itself), and the search
// for a free one would never end.
TEST_F(ScriptRunner, TempModeFolderNearTheNameLimit) {
  testsupport::ScratchDestination scratch("zov_script_templong", {});
  struct Case {
    size_t tempLength;  // the folder; the script adds '\'
    bool named;
  } cases[] = {
      {app::kPathSize - 10, true},  // "ZovSFX0" makes 1022 characters
      {app::kPathSize - 8, false},  // 1024 would be cut to '...\\ZovSFX'
      {app::kPathSize - 2, false},  // the folder and its '\' fill the buffer
  };
  for (const Case& c : cases) {
    host.calls.clear();
    host.tempFolder = FolderOfLength(scratch.root, c.tempLength).string();
    Run("TempMode", script::PhaseAfterLicense);
    if (c.named) {
      EXPECT_EQ(host.calls, (std::vector<std::string>{"destination:" + host.tempFolder + "\\ZovSFX0"}));
    } else {
      EXPECT_TRUE(host.calls.empty()) << c.tempLength;
    }
  }
}
#endif

TEST_F(ScriptRunner, LicenseTextAndCaption) {
  Run("License=Terms\n{\nYou agree.  \n}\nLicense\nOther terms\n", script::PhaseLicense);
  // A later License replaces the text; without a value the caption stays.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"caption:Terms"}));
  char* text = script::TakeLicenseText();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "Other terms\r\n");
  util::FreeBytes(text);
}

TEST_F(ScriptRunner, SetupCommandsRunInScriptOrderWithExpandedValues) {
  Run("Setup=a.exe /s\nPresetup=x\nSetup=\"C:\\My Setup\\b.exe\" /q\n", script::PhaseSetup);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"setup:a.exe /s", "setup:\"C:\\My Setup\\b.exe\" /q"}));
}

TEST_F(ScriptRunner, DeleteStaysInsideTheDestination) {
  struct Case {
    const char* current;
    const char* value;
    bool allowed;
  } cases[] = {
      {"C:\\Dest", "*.log", true},
      {"C:\\Dest", "old\\*.*", true},
      {"C:\\Dest", "readme.txt", true},
      {"C:\\Dest", "..\\*.*", false},
      {"C:\\Dest", "a\\..\\..\\x", false},
      {"C:\\Dest", "a/../x", false},
      {"C:\\Dest", "\\Windows\\x", false},
      {"C:\\Dest", "D:x", false},
      {"C:\\Dest", "", false},
      {"C:\\Dest", "..x", true},  // a name, not a step up
      // The root of a drive or share: no wildcards at all, a plain name is fine.
      {"C:\\", "*.*", false},
      {"C:\\", "setup.log", true},
      {"\\\\srv\\share", "*.tmp", false},
      {"\\\\srv\\share\\", "?.tmp", false},
      {"\\\\srv\\share\\x", "*.tmp", true},
      {"/", "*", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(script::DeleteAllowed(c.current, c.value), c.allowed) << c.current << " " << c.value;
  }
}

TEST_F(ScriptRunner, DeleteRemovesMatchesInTheDestination) {
  namespace fs = std::filesystem;
  testsupport::ScratchDestination scratch("zov_script_delete", {"a.log", "b.log", "keep.txt", "old/deep/x.bin"});
  ASSERT_TRUE(scratch.entered());
  std::ofstream(scratch.root / "outside.log") << "x";
  // Commands of other phases and a step outside do nothing.
  Run("Delete=*.log\nDelete=old\nDelete=..\\*.log\n", script::PhaseDialog);
  EXPECT_TRUE(fs::exists(scratch.dest / "a.log"));
  Run("Delete=*.log\nDelete=old\nDelete=..\\*.log\n", script::PhaseDelete);
  // Nothing but keep.txt is left: no file moved aside either.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(scratch.dest)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, (std::vector<std::string>{"keep.txt"}));
  EXPECT_TRUE(fs::exists(scratch.root / "outside.log"));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"rmdir:old"}));
}

#ifndef _WIN32
// Near the name limit: a current folder that fills the buffer makes no
// mask, and an entry that cannot be deleted (a folder on NT 4) is moved
// aside only when its whole ".n.tmp" name fits, never to a cut one.
TEST_F(ScriptRunner, DeleteNearTheNameLimit) {
  namespace fs = std::filesystem;
  testsupport::ScratchDestination scratch("zov_script_deletelong", {});
  ASSERT_TRUE(scratch.entered());
  util::OverrideNtMajorVersionForTest(4);
  const fs::path full = FolderOfLength(scratch.dest / "full", app::kPathSize - 1);
  fs::create_directory(full / "x");
  ASSERT_TRUE(plat::SetCurrentDirectory(full.string().c_str()));
  Run("Delete=x", script::PhaseDelete);
  EXPECT_TRUE(fs::exists(full / "x"));

  const std::string name(100, 'e');
  struct Case {
    size_t length;  // of the entry's full name
    bool moved;
  } cases[] = {{1007, true}, {1019, false}};
  for (const Case& c : cases) {
    const fs::path current = FolderOfLength(scratch.dest / std::to_string(c.length), c.length - name.size() - 1);
    fs::create_directory(current / name);
    ASSERT_TRUE(plat::SetCurrentDirectory(current.string().c_str()));
    Run(("Delete=" + name).c_str(), script::PhaseDelete);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(current)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, (std::vector<std::string>{c.moved ? name + ".0.tmp" : name})) << c.length;
  }
  ASSERT_TRUE(plat::SetCurrentDirectory(scratch.dest.string().c_str()));
}
#endif

// A destination whose name ends in a character with the trail byte '\'
// (Shift-JIS 0x95 0x5C) holds what Delete removes; its parent's entries that
// begin with that character stay. Code page 932 only: the POSIX layer reads
// every 0x5C byte as a separator.
TEST_F(ScriptRunner, DeleteInAFolderEndingInATrailByte) {
  if (plat::AnsiCodePage() != 932) GTEST_SKIP() << "needs code page 932";
  testsupport::ScratchDestination scratch("zov_script_deletedbcs", {});
  ASSERT_TRUE(scratch.entered());
  const testsupport::ScopedLeadBytes table(testsupport::ScopedLeadBytes::DoubleByte);
  ASSERT_TRUE(plat::CreateDirectory("\x95\x5C", nullptr));
  for (const char* name : {"\x95\x5C\\x.log", "\x95\x5Cx.log"}) {
    app::FileHandle file;
    ASSERT_TRUE(file.Create(name));
    file.Close();
  }
  ASSERT_TRUE(plat::SetCurrentDirectory("\x95\x5C"));
  Run("Delete=x.log", script::PhaseDelete);
  ASSERT_TRUE(plat::SetCurrentDirectory(".."));
  EXPECT_FALSE(util::PathExists("\x95\x5C\\x.log", nullptr));
  EXPECT_TRUE(util::PathExists("\x95\x5Cx.log", nullptr));
}

TEST_F(ScriptRunner, Shortcuts) {
  namespace fs = std::filesystem;
  const testsupport::ScopedLeadBytes table(testsupport::ScopedLeadBytes::DoubleByte);
  testsupport::ScratchDestination scratch("zov_script_shortcut", {"setup.exe", "app.exe", "my app.exe"});
  ASSERT_TRUE(scratch.entered());
  const fs::path& root = scratch.root;
  fs::create_directories(root / "special");
  auto Full = testsupport::ScratchDestination::Full;
  host.specialBase = (root / "special").string();
  struct Case {
    const char* line;
    std::vector<std::string> calls;
  } cases[] = {
      // The default name is the name part of the whole source: "/s" is one.
      {"Shortcut=D,setup.exe /s",
       {"link:\\sf16\\s.lnk|" + Full("setup.exe") + "|<none>|/s|<none>", "changed:\\sf16\\"}},
      {"Shortcut=P,app.exe,My Group,,Application",
       {"link:\\sf2\\My Group\\Application.lnk|" + Full("app.exe") + "|<none>|<none>|<none>",
        "changed:\\sf2\\My Group\\"}},
      // A quoted program: the parameter's own quotes are taken by the
      // splitting, so the quotes that stay are doubled ones.
      {"Shortcut=s,\"\"\"my app.exe\"\" -x\",,Runs it,App.LNK,app.ico",
       {"link:\\sf11\\App.LNK|" + Full("my app.exe") + "|Runs it| -x|app.ico", "changed:\\sf11\\"}},
      // An unquoted name with a blank: the last cut naming a file wins.
      {"Shortcut=T,my app.exe  --fast,,,Fast",
       {"link:\\sf7\\Fast.lnk|" + Full("my app.exe") + "|<none>|--fast|<none>", "changed:\\sf7\\"}},
      // A folder whose last character has the trail byte '\' (Shift-JIS
      // 0x95 0x5C) still gets its separator.
      {"Shortcut=P,app.exe,G\x95\x5C,,App",
       {"link:\\sf2\\G\x95\x5C\\App.lnk|" + Full("app.exe") + "|<none>|<none>|<none>",
        "changed:\\sf2\\G\x95\x5C\\"}},
  };
  for (const Case& c : cases) {
    host.calls.clear();
    Run(c.line, script::PhaseDialog);  // not its phase
    EXPECT_TRUE(host.calls.empty()) << c.line;
    Run(c.line, script::PhaseShortcuts);
    EXPECT_EQ(host.calls, c.calls) << c.line;
  }
  // The folders on the way were made.
  EXPECT_TRUE(fs::is_directory(root / "special" / "sf2" / "My Group"));
  // Without a special folder no link is made anywhere.
  host.calls.clear();
  host.specialBase.clear();
  Run("Shortcut=D,setup.exe", script::PhaseShortcuts);
  EXPECT_TRUE(host.calls.empty());
}

}  // namespace
