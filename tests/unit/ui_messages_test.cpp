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

// The one list that the ids, the built-in table and the module's STRINGTABLE
// are made from holds every id once, and the table finds each text by it.
TEST(UiMessages, TextListHasEveryIdOnce) {
  struct Entry {
    uint32_t id;
    const char* text;
  };
  static const Entry kList[] = {
#define ZOV_TEXT(name, id, text) {id, text},
#include "app/message_texts.inc"
#undef ZOV_TEXT
  };
  std::set<uint32_t> ids;
  for (const Entry& e : kList) {
    EXPECT_TRUE(ids.insert(e.id).second) << "id " << e.id << " twice";
    EXPECT_STREQ(app::BuiltInText(e.id), e.text);
  }
  // The start dialog joins the intro pieces by walking the ids from the first
  // to the last: none may be missing in between.
  for (uint32_t id = app::MHtmlIntro1; id <= app::MHtmlIntro6; ++id) {
    EXPECT_EQ(ids.count(id), 1u) << "intro piece " << id;
  }
}

}  // namespace
