// Setup and Presetup commands: how the command splits into file and
// parameters, and that only files in the destination (or, for a bare name,
// the system's own folders) are ever started.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "script/setup_command.h"
#include "script_test_support.h"
#include "util/strings.h"

namespace {

// A destination with a few files, the current folder during each test.
class SetupCommand : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.entered()); }
  static std::string Full(const char* name) { return testsupport::ScratchDestination::Full(name); }
  testsupport::ScratchDestination scratch_{
      "zov_setup", {"setup.exe", "readme.txt", "driver.INF", "tool.exe", "My Setup/inner.exe"}};
};

// The system's folders hold "notepad.exe" only.
bool FakeSystemLookup(const char* name, char* out) {
  if (!util::BytesEqual(name, "notepad.exe")) return false;
  util::CopyString(out, "C:\\Windows\\notepad.exe");
  return true;
}

TEST_F(SetupCommand, FileParametersAndVerb) {
  struct Case {
    const char* command;
    bool preSetup;
    const char* setupParameters;
    std::string file;
    const char* parameters;
    bool install, document;
  } cases[] = {
      {"setup.exe /s", false, "", Full("setup.exe"), "/s", false, false},
      {"\"setup.exe\" /s", false, "", Full("setup.exe"), " /s", false, false},
      // A '/' right after the name starts the parameters and ends the name.
      {"setup.exe/s", false, "", Full("setup.exe"), "/s", false, false},
      {"setup.exe", false, "", Full("setup.exe"), "", false, false},
      // -sp replaces the script's parameters.
      {"setup.exe /x", false, "/quiet", Full("setup.exe"), "/quiet", false, false},
      {"readme.txt", false, "", Full("readme.txt"), "", false, true},
      {"driver.INF", false, "", Full("driver.INF"), "", true, true},
      // A Presetup name without extension names the program with ".exe".
      {"tool", true, "", Full("tool.exe"), "", false, false},
      {"tool -v", true, "", Full("tool.exe"), "-v", false, false},
      // A quoted name with blanks, and an unquoted one taken whole.
      {"\"My Setup\\inner.exe\" /q", false, "", Full("My Setup\\inner.exe"), " /q", false, false},
      {"My Setup\\inner.exe", false, "", Full("My Setup\\inner.exe"), "", false, false},
      // A bare name not in the destination: the system's folders only.
      {"notepad.exe readme.txt", false, "", "C:\\Windows\\notepad.exe", "readme.txt", false, false},
  };
  for (const Case& c : cases) {
    script::SetupLaunch launch;
    ASSERT_TRUE(script::PrepareSetup(c.command, c.preSetup, c.setupParameters, &FakeSystemLookup, &launch))
        << c.command;
    EXPECT_EQ(launch.file, c.file) << c.command;
    EXPECT_STREQ(launch.parameters, c.parameters) << c.command;
    EXPECT_EQ(launch.install, c.install) << c.command;
    EXPECT_EQ(launch.openedDocument, c.document) << c.command;
  }
}

TEST_F(SetupCommand, NothingOutsideTheDestinationIsStarted) {
  const std::string tooLong = "setup.exe " + std::string(1004, 'a');
  struct Case {
    const char* command;
    bool preSetup;
  } cases[] = {
      // Neither "tool2" nor "tool2.exe": no search for it, no start.
      {"tool2", true},
      // Not in the destination and no system program: the folder the
      // installer was started from is never searched.
      {"missing.exe /s", false},
      {"sub\\missing.exe", false},
      // A Presetup is never looked up in the system's folders.
      {"notepad.exe", true},
      {"", false},
      // Too long a command.
      {tooLong.c_str(), false},
  };
  for (const Case& c : cases) {
    script::SetupLaunch launch;
    EXPECT_FALSE(script::PrepareSetup(c.command, c.preSetup, "", &FakeSystemLookup, &launch)) << c.command;
  }
  script::SetupLaunch launch;
  EXPECT_FALSE(script::PrepareSetup("notepad.exe", false, "", nullptr, &launch));
  // Just below the limit is still started.
  const std::string longest = "setup.exe " + std::string(1003, 'a');
  EXPECT_TRUE(script::PrepareSetup(longest.c_str(), false, "", nullptr, &launch));
}

}  // namespace
