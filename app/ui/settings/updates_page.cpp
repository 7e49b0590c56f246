/*
 * Builds a settings page with a single section: the app's icon on the left and, beside it, the
 * name above the version. The values are read once while the page is built, so a later change of
 * the window icon or the version does not show.
 */
#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/text_styles.h"
#include "ui/settings/pages.h"
#include "ui/settings/settings_form.h"

namespace orvanta::ui::settings {

// An application version that was never set is empty and gives "Version development"; "1.4" would
// give "Version 1.4".
QString versionLine() {
  const QString version = QCoreApplication::applicationVersion();
  return QStringLiteral("Version ") +
         (version.isEmpty() ? QStringLiteral("development") : version);
}

// No updater on this platform: the page names the app and its version and
// offers nothing to check.
QWidget* makeUpdatesPage() {
  auto* page = new SettingsPage(QStringLiteral("updates-page"));
  const SettingsPage::Section about = page->addSection();

  constexpr int kIcon = 58;
  auto* icon = new QLabel(about.box);
  icon->setObjectName(QStringLiteral("app-icon"));
  icon->setFixedSize(kIcon, kIcon);
  QIcon image = QApplication::windowIcon();
  if (image.isNull()) {
    // No icon of its own is installed for the app: its check mark stands in.
    image = common::IconCatalog::icon(
        QStringLiteral("checkmark.circle.fill"),
        common::tintColor(workspace::Tint::blue, about.box));
  }
  // Asks for the pixels the screen really has: at a ratio of 2, the 58 point label gets 116 by 116
  // pixels and stays sharp.
  icon->setPixmap(image.pixmap(QSize(kIcon, kIcon), icon->devicePixelRatioF()));
  // An icon may only come in smaller sizes; it is then stretched to fill the label.
  icon->setScaledContents(true);

  auto* name = new QLabel(QStringLiteral("Orvanta"), about.box);
  name->setObjectName(QStringLiteral("app-name"));
  name->setFont(common::semibold(common::title3Font(1.0)));
  QLabel* version = secondaryText(versionLine(), about.box);
  version->setObjectName(QStringLiteral("version"));

  auto* lines = new QVBoxLayout;
  lines->setSpacing(4);
  // Equal stretches above and below keep the two lines centred beside the icon.
  lines->addStretch(1);
  lines->addWidget(name);
  lines->addWidget(version);
  lines->addStretch(1);
  auto* row = new QHBoxLayout;
  row->setSpacing(14);
  row->addWidget(icon, 0, Qt::AlignVCenter);
  row->addLayout(lines, 1);
  about.rows->addLayout(row);
  page->finish();
  return page;
}

}  // namespace orvanta::ui::settings
