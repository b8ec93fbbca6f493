#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/error_reporter.h"
#include "app/install_settings.h"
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
  // Nothing happened: 0, with a comment and a typed password to clean up.
  app::ResetErrorReporterForTest();
  app::Settings().cancelState = 0;
  std::strcpy(app::Settings().enteredPassword, "secret");
  app::Settings().archiveComment = static_cast<char*>(util::AllocateBytes(4));
  ASSERT_NE(app::Settings().archiveComment, nullptr);
  std::memcpy(app::Settings().archiveComment, "abc", 4);
  app::Settings().archiveCommentLength = 3;
  EXPECT_EXIT(sfx::ProcessEnd(), ExitedWithCode(0), "");
}

}  // namespace
