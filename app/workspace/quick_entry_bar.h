#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <string>
#include <string_view>

#include "editor/editor_draft.h"

// The add bar's state without its view: the list's typed text, written
// through to "<ns>.quick.<route>", and the create of a task from it. One bar
// per route; the text itself is Workspace::quick, shared by the bar shown.
// Main thread only.
namespace orvanta::workspace {

class Workspace;

class QuickEntryBar : public QObject {
  Q_OBJECT

 public:
  // The bar of `route`, in welcome mode with `first`.
  QuickEntryBar(Workspace& workspace, std::string route, bool first,
                QObject* parent = nullptr);

  // "<ns>.quick.<route>".
  [[nodiscard]] static QString quickKey(const Workspace& workspace,
                                        std::string_view route);
  [[nodiscard]] QString key() const { return quickKey(workspace_, route_); }
  [[nodiscard]] const std::string& route() const { return route_; }
  [[nodiscard]] bool first() const { return first_; }

  // Workspace::quick.
  [[nodiscard]] const std::string& text() const;
  // Sets Workspace::quick and stores the same text (empty too) under key().
  void setText(std::string text);
  // Workspace::quick from the stored text (empty when none); in welcome mode
  // asks for focus.
  void restoreText();
  // The text without white space at either end.
  [[nodiscard]] std::string trimmed() const;
  // "plus.circle.fill" while the text is blank, else "arrow.up.circle.fill".
  [[nodiscard]] QString symbol() const;
  // A create from this bar is in flight.
  [[nodiscard]] bool saving() const { return saving_; }

  // The add button: submit() with text, else a request for focus.
  void add();
  // Return: with text and nothing saving, creates the task of
  // Workspace::newTaskDraft through perform, so a failure becomes
  // Workspace::error and the text stays. The request runs on even when the
  // bar goes first.
  void submit();
  // Creates `draft` (its dates read through the engine); then removes `key`
  // and, while the bar still shows that key, empties the text, selects the
  // new task when the list shows it and asks for focus. Throws what the
  // fields and the create throw; `saving` is false after it either way.
  [[nodiscard]] QCoro::Task<> save(editor::EditorDraft draft, QString key);
  // GET "/dates/parse?input=..." through Workspace::getDecoded.
  [[nodiscard]] QCoro::Task<editor::EditorDate> parseDate(std::string input);

 signals:
  void focusRequested();
  void savingChanged(bool saving);

 private slots:
  void finishSaving();

 private:
  void setSaving(bool saving);

  Workspace& workspace_;
  std::string route_;
  bool first_;
  bool saving_ = false;
};

}  // namespace orvanta::workspace
