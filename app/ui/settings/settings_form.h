#pragma once

#include <QScrollArea>
#include <QString>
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
    QWidget* box;       // the framed group
    QVBoxLayout* rows;  // its rows, top to bottom
    QLabel* footer;     // null without a footer
  };
  // A section at the end of the column.
  Section addSection(const QString& header = {}, const QString& footer = {});
  // A widget of another package (a pane), as it draws itself.
  void addWidget(QWidget* widget);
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

// A row of exclusive segments bound to the text `key`: one per (label,
// stored value); `fallback` stands for a missing key, and a stored value
// that is none of them leaves every segment off.
class SegmentedPicker : public QWidget {
  Q_OBJECT

 public:
  using Choices = std::vector<std::pair<QString, QString>>;

  SegmentedPicker(core::Defaults& defaults, QString key, QString fallback,
                  Choices choices, QWidget* parent = nullptr);

  // The stored value the checked segment stands for; empty when none is.
  [[nodiscard]] QString selected() const;
  // Clicks the segment labelled `label`, as the user would.
  void choose(const QString& label);

 private:
  void refresh();

  core::Defaults& defaults_;
  QString key_;
  QString fallback_;
  Choices choices_;
  QButtonGroup* group_;
};

}  // namespace orvanta::ui::settings
