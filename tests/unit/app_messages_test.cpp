#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/install_settings.h"
#include "app/messages.h"
#include "fake_frontend.h"
#include "platform/platform.h"

namespace {

using testing_support::FakeFrontEnd;
using testing_support::ScopedFrontEnd;

class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    app::ResetInstallSettingsForTest();
    app::ResetTextRingForTest();
  }
  void TearDown() override { app::ResetInstallSettingsForTest(); }
  FakeFrontEnd fe;
  ScopedFrontEnd scope{fe};
};

// A front-end whose table is not the built-in one: LoadText is the seam the
// module uses for its resources and translations.
class TranslatingFrontEnd : public FakeFrontEnd {
 public:
  void LoadText(uint32_t id, char* buffer, uint32_t size) override {
    if (id == 107) {
      std::snprintf(buffer, size, "Pas assez de m\xe9moire");
    } else if (id == 999) {
      std::memset(buffer, 'x', size);  // a careless table that fills everything
    } else {
      LoadBuiltInText(id, buffer, size);
    }
  }
};

TEST_F(Messages, TableTexts) {
  EXPECT_STREQ(app::GetText(107), "Not enough memory");
  EXPECT_STREQ(app::GetText(104), "The file \"%s\" header is corrupt");
  EXPECT_STREQ(app::GetText(116), "Write error in the file %s. Probably the disk is full");
  EXPECT_STREQ(app::GetText(127),
               "Errors encountered while performing the operation\nLook at the information window for more details");
  EXPECT_STREQ(app::GetText(153), "manually.</lI><br><br>");
  // Ids the table does not hold give an empty text.
  for (uint32_t id : {0u, 99u, 122u, 134u, 149u, 156u, 0xFFFFFFFFu}) {
    EXPECT_STREQ(app::GetText(id), "") << id;
    EXPECT_EQ(app::BuiltInText(id), nullptr) << id;
  }
}

TEST_F(Messages, RingOfEightBuffers) {
  const char* first = app::GetText(100);
  const char* seen[8] = {first};
  for (int i = 1; i < 8; ++i) seen[i] = app::GetText(101 + i);
  // Eight calls: eight distinct buffers, the first text still intact.
  for (int i = 0; i < 8; ++i)
    for (int j = i + 1; j < 8; ++j) EXPECT_NE(seen[i], seen[j]);
  EXPECT_STREQ(first, "Select destination folder");
  // The ninth call reuses the first buffer.
  const char* ninth = app::GetText(107);
  EXPECT_EQ(ninth, first);
  EXPECT_STREQ(first, "Not enough memory");
  // An unknown id empties the buffer it gets, not leaving an older text.
  for (int i = 0; i < 7; ++i) (void)app::GetText(100);
  EXPECT_STREQ(app::GetText(5000), "");
}

TEST_F(Messages, GetTextGoesThroughTheFrontEnd) {
  TranslatingFrontEnd tr;
  ScopedFrontEnd inner(tr);
  EXPECT_STREQ(app::GetText(107), "Pas assez de m\xe9moire");
  EXPECT_STREQ(app::GetText(109), "Cannot open %s");
  // Whatever a front-end writes, the text ends within its 256-byte buffer.
  EXPECT_EQ(std::strlen(app::GetText(999)), 255u);
}

TEST_F(Messages, LogMessageAndLogError) {
  app::LogMessage(app::GetText(101), "a.txt");
  app::LogError("%s %d", "code", 42);
  app::LogError(nullptr);  // counts only
  app::LogError("");       // nothing at all
  app::LogMessage(nullptr);
  ASSERT_EQ(fe.lines.size(), 2u);
  EXPECT_FALSE(fe.lines[0].error);
  EXPECT_EQ(fe.lines[0].text, "Extracting a.txt");
  EXPECT_TRUE(fe.lines[1].error);
  EXPECT_EQ(fe.lines[1].text, "code 42");
  EXPECT_EQ(app::Settings().errorMessageCount, 2);

  // LogError shows its line after a cancel too.
  app::Settings().cancelState = 1;
  app::LogError("%s", app::GetText(107));
  EXPECT_EQ(fe.lines.back().text, "Not enough memory");
  EXPECT_EQ(app::Settings().errorMessageCount, 3);

  // Long lines are cut to the 1024-byte buffer.
  const std::string longName(3000, 'n');
  app::LogMessage("%s", longName.c_str());
  EXPECT_EQ(fe.lines.back().text, longName.substr(0, app::kLogLineSize - 1));
}

TEST_F(Messages, ReportMessage) {
  plat::SetLastError(5);
  app::ReportMessage("archive.zov", app::GetText(113), "b.bin");
  ASSERT_EQ(fe.lines.size(), 1u);
  EXPECT_TRUE(fe.lines[0].error);
  EXPECT_EQ(fe.lines[0].text, "CRC failed in b.bin");  // the archive name is not shown
  EXPECT_EQ(app::Settings().errorMessageCount, 1);
  EXPECT_EQ(plat::GetLastError(), 5u);

  // Unknown ids and empty formats show nothing: the silent error paths.
  app::ReportMessage(nullptr, app::GetText(4242), "x");
  app::ReportMessage(nullptr, nullptr);
  EXPECT_EQ(fe.lines.size(), 1u);

  // After a cancel nothing is shown and nothing counted.
  app::Settings().cancelState = 1;
  app::ReportMessage("archive.zov", app::GetText(113), "c.bin");
  EXPECT_EQ(fe.lines.size(), 1u);
  EXPECT_EQ(app::Settings().errorMessageCount, 1);
}

TEST(Percent, Cases) {
  struct Row {
    uint32_t done, total, expected;
  } rows[] = {
      // Both shifted right by 8 first: 7812 * 100 / 15625 = 49.9968, rounded
      // down. (Exact 32-bit arithmetic, not the rounded ideal of 50.)
      {2000000, 4000000, 49},
      {5, 0, 0},              {7, 5, 100},
      {0, 10, 0},             {1, 3, 33},         {1000000, 1000000, 100},
      {999999, 1000000, 99},  // no shift yet: 99.9999 rounds down
      {0xFFFFFFFFu, 0xFFFFFFFFu, 100},            // shifted: no 32-bit overflow
      {0x80000000u, 0xFFFFFFFFu, 50},
      {2000000, 100, 0},      // shifted: the total becomes 0
  };
  for (const Row& r : rows) EXPECT_EQ(app::Percent(r.done, r.total), r.expected) << r.done << "/" << r.total;
}

}  // namespace
