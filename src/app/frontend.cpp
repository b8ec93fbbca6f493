#include "app/frontend.h"

namespace app {

namespace {

// In place until a real front-end is installed: shows nothing, answers
// Cancel, pumps nothing and finishes at once.
class SilentFrontEnd final : public FrontEnd {
 public:
  void LogLine(bool, const char*) override {}
  bool AskRetryWrite(const char*, const char*) override { return false; }
  void PumpOne() override {}
  void Finish() override {}
};

SilentFrontEnd g_silent;
FrontEnd* g_current = &g_silent;

}  // namespace

FrontEnd& CurrentFrontEnd() { return *g_current; }

FrontEnd* SetFrontEnd(FrontEnd* fe) {
  FrontEnd* previous = g_current;
  g_current = fe != nullptr ? fe : &g_silent;
  return previous;
}

}  // namespace app
