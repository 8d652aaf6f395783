#pragma once

#include "platform/kit/interaction.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>

// An interaction for tests and batch runs: records every message and answers the picks
// from scripts queued beforehand (an unscripted pick cancels). Install it with Scope.
class RecordingInteraction final : public IUserInteraction {
public:
  struct Message {
    enum class Kind { Error, Info, Warning } kind;
    QString text;
  };

  std::vector<Message> messages;
  std::vector<SearchRequest> searches;  // every search dialog opened
  std::vector<ListRequest> lists;       // every list dialog opened
  // Picks answered in order; a function sees the request and returns the row / keys.
  std::deque<std::function<std::optional<int>(const SearchRequest&)>> rowPicks;
  std::deque<std::function<std::optional<QStringList>(const ListRequest&)>> listPicks;

  void PickRowAt(int row) {
    rowPicks.push_back([row](const SearchRequest&) { return std::optional<int>(row); });
  }
  void CancelNextPick() {
    rowPicks.push_back([](const SearchRequest&) { return std::optional<int>(); });
  }
  // Questions asked (their texts) and the answers given in order; unscripted: nothing.
  QStringList questions;
  std::deque<std::optional<int>> answers;
  void Answer(std::optional<int> index) { answers.push_back(index); }

  void PickKeys(QStringList keys) {
    listPicks.push_back([keys](const ListRequest&) { return std::optional<QStringList>(keys); });
  }

  QStringList texts() const {
    QStringList out;
    for (const auto& m : messages) out << m.text;
    return out;
  }
  QString lastText() const { return messages.empty() ? QString() : messages.back().text; }
  void clear() {
    messages.clear();
    searches.clear();
    lists.clear();
    questions.clear();
  }

  void ShowError(const QString& text) override { messages.push_back({Message::Kind::Error, text}); }
  void ShowInfo(const QString& text) override { messages.push_back({Message::Kind::Info, text}); }
  void ShowWarning(const QString& text) override {
    messages.push_back({Message::Kind::Warning, text});
  }
  std::optional<int> PickRow(const SearchRequest& r) override {
    searches.push_back(r);
    if (rowPicks.empty()) return std::nullopt;
    auto f = std::move(rowPicks.front());
    rowPicks.pop_front();
    return f(r);
  }
  std::optional<QStringList> PickList(const ListRequest& r) override {
    lists.push_back(r);
    if (listPicks.empty()) return std::nullopt;
    auto f = std::move(listPicks.front());
    listPicks.pop_front();
    return f(r);
  }

  std::optional<int> Ask(const QString& text, const QStringList&) override {
    questions << text;
    if (answers.empty()) return std::nullopt;
    const std::optional<int> a = answers.front();
    answers.pop_front();
    return a;
  }

  // Text prompts and name lists shown, and their answers in order; unscripted: nothing.
  std::vector<TextRequest> textRequests;
  std::deque<QString> textAnswers;  // a null text cancels
  std::vector<NameRequest> nameRequests;
  std::deque<std::function<std::optional<QString>(const NameRequest&)>> namePicks;
  void AnswerText(const QString& text) { textAnswers.push_back(text); }
  void CancelNextText() { textAnswers.push_back(QString()); }
  void PickNamed(QString name) {
    namePicks.push_back([name](const NameRequest&) { return std::optional<QString>(name); });
  }

  std::optional<QString> AskText(const TextRequest& r) override {
    textRequests.push_back(r);
    if (textAnswers.empty()) return std::nullopt;
    const QString a = textAnswers.front();
    textAnswers.pop_front();
    if (a.isNull()) return std::nullopt;
    return a;
  }
  std::optional<QString> PickName(const NameRequest& r) override {
    nameRequests.push_back(r);
    if (namePicks.empty()) return std::nullopt;
    auto f = std::move(namePicks.front());
    namePicks.pop_front();
    return f(r);
  }

  // Installs the recorder for the lifetime of the scope.
  class Scope {
  public:
    explicit Scope(RecordingInteraction& r) { SetUserInteraction(&r); }
    ~Scope() { SetUserInteraction(nullptr); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };
};
