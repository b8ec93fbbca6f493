// A scripted front-end for tests: records every log line with its error flag,
// answers the write-error question from a queue (Cancel when the queue is
// empty), and counts PumpOne and Finish calls. Install it with ScopedFrontEnd.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "app/frontend.h"

namespace testing_support {

class FakeFrontEnd : public app::FrontEnd {
 public:
  struct Line {
    bool error;
    std::string text;
  };
  struct Question {
    std::string text;
    std::string caption;
  };

  void LogLine(bool error, const char* text) override { lines.push_back({error, text}); }
  bool AskRetryWrite(const char* text, const char* caption) override {
    questions.push_back({text, caption});
    if (retryAnswers.empty()) return false;
    const bool answer = retryAnswers.front();
    retryAnswers.pop_front();
    return answer;
  }
  void PumpOne() override {
    ++pumpCount;
    if (onPump) onPump(pumpCount);
  }
  void Finish() override { ++finishCount; }

  std::vector<Line> lines;
  std::vector<Question> questions;
  std::deque<bool> retryAnswers;  // true = Retry
  int pumpCount = 0;
  int finishCount = 0;
  void (*onPump)(int pumpCount) = nullptr;  // e.g. a dialog that sets cancelState
};

// Installs a front-end for the scope and puts the previous one back.
class ScopedFrontEnd {
 public:
  explicit ScopedFrontEnd(app::FrontEnd& fe) : previous_(app::SetFrontEnd(&fe)) {}
  ~ScopedFrontEnd() { app::SetFrontEnd(previous_); }
  ScopedFrontEnd(const ScopedFrontEnd&) = delete;
  ScopedFrontEnd& operator=(const ScopedFrontEnd&) = delete;

 private:
  app::FrontEnd* previous_;
};

}  // namespace testing_support
