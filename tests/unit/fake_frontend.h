// A scripted front-end for tests: records every log line with its error flag,
// answers the write-error question from a queue (Cancel when the queue is
// empty), the replace question from a queue (not shown when empty) and the
// rename and next-volume questions from queues of names ("" = Cancel), the
// password question from a queue (Cancel when empty), counts progress calls,
// PumpOne and Finish. Install it with ScopedFrontEnd.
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
  void ShowProgress(int64_t, int64_t, int64_t, int64_t) override { ++progressCount; }
  app::ReplaceChoice AskReplace(const char* name, uint32_t, uint32_t) override {
    replaceQuestions.push_back(name);
    if (replaceAnswers.empty()) return app::ReplaceNotShown;
    const app::ReplaceChoice answer = replaceAnswers.front();
    replaceAnswers.pop_front();
    return answer;
  }
  bool AskRename(char* name, uint32_t size) override {
    if (renameAnswers.empty() || renameAnswers.front().empty() || renameAnswers.front().size() >= size) {
      if (!renameAnswers.empty()) renameAnswers.pop_front();
      return false;
    }
    const std::string answer = renameAnswers.front();
    renameAnswers.pop_front();
    for (size_t i = 0; i <= answer.size(); ++i) name[i] = answer.c_str()[i];
    return true;
  }

  bool AskPassword(app::PasswordKind kind, const char* shownName, char* password, uint32_t size) override {
    passwordQuestions.push_back({kind, shownName});
    if (passwordAnswers.empty() || passwordAnswers.front().size() >= size) return false;
    const std::string answer = passwordAnswers.front();
    passwordAnswers.pop_front();
    for (size_t i = 0; i <= answer.size(); ++i) password[i] = answer.c_str()[i];
    return true;
  }

  struct PasswordQuestion {
    app::PasswordKind kind;
    std::string name;
  };

  bool AskNextVolume(char* name, uint32_t size) override {
    volumeQuestions.push_back(name);
    if (volumeAnswers.empty() || volumeAnswers.front().empty() || volumeAnswers.front().size() >= size) {
      if (!volumeAnswers.empty()) volumeAnswers.pop_front();
      return false;
    }
    const std::string answer = volumeAnswers.front();
    volumeAnswers.pop_front();
    for (size_t i = 0; i <= answer.size(); ++i) name[i] = answer.c_str()[i];
    return true;
  }

  std::vector<Line> lines;
  std::vector<Question> questions;
  std::deque<bool> retryAnswers;  // true = Retry
  std::vector<std::string> replaceQuestions;  // names asked about
  std::deque<app::ReplaceChoice> replaceAnswers;
  std::deque<std::string> renameAnswers;  // "" = Cancel
  std::vector<PasswordQuestion> passwordQuestions;
  std::deque<std::string> passwordAnswers;
  std::vector<std::string> volumeQuestions;  // volume names asked for
  std::deque<std::string> volumeAnswers;     // "" = Cancel
  int pumpCount = 0;
  int finishCount = 0;
  int progressCount = 0;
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
