#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "editor/draft_store.h"
#include "engine/snapshot.h"

// The editor's File under picker: where the task goes (the Inbox, a folder
// or another task) and the search over the places offered. The search text
// lives in the draft store until a place is chosen. Main thread only.
namespace orvanta::editor {

class EditorDestination : public QObject {
  Q_OBJECT

 public:
  using Id = std::optional<std::string>;  // none: the Inbox
  struct Binding {
    std::function<Id()> get;
    std::function<void(const Id&)> set;
  };
  // The library as the workspace holds it now.
  using Library = std::function<const engine::LibrarySnapshot&()>;

  struct Row {
    Id id;
    QString symbol;
    QString title;
    std::optional<QString> subtitle;
    bool places = true;  // under "Lists & Projects", else "Tasks"
    friend bool operator==(const Row&, const Row&) = default;
  };

  // `store` must outlive the picker.
  EditorDestination(Binding destination, Id editingID, EditorDraftStore& store,
                    Library library, QObject* parent = nullptr);

  [[nodiscard]] Id destination() const { return destination_.get(); }

  // The button.
  [[nodiscard]] QString title() const;
  [[nodiscard]] QString symbol() const;
  [[nodiscard]] QString accessibleName() const;
  [[nodiscard]] static QString helpText();

  // The popover: shown restores the stored search text and highlights the
  // first row; hidden changes nothing else.
  [[nodiscard]] bool showing() const { return showing_; }
  void setShowing(bool showing);

  [[nodiscard]] const QString& query() const { return query_; }
  // Typing: stores the text and highlights the first row.
  void setQuery(const QString& query);
  [[nodiscard]] bool matches(std::string_view text) const;

  // The rows in display order, folders and the Inbox before tasks.
  [[nodiscard]] std::vector<Row> rows() const;
  [[nodiscard]] int highlight() const { return highlight_; }
  // The id of the highlighted row; none for the Inbox row or out of range.
  [[nodiscard]] Id highlightedID() const;
  [[nodiscard]] bool isHighlighted(const Row& row) const;
  [[nodiscard]] bool isChosen(const Row& row) const;

  // Up (-1) or Down (+1); held modifiers leave the key to the field.
  // Answers whether the key was used.
  bool moveHighlight(int delta, bool modified);
  // Return: chooses the highlighted row when there is one.
  void submit();
  // Sets the destination, closes and forgets the search text.
  void choose(const Id& id);

 signals:
  void changed();

 private:
  [[nodiscard]] const engine::Folder* chosenFolder() const;
  [[nodiscard]] const engine::Item* chosenTask() const;

  Binding destination_;
  Id editingID_;
  EditorDraftStore& store_;
  Library library_;
  bool showing_ = false;
  QString query_;
  int highlight_ = 0;
};

}  // namespace orvanta::editor
