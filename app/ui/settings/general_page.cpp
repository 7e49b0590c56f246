#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/key_text.h"
#include "system/quick_entry_controller.h"
#include "system/settings_catalogue.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/text_size.h"
#include "ui/common/text_styles.h"
#include "ui/quickentry/quick_entry_settings.h"
#include "ui/settings/pages.h"
#include "ui/settings/preferences.h"
#include "ui/settings/settings_form.h"
#include "workspace/places.h"

namespace orvanta::ui::settings {
namespace {

const QString kStartList = QStringLiteral("startList");

SegmentedPicker* appearancePicker(core::Defaults& defaults, QWidget* parent) {
  SegmentedPicker::Choices choices;
  for (const system::AppearanceChoice choice : system::kAppearanceChoices) {
    choices.emplace_back(system::label(choice), system::rawValue(choice));
  }
  return new SegmentedPicker(
      defaults, QStringLiteral("appearance"),
      system::rawValue(system::AppearanceChoice::kSystem), std::move(choices),
      parent);
}

// "Last opened list", then the sidebar's fixed places that the setting
// allows, in the sidebar's order. A stored value of none of them selects
// nothing and is left as it is.
QComboBox* startPicker(core::Defaults& defaults, QWidget* parent) {
  auto* picker = new QComboBox(parent);
  picker->setObjectName(kStartList);
  const QStringList& allowed = *system::choicesFor(kStartList);
  picker->addItem(QStringLiteral("Last opened list"), allowed.front());
  for (const workspace::Destination& place : workspace::Destination::all()) {
    if (place.id == allowed.front() || !allowed.contains(place.id)) continue;
    picker->addItem(common::IconCatalog::icon(
                        place.icon, common::tintColor(place.tint, parent)),
                    place.name, place.id);
  }
  auto show = [picker, &defaults, fallback = allowed.front()] {
    picker->setCurrentIndex(
        picker->findData(defaults.textValue(kStartList).value_or(fallback)));
  };
  show();
  QObject::connect(
      picker, &QComboBox::activated, picker, [picker, &defaults](int index) {
        defaults.setText(kStartList, picker->itemData(index).toString());
      });
  QObject::connect(&defaults, &core::Defaults::changed, picker,
                   [show](const QString& key) {
                     if (key == kStartList) show();
                   });
  return picker;
}

// On while the login item is enabled or awaits approval; a click asks the
// window to switch it and then shows what the system reports.
QCheckBox* loginToggle(Preferences& window, QWidget* parent) {
  auto* toggle = new QCheckBox(QStringLiteral("Open at login"), parent);
  toggle->setObjectName(QStringLiteral("openAtLogin"));
  auto show = [toggle, &window] {
    toggle->setChecked(system::isOn(window.loginStatus()));
  };
  show();
  QObject::connect(toggle, &QCheckBox::clicked, &window,
                   [&window](bool on) { window.setOpenAtLogin(on); });
  QObject::connect(&window, &Preferences::loginStatusChanged, toggle, show);
  return toggle;
}

}  // namespace

QWidget* makeGeneralPage(workspace::Workspace& workspace, Preferences& window) {
  core::Defaults& defaults = workspace.defaults();
  auto* page = new SettingsPage(QStringLiteral("general-page"));

  const SettingsPage::Section look = page->addSection(
      {}, core::keyText(QStringLiteral(
              "Text size applies to the main window and Quick Entry. Press "
              "⌘+ or ⌘− to change it from any list.")));
  addLabelledRow(*look.rows, QStringLiteral("Appearance"),
                 appearancePicker(defaults, look.box));
  auto* size = new common::TextSizePicker(defaults, look.box);
  // Its label on the left, its choice on the right, as the other rows.
  static_cast<QHBoxLayout*>(size->layout())->insertStretch(1, 1);
  look.rows->addWidget(size);

  const SettingsPage::Section opens =
      page->addSection(QStringLiteral("When Orvanta opens"));
  addLabelledRow(*opens.rows, QStringLiteral("Start in"),
                 startPicker(defaults, opens.box));
  opens.rows->addWidget(loginToggle(window, opens.box));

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
