#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/key_text.h"
#include "system/quick_entry_controller.h"
#include "ui/common/palette.h"
#include "ui/common/text_size.h"
#include "ui/common/text_styles.h"
#include "ui/quickentry/quick_entry_settings.h"
#include "ui/settings/pages.h"
#include "ui/settings/preferences.h"
#include "ui/settings/settings_form.h"

namespace orvanta::ui::settings {

QWidget* makeGeneralPage(workspace::Workspace& workspace, Preferences&) {
  core::Defaults& defaults = workspace.defaults();
  auto* page = new SettingsPage(QStringLiteral("general-page"));

  const SettingsPage::Section look = page->addSection(
      {}, core::keyText(QStringLiteral(
              "Text size applies to the main window and Quick Entry. Press "
              "⌘+ or ⌘− to change it from any list.")));
  auto* size = new common::TextSizePicker(defaults, look.box);
  // Its label on the left, its choice on the right, as the other rows.
  static_cast<QHBoxLayout*>(size->layout())->insertStretch(1, 1);
  look.rows->addWidget(size);

  if (auto* quickEntry = dynamic_cast<system::QuickEntryController*>(
          &workspace.quickEntry())) {
    const SettingsPage::Section entry =
        page->addSection(QStringLiteral("Quick Entry"));
    auto* section = new quickentry::QuickEntrySettings(*quickEntry, entry.box);
    // The section's header is the page's own; its rows sit in the box.
    if (auto* header = section->findChild<QLabel*>(QStringLiteral("header"))) {
      header->hide();
    }
    section->layout()->setContentsMargins(0, 0, 0, 0);
    // On the box's background its footer needs the secondary colour set
    // for that background too.
    if (auto* footer = section->findChild<QLabel*>(QStringLiteral("footer"))) {
      common::setTextColor(
          *footer, common::tintColor(workspace::Tint::secondary, footer));
    }
    entry.rows->addWidget(section);
  }

  const SettingsPage::Section weather =
      page->addSection(QStringLiteral("Weather"));
  QLabel* where = secondaryText(
      QStringLiteral("Choose Weather Rules from the Tasks menu to add a "
                     "forecast-based task or enable checks when Orvanta is "
                     "closed."),
      weather.box);
  where->setObjectName(QStringLiteral("weather-note"));
  weather.rows->addWidget(where);
  page->finish();
  return page;
}

}  // namespace orvanta::ui::settings
