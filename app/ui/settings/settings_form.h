#pragma once

#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <utility>
#include <vector>

#include "core/defaults.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QVBoxLayout;

// The building blocks of the settings window's pages: a scrolling column of
// grouped sections (an optional header, a framed box of rows, an optional
// wrapping footer) and controls bound to a user default, which write the
// key only when the user picks and follow every change made elsewhere.
// Main thread only; the defaults must outlive the controls.
namespace orvanta::ui::settings {

// One page: its column scrolls when the window is too short for it.
class SettingsPage : public QScrollArea {
  Q_OBJECT

 public:
  explicit SettingsPage(const QString& name, QWidget* parent = nullptr);

  struct Section {
    QWidget* frame;     // header, box and footer: hide it to hide them all
    QWidget* box;       // the framed group
    QVBoxLayout* rows;  // its rows, top to bottom
    QLabel* footer;     // null without a footer
  };
  // A section at the end of the column.
  Section addSection(const QString& header = {}, const QString& footer = {});
  // Ends the column: what follows is empty space.
  void finish();

  [[nodiscard]] QWidget* column() const { return column_; }

 private:
  QWidget* column_;
  QVBoxLayout* layout_;
};

// A wrapping label in the secondary text colour.
[[nodiscard]] QLabel* secondaryText(const QString& text, QWidget* parent);
// `control` beside its label, the label on the left.
void addLabelledRow(QVBoxLayout& rows, const QString& label, QWidget* control);

// A check box bound to the Boolean `key` (`fallback` while none is stored).
[[nodiscard]] QCheckBox* boundToggle(core::Defaults& defaults,
                                     const QString& key, bool fallback,
                                     const QString& text, QWidget* parent);

// A row of exclusive segments, one per label; at most one is on, and a
// click on any segment (the one on included) only emits chosen(): the
// owner decides what is on.
class Segments : public QWidget {
  Q_OBJECT

 public:
  Segments(const QStringList& labels, QWidget* parent = nullptr);

  // The segment on, or -1 for none.
  [[nodiscard]] int current() const { return current_; }
  void setCurrent(int index);
  // Clicks the segment labelled `label`, as the user would.
  void choose(const QString& label);

 signals:
  void chosen(int index);

 private:
  QButtonGroup* group_;
  int current_ = -1;
};

// Segments bound to the text `key`: one per (label, stored value);
// `fallback` stands for a missing key, and a stored value that is none of
// them leaves every segment off.
class SegmentedPicker : public Segments {
  Q_OBJECT

 public:
  using Choices = std::vector<std::pair<QString, QString>>;

  SegmentedPicker(core::Defaults& defaults, QString key, QString fallback,
                  Choices choices, QWidget* parent = nullptr);

  // The stored value the segment on stands for; empty when none is.
  [[nodiscard]] QString selected() const;

 private:
  void refresh();

  core::Defaults& defaults_;
  QString key_;
  QString fallback_;
  Choices choices_;
};

}  // namespace orvanta::ui::settings
