/*
 * Supplies the table of shortcuts and the widget that lists it, and registers the two as the
 * content of the shortcuts sheet. windowKeys() converts the table once, and ShortcutGuide copies
 * the rows into labels at a fixed width, then fixes its height to fit them. The text zoom is read
 * in the constructor alone, so a new size shows when the sheet is next built. The guide never
 * closes itself: its button runs the callback it was given, which for the sheet is the router's
 * dismiss.
 */
#include "ui/shortcuts/shortcut_guide.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/key_text.h"
#include "ui/common/text_zoom.h"
#include "ui/sheets/sheet_router.h"
#include "workspace/presentation.h"

namespace orvanta::ui::shortcuts {

namespace {

// Width at zoom 1; at 1.5 it becomes 570. The inset and the spacings below are used unscaled.
constexpr double kWidth = 380;
constexpr int kInset = 26;
constexpr int kSpacing = 14;
constexpr int kTitleGap = 5;
// The title-2 font against the body font.
constexpr double kTitleRatio = 17.0 / 13.0;

}  // namespace

const std::vector<KeyRow>& windowKeys() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const std::vector<KeyRow> rows = [] {
    // Keys are written with Mac symbols, and core::keyText turns them into this platform's names:
    // "⇧ ⌘ N" comes out as "Shift Ctrl N". The order here is the order on screen.
    const std::vector<std::pair<const char*, const char*>> table = {
        {"New task", "⌘ N"},
        {"New project", "⇧ ⌘ N"},
        {"Quick Find", "⌘ K"},
        {"Filter this list", "⌘ F"},
        {"Go to a list", "⌘ 1 to 8"},
        {"Show details", "Return"},
        {"Edit task", "⌘ E"},
        {"Complete or reopen", "Space"},
        {"Choose more tasks", "⌘-click  /  ⇧-click  /  ⌘ A"},
        {"Approve or reject proposals", "⌘ Return  /  ⌘ Delete"},
        {"File in a project while editing", "⇧ ⌘ M"},
        {"Start or deadline while editing", "⌘ D  /  ⇧ ⌘ D"},
        {"Repeat or lead time while editing", "⌘ R  /  ⌘ L"},
        {"Reorder in Inbox, projects & Outline", "⌃ ⌘ ↑↓"},
        {"Indent or outdent", "⌃ ⌘ →←"},
        {"Undo a task change in the list", "⌘ Z"},
        {"Refresh", "⌘ R"},
        {"Text bigger, smaller or normal size", "⌘ +  /  ⌘ −  /  ⌘ 0"},
    };
    std::vector<KeyRow> out;
    out.reserve(table.size());
    for (const auto& [description, keys] : table) {
      out.emplace_back(QString::fromUtf8(description),
                       core::keyText(QString::fromUtf8(keys)));
    }
    return out;
  }();
  return rows;
}

ShortcutGuide::ShortcutGuide(std::vector<KeyRow> keys,
                             std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), keys_(std::move(keys)) {
  setObjectName(QStringLiteral("shortcut-guide"));
  const double z = common::TextZoom::instance().value();
  setFixedWidth(common::scaledLength(kWidth, z));

  auto* stack = new QVBoxLayout(this);
  stack->setSpacing(kSpacing);
  stack->setContentsMargins(kInset, kInset, kInset, kInset);

  // Taken at zoom 1 so that scaledFont applies the zoom just once. With a 13-point body and zoom
  // 1.5 the title goes from 13 to 17 to 25.5 points.
  const QFont body = common::bodyFont(1.0);
  QFont title = body;
  title.setPointSizeF(body.pointSizeF() * kTitleRatio);
  title.setBold(true);
  auto* heading = new QLabel(QStringLiteral("Keyboard Shortcuts"), this);
  heading->setObjectName(QStringLiteral("title"));
  heading->setFont(common::scaledFont(title, z));
  stack->addWidget(heading);
  stack->addSpacing(kTitleGap);

  QFont keyFont = body;
  keyFont.setWeight(QFont::DemiBold);
  keyFont = common::scaledFont(keyFont, z);
  // Reads the member, since the parameter `keys` was moved from in the initialiser list.
  for (const auto& [description, combination] : keys_) {
    auto* row = new QHBoxLayout();
    auto* text = new QLabel(description, this);
    text->setObjectName(QStringLiteral("description"));
    // The width is fixed: a long description wraps.
    text->setWordWrap(true);
    auto* key = new QLabel(combination, this);
    key->setObjectName(QStringLiteral("keys"));
    key->setFont(keyFont);
    key->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The description takes the spare width and the keys only what they need, which lines the
    // combinations up at the right edge.
    row->addWidget(text, 1, Qt::AlignVCenter);
    row->addWidget(key, 0, Qt::AlignVCenter);
    stack->addLayout(row);
  }

  auto* last = new QHBoxLayout();
  last->addStretch(1);
  auto* done = new QPushButton(QStringLiteral("Done"), this);
  done->setObjectName(QStringLiteral("done"));
  // As the dialog's default button it also answers Return, so no key handling is needed here.
  done->setDefault(true);
  done->setAutoDefault(true);
  connect(done, &QPushButton::clicked, this, [dismiss = std::move(dismiss)] {
    if (dismiss) dismiss();
  });
  last->addWidget(done);
  stack->addLayout(last);
  // The height follows the wrapped rows at the fixed width.
  if (stack->hasHeightForWidth()) {
    // Has to come after every row is added and the width is set, as both decide how many lines the
    // descriptions wrap to.
    setFixedHeight(stack->heightForWidth(width()));
  }
}

void registerShortcutGuide() {
  sheets::SheetBuilders::shared().add<workspace::sheet::Shortcuts>(
      [](const workspace::sheet::Shortcuts&,
         const sheets::SheetContext& context) -> QWidget* {
        // Runs at each opening and so picks up the current zoom; the router's dialog takes over
        // the widget.
        return new ShortcutGuide(windowKeys(), context.dismiss);
      });
}

}  // namespace orvanta::ui::shortcuts
