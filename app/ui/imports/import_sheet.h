#pragma once

#include <QFileDialog>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "imports/import_sheet_model.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

// The import sheet: a header with the step's title and a progress
// indicator, the step's page, and the footer's buttons, over an
// ImportSheetModel it owns. The whole sheet takes dropped files on the
// source step. Sized 660 × 640 points on the review step and 660 × 430 on
// the others by a ScaledSheetFrame on the dialog that shows it. Return
// presses the step's prominent button while it is enabled; Escape cancels.
// Main thread only.
namespace orvanta::ui::imports {

class ImportSheet : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kWidth = 660;
  static constexpr double kReviewHeight = 640;
  static constexpr double kHeight = 430;

  explicit ImportSheet(
      std::unique_ptr<orvanta::imports::ImportSheetModel> model,
      QWidget* parent = nullptr);
  ~ImportSheet() override;

  [[nodiscard]] orvanta::imports::ImportSheetModel& model() const {
    return *model_;
  }
  // The height in points the step asks for.
  [[nodiscard]] double stepHeight() const;
  // A drag with files is over the sheet.
  [[nodiscard]] bool dropping() const { return dropping_; }
  // The drop highlight is drawn.
  [[nodiscard]] bool highlighted() const;
  // The open choosers, else null.
  [[nodiscard]] QFileDialog* fileChooser() const { return fileChooser_; }
  [[nodiscard]] QFileDialog* thingsChooser() const { return thingsChooser_; }

  // Opens the file chooser, or the one for a Things database.
  void chooseFile();
  void chooseThingsDatabase();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void buildPage();
  void updateHeader();
  void updateFooter();
  void fitDialog();
  void setDropping(bool dropping);

  std::unique_ptr<orvanta::imports::ImportSheetModel> model_;
  QLabel* title_;
  QProgressBar* progress_;
  QVBoxLayout* pageLayout_;
  QWidget* page_ = nullptr;
  QPushButton* back_;
  QLabel* sourceNote_;
  QLabel* reviewNote_;
  QPushButton* cancel_;
  QPushButton* readReminders_;
  QPushButton* readThings_;
  QPushButton* confirm_;
  QWidget* highlight_;
  QPointer<QFileDialog> fileChooser_;
  QPointer<QFileDialog> thingsChooser_;
  bool dropping_ = false;
  double framedHeight_ = 0;
};

// Registers the sheet as the content of the `importTasks` case.
void registerImportSheet();

}  // namespace orvanta::ui::imports
