/*
 * Builds the page of display choices for task rows and the library window. Unlike pages with a
 * model, it has no refresh of its own: each control is handed the defaults, its key and a fallback
 * value. The toggles take their fallback from the settings catalogue, while the spacing picker
 * names its own here.
 */
#include <QCheckBox>
#include <QVBoxLayout>

#include "core/key_text.h"
#include "system/settings_catalogue.h"
#include "ui/settings/pages.h"
#include "ui/settings/settings_form.h"

namespace orvanta::ui::settings {
namespace {

// A toggle of the catalogue's Boolean `key`, with its default.
QCheckBox* toggle(core::Defaults& defaults, const QString& key,
                  const QString& text, QWidget* parent) {
  // A key without a Boolean default in the catalogue falls back to off, so a misspelt key raises
  // no error here.
  return boundToggle(defaults, key, system::booleanDefault(key).value_or(false),
                     text, parent);
}

}  // namespace

QWidget* makeListsPage(core::Defaults& defaults) {
  // Made without a parent, so the caller has to take ownership of the returned page.
  auto* page = new SettingsPage(QStringLiteral("lists-page"));

  const SettingsPage::Section rows =
      page->addSection(QStringLiteral("Task row"));
  // Each choice pairs the label shown with the value stored: "Standard" stands for "regular". The
  // fallback must be a stored value, not a label, and renaming a stored value would leave settings
  // saved under the old one without a match.
  addLabelledRow(
      *rows.rows, QStringLiteral("Spacing"),
      new SegmentedPicker(
          defaults, QStringLiteral("density"), QStringLiteral("regular"),
          {{QStringLiteral("Standard"), QStringLiteral("regular")},
           {QStringLiteral("Compact"), QStringLiteral("compact")}},
          rows.box));
  rows.rows->addWidget(toggle(defaults, QStringLiteral("showMetadata"),
                              QStringLiteral("Show projects, tags and "
                                             "contexts"),
                              rows.box));
  rows.rows->addWidget(toggle(defaults,
                              QString::fromLatin1(system::kTaskAgesKey),
                              QStringLiteral("Show time on list"), rows.box));

  const SettingsPage::Section window = page->addSection(
      {}, core::keyText(QStringLiteral("Press ⌘N to capture a task from any "
                                       "list. Hold ⌘ and press K to search "
                                       "across lists.")));
  window.rows->addWidget(toggle(defaults, QStringLiteral("showBadges"),
                                QStringLiteral("Show Inbox and Today "
                                               "counts"),
                                window.box));
  window.rows->addWidget(toggle(defaults, QStringLiteral("showQuickAdd"),
                                QStringLiteral("Show quick entry below "
                                               "the list"),
                                window.box));
  page->finish();
  return page;
}

}  // namespace orvanta::ui::settings
