#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include "core/async.h"

class QLabel;
class QToolButton;

// The in-app preview of a task's images: one window stepping through them
// with the arrow keys or its buttons, each picture read off the main thread.
// Main thread only.
namespace orvanta::ui::images {

class ImagePreview : public QWidget {
  Q_OBJECT

 public:
  // Shows `current` of `paths` (the first when it is not among them).
  ImagePreview(QStringList paths, const QString& current,
               QWidget* parent = nullptr);
  ~ImagePreview() override;

  void setItems(QStringList paths, const QString& current);
  [[nodiscard]] const QStringList& paths() const { return paths_; }
  [[nodiscard]] int index() const { return index_; }
  [[nodiscard]] QString currentPath() const;
  // Whether the picture on show has been read (a null one when unreadable).
  [[nodiscard]] bool loaded() const { return loaded_; }
  // Moves by `delta` images, wrapping around.
  void step(int delta);

 signals:
  void currentChanged(const QString& path);
  void closed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void load();
  void fit();
  static QCoro::Task<> reading(ImagePreview* self, core::CancelToken token,
                               QString path);

  QStringList paths_;
  int index_ = 0;
  bool loaded_ = false;
  QImage picture_;
  QLabel* view_;
  QLabel* name_;
  QToolButton* previous_;
  QToolButton* next_;
  core::CancelToken reading_;
};

}  // namespace orvanta::ui::images
