// Shared pieces of the app tests: a front-end that writes what it sees to
// stderr (for death tests, whose child output is all the parent gets back) and
// a scratch folder that a death-test child finds again.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "app/error_reporter.h"
#include "app/frontend.h"
#include "app/install_settings.h"
#include "platform/platform.h"

namespace testing_support {

// Writes "E=<text>;" for error lines, "L=<text>;" for plain ones, "Q;" for a
// write question and "FINISH;" for Finish, all on one line, so that one simple
// regular expression (the only kind GoogleTest has on Windows) checks order
// and content. Answers the write question from `retries` (Retry while > 0).
class StderrFrontEnd : public app::FrontEnd {
 public:
  void LogLine(bool error, const char* text) override {
    std::fprintf(stderr, "%s=%s;", error ? "E" : "L", text);
    std::fflush(stderr);
  }
  bool AskRetryWrite(const char*, const char*) override {
    std::fputs("Q;", stderr);
    std::fflush(stderr);
    return retries-- > 0;
  }
  void PumpOne() override {}
  void Finish() override {
    std::fputs("FINISH;", stderr);
    std::fflush(stderr);
  }
  int retries = 0;
};

// A scratch folder per test. Its base name travels to death-test children in
// an environment variable (on Windows the child is a new process that runs the
// test body again and must find the same folder).
inline std::filesystem::path ScratchFolder() {
  char base[512] = {};
  const uint32_t n = plat::GetEnvironmentVariable("ZOV_APP_TEST_BASE", base, sizeof base);
  if (n == 0 || n >= sizeof base) {
#ifdef _WIN32
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    const std::string made =
        (std::filesystem::temp_directory_path() / ("zov_app_test_" + std::to_string(pid))).string();
    (void)plat::SetEnvironmentVariable("ZOV_APP_TEST_BASE", made.c_str());
    std::snprintf(base, sizeof base, "%s", made.c_str());
  }
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir = std::filesystem::path(base) /
                              (std::string(info->test_suite_name()) + "." + info->name());
  std::filesystem::create_directories(dir);
  return dir;
}

// Clean process-wide state around each test.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app::ResetInstallSettingsForTest();
    app::ResetErrorReporterForTest();
    dir = ScratchFolder();
  }
  void TearDown() override {
    app::ResetInstallSettingsForTest();
    app::ResetErrorReporterForTest();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::remove(dir.parent_path(), ec);  // only when no other test uses it
  }
  std::string PathOf(const char* name) const { return (dir / name).string(); }
  std::filesystem::path dir;
};

}  // namespace testing_support
