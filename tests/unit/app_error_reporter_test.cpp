/*
 * Tests the error reporter, whose exit status is global state: how successive `SetErrorCode` calls
 * settle on one exit code, that open and create errors print lines without changing that code,
 * that `AskRetryWrite` keeps the platform's last error, the user-break check's timing under a fake
 * tick source, and the fatal exits' codes and stderr output. Each table row starts from
 * `ResetErrorReporterForTest`, and each `EXPECT_EXIT` runs its statement in a child process, so an
 * exit there leaves this process's state as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "app/error_reporter.h"
#include "app/file_handle.h"
#include "app/install_settings.h"
#include "app/messages.h"
#include "app_test_support.h"
#include "fake_frontend.h"
#include "platform/platform.h"
#include "util/memory.h"

namespace {

using testing_support::AppTest;
using testing_support::FakeFrontEnd;
using testing_support::ScopedFrontEnd;
using testing_support::StderrFrontEnd;
using ::testing::ExitedWithCode;

// Each row starts from a reset reporter, and its code sequence is printed with a failure. For
// example, {1, 255} ends at 1 because a user break never replaces a warning.
TEST(ErrorReporter, PrecedenceTable) {
  struct Row {
    std::initializer_list<int32_t> codes;
    int32_t expected;
  } rows[] = {
      {{}, 0},
      {{1}, 1},
      {{255}, 255},
      {{1, 3}, 3},       // a warning, then a CRC error
      {{3, 2}, 3},       // a CRC error, then a fatal error
      {{2, 1}, 2},       // a fatal error, then a warning
      {{1, 2}, 2},       // a fatal error replaces a warning
      {{255, 2}, 255},   // but not a user break
      {{1, 255}, 1},     // a user break never hides a warning
      {{255, 1}, 255},
      {{3, 1, 255}, 3},
      {{5, 3}, 3},       // among 3, 5, 6, 8, 9 the later wins
      {{3, 9}, 9},
      {{9, 6, 8}, 8},
      {{2, 5}, 5},
      {{255, 6}, 6},
  };
  for (const Row& r : rows) {
    app::ResetErrorReporterForTest();
    std::string trace;
    for (int32_t c : r.codes) {
      app::SetErrorCode(c);
      trace += std::to_string(c) + " ";
    }
    EXPECT_EQ(app::Errors().exitCode, r.expected) << trace;
  }
  // `ResetForOperation` clears the kept code (3 becomes 0); the final reset leaves the global
  // state clean for later tests.
  app::SetErrorCode(3);
  app::ResetForOperation();
  EXPECT_EQ(app::Errors().exitCode, 0);
  app::ResetErrorReporterForTest();
}

class ErrorReporterTest : public AppTest {};

TEST_F(ErrorReporterTest, OpenAndCreateErrorsLeaveTheStatus) {
  FakeFrontEnd fe;
  ScopedFrontEnd scope(fe);
  // The status is set to 1 first, so the last check shows that both errors print a line while
  // leaving the code at 1.
  app::SetErrorCode(1);
  app::OpenError("a.zov");
  app::CreateError("b.txt");
  ASSERT_EQ(fe.lines.size(), 2u);
  EXPECT_EQ(fe.lines[0].text, "Cannot open a.zov");
  EXPECT_EQ(fe.lines[1].text, "Cannot create b.txt");
  EXPECT_TRUE(fe.lines[0].error && fe.lines[1].error);
  EXPECT_EQ(app::Errors().exitCode, 1);
}

// A front-end whose question disturbs the platform's last error, as a real
// message box does.
class ClobberingFrontEnd : public FakeFrontEnd {
 public:
  // Clearing the last error before answering lets the test see whether `AskRetryWrite` saves and
  // restores it around the question.
  bool AskRetryWrite(const char* text, const char* caption) override {
    plat::SetLastError(0);
    return FakeFrontEnd::AskRetryWrite(text, caption);
  }
};

TEST_F(ErrorReporterTest, AskRetryWriteTextAndLastError) {
  ClobberingFrontEnd fe;
  ScopedFrontEnd scope(fe);
  // Answers are used in order: the first question gets yes, the second no.
  fe.retryAnswers = {true, false};
  plat::SetLastError(112);
  EXPECT_TRUE(app::AskRetryWrite("out.bin"));
  EXPECT_EQ(plat::GetLastError(), 112u);
  EXPECT_FALSE(app::AskRetryWrite("out.bin"));
  ASSERT_EQ(fe.questions.size(), 2u);
  EXPECT_EQ(fe.questions[0].text, "Write error in the file out.bin. Probably the disk is full");
  EXPECT_EQ(fe.questions[0].caption, "Error");
  EXPECT_TRUE(fe.lines.empty());
}

uint32_t g_fakeTick = 0;
uint32_t FakeTick() { return g_fakeTick; }

class UserBreak : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    app::SetTickSourceForTest(&FakeTick);
    // 0xFFFFFFF0 + 100 wraps to 0x54, so the elapsed time must be taken modulo 2^32 for the 100 ms
    // steps below to count.
    g_fakeTick = 0xFFFFFFF0u;  // the reference time wraps within the 100 ms
  }
  void TearDown() override {
    app::SetTickSourceForTest(nullptr);
    AppTest::TearDown();
  }
};

TEST_F(UserBreak, QuietForTheFirst100MsThenOnePumpPerCall) {
  FakeFrontEnd fe;
  ScopedFrontEnd scope(fe);
  app::UserBreakCheck();  // takes the reference time
  g_fakeTick += 100;
  // At exactly 100 ms nothing is pumped, so this cancel is never seen; it is cleared again before
  // 101 ms, when checking starts.
  app::Settings().cancelState = 1;  // not looked at yet
  app::UserBreakCheck();
  EXPECT_EQ(fe.pumpCount, 0);
  app::Settings().cancelState = 0;
  g_fakeTick += 1;  // 101 ms
  app::UserBreakCheck();
  app::UserBreakCheck();
  EXPECT_EQ(fe.pumpCount, 2);
  // The reference time is never renewed, not even when the clock wraps back.
  g_fakeTick -= 90;
  app::UserBreakCheck();
  EXPECT_EQ(fe.pumpCount, 3);
  EXPECT_EQ(app::Errors().exitCode, 0);
}

TEST_F(UserBreak, CancelEndsTheProcessWith255AfterAWarning) {
  StderrFrontEnd fe;
  ScopedFrontEnd scope(fe);
  app::UserBreakCheck();
  g_fakeTick += 500;
  // A warning is set first to show that the cancel's 255 is the process exit code even though the
  // kept status stays 1.
  app::SetErrorCode(1);
  app::Settings().cancelState = 1;
  // The kept status stays 1; the process exit code is 255.
  EXPECT_EXIT(app::UserBreakCheck(), ExitedWithCode(255), "^FINISH;$");
}

TEST_F(ErrorReporterTest, FatalExitsAndTheirMessages) {
  StderrFrontEnd fe;
  ScopedFrontEnd scope(fe);
  // The regex anchors the child's whole stderr: a bare `FatalExit` prints only the FINISH line.
  EXPECT_EXIT(app::FatalExit(9), ExitedWithCode(9), "^FINISH;$");
  EXPECT_EXIT(app::ReadErrorExit("in.zov"), ExitedWithCode(2), "^E=Read error in the file in.zov;FINISH;$");
  EXPECT_EXIT(app::WriteErrorExit("out.bin"), ExitedWithCode(5),
              "^E=Write error in the file out.bin. Probably the disk is full;FINISH;$");
  EXPECT_EXIT(app::CloseErrorExit("x"), ExitedWithCode(2), "^E=File close error;FINISH;$");
  EXPECT_EXIT(app::SeekErrorExit("x"), ExitedWithCode(2), "^FINISH;$");
  EXPECT_EXIT(app::MemoryError(), ExitedWithCode(8), "^E=Not enough memory;FINISH;$");
  // An allocation failure in a lower layer, once the runtime's handler is in.
  EXPECT_EXIT(
      {
        app::InstallMemoryErrorHandler();
        util::OutOfMemory();
      },
      ExitedWithCode(8), "^E=Not enough memory;FINISH;$");
}

TEST_F(ErrorReporterTest, AfterACancelOnlyTheMemoryErrorIsShown) {
  StderrFrontEnd fe;
  ScopedFrontEnd scope(fe);
  // After a cancel the read error prints no message but still exits with 2.
  app::Settings().cancelState = 1;
  EXPECT_EXIT(app::ReadErrorExit("in.zov"), ExitedWithCode(2), "^FINISH;$");
  EXPECT_EXIT(app::MemoryError(), ExitedWithCode(8), "^E=Not enough memory;FINISH;$");
}

TEST_F(ErrorReporterTest, FatalExitDeletesFilesBeingWritten) {
  const std::string written = PathOf("being_written.bin");
  const std::string kept = PathOf("only_read.bin");
  std::ofstream(kept) << "input";
  StderrFrontEnd fe;
  ScopedFrontEnd scope(fe);
  EXPECT_EXIT(
      {
        app::FileHandle out;
        app::FileHandle in;
        if (!out.Create(written.c_str()) || !in.Open(kept.c_str())) plat::ExitProcess(99);
        out.Write("partial", 7);
        app::FatalExit(3);
      },
      ExitedWithCode(3), "^FINISH;$");
  // The parent checks what the child's `FatalExit` left: the created file is removed, the one only
  // opened for reading is kept.
  EXPECT_FALSE(std::filesystem::exists(written));
  EXPECT_TRUE(std::filesystem::exists(kept));
}

}  // namespace
