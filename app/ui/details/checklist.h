#pragma once

#include <QDialog>
#include <QWidget>

#include "items/checklist_editor.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The inspector's checklist: the count, one row per item, the add field or
// its two buttons; and the sheet that edits one item. Both draw an
// items::ChecklistEditor, which outlives them. Main thread only.
namespace orvanta::ui::details {

class Checklist : public QWidget {
  Q_OBJECT

 public:
  explicit Checklist(items::ChecklistEditor& editor, QWidget* parent = nullptr);

  // The add field while adding, else null.
  [[nodiscard]] QLineEdit* addField() const { return field_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // After the event that changed the editor: a click never deletes the row
  // under it.
  void rebuildLater();
  void rebuild();
  void showMenu(std::size_t position, const QPoint& global);

  items::ChecklistEditor& editor_;
  QLineEdit* field_ = nullptr;
  bool pending_ = false;
};

// The window-modal sheet of the item `editor` edits, 360 points wide; an
// entry's note field grows with its text from 2 to 6 lines.
class ChecklistEditSheet : public QDialog {
  Q_OBJECT

 public:
  ChecklistEditSheet(items::ChecklistEditor& editor, QWidget* parent);

 private:
  void updateSave();
  // Fits the note field to `lines` of text, within 2 to 6.
  void fitNote(double lines);

  items::ChecklistEditor& editor_;
  QLineEdit* title_ = nullptr;
  QPlainTextEdit* note_ = nullptr;
  QPushButton* save_ = nullptr;
};

}  // namespace orvanta::ui::details
