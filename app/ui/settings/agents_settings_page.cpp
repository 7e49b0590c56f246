/*
 * Builds the page where a user picks an access level for an assistant and copies what it needs.
 * One AgentsPage model, owned by the page, holds the level: the segments write it through
 * setAccess, and the model's changed signal runs a refresh that writes the level, its explanation
 * and both copy buttons' titles back into the widgets. The copy buttons call the model, which
 * gives back a failure text when the configuration can't be copied, and the window shows it.
 */
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "ui/common/text_styles.h"
#include "ui/details/details_style.h"
#include "ui/settings/pages.h"
#include "ui/settings/preferences.h"
#include "ui/settings/settings_form.h"

namespace orvanta::ui::settings {

using agent::AgentAccess;
using agent::AgentsPage;

QWidget* makeAgentsPage(core::Clipboard& clipboard,
                        AgentsPage::ConfigSource config,
                        AgentsPage::ExecutableSource executable,
                        Preferences& window,
                        std::function<void(const QString&)> openLink) {
  auto* page = new SettingsPage(QStringLiteral("agents-page"));
  // Lives as long as the page: the level starts at Propose each time the
  // window is made.
  auto* model =
      new AgentsPage(clipboard, std::move(config), std::move(executable), page);

  // ---- Connect an AI assistant ----
  const SettingsPage::Section connect =
      page->addSection(AgentsPage::connectHeader());
  QStringList labels;
  for (const AgentAccess access : agent::kAllAgentAccesses) {
    labels.push_back(agent::accessLabel(access));
  }
  auto* levels = new Segments(labels, connect.box);
  levels->setObjectName(QStringLiteral("access"));
  // The segment's index is used directly in kAllAgentAccesses, which holds because the labels were
  // added in that array's order: index 1 gives its second entry. Sorting or filtering the labels
  // alone would set the wrong level.
  QObject::connect(levels, &Segments::chosen, model, [model](int index) {
    model->setAccess(agent::kAllAgentAccesses[static_cast<std::size_t>(index)]);
  });
  addLabelledRow(*connect.rows, AgentsPage::accessTitle(), levels);

  auto* text = new QLabel(connect.box);
  text->setObjectName(QStringLiteral("access-text"));
  text->setWordWrap(true);
  connect.rows->addWidget(text);

  auto* copyConfig = new QPushButton(connect.box);
  copyConfig->setObjectName(QStringLiteral("copy-mcp"));
  // The window is captured by reference and must outlive this connection, which ends when the
  // model is deleted with the page.
  QObject::connect(copyConfig, &QPushButton::clicked, model, [model, &window] {
    if (const std::optional<QString> failure = model->copyMcpConfiguration()) {
      window.showError(*failure);
    }
  });
  connect.rows->addWidget(copyConfig, 0, Qt::AlignLeft);

  QPushButton* guide =
      details::linkButton(AgentsPage::guideLinkTitle(), nullptr, connect.box);
  guide->setObjectName(QStringLiteral("connection-guide"));
  // The callback is moved into this closure, so openLink can't be relied on below; a second link
  // would need its own copy.
  QObject::connect(
      guide, &QPushButton::clicked, guide,
      [open = std::move(openLink)] { open(AgentsPage::guideLinkAddress()); });
  connect.rows->addWidget(guide, 0, Qt::AlignLeft);

  QLabel* caption = secondaryText(AgentsPage::caption(), connect.box);
  caption->setObjectName(QStringLiteral("caption"));
  caption->setFont(common::calloutFont(1.0));
  connect.rows->addWidget(caption);

  // ---- Terminal ----
  const SettingsPage::Section terminal =
      page->addSection(AgentsPage::terminalHeader());
  auto* copyToday = new QPushButton(terminal.box);
  copyToday->setObjectName(QStringLiteral("copy-today"));
  QObject::connect(copyToday, &QPushButton::clicked, model,
                   [model] { model->copyTodayCommand(); });
  terminal.rows->addWidget(copyToday, 0, Qt::AlignLeft);
  page->finish();

  auto refresh = [model, levels, text, copyConfig, copyToday] {
    const AgentAccess access = model->access();
    const auto& all = agent::kAllAgentAccesses;
    // Turns the level back into its segment, the reverse of the lookup in the chosen handler: the
    // third entry gives 2. A level that isn't in the array selects the first segment.
    const auto found = std::find(all.begin(), all.end(), access);
    levels->setCurrent(
        found == all.end() ? 0 : static_cast<int>(found - all.begin()));
    text->setText(agent::accessText(access));
    copyConfig->setText(model->mcpButtonTitle());
    copyToday->setText(model->todayButtonTitle());
  };
  // The explanation and both copy buttons were made without text, so this first run fills them
  // before any change is signalled.
  refresh();
  QObject::connect(model, &AgentsPage::changed, page, refresh);
  return page;
}

}  // namespace orvanta::ui::settings
