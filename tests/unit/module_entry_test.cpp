#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/error_reporter.h"
#include "app/install_settings.h"
#include "app/module_shell.h"
#include "app_test_support.h"
#include "module/entry.h"
#include "platform/platform.h"
#include "util/memory.h"

namespace {

using testing_support::AppTest;
using ::testing::ExitedWithCode;

class Entry : public AppTest {};

std::string Env(const char* name) {
  static char value[32768];
  const uint32_t n = plat::GetEnvironmentVariable(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

TEST_F(Entry, StartPublishesCommandLineAndModulePath) {
  (void)plat::SetEnvironmentVariable("sfxcmd", "stale");
  sfx::ProcessStart();
  const char* line = plat::GetCommandLine();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(Env("sfxcmd"), line);  // unchanged, program name included
  const std::string module = app::Settings().moduleFileName;
  EXPECT_FALSE(module.empty());
  EXPECT_EQ(Env("sfxname"), module);
  char expected[1024];
  ASSERT_GT(plat::GetModuleFileName(expected, sizeof expected), 0u);
  EXPECT_EQ(module, expected);
}

TEST_F(Entry, EndStatus) {
  // Cancelled before anything was kept: 255.
  app::Settings().cancelState = 1;
  EXPECT_EXIT(sfx::ProcessEnd(), ExitedWithCode(255), "");
  // The dialog closed normally after a run with warnings only: 1.
  app::Settings().cancelState = 0;
  app::SetErrorCode(app::ExitWarning);
  EXPECT_EXIT(sfx::ProcessEnd(), ExitedWithCode(1), "");
  // A cancel after an error keeps the error.
  app::Settings().cancelState = 1;
  app::SetErrorCode(app::ExitCorrupt);
  EXPECT_EXIT(sfx::ProcessEnd(), ExitedWithCode(3), "");
}

// A shell that reports, from WaitForProcess (the last step before the process
// ends), what the end steps left behind.
class EndProbe final : public app::ModuleShell {
 public:
  void Open() override {}
  bool RunDialog() override { return true; }
  void Close() override { ++closes_; }
  int32_t WaitForProcess(app::ProcessHandle) override {
    const app::InstallSettings& s = app::Settings();
    bool wiped = true;
    for (char c : s.enteredPassword) wiped = wiped && c == 0;
    const bool freed = s.archiveComment == nullptr && s.archiveCommentLength == 0;
    std::fprintf(stderr, "closed %d, password %s, comment %s, cancelState %d\n", closes_,
                 wiped ? "wiped" : "kept", freed ? "freed" : "kept", static_cast<int>(s.cancelState));
    return 0;
  }

 private:
  int closes_ = 0;
};

TEST_F(Entry, EndCleansUpWhatTheRunLeft) {
  // Nothing happened: 0, after the shell is closed, the typed password wiped
  // (all of its buffer, not just the text) and the comment freed.
  app::InstallSettings& s = app::Settings();
  std::memset(s.enteredPassword, 'x', sizeof s.enteredPassword - 1);
  std::strcpy(s.enteredPassword, "secret");
  s.archiveComment = static_cast<char*>(util::AllocateBytes(4));
  ASSERT_NE(s.archiveComment, nullptr);
  std::memcpy(s.archiveComment, "abc", 4);
  s.archiveCommentLength = 3;
  int dummy = 0;
  s.elevatedProcess = &dummy;  // so that the end asks the shell to wait
  EndProbe shell;
  EXPECT_EXIT(sfx::ProcessEnd(&shell), ExitedWithCode(0),
              "closed 1, password wiped, comment freed, cancelState 2");
}

// A shell whose start dialog cannot be created (no display under Wine).
class NoDialogShell final : public app::ModuleShell {
 public:
  void Open() override {}
  bool RunDialog() override {
    plat::SetLastError(1407);  // no such window class
    return false;
  }
  void Close() override {}
  int32_t WaitForProcess(app::ProcessHandle) override { return 0; }
};

TEST_F(Entry, DialogThatCannotBeShownIsFatal) {
  // Nothing was installed: the fatal status and the reason on stderr, never 0.
  NoDialogShell shell;
  EXPECT_EXIT(sfx::ModuleMain(&shell), ExitedWithCode(app::ExitFatal),
              "The installer window could not be created \\(1407\\)");
}

}  // namespace
