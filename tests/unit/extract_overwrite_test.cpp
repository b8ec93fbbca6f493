// Existing outputs: the replace question and its answers, the script's and the
// "all" policies, renames, read-only files, folders blocked by files, and
// Cancel, which ends the process with 255.
#include "extract_test_support.h"

#include "extract/overwrite.h"
#include "util/files.h"

namespace extract_test {
namespace {

using testing_support::FakeFrontEnd;

class ExtractOverwriteTest : public ExtractFixture {
 protected:
  // dest holds docs/a.txt "old a", docs/b.txt "old b"; the archive brings
  // "new a" and "new b".
  int32_t RunOverExisting() {
    fs::create_directories(dest / "docs");
    WriteAll(dest / "docs" / "a.txt", BytesOf("old a"));
    WriteAll(dest / "docs" / "b.txt", BytesOf("old b"));
    ArchiveBuilder b;
    b.Stored("docs\\a.txt", BytesOf("new a"));
    b.Stored("docs\\b.txt", BytesOf("new b"));
    return Run(b.Finish());
  }
};

TEST_F(ExtractOverwriteTest, AnswersDecideEachFile) {
  using C = app::ReplaceChoice;
  struct Row {
    const char* what;
    std::vector<C> answers;
    std::vector<std::string> renames;
    int32_t overwriteAll, skipAll;  // policies set before the run (the script's Overwrite)
    size_t questions;
    std::map<std::string, std::string> tree;
  };
  const std::string dir = "<dir>";
  const Row rows[] = {
      {"yes, no", {C::ReplaceYes, C::ReplaceNo}, {}, 0, 0, 2,
       {{"docs", dir}, {"docs/a.txt", "new a"}, {"docs/b.txt", "old b"}}},
      {"yes to all", {C::ReplaceYesToAll}, {}, 0, 0, 1,
       {{"docs", dir}, {"docs/a.txt", "new a"}, {"docs/b.txt", "new b"}}},
      {"no to all", {C::ReplaceNoToAll}, {}, 0, 0, 1,
       {{"docs", dir}, {"docs/a.txt", "old a"}, {"docs/b.txt", "old b"}}},
      {"overwrite policy", {}, {}, 1, 0, 0, {{"docs", dir}, {"docs/a.txt", "new a"}, {"docs/b.txt", "new b"}}},
      {"skip policy", {}, {}, 0, 1, 0, {{"docs", dir}, {"docs/a.txt", "old a"}, {"docs/b.txt", "old b"}}},
      // A bare new name replaces the name part; one with a folder is taken whole.
      {"rename", {C::ReplaceRename, C::ReplaceRename}, {"new.txt", "other\\c.txt"}, 0, 0, 2,
       {{"docs", dir},
        {"docs/a.txt", "old a"},
        {"docs/b.txt", "old b"},
        {"docs/new.txt", "new a"},
        {"other", dir},
        {"other/c.txt", "new b"}}},
      // A renamed name that is taken too is asked about again.
      {"rename onto a taken name", {C::ReplaceRename, C::ReplaceYes, C::ReplaceNo}, {"b.txt"}, 0, 0, 3,
       {{"docs", dir}, {"docs/a.txt", "old a"}, {"docs/b.txt", "new a"}}},
      // A cancelled rename brings the question back.
      {"rename cancelled", {C::ReplaceRename, C::ReplaceNo, C::ReplaceNo}, {""}, 0, 0, 3,
       {{"docs", dir}, {"docs/a.txt", "old a"}, {"docs/b.txt", "old b"}}},
      // No answer at all (the question could not be shown): skipped.
      {"not shown", {}, {}, 0, 0, 2, {{"docs", dir}, {"docs/a.txt", "old a"}, {"docs/b.txt", "old b"}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ClearDest();
    fe = FakeFrontEnd();
    app::ResetErrorReporterForTest();
    app::Settings().overwriteAll = r.overwriteAll;
    app::Settings().skipAllExisting = r.skipAll;
    fe.replaceAnswers.assign(r.answers.begin(), r.answers.end());
    fe.renameAnswers.assign(r.renames.begin(), r.renames.end());
    // A run in which every file was skipped extracted nothing: status 1.
    bool anyNew = false;
    for (const auto& [name, content] : r.tree) anyNew = anyNew || content.rfind("new", 0) == 0;
    EXPECT_EQ(RunOverExisting(), anyNew ? 0 : 1);
    EXPECT_EQ(fe.replaceQuestions.size(), r.questions);
    EXPECT_TRUE(fe.replaceAnswers.empty());
    EXPECT_EQ(Tree(dest), r.tree);
  }
}

TEST_F(ExtractOverwriteTest, ReadOnlyFileIsReplacedAndKeepsTheArchivedAttributes) {
  WriteAll(dest / "ro.txt", BytesOf("old"));
  ASSERT_TRUE(plat::SetFileAttributes("ro.txt", nullptr, 0x01));
  ArchiveBuilder b;
  b.Stored("ro.txt", BytesOf("new"));
  fe.replaceAnswers = {app::ReplaceYes};
  EXPECT_EQ(Run(b.Finish()), 0);
  EXPECT_EQ(Tree(dest), (std::map<std::string, std::string>{{"ro.txt", "new"}}));
  EXPECT_EQ(util::ReadAttributes("ro.txt", nullptr) & util::AttrReadOnly, 0u);
}

TEST_F(ExtractOverwriteTest, FolderBlockedByAFile) {
  for (app::ReplaceChoice answer : {app::ReplaceYes, app::ReplaceNo}) {
    SCOPED_TRACE(answer);
    ClearDest();
    fe = FakeFrontEnd();
    app::ResetErrorReporterForTest();
    WriteAll(dest / "sub", BytesOf("a file"));
    ArchiveBuilder b;
    b.Folder("sub");
    b.Stored("sub\\f.txt", BytesOf("f"));
    fe.replaceAnswers = {answer};
    const int32_t status = Run(b.Finish());
    if (answer == app::ReplaceYes) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(Tree(dest), (std::map<std::string, std::string>{{"sub", "<dir>"}, {"sub/f.txt", "f"}}));
    } else {
      // The file stays; the folder and the file inside it cannot be made.
      EXPECT_EQ(status, 9);
      EXPECT_EQ(Errors(), (std::vector<std::string>{"Cannot create folder sub", "Cannot create sub\\f.txt"}));
      EXPECT_EQ(Tree(dest), (std::map<std::string, std::string>{{"sub", "a file"}}));
    }
  }
}

TEST_F(ExtractOverwriteTest, CreateOutputMakesMissingFolders) {
  char name[util::FileNameLimit] = "x\\y\\z.txt";
  app::FileHandle out;
  bool skipped = true;
  ASSERT_TRUE(extract::CreateOutput(&out, name, nullptr, 0, 3, skipped));
  EXPECT_FALSE(skipped);
  out.Write("abc", 3);
  EXPECT_TRUE(out.Close());
  EXPECT_EQ(Tree(dest), (std::map<std::string, std::string>{{"x", "<dir>"}, {"x/y", "<dir>"}, {"x/y/z.txt", "abc"}}));
}

using ExtractOverwriteDeathTest = ExtractOverwriteTest;

TEST_F(ExtractOverwriteDeathTest, CancelEndsTheRunWith255AndLeavesNoPartialFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        WriteAll(dest / "b.txt", BytesOf("old b"));
        ArchiveBuilder b;
        b.Stored("a.txt", BytesOf("new a"));
        b.Stored("b.txt", BytesOf("new b"));
        fe.replaceAnswers = {app::ReplaceCancel};
        (void)Run(b.Finish());
      },
      ::testing::ExitedWithCode(255), "");
  EXPECT_EQ(Tree(dest), (std::map<std::string, std::string>{{"a.txt", "new a"}, {"b.txt", "old b"}}));
  EXPECT_EQ(app::Settings().cancelState, 0);  // only the child was cancelled
}

}  // namespace
}  // namespace extract_test
