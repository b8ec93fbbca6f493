#include "app/install_settings.h"

#include <cstring>

#include "util/memory.h"

namespace app {

namespace {
// Zero-initialised as a static: every field starts zero or empty.
InstallSettings g_settings;
}  // namespace

InstallSettings& Settings() { return g_settings; }

void FreeArchiveComment() {
  // Freed by the pointer rather than by the length: a comment buffer that
  // holds zero bytes is released too.
  util::FreeBytes(g_settings.archiveComment);
  g_settings.archiveComment = nullptr;
  g_settings.archiveCommentLength = 0;
}

void ResetInstallSettingsForTest() {
  FreeArchiveComment();
  std::memset(&g_settings, 0, sizeof g_settings);
}

}  // namespace app
