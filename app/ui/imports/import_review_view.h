#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/outline.h"
#include "imports/import_session.h"
#include "imports/import_values.h"

class QLabel;
class QVBoxLayout;

// The review page of the import sheet: the proposal the session holds, in
// sections, with every control calling one of the session's operations.
// Rows are kept by their keys (ref, group id, code, column), so a fresh
// proposal updates them in place; a group's rows exist only while it is
// open. Main thread only; the session must outlive the view.
namespace orvanta::ui::imports {

class ImportCheck;

// One proposed item: a check with the title line, the details line and the
// outcome note; indented by its depth.
class ImportItemRow : public QWidget {
  Q_OBJECT

 public:
  ImportItemRow(std::function<void()> toggle, QWidget* parent = nullptr);
  void present(const orvanta::imports::ImportItem& item, bool chosen);
  [[nodiscard]] ImportCheck* check() const { return check_; }
  [[nodiscard]] QLabel* title() const { return title_; }
  [[nodiscard]] QLabel* details() const { return details_; }
  [[nodiscard]] QLabel* note() const { return note_; }
  [[nodiscard]] QLabel* folder() const { return folder_; }
  [[nodiscard]] QLabel* badge() const { return badge_; }

 private:
  ImportCheck* check_;
  QLabel* folder_;
  QLabel* title_;
  QLabel* badge_;
  QLabel* details_;
  QLabel* note_;
};

class ImportReview : public QWidget {
  Q_OBJECT

 public:
  ImportReview(std::shared_ptr<orvanta::imports::ImportSession> session,
               std::vector<engine::Project> projects,
               std::set<std::string> openLosses = {},
               QWidget* parent = nullptr);

  [[nodiscard]] const std::set<std::string>& openLosses() const {
    return openLosses_;
  }
  [[nodiscard]] const std::set<std::string>& openWarnings() const {
    return openWarnings_;
  }
  // Opens or closes a group as a click on its label does.
  void setLossOpen(const std::string& id, bool open);
  void setWarningOpen(const std::string& code, bool open);

 private:
  void redraw();
  void drawHead();
  void drawColumns();
  void drawLosses();
  void drawWarnings();
  void drawItems();

  std::shared_ptr<orvanta::imports::ImportSession> session_;
  const std::vector<engine::Project> projects_;
  std::set<std::string> openLosses_;
  std::set<std::string> openWarnings_;

  QWidget* content_;
  QWidget* head_;      // summary, where they go
  QWidget* columns_;   // header, rows by column name
  QWidget* losses_;    // header, groups by id
  QWidget* warnings_;  // header, groups by code, the date order
  QWidget* toggles_;   // duplicates and completed
  QWidget* items_;     // header with Choose None/All, rows by ref
  QVBoxLayout* columnRows_;
  QVBoxLayout* lossRows_;
  QVBoxLayout* warningRows_;
  QVBoxLayout* itemRows_;
  QWidget* dateOrder_ = nullptr;
  std::map<std::string, QWidget*> columnWidgets_;
  std::map<std::string, QWidget*> lossWidgets_;
  std::map<std::string, QWidget*> warningWidgets_;
  std::map<std::string, ImportItemRow*> itemWidgets_;
};

}  // namespace orvanta::ui::imports
