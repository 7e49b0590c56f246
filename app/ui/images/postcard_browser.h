#pragma once

#include <QDialog>
#include <QWidget>
#include <memory>

#include "images/postcard_browser_model.h"
#include "workspace/workspace.h"

class QDateEdit;
class QLabel;
class QToolButton;
class QVariantAnimation;

// The postcard window: the day's postcard with its rising stars, day steps,
// a date picker up to today and sharing as a PNG (copied or saved). Main
// thread only.
namespace orvanta::ui::images {

class PostcardArtwork;

// How the window saves a PNG; tests put a recorder here. Empty: the file
// dialog, asking before it replaces a file.
struct PostcardDesk {
  std::function<void(QWidget* parent, const QString& suggested,
                     const QByteArray& png)>
      save;
  [[nodiscard]] static PostcardDesk& shared();
};

class PostcardBrowser : public QWidget {
  Q_OBJECT

 public:
  // Starts the model's opening read once shown.
  PostcardBrowser(std::unique_ptr<orvanta::images::PostcardBrowserModel> model,
                  bool reduceMotion, std::function<void()> dismiss,
                  QWidget* parent = nullptr);

  [[nodiscard]] orvanta::images::PostcardBrowserModel& model() const {
    return *model_;
  }
  [[nodiscard]] PostcardArtwork& artwork() const { return *artwork_; }
  [[nodiscard]] QToolButton& previous() const { return *previous_; }
  [[nodiscard]] QToolButton& next() const { return *next_; }
  [[nodiscard]] QToolButton& share() const { return *share_; }
  [[nodiscard]] QDateEdit& picker() const { return *picker_; }
  [[nodiscard]] QLabel& footnote() const { return *footnote_; }
  // The replays begun so far.
  [[nodiscard]] int replays() const { return replays_; }

  // The PNG to the clipboard, or through the save dialog.
  void copyImage();
  void saveImage();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void replay();
  void refresh();
  // A day step, cross-faded from the card on show.
  void stepDay(int days);
  void saveThroughDialog(const QString& suggested, const QByteArray& png);

  std::unique_ptr<orvanta::images::PostcardBrowserModel> model_;
  bool reduceMotion_;
  std::function<void()> dismiss_;
  PostcardArtwork* artwork_;
  QToolButton* previous_;
  QToolButton* next_;
  QToolButton* share_;
  QDateEdit* picker_;
  QLabel* footnote_;
  QVariantAnimation* rising_;
  QVariantAnimation* fading_;
  int replays_ = 0;
};

// Registers the window for the workspace's postcard sheet.
void registerPostcardBrowser();

}  // namespace orvanta::ui::images
