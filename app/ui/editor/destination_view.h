#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <vector>

#include "editor/destination.h"

class QShortcut;

// The editor's File under button and its search popover. Main thread only.
namespace orvanta::ui::editor {

// One place of the popover: symbol, title and subtitle, the check mark on
// the current destination, a tinted background while highlighted.
class DestinationRow : public QAbstractButton {
  Q_OBJECT

 public:
  DestinationRow(orvanta::editor::EditorDestination::Row row, bool chosen,
                 bool highlighted, QWidget* parent = nullptr);
  [[nodiscard]] const orvanta::editor::EditorDestination::Row& row() const {
    return row_;
  }
  [[nodiscard]] bool chosen() const { return chosen_; }
  [[nodiscard]] bool highlighted() const { return highlighted_; }
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  orvanta::editor::EditorDestination::Row row_;
  bool chosen_;
  bool highlighted_;
};

// The popover's content: the search field over the sections of rows, or
// "No matches".
class DestinationPanel : public QWidget {
  Q_OBJECT

 public:
  // `picker` must outlive the panel.
  explicit DestinationPanel(orvanta::editor::EditorDestination& picker,
                            QWidget* parent = nullptr);

  [[nodiscard]] QLineEdit& search() const { return *search_; }
  [[nodiscard]] const std::vector<DestinationRow*>& rows() const {
    return rows_;
  }
  [[nodiscard]] QLabel& noMatches() const { return *empty_; }
  // The section headers shown, in order.
  [[nodiscard]] QStringList sections() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();

  orvanta::editor::EditorDestination& picker_;
  QLineEdit* search_;
  QScrollArea* scroll_;
  QWidget* list_;
  QLabel* empty_;
  std::vector<DestinationRow*> rows_;
  std::vector<QLabel*> headers_;
};

// The compact button: the destination's symbol and title and a chevron;
// a click or Ctrl+Shift+M toggles the popover.
class DestinationButton : public QAbstractButton {
  Q_OBJECT

 public:
  // `picker` must outlive the button.
  explicit DestinationButton(orvanta::editor::EditorDestination& picker,
                             QWidget* parent = nullptr);
  ~DestinationButton() override;

  [[nodiscard]] QFrame* popover() const { return popover_.data(); }
  [[nodiscard]] DestinationPanel* panel() const;
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void sync();

  orvanta::editor::EditorDestination& picker_;
  QShortcut* shortcut_;
  QPointer<QFrame> popover_;
};

}  // namespace orvanta::ui::editor
