#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "app/install_settings.h"
#include "module/command_line.h"

namespace {

// Parses a copy of `line` held in a heap block of exactly its size, so that
// the sanitizer build catches any read past the terminator.
app::InstallSettings Parse(const std::string& line, const app::InstallSettings& start = {}) {
  std::unique_ptr<char[]> text(new char[line.size() + 1]);
  std::memcpy(text.get(), line.c_str(), line.size() + 1);
  app::InstallSettings s = start;
  sfx::ParseCommandLine(text.get(), s);
  return s;
}

struct Row {
  const char* line;
  const char* destination;
  const char* password;
  const char* parameters;
  int silentMode;
  bool silentFromCommandLine;
  bool elevated;
};

TEST(CommandLine, SwitchTable) {
  const Row rows[] = {
      // quotes removed, '/' and upper case
      {"setup.exe -d\"C:\\My Files\" /S2", "C:\\My Files", "", "", 2, true, false},
      {"\"C:\\Program Files\\setup.exe\" -dX", "X", "", "", 0, false, false},
      {"setup.exe \"-pmy secret\"", "", "my secret", "", 0, false, false},
      {"setup.exe -p\"a b\"c", "", "a bc", "", 0, false, false},
      {"setup.exe\t-dA\t\t/s", "A", "", "", 1, true, false},
      // -el exactly, in any case
      {"setup.exe -ELX", "", "", "", 0, false, false},
      {"setup.exe -e", "", "", "", 0, false, false},
      {"setup.exe -El", "", "", "", 0, false, true},
      {"setup.exe /eL", "", "", "", 0, false, true},
      // silent forms
      {"setup.exe -s", "", "", "", 1, true, false},
      {"setup.exe -S1", "", "", "", 1, true, false},
      {"setup.exe -s1x", "", "", "", 1, true, false},
      {"setup.exe -s2 -s", "", "", "", 1, true, false},
      {"setup.exe -s3", "", "", "", 0, false, false},
      {"setup.exe -sX", "", "", "", 0, false, false},
      {"setup.exe -spa b", "", "", "a", 0, false, false},
      {"setup.exe \"/SP-x -y\"", "", "", "-x -y", 0, false, false},
      // later overrides earlier; empty values store empty strings
      {"setup.exe -dfirst -dsecond", "second", "", "", 0, false, false},
      {"setup.exe -dfirst -d", "", "", "", 0, false, false},
      {"setup.exe -spX -sp", "", "", "", 0, false, false},
      {"setup.exe -pX -p\"\"", "", "", "", 0, false, false},
      // ignored: unknown switches, plain tokens, the program name
      {"setup.exe -x d:foo -- - / \"\" x-dY", "", "", "", 0, false, false},
      {"-dprogram -s2", "", "", "", 2, true, false},
      {"-dprogram", "", "", "", 0, false, false},
      // degenerate lines
      {"", "", "", "", 0, false, false},
      {"   \t ", "", "", "", 0, false, false},
      {"setup.exe", "", "", "", 0, false, false},
      // an unbalanced quote runs to the end of the line
      {"setup.exe -d\"abc def -s2", "abc def -s2", "", "", 0, false, false},
      {"\"setup.exe -s2", "", "", "", 0, false, false},
      {"setup.exe -d\"", "", "", "", 0, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    const app::InstallSettings s = Parse(r.line);
    EXPECT_STREQ(s.destinationPath, r.destination);
    EXPECT_STREQ(s.commandLinePassword, r.password);
    EXPECT_STREQ(s.setupParameters, r.parameters);
    EXPECT_EQ(s.silentMode, r.silentMode);
    EXPECT_EQ(s.silentFromCommandLine, r.silentFromCommandLine);
    EXPECT_EQ(s.elevatedRun, r.elevated);
  }
}

TEST(CommandLine, SwitchesLeaveOtherFieldsAlone) {
  app::InstallSettings start{};
  std::strcpy(start.destinationPath, "keep");
  start.silentMode = 2;
  start.silentFromCommandLine = true;
  start.tempMode = true;
  const app::InstallSettings s = Parse("setup.exe -pabc -s3 -e", start);
  EXPECT_STREQ(s.destinationPath, "keep");
  EXPECT_STREQ(s.commandLinePassword, "abc");
  EXPECT_EQ(s.silentMode, 2);
  EXPECT_TRUE(s.tempMode);
}

TEST(CommandLine, LongTokensAreCutNotSplit) {
  const std::string longD = "-d" + std::string(2000, 'a');
  const std::string longP = "-p" + std::string(300, 'b');
  const std::string longSp = "-sp" + std::string(1500, 'c');
  // A value keeps its first 1023 characters; the dropped rest of a token
  // does not come back as a token of its own ("-s2" starts at the 1027th
  // character).
  const app::InstallSettings s =
      Parse("setup.exe " + longD + " " + longP + " " + longSp + " x" + std::string(1025, 'y') + "-s2");
  EXPECT_EQ(std::string(s.destinationPath), std::string(1023, 'a'));
  EXPECT_EQ(std::string(s.commandLinePassword), std::string(127, 'b'));
  EXPECT_EQ(std::string(s.setupParameters), std::string(1023, 'c'));
  EXPECT_EQ(s.silentMode, 0);

  // Whole values of 1023 characters come through, as an elevated copy gets
  // its destination and setup parameters: a cut destination would name
  // another folder (the parent of '...\x').
  const app::InstallSettings exact = Parse("setup.exe -el -s2 \"-d" + std::string(1021, 'z') + "\\x\" \"-sp" +
                                           std::string(1023, 'w') + "\"");
  EXPECT_EQ(std::string(exact.destinationPath), std::string(1021, 'z') + "\\x");
  EXPECT_EQ(std::string(exact.setupParameters), std::string(1023, 'w'));
  EXPECT_EQ(exact.silentMode, 2);

  // A long quoted token with blanks inside, and a long program name.
  const app::InstallSettings quoted =
      Parse("\"" + std::string(3000, 'p') + "\" \"-d" + std::string(1200, ' ') + "\" /S");
  EXPECT_EQ(std::string(quoted.destinationPath), std::string(1023, ' '));
  EXPECT_EQ(quoted.silentMode, 1);
}

TEST(CommandLine, NullTextChangesNothing) {
  app::InstallSettings s{};
  std::strcpy(s.destinationPath, "keep");
  sfx::ParseCommandLine(nullptr, s);
  EXPECT_STREQ(s.destinationPath, "keep");
}

TEST(CommandLine, ProcessWideOverloadFillsSettings) {
  app::ResetInstallSettingsForTest();
  sfx::ParseCommandLine("setup.exe -dD -s2");
  EXPECT_STREQ(app::Settings().destinationPath, "D");
  EXPECT_EQ(app::Settings().silentMode, 2);
  app::ResetInstallSettingsForTest();
}

}  // namespace
