#include <QCheckBox>
#include <QVBoxLayout>

#include "core/key_text.h"
#include "ui/settings/pages.h"
#include "ui/settings/settings_form.h"

namespace orvanta::ui::settings {

QWidget* makeListsPage(core::Defaults& defaults) {
  auto* page = new SettingsPage(QStringLiteral("lists-page"));

  const SettingsPage::Section rows =
      page->addSection(QStringLiteral("Task row"));
  addLabelledRow(
      *rows.rows, QStringLiteral("Spacing"),
      new SegmentedPicker(
          defaults, QStringLiteral("density"), QStringLiteral("regular"),
          {{QStringLiteral("Standard"), QStringLiteral("regular")},
           {QStringLiteral("Compact"), QStringLiteral("compact")}},
          rows.box));
  rows.rows->addWidget(boundToggle(defaults, QStringLiteral("showMetadata"),
                                   true,
                                   QStringLiteral("Show projects, tags and "
                                                  "contexts"),
                                   rows.box));
  rows.rows->addWidget(boundToggle(defaults, QStringLiteral("showTaskAges"),
                                   false, QStringLiteral("Show time on list"),
                                   rows.box));

  const SettingsPage::Section window = page->addSection(
      {}, core::keyText(QStringLiteral("Press ⌘N to capture a task from any "
                                       "list. Hold ⌘ and press K to search "
                                       "across lists.")));
  window.rows->addWidget(boundToggle(defaults, QStringLiteral("showBadges"),
                                     true,
                                     QStringLiteral("Show Inbox and Today "
                                                    "counts"),
                                     window.box));
  window.rows->addWidget(boundToggle(defaults, QStringLiteral("showQuickAdd"),
                                     true,
                                     QStringLiteral("Show quick entry below "
                                                    "the list"),
                                     window.box));
  page->finish();
  return page;
}

}  // namespace orvanta::ui::settings
