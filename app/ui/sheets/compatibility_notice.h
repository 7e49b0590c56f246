#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/defaults.h"
#include "engine/compatibility.h"
#include "engine/location.h"

class QMessageBox;
class QShowEvent;

namespace orvanta::ui::sheets {

// Wraps an editor that links tasks. For a shared library it keeps the editor
// disabled and asks, once per library and engine version, whether every
// engine on it is recent enough; "Cancel" dismisses the sheet.
class CompatibilityNotice : public QWidget {
  Q_OBJECT

 public:
  // The library's oldest reading engine version as it stands now.
  using ReadsSince = std::function<std::optional<QString>()>;

  // Takes `content` as its child. `defaults` must outlive the notice.
  CompatibilityNotice(QWidget* content, const engine::LibraryLocation& location,
                      core::Defaults& defaults, ReadsSince readsSince,
                      std::function<void()> dismiss, QWidget* parent = nullptr);

  [[nodiscard]] QWidget* content() const { return content_; }

  // Enables or disables the content for the current version and flags; to
  // be called when the version changes.
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void presentAlert();

  engine::CompatibilityGate gate_;
  ReadsSince readsSince_;
  std::function<void()> dismiss_;
  QWidget* content_;
  QPointer<QMessageBox> alert_;
};

}  // namespace orvanta::ui::sheets
