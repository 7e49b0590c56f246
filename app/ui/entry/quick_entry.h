#pragma once

#include <QWidget>

#include "workspace/quick_entry_bar.h"

class QLineEdit;
class QToolButton;

// The capsule "Add Task" bar under a task list and on the welcome screen,
// over a QuickEntryBar of the route shown when it was made. Main thread
// only.
namespace orvanta::ui::entry {

class QuickEntry : public QWidget {
  Q_OBJECT

 public:
  // `first`: the welcome screen's bar (taller, larger text, focus on show).
  QuickEntry(workspace::Workspace& workspace, bool first,
             QWidget* parent = nullptr);

  [[nodiscard]] workspace::QuickEntryBar& bar() { return bar_; }
  [[nodiscard]] QLineEdit& field() const { return *field_; }
  [[nodiscard]] QToolButton& addButton() const { return *add_; }
  [[nodiscard]] QToolButton& detailsButton() const { return *details_; }
  // The add button's symbol as last drawn.
  [[nodiscard]] const QString& shownSymbol() const { return symbol_; }

  // The list column's side inset, in unscaled points.
  void setInset(double inset);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  workspace::Workspace& workspace_;
  workspace::QuickEntryBar bar_;
  QWidget* capsule_ = nullptr;
  QToolButton* add_ = nullptr;
  QLineEdit* field_ = nullptr;
  QToolButton* details_ = nullptr;
  QString symbol_;
  double zoom_ = 1;
};

// Makes QuickEntry the window's add bar, following the list's inset.
// Call once before the window is made.
void registerQuickEntry();

}  // namespace orvanta::ui::entry
