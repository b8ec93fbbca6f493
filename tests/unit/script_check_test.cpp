// The author's check of a script before `zov sfx` ships it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "script/script_check.h"

namespace {

struct Finding {
  int line;
  std::string text;
};

struct CheckRun {
  std::vector<std::string> files;
  std::vector<Finding> findings;
};

bool HasFile(void* context, const char* name) {
  for (const std::string& f : static_cast<CheckRun*>(context)->files) {
    if (f == name) return true;
  }
  return false;
}

void Report(void* context, int line, const char* text) {
  static_cast<CheckRun*>(context)->findings.push_back({line, text});
}

std::vector<Finding> Check(const char* script, std::vector<std::string> files = {"setup.exe", "bin\\tool.exe"}) {
  CheckRun run{std::move(files), {}};
  const script::ScriptCheckCallbacks callbacks{HasFile, Report, &run};
  const int count = script::CheckScript(script, callbacks);
  EXPECT_EQ(count, static_cast<int>(run.findings.size()));
  return run.findings;
}

TEST(ScriptCheck, FindsWhatTheModuleWouldIgnoreOrMisread) {
  struct Case {
    const char* script;
    int line;            // 0: no finding
    const char* phrase;  // part of the finding's text
  };
  const Case cases[] = {
      // Clean scripts: every command, any case, remarks, empty lines, a
      // closed block and a Setup found in the archive (with switches).
      {"Path=MyApp\r\nTitle=x\r\nsilent=1\r\n\r\n; a remark\r\nSetup=setup.exe /s\r\n", 0, ""},
      {"Text\r\n{\r\nHello = world\r\n}\r\nSavePath\r\n", 0, ""},
      {"License=Licence\n{\nTerms\n}\nPresetup=bin\\tool\n", 0, ""},  // "tool" is started as tool.exe
      {"Setup=\"setup.exe\" -x\nSetup=%windir%\\notepad.exe\nSetup=C:\\x.exe\nPath=C:\\Program Files\\A\n", 0, ""},
      // Blanks before '=' make another name.
      {"Title=x\nPath = C:\\x\n", 2, "blanks before '='"},
      {"Titel=My app\n", 1, "\"Titel\" is not a command"},
      // A block never closed runs to the end: reported at its command.
      {"Title=x\nLicense=Terms\n{\nline one\n", 2, "never closed"},
      // A command line inside a block is shown and run.
      {"Text\n{\nPath=C:\\elsewhere\n}\n", 3, "has the form of a command"},
      {"Setup=install.exe\n", 1, "\"install.exe\" is not in the archive"},
      {"Presetup=\"missing tool.exe\" /q\n", 1, "\"missing tool.exe\" is not in the archive"},
      {"Path=C:\\a|b\n", 1, "'|'"},
      {"Path=\"C:\\a\\b:c\"\n", 1, "':'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const auto findings = Check(c.script);
    if (c.line == 0) {
      EXPECT_TRUE(findings.empty()) << findings[0].text;
      continue;
    }
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].line, c.line);
    EXPECT_NE(findings[0].text.find(c.phrase), std::string::npos) << findings[0].text;
  }
}

TEST(ScriptCheck, CountsPhysicalLinesAndLongValues) {
  // A line longer than the reader's buffer is judged once, and the lines
  // after it keep their numbers.
  std::string script = "Text=" + std::string(5000, 'a') + "\r\nPath=" + std::string(1100, 'p') + "\r\nBogus\r\n";
  const auto findings = Check(script.c_str());
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].line, 2);
  EXPECT_NE(findings[0].text.find("1024 characters"), std::string::npos);
  EXPECT_EQ(findings[1].line, 3);
}

TEST(ScriptCheck, WithoutEntryNamesSetupIsNotJudged) {
  CheckRun run;
  const script::ScriptCheckCallbacks callbacks{nullptr, Report, &run};
  EXPECT_EQ(script::CheckScript("Setup=anything.exe\n", callbacks), 0);
}

}  // namespace
