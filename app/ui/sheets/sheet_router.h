#pragma once

#include <QDialog>
#include <QPointer>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include "system/background_agent.h"
#include "workspace/presentation.h"
#include "workspace/workspace.h"

class QWidget;

// The library window's sheets: one window-modal dialog showing
// Workspace::sheet(), with the content that the package owning each case
// registers. Main thread only.
namespace orvanta::ui::sheets {

// What a sheet's content is handed besides its case's payload.
struct SheetContext {
  workspace::Workspace& workspace;
  // Closes the sheet (sets Workspace::sheet to none while this sheet is the
  // one shown; later calls do nothing). Every sheet view closes this way.
  std::function<void()> dismiss;
  // For `editor` and `capture`: the editor's onSaved with the saved task's
  // id (afterSave, or afterCapture bound to the capture's key and draft).
  // Empty for the other cases.
  std::function<void(const std::string& id)> onSaved;
  // For `weather`: the weather checks' background agent. Null otherwise.
  std::shared_ptr<system::BackgroundAgentService> weatherAgent;
};

// The content builders, one per case of workspace::Presentation. A sheet
// issue registers its view once, before the window is made:
//
//   SheetBuilders::shared().add<workspace::sheet::Find>(
//       [](const workspace::sheet::Find&, const SheetContext& context) {
//         return new QuickFind(context.workspace, context.dismiss);
//       });
//
// The builder runs each time a value with a new identity is shown and
// returns a fresh widget, which the dialog takes over (null: the empty
// dialog). The dialog sizes itself to the widget. For `sequence` and
// `flow`, the router wraps what the builder returns in a
// CompatibilityNotice. A case without a builder shows an empty dialog with
// "Close".
class SheetBuilders {
 public:
  template <typename Case>
  using Builder =
      std::function<QWidget*(const Case& payload, const SheetContext& context)>;

  // Replaces the builder of `Case` (a type of workspace::sheet).
  template <typename Case>
  void add(Builder<Case> builder) {
    builders_[caseIndex<Case>()] = [builder = std::move(builder)](
                                       const workspace::Presentation& value,
                                       const SheetContext& context) {
      return builder(std::get<Case>(value), context);
    };
  }
  template <typename Case>
  [[nodiscard]] bool has() const {
    return static_cast<bool>(builders_[caseIndex<Case>()]);
  }
  void clear() { builders_ = {}; }

  // The content for `value`, or null when its case has no builder.
  [[nodiscard]] QWidget* build(const workspace::Presentation& value,
                               const SheetContext& context) const;

  // The builders of the process.
  [[nodiscard]] static SheetBuilders& shared();

 private:
  template <typename Case, std::size_t I = 0>
  static constexpr std::size_t caseIndex() {
    static_assert(I < std::variant_size_v<workspace::Presentation>,
                  "not a case of Presentation");
    if constexpr (std::is_same_v<Case, std::variant_alternative_t<
                                           I, workspace::Presentation>>) {
      return I;
    } else {
      return caseIndex<Case, I + 1>();
    }
  }

  using Erased = std::function<QWidget*(const workspace::Presentation&,
                                        const SheetContext&)>;
  std::array<Erased, std::variant_size_v<workspace::Presentation>> builders_;
};

// Presents the workspace's sheet over `window` while both live: a value
// with another identity replaces the shown dialog, one with the same
// identity keeps it; however the dialog closes, the sheet becomes none.
class SheetRouter : public QObject {
  Q_OBJECT

 public:
  // Uses SheetBuilders::shared() as it stands at each opening.
  SheetRouter(workspace::Workspace& workspace, QWidget& window);
  ~SheetRouter() override;

  // The dialog on show, or null.
  [[nodiscard]] QDialog* dialog() const { return dialog_; }

 private:
  void follow();
  void open(const workspace::Presentation& value);
  void closeShown();

  workspace::Workspace& workspace_;
  QWidget& window_;
  QPointer<QDialog> dialog_;
  std::string shownID_;
};

// The library window's sheets part: a SheetRouter owned by `window`.
void presentSheets(workspace::Workspace& workspace, QWidget& window);

}  // namespace orvanta::ui::sheets
