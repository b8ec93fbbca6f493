// The volume line and the shared text list of the message table.
#include <gtest/gtest.h>

#include <set>

#include "app/install_settings.h"
#include "app/messages.h"
#include "fake_frontend.h"

namespace {

using testing_support::FakeFrontEnd;
using testing_support::ScopedFrontEnd;

TEST(UiMessages, VolumeLineShowsTheNamePart) {
  app::ResetInstallSettingsForTest();
  FakeFrontEnd fe;
  ScopedFrontEnd scope{fe};
  app::VolumeLine("C:\\some dir\\setup.part2.zov");
  app::VolumeLine("D:vol3.zov");
  app::VolumeLine("plain.zov");
  ASSERT_EQ(fe.lines.size(), 3u);
  EXPECT_EQ(fe.lines[0].text, "Extracting from setup.part2.zov");
  EXPECT_EQ(fe.lines[1].text, "Extracting from vol3.zov");
  EXPECT_EQ(fe.lines[2].text, "Extracting from plain.zov");
  EXPECT_FALSE(fe.lines[0].error);
}

// The one list that both the built-in table and the module's STRINGTABLE are
// made from holds every id once, each within a GetText buffer.
TEST(UiMessages, TextListHasEveryIdOnce) {
  struct Entry {
    uint32_t id;
    const char* text;
  };
  static const Entry kList[] = {
#define ZOV_TEXT(id, text) {id, text},
#include "app/message_texts.inc"
#undef ZOV_TEXT
  };
  std::set<uint32_t> ids;
  for (const Entry& e : kList) {
    EXPECT_TRUE(ids.insert(e.id).second) << "id " << e.id << " twice";
    EXPECT_STREQ(app::BuiltInText(e.id), e.text);
  }
  std::set<uint32_t> expected;
  for (uint32_t id = 100; id <= 133; ++id) {
    if (id != 122) expected.insert(id);
  }
  for (uint32_t id = 150; id <= 155; ++id) expected.insert(id);
  EXPECT_EQ(ids, expected);
}

}  // namespace
