#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "workspace/smart_list_editor_model.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QToolButton;

// The smart list editor's filter column: nine labelled rows whose controls
// write straight into the model's draft (nothing trimmed while typing) and
// follow it and the library. Pickers are named by their row's label, text
// fields by their accessibility label. Main thread only.
namespace orvanta::ui::smartlists {

class SmartListFilters : public QWidget {
  Q_OBJECT

 public:
  SmartListFilters(workspace::SmartListEditorModel& model, double zoom,
                   QWidget* parent = nullptr);

  [[nodiscard]] QComboBox& basePicker() const { return *base_; }
  [[nodiscard]] QToolButton& matchButton(bool any) const {
    return any ? *matchAny_ : *matchAll_;
  }
  [[nodiscard]] QLineEdit& contextField() const { return *context_; }
  [[nodiscard]] QToolButton& contextMenu() const { return *contextMenu_; }
  [[nodiscard]] QLineEdit& tagField() const { return *tag_; }
  [[nodiscard]] QToolButton& tagMenu() const { return *tagMenu_; }
  [[nodiscard]] QComboBox& priorityPicker() const { return *priority_; }
  [[nodiscard]] QComboBox& deadlinePicker() const { return *deadline_; }
  [[nodiscard]] QComboBox& agePicker() const { return *age_; }
  [[nodiscard]] QLineEdit& textField() const { return *text_; }
  [[nodiscard]] QComboBox& sortPicker() const { return *sort_; }

  // Brings every control in line with the draft.
  void refresh();
  // Reads the suggestions and base folders of the library again, then
  // refresh().
  void refreshLibrary();

 private:
  void refreshBases();
  static void refreshSuggestions(QToolButton& menu,
                                 const std::vector<std::string>& suggestions);
  [[nodiscard]] QToolButton* suggestionMenu(QLineEdit& field,
                                            const QString& label);

  workspace::SmartListEditorModel& model_;
  QComboBox* base_;
  std::vector<std::string> baseValues_;
  QButtonGroup* match_;
  QToolButton* matchAll_;
  QToolButton* matchAny_;
  QLineEdit* context_;
  QToolButton* contextMenu_;
  QLineEdit* tag_;
  QToolButton* tagMenu_;
  QComboBox* priority_;
  QComboBox* deadline_;
  QComboBox* age_;
  QLineEdit* text_;
  QComboBox* sort_;
  std::vector<std::string> contexts_;
  std::vector<std::string> tags_;
};

}  // namespace orvanta::ui::smartlists
